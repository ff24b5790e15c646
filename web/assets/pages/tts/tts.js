// The speech synthesis page ("语音合成"): the list of the user's synthesis tasks and the dialog
// "合成声音" with its three steps (preview, voice, text with pauses). A submitted task is listed at
// once under a temporary id, submitted to the AI platform in the background and polled until the
// platform answers with its audio.

import { icon } from '../../shared/icons.js';
import {
  store,
  createTtsTask,
  getTaskDetail,
  saveTaskRecord,
  deleteTaskRecord,
  getAllVoices,
  handleError,
  ErrorType,
  TASK_STATUS,
  platformTaskStatus,
  getEffectiveStatus,
  matchesStatusFilter,
} from '../../services/app-core.js';
import { DEFAULT_SPEECH_NAME, speechCardHtml, speechRecord } from '../../records/speech.js';
import { escapeHtml, formatTime, getIllustration } from '../../shared/ui.js';
import { cancelPoll, registerPoll } from '../../shared/polls.js';
import { updateTabBadges } from '../../records/task-lists.js';
import { stopVoicePreview } from '../create-work/pickers.js';
import { errorMessage } from '../../shared/error-message.js';
import { jobStarted } from '../../records/job-ids.js';

export const TTS_TEXT_LIMIT = 2000;
const POLL_INTERVAL_MS = 2000;
const POLL_RETRY_MS = 4000;
const POLL_LIMIT = 60;

// Media the page plays: http(s) from the platform, blob: made here. Anything else is not loaded.
export function isPlayableMediaUrl(url) {
  if (typeof url !== 'string' || !url) return false;
  try {
    const scheme = new URL(url).protocol;
    return scheme === 'http:' || scheme === 'https:' || scheme === 'blob:';
  } catch {
    return false;
  }
}

/** The pause marker for a length in milliseconds: " ⏱停0.5s ", " ⏱停1s ". */
export function pauseMarker(ms) {
  const seconds = (Number(ms) / 1000).toFixed(1).replace(/\.0$/, '');
  return ' ⏱停' + seconds + 's ';
}

/**
 * The text as the platform takes it: pause markers become break tags; a custom voice gets its
 * tagged text wrapped in a speak element unless it is one already.
 */
export function processTtsText(text, voiceType) {
  let out = String(text === undefined || text === null ? '' : text).replace(/⏱停(\d+(?:\.\d+)?)s/g, (_m, n) => {
    return '<break time="' + Math.round(parseFloat(n) * 1000) + 'ms"/>';
  });
  if (voiceType === 'custom' && /<[A-Za-z][\s\S]*>/.test(out) && !/^\s*<speak[\s>]/i.test(out)) {
    out = '<speak>' + out + '</speak>';
  }
  return out;
}

function temporaryTtsId() {
  return 'tts_' + Date.now() + '_' + Math.random().toString(36).slice(2, 6).padEnd(4, '0');
}

function audioUrlOf(detail) {
  if (!detail) return null;
  return detail.audio_url || detail.result_url || detail.url || null;
}

const PLAY_ICON = '<svg viewBox="0 0 24 24" width="22" height="22" aria-hidden="true"><path d="M8 5v14l11-7z" fill="currentColor"/></svg>';
const PAUSE_ICON =
  '<svg viewBox="0 0 24 24" width="22" height="22" aria-hidden="true"><rect x="6" y="5" width="4" height="14" fill="currentColor"/><rect x="14" y="5" width="4" height="14" fill="currentColor"/></svg>';

const SUBMIT_LABEL = icon('ri:check-line', { size: 16 }) + '<span>提交合成任务</span>';
const SUBMITTING_LABEL = icon('ri:loader-4-line', { size: 16, cls: 'spin-icon' }) + '<span>合成中...</span>';

const CHINESE_LANGUAGES = new Set(['东北话', '中文']);
const ENGLISH_LANGUAGES = new Set(['英语', 'English']);

const isChineseVoice = (v) => {
  const language = String(v.language || '');
  return language.includes('普通话') || CHINESE_LANGUAGES.has(language) || v.lang === 'zh-cn';
};
const isEnglishVoice = (v) => ENGLISH_LANGUAGES.has(String(v.language || '')) || v.lang === 'en';

const VOICE_GRIDS = { my: 'ttsMyVoices', chinese: 'ttsChineseVoices', english: 'ttsEnglishVoices' };
const STEP_CONTENTS = { preview: 'stepPreviewContent', voice: 'stepVoiceContent', sequence: 'stepSequenceContent' };

/** Submits the synthesis of a text (its pauses made platform markup) with a voice: the platform's data. */
export function submitSynthesis(text, voiceId, voiceType) {
  return createTtsTask({
    text: processTtsText(text, voiceType),
    voice_type: voiceType,
    voice_id: voiceId,
    lang: 'zh-cn',
    speed: 1,
    volume: 1,
    notify: '',
  });
}

export function cacheTtsElements(app) {
  const byId = (id) => document.getElementById(id);
  for (const id of [
    'synthesisModal',
    'closeSynthesisModalBtn',
    'cancelSynthesisBtn',
    'submitSynthesisBtn',
    'synthesisTextarea',
    'synthesisCharCount',
    'insertPauseBtn',
    'aiOptimizeBtn',
    'aiOptimizeStatus',
    'aiOptimizeStatusText',
    'previewEmptyState',
    'previewLoadingState',
    'previewLoadingText',
    'previewAudioPlayer',
    'previewVoiceName',
    'generatePreviewBtn',
    'regeneratePreviewBtn',
    'previewPlayBtn',
    'previewPlayIcon',
    'previewProgressBar',
    'previewProgressFill',
    'previewCurrentTime',
    'previewDuration',
    'ttsSelectedVoiceName',
  ]) {
    app[id] = byId(id);
  }
  app.currentSynthesisStep = 'preview';
  app.selectedTtsVoiceId = null;
  app.selectedTtsVoiceName = null;
  app.selectedTtsVoiceType = 'public';
  app._previewAudio = null;
  app._previewRafId = null;
  app._ttsVoicesLoading = false;
  app._ttsVoicesLoaded = false;
  const illustration = document.querySelector('#ttsEmptyState .tts-empty-illustration');
  if (illustration) illustration.innerHTML = getIllustration('no-tasks');
}

export const TtsMethods = {
  _cacheTtsElements() {
    return cacheTtsElements(this);
  },

  bindSynthesisModalEvents() {
    const on = (el, type, fn) => el && el.addEventListener(type, fn);
    on(this.closeSynthesisModalBtn, 'click', () => this.closeSynthesisModal());
    on(this.cancelSynthesisBtn, 'click', () => this.closeSynthesisModal());
    on(this.synthesisModal, 'click', (e) => {
      if (e.target === this.synthesisModal) this.closeSynthesisModal();
    });
    for (const item of this.synthesisStepItems || []) {
      on(item, 'click', () => this.switchSynthesisStep(item.getAttribute('data-synthesis-step')));
    }
    for (const tab of this.ttsVoiceTabBtns || []) {
      on(tab, 'click', () => this.switchTtsVoiceTab(tab.getAttribute('data-tts-voice-tab')));
    }
    for (const gridId of Object.values(VOICE_GRIDS)) {
      on(document.getElementById(gridId), 'click', (e) => {
        const card = e.target.closest('.voice-card');
        if (!card) return;
        if (e.target.closest('.voice-play-btn')) {
          e.stopPropagation();
          this.playVoicePreview(card);
          return;
        }
        this.selectTtsVoiceCard(card);
      });
    }
    for (const option of this.pauseDurationOptions || []) {
      on(option, 'click', () => {
        for (const o of this.pauseDurationOptions) o.classList.toggle('active', o === option);
        const ms = parseInt(option.getAttribute('data-duration'), 10);
        this.selectedPauseDuration = Number.isFinite(ms) ? ms : 500;
      });
    }
    on(this.insertPauseBtn, 'click', () => this.handleInsertPause());
    on(this.synthesisTextarea, 'input', () => this.handleTextareaInput());
    on(this.aiOptimizeBtn, 'click', () => this.handleAiOptimize());
    on(this.generatePreviewBtn, 'click', () => this.handleGeneratePreview());
    on(this.regeneratePreviewBtn, 'click', () => this.handleGeneratePreview());
    on(this.previewPlayBtn, 'click', () => this.togglePreviewPlayback());
    on(this.previewProgressBar, 'click', (e) => this.handlePreviewSeek(e));
    on(this.previewProgressBar, 'mousedown', (e) => this._startPreviewDrag(e));
    on(this.submitSynthesisBtn, 'click', () => this.handleSubmitSynthesis());
    on(this.ttsTaskList, 'click', (e) => {
      const del = e.target.closest('.tts-result-delete-btn');
      if (del) {
        this.deleteTtsTask(del.getAttribute('data-task-id'));
        return;
      }
      const play = e.target.closest('.tts-result-play-btn');
      if (play) this._playTtsResult(play.getAttribute('data-demo-url'));
    });
  },

  // ---- dialog ------------------------------------------------------------------------------

  openSynthesisModal() {
    if (!this.synthesisModal) return;
    this.synthesisModal.classList.add('active');
    document.body.style.overflow = 'hidden';
    this.switchSynthesisStep('preview');
    this.handleTextareaInput();
  },

  closeSynthesisModal() {
    stopVoicePreview(this);
    this._releasePreviewAudio();
    if (this.synthesisModal) this.synthesisModal.classList.remove('active');
    document.body.style.overflow = '';
  },

  switchSynthesisStep(step) {
    if (!Object.prototype.hasOwnProperty.call(STEP_CONTENTS, step)) return;
    this.currentSynthesisStep = step;
    for (const item of this.synthesisStepItems || []) {
      item.classList.toggle('active', item.getAttribute('data-synthesis-step') === step);
    }
    for (const content of this.synthesisStepContents || []) {
      content.classList.toggle('active', content.id === STEP_CONTENTS[step]);
    }
    this.handleTextareaInput();
    // Refilled on every visit, so that a voice cloned meanwhile is offered.
    if (step === 'voice') this.loadTtsVoices();
  },

  async loadTtsVoices() {
    if (this._ttsVoicesLoading) return;
    this._ttsVoicesLoading = true;
    const grids = Object.fromEntries(Object.entries(VOICE_GRIDS).map(([k, id]) => [k, document.getElementById(id)]));
    try {
      const { custom, system } = await getAllVoices();
      this.renderTtsVoiceGrid(grids.my, custom);
      this.renderTtsVoiceGrid(grids.chinese, system.filter(isChineseVoice));
      this.renderTtsVoiceGrid(grids.english, system.filter(isEnglishVoice));
      this._ttsVoicesLoaded = true;
    } catch (err) {
      handleError(err, ErrorType.TTS, { context: 'TTS音色加载' });
      for (const grid of Object.values(grids)) {
        if (grid) grid.innerHTML = '<div class="empty-voice-hint">加载失败: ' + escapeHtml(errorMessage(err)) + '</div>';
      }
      this._ttsVoicesLoaded = false;
    } finally {
      this._ttsVoicesLoading = false;
    }
  },

  renderTtsVoiceGrid(grid, voices) {
    if (!grid) return;
    const list = Array.isArray(voices) ? voices : [];
    if (!list.length) {
      grid.innerHTML = '<div class="empty-voice-hint">暂无音色</div>';
      return;
    }
    grid.innerHTML = list
      .map((v) => {
        const selected = v.id !== undefined && v.id === this.selectedTtsVoiceId ? ' selected' : '';
        return (
          '<div class="voice-card' + selected + '" data-voice-id="' + escapeHtml(v.id) +
          '" data-voice-name="' + escapeHtml(v.name) + '" data-voice-type="' + escapeHtml(v.type || 'public') +
          '" data-demo-url="' + escapeHtml(v.demoUrl || '') + '">' +
          '<button type="button" class="voice-play-btn" title="试听">' + icon('ri:play-fill', { size: 14 }) + '</button>' +
          '<span class="voice-name">' + escapeHtml(v.name) + '</span></div>'
        );
      })
      .join('');
  },

  switchTtsVoiceTab(tab) {
    if (!Object.prototype.hasOwnProperty.call(VOICE_GRIDS, tab)) return;
    for (const btn of this.ttsVoiceTabBtns || []) btn.classList.toggle('active', btn.getAttribute('data-tts-voice-tab') === tab);
    for (const [key, id] of Object.entries(VOICE_GRIDS)) {
      const grid = document.getElementById(id);
      if (grid) grid.classList.toggle('active', key === tab);
    }
  },

  selectTtsVoiceCard(card) {
    const grid = card.closest('.tts-voice-grid');
    if (grid) grid.querySelectorAll('.voice-card').forEach((c) => c.classList.toggle('selected', c === card));
    this.selectedTtsVoiceId = card.getAttribute('data-voice-id');
    this.selectedTtsVoiceName = card.getAttribute('data-voice-name');
    this.selectedTtsVoiceType = card.getAttribute('data-voice-type') || 'public';
    if (this.ttsSelectedVoiceName) this.ttsSelectedVoiceName.textContent = this.selectedTtsVoiceName;
  },

  handleTextareaInput() {
    if (!this.synthesisTextarea || !this.synthesisCharCount) return;
    const length = this.synthesisTextarea.value.length;
    this.synthesisCharCount.textContent = String(length);
    this.synthesisCharCount.style.color = length >= 1900 ? '#EF4444' : length >= 1500 ? '#F59E0B' : '';
  },

  handleInsertPause() {
    const area = this.synthesisTextarea;
    if (!area) return;
    const marker = pauseMarker(this.selectedPauseDuration || 500);
    if (area.value.length + marker.length > TTS_TEXT_LIMIT) {
      this.showNotification(`插入停顿后文本将超过${TTS_TEXT_LIMIT}字上限，请先删减部分内容`, 'warning');
      return;
    }
    const start = area.selectionStart ?? area.value.length;
    const end = area.selectionEnd ?? start;
    area.value = area.value.slice(0, start) + marker + area.value.slice(end);
    const caret = start + marker.length;
    area.setSelectionRange(caret, caret);
    area.focus();
    this.handleTextareaInput();
    const btn = this.insertPauseBtn;
    if (btn) {
      btn.style.transform = 'scale(0.92)';
      setTimeout(() => {
        btn.style.transform = '';
      }, 150);
    }
  },

  _processTtsText(text, voiceType) {
    return processTtsText(text, voiceType);
  },

  // ---- preview -----------------------------------------------------------------------------

  _showPreviewState(state) {
    const show = (el, on) => el && el.classList.toggle('hidden', !on);
    show(this.previewEmptyState, state === 'empty');
    show(this.previewLoadingState, state === 'loading');
    show(this.previewAudioPlayer, state === 'player');
  },

  _releasePreviewAudio() {
    if (this._previewRafId !== null && this._previewRafId !== undefined) cancelAnimationFrame(this._previewRafId);
    this._previewRafId = null;
    const audio = this._previewAudio;
    this._previewAudio = null;
    if (audio) {
      audio.pause();
      audio.removeAttribute('src');
      audio.load();
    }
    this._updatePreviewPlayIcon(false);
  },

  async handleGeneratePreview() {
    const text = this.synthesisTextarea ? this.synthesisTextarea.value.trim() : '';
    if (!this.selectedTtsVoiceId) {
      this.showNotification('请先选择一个音色', 'warning');
      this.switchSynthesisStep('voice');
      return;
    }
    if (!text) {
      this.showNotification('请输入需要合成的文案内容', 'warning');
      this.switchSynthesisStep('sequence');
      if (this.synthesisTextarea) this.synthesisTextarea.focus();
      return;
    }
    const voiceId = this.selectedTtsVoiceId;
    const voiceType = this.selectedTtsVoiceType;
    const voiceName = this.selectedTtsVoiceName;
    this._showPreviewState('loading');
    if (this.previewLoadingText) this.previewLoadingText.textContent = '正在合成音频，请稍候...';
    this._releasePreviewAudio();
    try {
      const data = await submitSynthesis(text, voiceId, voiceType);
      const taskId = data && data.task_id;
      if (!taskId) throw new Error('未返回任务ID');
      if (this.previewLoadingText) this.previewLoadingText.textContent = '音频合成中，正在等待结果...';
      const url = await this._pollTtsTask(taskId);
      if (!isPlayableMediaUrl(url)) throw new Error('音频地址无效');
      await this._setUpPreviewAudio(url, voiceName);
    } catch (err) {
      this.showNotification('试听合成失败: ' + errorMessage(err), 'error');
      this._showPreviewState('empty');
    }
  },

  /** Waits for the preview task: its audio address, or a rejection. */
  async _pollTtsTask(taskId) {
    for (let attempt = 0; attempt < POLL_LIMIT; attempt++) {
      await new Promise((resolve) => setTimeout(resolve, POLL_INTERVAL_MS));
      let detail;
      try {
        detail = await getTaskDetail('tts', taskId);
      } catch (err) {
        const message = errorMessage(err);
        if (message.includes('失败') || message.includes('未返回')) throw err;
        console.warn('[试听] 轮询请求异常，重试中...', message);
        continue;
      }
      const status = platformTaskStatus(detail && detail.status);
      if (status === TASK_STATUS.COMPLETED) {
        const url = audioUrlOf(detail);
        if (!url) throw new Error('任务完成但未返回音频URL');
        return url;
      }
      if (status === TASK_STATUS.FAILED) throw new Error((detail && detail.fail_reason) || '合成失败');
    }
    throw new Error('合成超时，请稍后重试');
  },

  _setUpPreviewAudio(url, voiceName) {
    const audio = new Audio();
    audio.preload = 'metadata';
    this._previewAudio = audio;
    audio.addEventListener('loadedmetadata', () => {
      if (this._previewAudio === audio && Number.isFinite(audio.duration) && this.previewDuration) {
        this.previewDuration.textContent = formatTime(audio.duration);
      }
    });
    audio.addEventListener('ended', () => {
      if (this._previewAudio !== audio) return;
      this._updatePreviewPlayIcon(false);
      if (this.previewProgressFill) this.previewProgressFill.style.width = '0%';
      if (this.previewCurrentTime) this.previewCurrentTime.textContent = '0:00';
    });
    audio.addEventListener('error', () => {
      if (this._previewAudio !== audio) return;
      this.showNotification('音频加载失败，请重试', 'error');
      this._releasePreviewAudio();
      this._showPreviewState('empty');
    });
    audio.src = url;
    if (this.previewVoiceName) this.previewVoiceName.textContent = voiceName || '-';
    if (this.previewCurrentTime) this.previewCurrentTime.textContent = '0:00';
    if (this.previewProgressFill) this.previewProgressFill.style.width = '0%';
    this._showPreviewState('player');
    return this._playPreview();
  },

  async _playPreview() {
    const audio = this._previewAudio;
    if (!audio) return;
    try {
      await audio.play();
      this._updatePreviewPlayIcon(true);
      this._startPreviewProgressLoop();
    } catch (err) {
      if (this._previewAudio === audio) this.showNotification('播放失败: ' + errorMessage(err), 'error');
    }
  },

  togglePreviewPlayback() {
    const audio = this._previewAudio;
    if (!audio) return;
    if (audio.paused) {
      this._playPreview();
    } else {
      audio.pause();
      this._updatePreviewPlayIcon(false);
      if (this._previewRafId !== null) cancelAnimationFrame(this._previewRafId);
      this._previewRafId = null;
    }
  },

  _updatePreviewPlayIcon(playing) {
    if (this.previewPlayIcon) this.previewPlayIcon.innerHTML = playing ? PAUSE_ICON : PLAY_ICON;
  },

  _seekPreviewTo(clientX) {
    const audio = this._previewAudio;
    const bar = this.previewProgressBar;
    if (!audio || !bar || !Number.isFinite(audio.duration)) return;
    const rect = bar.getBoundingClientRect();
    const fraction = rect.width > 0 ? Math.min(1, Math.max(0, (clientX - rect.left) / rect.width)) : 0;
    audio.currentTime = fraction * audio.duration;
    if (this.previewProgressFill) this.previewProgressFill.style.width = fraction * 100 + '%';
    if (this.previewCurrentTime) this.previewCurrentTime.textContent = formatTime(audio.currentTime);
  },

  handlePreviewSeek(e) {
    this._seekPreviewTo(e.clientX);
  },

  _startPreviewDrag(e) {
    const audio = this._previewAudio;
    if (!audio) return;
    const wasPlaying = !audio.paused;
    if (wasPlaying) {
      audio.pause();
      this._updatePreviewPlayIcon(false);
    }
    const move = (ev) => this._seekPreviewTo(ev.clientX);
    const up = () => {
      document.removeEventListener('mousemove', move);
      document.removeEventListener('mouseup', up);
      if (wasPlaying && this._previewAudio === audio) this._playPreview();
    };
    document.addEventListener('mousemove', move);
    document.addEventListener('mouseup', up);
    move(e);
  },

  _startPreviewProgressLoop() {
    if (this._previewRafId !== null && this._previewRafId !== undefined) cancelAnimationFrame(this._previewRafId);
    const step = () => {
      const audio = this._previewAudio;
      if (!audio || audio.paused) {
        this._previewRafId = null;
        return;
      }
      if (Number.isFinite(audio.duration) && audio.duration > 0 && this.previewProgressFill) {
        this.previewProgressFill.style.width = (audio.currentTime / audio.duration) * 100 + '%';
      }
      if (this.previewCurrentTime) this.previewCurrentTime.textContent = formatTime(audio.currentTime);
      this._previewRafId = requestAnimationFrame(step);
    };
    this._previewRafId = requestAnimationFrame(step);
  },

  // ---- submission and polling ----------------------------------------------------------------

  _ttsRecord(entry, fields) {
    return speechRecord(entry, fields);
  },

  _setTtsTasks(list) {
    this.ttsTasks = list;
    store.set('ttsTasks', list, false);
  },

  _findTtsTask(id) {
    return (Array.isArray(this.ttsTasks) ? this.ttsTasks : []).find((e) => e && e.task_id === id) || null;
  },

  async handleSubmitSynthesis() {
    const area = this.synthesisTextarea;
    const text = area ? area.value.trim() : '';
    if (!text) {
      this.showNotification('请输入需要合成的文本内容', 'warning');
      this.switchSynthesisStep('sequence');
      if (area) area.focus();
      return;
    }
    if (text.length > TTS_TEXT_LIMIT) {
      this.showNotification('文本内容不能超过2000字', 'warning');
      return;
    }
    if (!this.selectedTtsVoiceId) {
      this.showNotification('请先选择一个音色', 'warning');
      this.switchSynthesisStep('voice');
      return;
    }
    const btn = this.submitSynthesisBtn;
    if (btn) {
      btn.disabled = true;
      btn.innerHTML = SUBMITTING_LABEL;
    }
    try {
      const entry = {
        task_type: 'tts',
        task_id: temporaryTtsId(),
        name: DEFAULT_SPEECH_NAME,
        text,
        voice_id: this.selectedTtsVoiceId,
        voice_name: this.selectedTtsVoiceName,
        voice_type: this.selectedTtsVoiceType || 'public',
        status: TASK_STATUS.PENDING,
        audio_url: null,
        fail_reason: null,
        createdAt: new Date().toISOString(),
        submit_status: 'queued',
      };
      this._setTtsTasks([entry, ...(Array.isArray(this.ttsTasks) ? this.ttsTasks : [])]);
      saveTaskRecord(
        this._ttsRecord(entry, {
          status: 'pending',
          upload_status: 'queued',
          extra_data: JSON.stringify({ voice_id: entry.voice_id, voice_type: entry.voice_type, submit_mode: 'background' }),
        }),
      ).catch((err) => console.warn('[Backend] precreate TTS task failed:', errorMessage(err)));
      this.closeSynthesisModal();
      this.showNotification('语音合成任务已加入队列，后台会继续提交和轮询', 'success');
      await this.navigateTo('tts');
      this.renderTtsTaskList();
      this._backgroundSubmitTtsTask(entry, { textContent: text, voiceId: entry.voice_id, voiceType: entry.voice_type });
    } finally {
      if (btn) {
        btn.disabled = false;
        btn.innerHTML = SUBMIT_LABEL;
      }
    }
  },

  async _backgroundSubmitTtsTask(entry, { textContent, voiceId, voiceType }) {
    const tempId = entry.task_id;
    jobStarted(tempId);
    entry.submit_status = 'submitting';
    this.renderTtsTaskList();
    try {
      const data = await submitSynthesis(textContent, voiceId, voiceType);
      const realId = data && data.task_id;
      if (!realId) throw new Error('TTS task creation failed');
      const current = this._findTtsTask(tempId);
      if (!current) {
        // Deleted while it was being submitted: nothing of it is saved again or polled.
        console.log('[TTS] 任务已删除，不再保存:', tempId);
        return;
      }
      current.task_id = String(realId);
      current.status = TASK_STATUS.PENDING;
      current.submit_status = 'submitted';
      store.set('ttsTasks', this.ttsTasks, false);
      saveTaskRecord(
        this._ttsRecord(current, { status: 'pending', extra_data: JSON.stringify({ voice_id: voiceId, voice_type: voiceType }) }),
      ).catch((err) => console.warn('[Backend] save real TTS task failed:', errorMessage(err)));
      if (current.task_id !== tempId) {
        deleteTaskRecord(tempId).catch((err) => console.warn('[Backend] delete temp TTS task failed:', errorMessage(err)));
      }
      this.renderTtsTaskList();
      this.startTtsSubmitPolling(current.task_id);
    } catch (err) {
      const message = errorMessage(err);
      handleError(err, ErrorType.TTS, { context: 'TTS background submit' });
      const current = this._findTtsTask(tempId);
      if (!current) return;
      current.status = TASK_STATUS.FAILED;
      current.fail_reason = message;
      current.submit_status = 'failed';
      store.set('ttsTasks', this.ttsTasks, false);
      saveTaskRecord(this._ttsRecord(current, { status: 'failed', extra_data: JSON.stringify({ fail_reason: message }) })).catch(
        (e) => console.warn('[Backend] update failed TTS task failed:', errorMessage(e)),
      );
      this.renderTtsTaskList();
      this.showNotification('语音合成后台提交失败: ' + message, 'error', 6000);
    }
  },

  /**
   * Applies a finished or failed answer of the platform to the task's entry (null when it is no
   * longer listed) and saves the task's record, named by `task` (the entry unless given).
   * Answers { status, url } for a finished task, { status, reason } for a failed one, and null
   * (nothing done) while it runs.
   */
  _applyTtsDetail(entry, detail, task = entry) {
    const status = platformTaskStatus(detail && detail.status);
    const record = speechRecord({ task_id: task.task_id, name: task.name || DEFAULT_SPEECH_NAME }, {});
    if (status === TASK_STATUS.COMPLETED) {
      const url = audioUrlOf(detail);
      if (entry) Object.assign(entry, { status, audio_url: url, finish_time: detail.finish_time, create_time: detail.create_time });
      saveTaskRecord({ ...record, status: 'completed', audio_url: url || '', extra_data: '{}' }).catch((err) =>
        console.warn('[Backend] save completed TTS task failed:', errorMessage(err)),
      );
      return { status, url };
    }
    if (status === TASK_STATUS.FAILED) {
      const reason = (detail && detail.fail_reason) || '未知错误';
      if (entry) Object.assign(entry, { status, fail_reason: reason });
      saveTaskRecord({ ...record, status: 'failed', extra_data: JSON.stringify({ fail_reason: reason }) }).catch((err) =>
        console.warn('[Backend] save failed TTS task failed:', errorMessage(err)),
      );
      return { status, reason };
    }
    return null;
  },

  /**
   * An answer about a listed synthesis that another page received (the task details page): one
   * that has ended is finished here as its poll would finish it (fields and record), and its poll
   * stops; a synthesis still running, or one that has ended already, is left as it is. Answers
   * what _applyTtsDetail answers.
   */
  _settleTtsTask(taskId, detail) {
    const entry = this._findTtsTask(taskId);
    if (!entry || getEffectiveStatus(entry) !== TASK_STATUS.PENDING) return null;
    const outcome = this._applyTtsDetail(entry, detail);
    if (outcome) {
      cancelPoll(this, 'tts_' + taskId);
      store.set('ttsTasks', this.ttsTasks, false);
    }
    return outcome;
  },

  startTtsSubmitPolling(taskId) {
    const key = 'tts_' + taskId;
    let cancelled = false;
    let timer = null;
    let polls = 0;
    registerPoll(this, key, () => {
      cancelled = true;
      if (timer) clearTimeout(timer);
      timer = null;
    });
    // The task's name and voice as submitted, for the records saved when it ends, whether or not
    // the entry is still listed.
    const known = this._findTtsTask(taskId) || { task_id: taskId, name: DEFAULT_SPEECH_NAME };
    const name = known.name || DEFAULT_SPEECH_NAME;
    const done = () => {
      if (this._activePollTimers && this._activePollTimers.get(key)) this._activePollTimers.delete(key);
    };
    const schedule = (ms) => {
      timer = setTimeout(poll, ms);
    };
    const poll = async () => {
      timer = null;
      if (cancelled) return;
      let detail;
      try {
        detail = await getTaskDetail('tts', taskId);
      } catch (err) {
        if (cancelled) return;
        polls += 1;
        console.warn('[TTS] 轮询任务失败:', taskId, errorMessage(err));
        if (polls < POLL_LIMIT) schedule(POLL_RETRY_MS);
        else done();
        return;
      }
      if (cancelled) return;
      const entry = this._findTtsTask(taskId);
      const outcome = this._applyTtsDetail(entry, detail, { task_id: taskId, name });
      if (outcome) {
        if (entry) store.set('ttsTasks', this.ttsTasks, false);
        this.renderTtsTaskList();
        done();
        const { url } = outcome;
        if (outcome.status === TASK_STATUS.FAILED) {
          this.showNotification('❌ 语音合成失败: ' + outcome.reason, 'error');
        } else if (url) {
          this.showNotification('✅ 语音合成完成！', 'success');
          if (isPlayableMediaUrl(url)) {
            const audio = new Audio(url);
            audio.play().catch(() => {});
          }
        } else {
          this.showNotification('✅ 语音合成完成，但未返回音频URL', 'warning');
        }
        return;
      }
      polls += 1;
      if (polls >= POLL_LIMIT) {
        done();
        this.showNotification('⚠️ 语音合成处理超时，请稍后查看', 'warning');
        return;
      }
      schedule(POLL_INTERVAL_MS);
    };
    schedule(POLL_INTERVAL_MS);
  },

  async refreshPendingTtsTasks() {
    const list = Array.isArray(this.ttsTasks) ? [...this.ttsTasks] : [];
    let changed = false;
    for (const entry of list) {
      if (!entry || getEffectiveStatus(entry) !== TASK_STATUS.PENDING || !entry.task_id) continue;
      // A task still waiting for its platform id has nothing to ask for yet.
      if (String(entry.task_id).startsWith('tts_')) continue;
      let detail;
      try {
        detail = await getTaskDetail('tts', entry.task_id);
      } catch (err) {
        console.warn('[TTS] 刷新任务 ' + entry.task_id + ' 失败:', errorMessage(err));
        continue;
      }
      if (this._applyTtsDetail(entry, detail)) changed = true;
    }
    if (changed) {
      store.set('ttsTasks', this.ttsTasks, false);
      this.renderTtsTaskList();
    }
  },

  // ---- list ----------------------------------------------------------------------------------

  renderTtsTaskList() {
    const list = Array.isArray(this.ttsTasks) ? this.ttsTasks : [];
    const tab = this.currentTtsTab || 'my-voice';
    const query = this.ttsSearchQuery || '';
    const shown = list.filter((e) => {
      if (!e) return false;
      if (tab !== 'my-voice' && !matchesStatusFilter(e, tab)) return false;
      if (!query) return true;
      return [e.name, e.text].some((t) => typeof t === 'string' && t.toLowerCase().includes(query));
    });
    const container = this.ttsTaskList;
    if (container) {
      if (!shown.length) {
        container.innerHTML = '';
        container.style.display = 'none';
        if (this.ttsEmptyState) this.ttsEmptyState.style.display = '';
      } else {
        container.style.display = '';
        if (this.ttsEmptyState) this.ttsEmptyState.style.display = 'none';
        container.innerHTML = shown.map((e) => this._ttsCard(e)).join('');
      }
    }
    updateTabBadges(this.ttsTabButtons, list, 'data-tts-tab');
  },

  _ttsCard(e) {
    return speechCardHtml(e);
  },

  _playTtsResult(url) {
    if (!url) return;
    if (!isPlayableMediaUrl(url)) {
      this.showNotification('音频播放失败', 'error');
      return;
    }
    const audio = new Audio(url);
    audio.play().catch(() => this.showNotification('音频播放失败', 'error'));
  },

  async deleteTtsTask(taskId) {
    const entry = this._findTtsTask(taskId);
    const name = entry ? entry.name || DEFAULT_SPEECH_NAME : '该任务';
    const ok = await window.__qelDialog({
      message: '确定要删除「' + escapeHtml(name) + '」吗？',
      danger: true,
      confirmText: '删除',
    });
    if (!ok) return;
    cancelPoll(this, 'tts_' + taskId);
    this._setTtsTasks((Array.isArray(this.ttsTasks) ? this.ttsTasks : []).filter((e) => e && e.task_id !== taskId));
    deleteTaskRecord(taskId).catch((err) => console.warn('[Backend] 删除TTS记录失败:', errorMessage(err)));
    this.renderTtsTaskList();
    this.showNotification('已删除任务：' + name, 'info');
  },

  switchTtsTab(tab) {
    this.currentTtsTab = tab;
    for (const btn of this.ttsTabButtons || []) btn.classList.toggle('active', btn.getAttribute('data-tts-tab') === tab);
    this.renderTtsTaskList();
  },

  handleTtsSearch(text) {
    this.ttsSearchQuery = String(text || '').trim().toLowerCase();
    if (this.ttsSearchQuery) this.showNotification('正在搜索语音合成: ' + text, 'info');
    this.renderTtsTaskList();
  },
};

export const templates = {
  'synthesis-modal': `
<div class="modal-overlay" id="synthesisModal">
  <div class="modal-container synthesis-modal-container">
    <div class="modal-header">
      <h3 class="modal-title">合成声音</h3>
      <button type="button" class="modal-close" id="closeSynthesisModalBtn" aria-label="关闭">×</button>
    </div>
    <div class="modal-body synthesis-modal-body">
      <nav class="synthesis-step-nav">
        <button type="button" class="synthesis-step-item active" data-synthesis-step="preview">试听</button>
        <button type="button" class="synthesis-step-item" data-synthesis-step="voice">选择音色</button>
        <button type="button" class="synthesis-step-item" data-synthesis-step="sequence">插入停顿</button>
      </nav>
      <div class="synthesis-step-content active" id="stepPreviewContent">
        <div class="preview-player-container" id="previewPlayerContainer">
          <div class="preview-empty-state" id="previewEmptyState">
            <p>选择音色并输入文案后，点击生成试听</p>
            <button type="button" class="btn-primary" id="generatePreviewBtn">生成试听</button>
          </div>
          <div class="preview-loading-state hidden" id="previewLoadingState">
            <span class="preview-spinner"></span>
            <span id="previewLoadingText">正在合成音频，请稍候...</span>
          </div>
          <div class="preview-audio-player hidden" id="previewAudioPlayer">
            <div class="preview-audio-head">
              <span>音色：<span id="previewVoiceName">-</span></span>
              <button type="button" class="btn-secondary" id="regeneratePreviewBtn" title="重新生成试听">重新生成</button>
            </div>
            <div class="preview-audio-controls">
              <button type="button" class="preview-play-btn" id="previewPlayBtn"><span id="previewPlayIcon">${PLAY_ICON}</span></button>
              <div class="preview-progress-bar" id="previewProgressBar"><div class="preview-progress-fill" id="previewProgressFill"></div></div>
              <span class="preview-time"><span id="previewCurrentTime">0:00</span> / <span id="previewDuration">0:00</span></span>
            </div>
          </div>
        </div>
      </div>
      <div class="synthesis-step-content" id="stepVoiceContent">
        <div class="tts-voice-tabs" id="ttsVoiceTabs">
          <button type="button" class="tts-voice-tab active" data-tts-voice-tab="my">我的</button>
          <button type="button" class="tts-voice-tab" data-tts-voice-tab="chinese">通用汉语</button>
          <button type="button" class="tts-voice-tab" data-tts-voice-tab="english">英语</button>
        </div>
        <div class="tts-voice-list-container" id="ttsVoiceListContainer">
          <div class="tts-voice-grid active" id="ttsMyVoices"></div>
          <div class="tts-voice-grid" id="ttsChineseVoices"></div>
          <div class="tts-voice-grid" id="ttsEnglishVoices"></div>
        </div>
        <div class="tts-selected-voice-bar" id="ttsSelectedVoiceBar">已选择：<span id="ttsSelectedVoiceName">未选择</span></div>
      </div>
      <div class="synthesis-step-content" id="stepSequenceContent">
        <textarea class="synthesis-textarea" id="synthesisTextarea" placeholder="请输入需要合成的文本内容..." maxlength="2000"></textarea>
        <div class="synthesis-toolbar">
          <span class="synthesis-toolbar-label">插入停顿</span>
          <div class="seq-duration-group" id="pauseDurationSelector">
            <button type="button" class="seq-duration-btn" data-duration="300">0.3s</button>
            <button type="button" class="seq-duration-btn active" data-duration="500">0.5s</button>
            <button type="button" class="seq-duration-btn" data-duration="1000">1.0s</button>
          </div>
          <button type="button" class="seq-insert-btn" id="insertPauseBtn">插入</button>
          <span class="synthesis-char-count"><span id="synthesisCharCount">0</span> / 2000</span>
          <button type="button" class="seq-ai-btn" id="aiOptimizeBtn">AI 优化</button>
        </div>
        <div class="ai-optimize-status" id="aiOptimizeStatus" style="display:none">
          <span class="ai-optimize-spinner"></span>
          <span id="aiOptimizeStatusText">AI 正在优化文案...</span>
        </div>
      </div>
    </div>
    <div class="modal-footer">
      <button type="button" class="btn-secondary" id="cancelSynthesisBtn">取消</button>
      <button type="button" class="btn-primary" id="submitSynthesisBtn">${SUBMIT_LABEL}</button>
    </div>
  </div>
</div>`,
};

// The voice clone page: the list of the user's voice-clone tasks, the dialog "克隆声音" (a voice
// name and a sample, picked as a file or recorded in the dialog's record panel), the background
// upload of the sample, the clone job on the AI platform, its polling and, when it succeeds, the
// new voice in the voice catalogue. The record panel lives in page-voice-record.js; both form
// one method group of the application object.
import { icon } from '../../shared/icons.js';
import * as core from '../../services/app-core.js';
import { bindFileDropArea, cacheElements, escapeHtml } from '../../shared/ui.js';
import { updateTabBadges } from '../../records/task-lists.js';
import { voiceCloneCardHtml, voiceCloneRecord, voiceCloneUploadBadgeHtml } from '../../records/voice-clone.js';
import { registerPoll } from '../../shared/polls.js';
import { svgEmptyUnified } from '../home/home.js';
import {
  RecordingMethods,
  applyAudioSource,
  cacheRecordingElements,
  clearSamplePreview,
  recordingObjectName,
  resetRecording,
  togglePlayback,
  RECORD_PANEL_TEMPLATE,
} from './record-panel.js';
import { errorMessage } from '../../shared/error-message.js';
import { isTemporaryJobId, jobStarted } from '../../records/job-ids.js';

const MAX_SAMPLE_BYTES = 10 * 1024 * 1024;
const SAMPLE_TYPES = ['audio/mpeg', 'audio/mp3', 'audio/mp4', 'audio/x-m4a', 'audio/wav', 'audio/wave', 'audio/x-wav'];
const SAMPLE_EXTENSIONS = ['.mp3', '.m4a', '.wav'];
const POLL_INTERVAL_MS = 5000;
const POLL_LIMIT = 60;
const SOURCE_LABELS = { upload: '文件上传', record: '录音' };
const TEMP_PREFIX = 'clone_';

/** Six (or n) random base-36 characters. */
export function randomBase36(n = 6) {
  let out = '';
  while (out.length < n) out += Math.random().toString(36).slice(2);
  return out.slice(0, n);
}

/** The temporary id of a clone that the platform has not accepted yet. */
export function makeCloneTempId(now = Date.now()) {
  return TEMP_PREFIX + now + '_' + randomBase36(6);
}

/** Why a picked sample is refused, or null when it is accepted. */
export function sampleRefusal(file) {
  if (!file) return '请选择MP3、M4A或WAV格式的音频文件';
  const type = String(file.type || '').toLowerCase();
  const name = String(file.name || '');
  const dot = name.lastIndexOf('.');
  const ext = dot >= 0 ? name.slice(dot).toLowerCase() : '';
  if (!SAMPLE_TYPES.includes(type) && !SAMPLE_EXTENSIONS.includes(ext)) return '请选择MP3、M4A或WAV格式的音频文件';
  if (file.size > MAX_SAMPLE_BYTES) return '音频文件大小不能超过10MB';
  return null;
}

/** "{n} KB" (KiB, one decimal) under 1 MiB, else "{n} MB" (MiB, two decimals). */
export function formatSampleSize(bytes) {
  const n = Number(bytes) || 0;
  if (n < 1024 * 1024) return (n / 1024).toFixed(1) + ' KB';
  return (n / (1024 * 1024)).toFixed(2) + ' MB';
}

function hasValue(v) {
  return v !== undefined && v !== null && v !== '';
}

const ICON = (name, size = 18, cls = '') => icon(name, { size, cls });

const EMPTY_TEXTS = {
  all: ['还没有克隆的声音', '点击上方<span class="highlight">"新建声音"</span>按钮开始克隆你的第一个音色'],
  completed: ['暂无已完成的任务', '完成的克隆任务会显示在这里'],
  cloning: ['暂无进行中的任务', '提交的克隆任务处理中时会显示在这里'],
  failed: ['暂无失败的任务', '失败的克隆任务会显示在这里'],
};

const HINTS = [
  ['录制环境', ['1. 避免嘈杂的背景音和噪音。', '2. 避免远场录制，建议离麦克风50cm之内，并保持稳定。', '3. 不要正对麦克风，防止喷麦。', '4. 语气自然流畅，情绪稳定，稍带感情。']],
  ['音频质量', ['1. 必须仅一人说话。', '2. 发音越清晰、复刻程度越高。', '3. 需要保持音量大小、语速稳定、避免口腔噪音。', '4. 中间遇到口误无需终止录音。']],
  [
    '录制内容',
    [
      '1. 建议在录音前熟悉文案，并确定好人设及演绎风格。',
      '2. 尽量贴近复制内容和主题，避免说话人韵律过于平淡，否则将得到较平的复刻效果。',
      '3. 如需要复刻情绪韵律起伏较强的音频，请尽量输入表现力强的音频。',
      '4. 尽量不要尝试复刻小孩或者老人的音频。',
      '5. 文案文字不必追求全部准确，保持语句通畅即可。',
    ],
  ],
];

const CLONE_VOICE_MODAL = `
<div class="modal-overlay" id="cloneVoiceModal">
  <div class="modal-content clone-voice-modal">
    <div class="modal-header">
      <h2 class="modal-title">克隆声音</h2>
      <button class="modal-close" id="closeCloneVoiceModalBtn" type="button" title="关闭">${ICON('ri:close-line', 20)}</button>
    </div>
    <form id="cloneVoiceForm" class="modal-body">
      <div class="form-group">
        <label class="form-label" for="voiceCloneName">声音名称</label>
        <input class="form-input" id="voiceCloneName" type="text" placeholder="输入声音名称" required autocomplete="off">
      </div>
      <div class="audio-source-tabs">
        <button type="button" class="audio-source-tab active" id="audioSourceUploadBtn" data-audio-source="upload">${ICON('ri:upload-2-line', 16)}<span>上传音频文件</span></button>
        <button type="button" class="audio-source-tab" id="audioSourceRecordBtn" data-audio-source="record">${ICON('ri:mic-line', 16)}<span>实时录音</span></button>
      </div>
      <div class="upload-area audio-clone-upload-area audio-source-panel active" id="audioCloneUploadArea">
        <input type="file" id="audioCloneInput" accept="audio/*" hidden>
        <div class="upload-placeholder">${ICON('ri:music-2-line', 32)}<p>点击上传或拖拽音频文件到此处</p></div>
        <div class="audio-preview-container hidden" id="audioClonePreviewContainer">
          <audio id="audioClonePlayer" preload="metadata"></audio>
          <button type="button" class="audio-play-btn" id="audioClonePlayBtn" title="播放预览">${ICON('ri:play-fill', 20, 'icon-play')}${ICON('ri:pause-fill', 20, 'icon-pause')}</button>
          <div class="audio-preview-info">
            <div class="audio-preview-name" id="audioCloneFileName">未选择文件</div>
            <div class="audio-preview-meta" id="audioCloneFileMeta">--</div>
          </div>
          <button type="button" class="remove-audio-btn" id="removeAudioCloneBtn" title="移除音频">${ICON('ri:delete-bin-line', 16)}</button>
        </div>
      </div>
      ${RECORD_PANEL_TEMPLATE}
      <div class="voice-requirements-section">
        <h4 class="voice-requirements-title">声音录制要求</h4>
        <div class="voice-req-row"><span class="voice-req-label">文件大小</span><span class="voice-req-value">10MB以内</span></div>
        <div class="voice-req-row"><span class="voice-req-label">音频时长</span><span class="voice-req-value">建议10s ~ 30s的音频，最长不超过2分钟</span></div>
        <div class="voice-req-row"><span class="voice-req-label">文件格式</span><span class="voice-req-value">mp3、m4a、wav</span></div>
        ${HINTS.map(
          ([label, lines]) =>
            `<div class="voice-req-row voice-req-hints"><span class="voice-req-label">${label}</span><div class="voice-req-value">${lines
              .map((l) => `<p>${l}</p>`)
              .join('')}</div></div>`,
        ).join('')}
      </div>
      <div class="modal-footer">
        <button type="button" class="btn btn-secondary" id="cancelCloneVoiceBtn">取消</button>
        <button type="submit" class="btn btn-primary" id="submitCloneVoiceBtn">${ICON('ri:check-line', 16)}<span>提交任务</span></button>
      </div>
    </form>
  </div>
</div>`;

export const templates = { 'clone-voice-modal': CLONE_VOICE_MODAL };

function saveQuietly(rec, prefix) {
  Promise.resolve()
    .then(() => core.saveTaskRecord(rec))
    .catch((err) => console.warn(prefix, err));
}

export function cacheVoiceCloneElements(app) {
  cacheElements(app, {
    voicePage: '#voicePage',
    voiceTaskList: '#voiceTaskList',
    voiceCloneEmptyState: '#voiceCloneEmptyState',
    cloneVoiceModal: '#cloneVoiceModal',
    cloneVoiceForm: '#cloneVoiceForm',
    voiceCloneNameInput: '#voiceCloneName',
    submitCloneVoiceBtn: '#submitCloneVoiceBtn',
    audioCloneInput: '#audioCloneInput',
    audioCloneUploadArea: '#audioCloneUploadArea',
    audioClonePreviewContainer: '#audioClonePreviewContainer',
    audioClonePlayer: '#audioClonePlayer',
    audioClonePlayBtn: '#audioClonePlayBtn',
    audioCloneFileName: '#audioCloneFileName',
    audioCloneFileMeta: '#audioCloneFileMeta',
    audioCloneRecordPanel: '#audioCloneRecordPanel',
  });
  cacheRecordingElements(app);
}

const VoiceCloneMethods = {
  _cacheVoiceCloneElements() {
    return cacheVoiceCloneElements(this);
  },

  // ---- the dialog ------------------------------------------------------------------------
  bindCloneVoiceModalEvents() {
    const byId = (id) => document.getElementById(id);
    const modal = this.cloneVoiceModal;
    if (!modal) return;
    byId('closeCloneVoiceModalBtn').addEventListener('click', () => this.closeCloneVoiceModal());
    byId('cancelCloneVoiceBtn').addEventListener('click', () => this.closeCloneVoiceModal());
    modal.addEventListener('click', (e) => {
      if (e.target === modal) this.closeCloneVoiceModal();
    });
    this.cloneVoiceForm.addEventListener('submit', (e) => {
      e.preventDefault();
      this.handleSubmitCloneVoice();
    });

    const input = this.audioCloneInput;
    bindFileDropArea(this.audioCloneUploadArea, input, (file) => this.handleAudioCloneFileSelect(file), '.remove-audio-btn, .audio-play-btn, #audioCloneInput');
    input.addEventListener('change', (e) => this.handleAudioCloneUpload(e));
    byId('removeAudioCloneBtn').addEventListener('click', (e) => {
      e.stopPropagation();
      this.removeAudioCloneFile();
    });
    this.audioClonePlayBtn.addEventListener('click', (e) => {
      e.stopPropagation();
      this.toggleAudioClonePreview();
    });
    const player = this.audioClonePlayer;
    const playing = (on) => this.audioClonePlayBtn.classList.toggle('playing', on);
    player.addEventListener('play', () => playing(true));
    for (const ev of ['pause', 'ended', 'error']) player.addEventListener(ev, () => playing(false));

    // the cards of the list: one listener for all of them
    if (this.voiceTaskList) {
      this.voiceTaskList.addEventListener('click', (e) => {
        const play = e.target.closest('.vc-play-btn');
        if (play && !play.classList.contains('vc-play-btn--fail') && !play.classList.contains('vc-play-btn--pending')) {
          this.playDemoAudio(play.dataset.demoUrl || '');
          return;
        }
        const del = e.target.closest('.vc-delete-btn');
        if (del) {
          this.deleteVoiceCloneTask(del.dataset.taskId);
          return;
        }
        const retry = e.target.closest('.upload-retry-btn');
        if (retry) {
          const entry = this._voiceEntry(retry.dataset.taskId);
          if (entry) this._retryUpload(entry);
        }
      });
    }
  },

  openCloneVoiceModal() {
    const modal = this.cloneVoiceModal;
    if (!modal) return;
    modal.classList.add('active');
    document.body.style.overflow = 'hidden';
    if (this.cloneVoiceForm) this.cloneVoiceForm.reset();
    resetRecording(this);
    clearSamplePreview(this);
    this.audioCloneFile = null;
    this.audioCloneRecUrl = null;
    applyAudioSource(this, 'upload');
    setTimeout(() => {
      if (modal.classList.contains('active') && this.voiceCloneNameInput) this.voiceCloneNameInput.focus();
    }, 300);
  },

  closeCloneVoiceModal() {
    const modal = this.cloneVoiceModal;
    if (!modal) return;
    modal.classList.remove('active');
    document.body.style.overflow = '';
    resetRecording(this);
    setTimeout(() => {
      if (modal.classList.contains('active')) return; // opened again meanwhile
      if (this.cloneVoiceForm) this.cloneVoiceForm.reset();
      clearSamplePreview(this);
      this.audioCloneFile = null;
      this.audioCloneRecUrl = null;
    }, 300);
  },

  handleAudioCloneUpload(e) {
    const file = e && e.target && e.target.files && e.target.files[0];
    if (file) this.handleAudioCloneFileSelect(file);
  },

  handleAudioCloneFileSelect(file) {
    const refusal = sampleRefusal(file);
    if (refusal) {
      this.showNotification(refusal, 'error');
      return false;
    }
    const placeholder = this.audioCloneUploadArea.querySelector('.upload-placeholder');
    if (placeholder) placeholder.classList.add('hidden');
    const player = this.audioClonePlayer;
    if (player.src && player.src.startsWith('blob:')) URL.revokeObjectURL(player.src);
    player.src = URL.createObjectURL(file);
    this.audioCloneFileName.textContent = file.name;
    this.audioCloneFileMeta.textContent = formatSampleSize(file.size);
    this.audioClonePreviewContainer.classList.remove('hidden');
    this.audioCloneFile = file;
    return true;
  },

  removeAudioCloneFile() {
    clearSamplePreview(this);
    this.audioCloneFile = null;
    this.audioCloneRecUrl = null;
  },

  toggleAudioClonePreview() {
    togglePlayback(this.audioClonePlayer, () => this.showNotification('音频播放失败', 'error'));
  },

  // ---- submission ------------------------------------------------------------------------
  async handleSubmitCloneVoice() {
    const input = this.voiceCloneNameInput;
    const name = input ? input.value.trim() : '';
    if (!name) {
      this.showNotification('请输入声音名称', 'warning');
      if (input) input.focus();
      return;
    }
    const source = this.currentAudioSource === 'record' ? 'record' : 'upload';
    const pickedFile = this.audioCloneFile || (this.audioCloneInput && this.audioCloneInput.files && this.audioCloneInput.files[0]) || null;
    const recordedUrl = this.audioCloneRecUrl;
    const uploadedUrl = typeof recordedUrl === 'string' && recordedUrl.startsWith('http') ? recordedUrl : null;
    if (source === 'upload' && !pickedFile) {
      this.showNotification('请上传音频文件', 'warning');
      return;
    }
    if (source === 'record' && !uploadedUrl && !this.audioCloneRecBlob) {
      this.showNotification('请先完成录音', 'warning');
      return;
    }

    const btn = this.submitCloneVoiceBtn;
    try {
      const tempId = makeCloneTempId();
      const label = SOURCE_LABELS[source];
      // the sample is taken now: closing the dialog resets the recording
      const sample =
        source === 'record'
          ? uploadedUrl
            ? { url: uploadedUrl }
            : { blob: this.audioCloneRecBlob, fileName: 'recording.wav', objectName: recordingObjectName() }
          : { blob: pickedFile, fileName: pickedFile.name, objectName: null };
      if (btn) {
        btn.disabled = true;
        btn.innerHTML = `${ICON('ri:loader-4-line', 16, 'spin-icon')}<span>创建中...</span>`;
      }
      const entry = {
        task_type: 'clone_voice',
        task_id: tempId,
        name,
        status: 0,
        upload_status: 'wait_upload',
        upload_progress: 0,
        audio_url: null,
        voice_id: null,
        demo_url: null,
        fail_reason: null,
        createdAt: new Date().toISOString(),
        audio_source: label,
      };
      saveQuietly(
        voiceCloneRecord(entry, { status: 'pending', upload_status: 'wait_upload', audio_url: '', extra_data: JSON.stringify({ audio_source: label }) }),
        '[Backend] 预创建任务失败:',
      );
      jobStarted(tempId);
      this._setVoiceCloneTasks([...this._voiceCloneList(), entry]);
      this.renderVoiceTaskList();
      this.closeCloneVoiceModal();
      Promise.resolve(this.navigateTo('voice')).catch((err) => console.error('[Router] navigateTo voice:', err));
      this.showNotification(`✅ 任务已创建，${label}资源上传中...`, 'success');

      if (sample.url) {
        this._onUploadComplete(entry, sample.url).catch((err) => console.error('[VoiceClone]', err));
      } else {
        this._backgroundUploadAndSubmit(entry, sample.blob, sample.fileName, sample.objectName).catch((err) =>
          console.error('[VoiceClone]', err),
        );
      }
    } catch (err) {
      this.showNotification('❌ 任务创建失败: ' + errorMessage(err), 'error');
    } finally {
      if (btn) {
        btn.disabled = false;
        btn.innerHTML = `${ICON('ri:check-line', 16)}<span>提交任务</span>`;
      }
    }
  },

  // The list lives in the store, as every page reads it (the task details page, the loader's
  // cache): every change of it goes there, a new list through _setVoiceCloneTasks, a change of
  // one entry through _changeVoiceEntry.
  _voiceCloneList() {
    const list = core.store.get('voiceCloneTasks');
    return Array.isArray(list) ? list : [];
  },

  _setVoiceCloneTasks(list) {
    this.voiceCloneTasks = list;
    core.store.set('voiceCloneTasks', list, false);
  },

  /** The entry of a task in the current list (the loader may have replaced the list). */
  _voiceEntry(taskId) {
    return this._voiceCloneList().find((t) => t && String(t.task_id) === String(taskId)) || null;
  },

  /** Copies the fields onto the task's entry, when it is listed, and renders; returns the entry. */
  _changeVoiceEntry(taskId, fields) {
    const entry = this._voiceEntry(taskId);
    if (!entry) return null;
    Object.assign(entry, fields);
    this._setVoiceCloneTasks(this._voiceCloneList());
    this.renderVoiceTaskList();
    return entry;
  },

  async _backgroundUploadAndSubmit(job, blob, fileName, objectName) {
    const taskId = job.task_id;
    const name = job.name;
    jobStarted(taskId);
    this._changeVoiceEntry(taskId, { upload_status: 'uploading', upload_progress: 0 });
    saveQuietly(voiceCloneRecord(job, { status: 'pending', upload_status: 'uploading', audio_url: '' }), '[Backend] 更新上传状态失败:');
    const file = blob instanceof File && blob.name === fileName ? blob : new File([blob], fileName, { type: blob.type || 'audio/wav' });
    let url;
    try {
      const options = {
        onProgress: (p) => {
          this._changeVoiceEntry(taskId, { upload_progress: p });
        },
      };
      if (objectName) options.objectName = objectName;
      url = await core.uploadFile(file, options);
    } catch (err) {
      const reason = '上传失败: ' + errorMessage(err);
      this._changeVoiceEntry(taskId, { upload_status: 'upload_fail', fail_reason: reason });
      saveQuietly(
        voiceCloneRecord(job, { status: 'pending', upload_status: 'upload_fail', audio_url: '', extra_data: JSON.stringify({ fail_reason: reason }) }),
        '[Backend] 更新上传失败状态失败:',
      );
      this.showNotification(`❌ ${name} 资源上传失败，请在任务列表中重试`, 'error', 6000);
      return;
    }
    await this._onUploadComplete(job, url);
  },

  async _onUploadComplete(job, url) {
    const tempId = job.task_id;
    const name = job.name;
    try {
      await core.uploadCallback(tempId, { audio_url: url });
    } catch (err) {
      console.warn('[VoiceClone] 上传回调失败（仍继续）:', err);
    }
    this._changeVoiceEntry(tempId, { upload_status: 'upload_success', audio_url: url });
    this.showNotification(`🔊 ${name} 正在提交AI克隆任务...`, 'info');
    try {
      const check = await core.checkApiConnectivity(false);
      if (!check || !check.success) console.warn('[API] 连通性检测失败，但仍尝试提交任务...');
    } catch {
      console.warn('[API] 连通性检测失败，但仍尝试提交任务...');
    }
    let answer;
    try {
      answer = await core.createCloneVoiceTask({ audio_url: url, name, lang: 'zh-cn', notify: '' });
    } catch (err) {
      core.handleError(err, core.ErrorType.CLONE, { context: '声音克隆AI提交' });
      const reason = 'AI提交失败: ' + errorMessage(err);
      this._changeVoiceEntry(tempId, { status: 2, fail_reason: reason, upload_status: 'upload_success' });
      saveQuietly(
        voiceCloneRecord(job, { task_id: tempId, status: 'failed', upload_status: 'upload_success', audio_url: url, extra_data: JSON.stringify({ fail_reason: reason }) }),
        '[Backend] 保存任务失败状态失败:',
      );
      this.showNotification(`❌ ${name} AI克隆提交失败（资源已上传）`, 'error');
      return;
    }
    const newId = (answer && hasValue(answer.task_id) && String(answer.task_id)) || tempId;
    this._changeVoiceEntry(tempId, { task_id: newId, status: 0 });
    saveQuietly(
      voiceCloneRecord(job, { task_id: newId, status: 'pending', upload_status: 'upload_success', audio_url: url, extra_data: '{}' }),
      '[Backend] 保存任务失败:',
    );
    if (newId !== tempId) {
      Promise.resolve()
        .then(() => core.deleteTaskRecord(tempId))
        .catch(() => {});
    }
    this.renderVoiceTaskList();
    this.startVoiceTaskPolling(newId);
    this.showNotification(`✅ ${name} AI克隆任务已提交`, 'success');
  },

  _retryUpload(entry) {
    if (!entry || entry.upload_status !== 'upload_fail') return;
    if (entry.audio_source === SOURCE_LABELS.record && this.audioCloneRecBlob) {
      this._backgroundUploadAndSubmit(entry, this.audioCloneRecBlob, 'recording.wav', recordingObjectName()).catch((err) =>
        console.error('[VoiceClone]', err),
      );
      return;
    }
    this.showNotification('请重新打开克隆声音窗口选择音频文件', 'warning');
    this.openCloneVoiceModal();
  },

  // ---- polling ---------------------------------------------------------------------------
  /** Starts polling one clone (a task id, or an entry as the router passes it). */
  startVoiceTaskPolling(task) {
    const taskId = task && typeof task === 'object' ? task.task_id : task;
    if (!hasValue(taskId)) return;
    const id = String(taskId);
    const entry = this._voiceEntry(id);
    // a clone that never reached the platform has nothing to poll
    if (isTemporaryJobId(id) || (entry && entry.upload_status === 'upload_fail')) return;
    if (this.pollTimers.has(id)) {
      console.log(`[VoiceClone] 任务 ${id} 已在轮询中，跳过`);
      return;
    }
    const poll = { timer: null, count: 0, busy: false, stopped: false };
    poll.timer = setInterval(() => this._pollVoiceTask(id, poll), POLL_INTERVAL_MS);
    this.pollTimers.set(id, poll);
    registerPoll(this, 'voice_' + id, () => {
      if (this.pollTimers.get(id) === poll) this.stopVoiceTaskPolling(id);
    });
    this._pollVoiceTask(id, poll);
  },

  stopVoiceTaskPolling(taskId) {
    const id = String(taskId);
    const poll = this.pollTimers.get(id);
    if (!poll) return;
    poll.stopped = true;
    clearInterval(poll.timer);
    this.pollTimers.delete(id);
  },

  async _pollVoiceTask(id, poll) {
    if (poll.stopped || poll.busy) return; // one query at a time
    poll.busy = true;
    let detail;
    try {
      detail = (await core.getTaskDetail('clone_voice', id)) || {};
    } catch (err) {
      console.warn(`[VoiceClone] 轮询失败 (${id}):`, err);
      return;
    } finally {
      poll.busy = false;
    }
    if (poll.stopped) return; // the answer came after the poll ended
    const entry = this._voiceEntry(id);
    if (!entry) {
      this.stopVoiceTaskPolling(id);
      return;
    }
    const ended = this._applyVoiceCloneDetail(entry, detail);
    if (ended === 1) {
      this.showNotification(`✅ 声音克隆成功：${entry.name}`, 'success');
    } else if (ended === 2) {
      this.showNotification(`❌ 声音克隆失败：${entry.name} - ${entry.fail_reason || '未知错误'}`, 'error');
    } else {
      poll.count += 1;
      if (poll.count >= POLL_LIMIT) {
        this.stopVoiceTaskPolling(id);
        this._changeVoiceEntry(id, { status: 2, fail_reason: '轮询超时（5分钟）' });
        this.showNotification(`⏰ 任务超时：${entry.name}`, 'warning');
      }
    }
  },

  /**
   * The platform's answer about a listed clone: the entry takes its fields; a clone that has
   * ended (1 or 2) stops its poll and saves its record, and a new voice joins the catalogue.
   * Answers 1 or 2 for an ended clone, else null. With `endedOnly` an answer of a clone still
   * running changes nothing (the task details page).
   */
  _applyVoiceCloneDetail(entry, detail, { endedOnly = false } = {}) {
    const id = String(entry.task_id);
    const status = core.platformTaskStatus(detail && detail.status);
    const ended = status === 1 || status === 2 ? status : null;
    if (ended === null && endedOnly) return null;
    if (status !== null) entry.status = status;
    for (const key of ['voice_id', 'demo_url', 'fail_reason', 'finish_time', 'create_time', 'price']) {
      if (hasValue(detail[key])) entry[key] = detail[key];
    }
    if (entry.duration === undefined) {
      const finish = Number(entry.finish_time);
      const create = Number(entry.create_time);
      if (finish > 0 && create > 0 && finish >= create) entry.duration = finish - create;
    }
    if (ended === 1) {
      this.stopVoiceTaskPolling(id);
      core.saveClonedVoice({ id: entry.voice_id || id, name: entry.name, demo_url: entry.demo_url || '' });
      saveQuietly(
        voiceCloneRecord(entry, { task_id: id, status: 'completed', audio_url: entry.audio_url || '', extra_data: JSON.stringify({ voice_id: entry.voice_id, demo_url: entry.demo_url }) }),
        '[Backend] 保存完成状态失败:',
      );
    } else if (ended === 2) {
      this.stopVoiceTaskPolling(id);
      saveQuietly(
        voiceCloneRecord(entry, { task_id: id, status: 'failed', audio_url: entry.audio_url || '', extra_data: JSON.stringify({ fail_reason: entry.fail_reason }) }),
        '[Backend] 保存失败状态失败:',
      );
    }
    this._setVoiceCloneTasks(this._voiceCloneList());
    if (ended !== null) this.renderVoiceTaskList();
    return ended;
  },

  /**
   * An answer about a listed clone that another page received (the task details page): a clone
   * that has ended is finished as its poll would finish it (fields, record, catalogue); one still
   * running, or one that has ended already, is left as it is. Answers 1 or 2, or null.
   */
  _settleVoiceClone(taskId, detail) {
    const entry = this._voiceEntry(taskId);
    if (!entry || core.getEffectiveStatus(entry) !== core.TASK_STATUS.PENDING) return null;
    return this._applyVoiceCloneDetail(entry, detail, { endedOnly: true });
  },

  // ---- the list --------------------------------------------------------------------------
  renderVoiceTaskList() {
    const list = this.voiceTaskList;
    const empty = this.voiceCloneEmptyState;
    if (!list) return;
    const tab = this.currentVoiceCloneTab || 'all';
    const query = this.voiceCloneSearchQuery || '';
    const shown = this._voiceCloneList().filter(
      (t) => t && core.matchesStatusFilter(t, tab) && (!query || String(t.name || '').toLowerCase().includes(query)),
    );
    if (!shown.length) {
      list.style.display = 'none';
      list.innerHTML = '';
      if (empty) {
        const [title, text] = EMPTY_TEXTS[tab] || EMPTY_TEXTS.all;
        const art = svgEmptyUnified();
        empty.innerHTML = `<div class="empty-illustration">${art}</div><h3 class="empty-title">${title}</h3><p class="empty-description">${text}</p>`;
        empty.style.display = '';
      }
    } else {
      list.style.display = '';
      if (empty) empty.style.display = 'none';
      list.innerHTML = shown.map((t) => this._voiceCardHtml(t)).join('');
    }
    this.updateVoiceCloneTabBadges();
  },

  _voiceCardHtml(t) {
    return voiceCloneCardHtml(t);
  },

  _uploadBadgeHtml(t) {
    return voiceCloneUploadBadgeHtml(t);
  },

  updateVoiceCloneTabBadges() {
    updateTabBadges(document.querySelectorAll('[data-voice-tab]'), this._voiceCloneList(), 'data-voice-tab');
  },

  switchVoiceCloneTab(tab) {
    if (!tab || tab === this.currentVoiceCloneTab) return;
    document.querySelectorAll('[data-voice-tab]').forEach((btn) => btn.classList.toggle('active', btn.getAttribute('data-voice-tab') === tab));
    this.currentVoiceCloneTab = tab;
    this.renderVoiceTaskList();
  },

  handleVoiceCloneSearch(text) {
    const query = String(text ?? '').trim().toLowerCase();
    this.voiceCloneSearchQuery = query;
    if (query) this.showNotification('正在搜索声音: ' + query, 'info');
    this.renderVoiceTaskList();
  },

  playDemoAudio(url) {
    if (this._demoPlayer) {
      this._demoPlayer.pause();
      this._demoPlayer = null;
    }
    if (!url) return;
    const player = new Audio();
    player.preload = 'auto';
    player.src = url;
    this._demoPlayer = player;
    Promise.resolve(player.play()).catch((err) => {
      if (err && err.name === 'AbortError') return;
      this.showNotification('播放失败: ' + errorMessage(err), 'error');
    });
  },

  async deleteVoiceCloneTask(taskId) {
    const entry = this._voiceEntry(taskId);
    const name = entry ? entry.name : '该任务';
    const ok = await window.__qelDialog({
      title: '删除任务',
      message: `确定要删除「${escapeHtml(name)}」吗？`,
      danger: true,
      confirmText: '删除',
    });
    if (!ok) return;
    this.stopVoiceTaskPolling(taskId);
    this._setVoiceCloneTasks(this._voiceCloneList().filter((t) => !t || String(t.task_id) !== String(taskId)));
    try {
      await core.deleteTaskRecord(taskId);
    } catch (err) {
      console.warn('[Backend] 删除任务记录失败:', err);
    }
    this.renderVoiceTaskList();
    this.showNotification('已删除任务：' + name, 'info');
  },
};

export const VoiceMethods = { ...VoiceCloneMethods, ...RecordingMethods };

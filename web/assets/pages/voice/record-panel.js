// The audio source of the clone-voice dialog (an uploaded file or a recording) and its record
// panel: a voice sample of 3 to 60 seconds, recorded with
// the shell's audio recorder (a WAV file below the application data folder, read back through
// the shell's file system) or, outside the shell or when the recorder is refused or fails, with
// the browser's media recorder (converted to PCM WAV). The finished recording can be played,
// discarded or uploaded.
import * as core from '../../services/app-core.js';
import { icon } from '../../shared/icons.js';
import { currentUserId } from '../../session/user.js';
import { errorMessage } from '../../shared/error-message.js';

const MAX_SECONDS = 60;
const MIN_NATIVE_SECONDS = 3;
const TICK_MS = 200;
const AMBER = '#f59e0b';
const RED = '#ef4444';
const BROWSER_TYPES = ['audio/webm;codecs=opus', 'audio/webm', 'audio/ogg;codecs=opus', 'audio/mp4'];

/** Whole minutes and whole seconds, each two digits: 65.4 -> "01:05". */
export function formatDuration(seconds) {
  const s = Math.max(0, Math.floor(Number(seconds) || 0));
  return String(Math.floor(s / 60)).padStart(2, '0') + ':' + String(s % 60).padStart(2, '0');
}

function random36(n) {
  let out = '';
  while (out.length < n) out += Math.random().toString(36).slice(2);
  return out.slice(0, n);
}

/** "audio/record/{YYYYMMDD}/{user}_{ms}_{6 base-36}.wav" for an uploaded recording. */
export function recordingObjectName(now = new Date(), userId = currentUserId()) {
  const d = now instanceof Date ? now : new Date(now);
  const date = String(d.getFullYear()) + String(d.getMonth() + 1).padStart(2, '0') + String(d.getDate()).padStart(2, '0');
  const user = userId === undefined || userId === null || userId === '' ? 'anonymous' : String(userId);
  return `audio/record/${date}/${user}_${d.getTime()}_${random36(6)}.wav`;
}

/** The file below the application data folder that a recorder result names. */
export function recordingFileOf(path) {
  const parts = String(path || '').split(/[\\/]/);
  return 'recordings/' + parts[parts.length - 1];
}

/** The progress bar's width (percent) and colour for a recording length in seconds. */
export function recordingProgress(seconds) {
  const percent = Math.min((seconds / MAX_SECONDS) * 100, 100);
  return { width: percent, color: percent > 85 ? RED : percent > 70 ? AMBER : '' };
}

/**
 * A PCM WAV file (16 bit, mono, at the audio's own rate) of decoded audio: `channels` is a list
 * of Float32Array of equal length, mixed down to one channel.
 */
export function encodeWav(channels, sampleRate) {
  const frames = channels.length ? channels[0].length : 0;
  const buffer = new ArrayBuffer(44 + frames * 2);
  const view = new DataView(buffer);
  const text = (at, s) => {
    for (let i = 0; i < s.length; i++) view.setUint8(at + i, s.charCodeAt(i));
  };
  text(0, 'RIFF');
  view.setUint32(4, 36 + frames * 2, true);
  text(8, 'WAVE');
  text(12, 'fmt ');
  view.setUint32(16, 16, true);
  view.setUint16(20, 1, true); // PCM
  view.setUint16(22, 1, true); // mono
  view.setUint32(24, sampleRate, true);
  view.setUint32(28, sampleRate * 2, true);
  view.setUint16(32, 2, true);
  view.setUint16(34, 16, true);
  text(36, 'data');
  view.setUint32(40, frames * 2, true);
  for (let i = 0; i < frames; i++) {
    let sum = 0;
    for (const ch of channels) sum += ch[i];
    const v = Math.max(-1, Math.min(1, sum / channels.length));
    view.setInt16(44 + i * 2, v < 0 ? v * 0x8000 : v * 0x7fff, true);
  }
  return new Blob([buffer], { type: 'audio/wav' });
}

/** Decodes a recording of the browser's media recorder and encodes it as PCM WAV. */
export async function toWavBlob(blob) {
  const Ctx = window.AudioContext || window.webkitAudioContext;
  if (!Ctx) throw new Error('无法转换录音格式');
  const ctx = new Ctx();
  try {
    const data = await blob.arrayBuffer();
    const audio = await new Promise((resolve, reject) => {
      const p = ctx.decodeAudioData(data, resolve, reject);
      if (p && typeof p.then === 'function') p.then(resolve, reject);
    });
    const channels = [];
    for (let c = 0; c < audio.numberOfChannels; c++) channels.push(audio.getChannelData(c));
    return encodeWav(channels, audio.sampleRate);
  } finally {
    if (typeof ctx.close === 'function') ctx.close().catch(() => {});
  }
}

/** Plays a paused preview player, or pauses a playing one; `onFail` when playing fails. */
export function togglePlayback(player, onFail) {
  if (!player || !player.src) return;
  if (player.paused) Promise.resolve(player.play()).catch(onFail);
  else player.pause();
}

function pickBrowserType() {
  if (typeof MediaRecorder === 'undefined' || typeof MediaRecorder.isTypeSupported !== 'function') return '';
  return BROWSER_TYPES.find((t) => MediaRecorder.isTypeSupported(t)) || '';
}

// A machine without any audio input: said once, in place of a refused permission or the
// browser's own error, before the dialog goes back to the upload source.
const NO_MICROPHONE = '未检测到麦克风，已切换为上传音频文件';
const NO_DEVICE = 'no-device';

// True only when the browser lists its devices and none of them is an audio input.
async function microphoneMissing() {
  const devices = navigator.mediaDevices;
  if (!devices || typeof devices.enumerateDevices !== 'function') return false;
  try {
    return !(await devices.enumerateDevices()).some((d) => d.kind === 'audioinput');
  } catch {
    return false;
  }
}

// The browser's errors for a request that found no input device.
const isMissingDevice = (err) => !!err && ['NotFoundError', 'OverconstrainedError', 'DevicesNotFoundError'].includes(err.name);

const ICON = (name, size = 18, cls = '') => icon(name, { size, cls });

export const RECORD_PANEL_TEMPLATE = `
      <div class="audio-source-panel audio-record-panel" id="audioCloneRecordPanel">
        <div class="record-state" id="recordIdleState">
          ${ICON('ri:mic-2-line', 36)}
          <p class="record-hint">点击下方按钮开始录制人声</p>
          <p class="record-sub">录制时长：3~60秒</p>
          <p class="record-sub">格式：MP3</p>
        </div>
        <div class="record-state hidden" id="recordActiveState">
          <div class="record-status"><span class="record-dot"></span><span id="recordStatusText">录音中</span></div>
          <div class="record-timer" id="recordTimer">00:00</div>
          <div class="record-progress"><div class="record-progress-fill" id="recordProgressFill"></div></div>
        </div>
        <div class="record-state hidden" id="recordPreviewState">
          <audio id="audioCloneRecPlayer" preload="metadata"></audio>
          <div class="record-preview">
            <button type="button" class="audio-play-btn" id="audioCloneRecPlayBtn" title="播放预览">${ICON('ri:play-fill', 20, 'icon-play')}${ICON('ri:pause-fill', 20, 'icon-pause')}</button>
            <div class="audio-preview-info">
              <div class="audio-preview-name" id="audioCloneRecFileName">录音文件.wav</div>
              <div class="audio-preview-meta" id="audioCloneRecFileMeta">--</div>
            </div>
          </div>
        </div>
        <div class="record-state hidden" id="recordUploadingState">
          ${ICON('ri:loader-4-line', 28, 'spin-icon')}
          <p id="recordUploadingText">正在上传至云端...</p>
        </div>
        <div class="record-controls" id="recordControls">
          <button type="button" class="record-btn record-btn-start" id="recordStartBtn">${ICON('ri:mic-fill', 16)}<span>开始录音</span></button>
          <div class="record-bar hidden" id="recordActionsBar">
            <button type="button" class="record-btn" id="recordPauseBtn">${ICON('ri:pause-fill', 16)}<span>暂停</span></button>
            <button type="button" class="record-btn hidden" id="recordResumeBtn">${ICON('ri:play-fill', 16)}<span>继续</span></button>
            <button type="button" class="record-btn record-btn-stop" id="recordStopBtn">${ICON('ri:stop-fill', 16)}<span>结束录音</span></button>
          </div>
          <div class="record-bar hidden" id="recordDoneBar">
            <button type="button" class="record-btn" id="recordRedoBtn">${ICON('ri:refresh-line', 16)}<span>重新录制</span></button>
            <button type="button" class="record-btn record-btn-upload" id="recordUploadBtn">${ICON('ri:upload-cloud-2-line', 16)}<span>确认上传</span></button>
          </div>
        </div>
      </div>`;

const RECORD_IDS = [
  'recordIdleState',
  'recordActiveState',
  'recordPreviewState',
  'recordUploadingState',
  'recordStatusText',
  'recordTimer',
  'recordProgressFill',
  'audioCloneRecPlayer',
  'audioCloneRecPlayBtn',
  'audioCloneRecFileName',
  'audioCloneRecFileMeta',
  'recordUploadingText',
  'recordControls',
  'recordStartBtn',
  'recordActionsBar',
  'recordPauseBtn',
  'recordResumeBtn',
  'recordStopBtn',
  'recordDoneBar',
  'recordRedoBtn',
  'recordUploadBtn',
];

function shellRecorder() {
  const api = window.__VT__;
  return window.__VT_BRIDGE__ && api && api.recorder && api.path && api.fs ? api : null;
}

/** Empties the preview of an uploaded sample and its file input. */
export function clearSamplePreview(app) {
  const player = app.audioClonePlayer;
  if (player) {
    player.pause();
    if (player.src && player.src.startsWith('blob:')) URL.revokeObjectURL(player.src);
    player.removeAttribute('src');
    player.load();
  }
  if (app.audioCloneInput) app.audioCloneInput.value = '';
  if (app.audioClonePreviewContainer) app.audioClonePreviewContainer.classList.add('hidden');
  const placeholder = app.audioCloneUploadArea && app.audioCloneUploadArea.querySelector('.upload-placeholder');
  if (placeholder) placeholder.classList.remove('hidden');
  if (app.audioCloneFileName) app.audioCloneFileName.textContent = '未选择文件';
  if (app.audioCloneFileMeta) app.audioCloneFileMeta.textContent = '--';
}

/** Shows the source ('upload' or 'record') and forgets the sample of the other one. */
export function applyAudioSource(app, source) {
  app.currentAudioSource = source;
  document.querySelectorAll('.audio-source-tab').forEach((tab) => {
    tab.classList.toggle('active', tab.getAttribute('data-audio-source') === source);
  });
  if (app.audioCloneUploadArea) app.audioCloneUploadArea.classList.toggle('active', source === 'upload');
  if (app.audioCloneRecordPanel) app.audioCloneRecordPanel.classList.toggle('active', source === 'record');
  if (source === 'upload') {
    resetRecording(app);
    app.audioCloneRecUrl = null;
    if (app.audioCloneInput) app.audioCloneInput.value = '';
  } else {
    app.audioCloneFile = null;
    app.audioCloneRecUrl = null;
    clearSamplePreview(app);
  }
}

/** `applyAudioSource` unless the source is already shown. */
export function switchAudioSource(app, source) {
  if (!source || source === app.currentAudioSource) return;
  applyAudioSource(app, source);
}

/** Looks up the record panel's elements and sets its state fields to their start. */
export function cacheRecordingElements(app) {
  app._recEls = {};
  for (const id of RECORD_IDS) app._recEls[id] = document.getElementById(id);
  app.audioCloneRecOutputPath = null;
  app.audioCloneRecBaseDir = null;
  app.audioCloneRecStatusTimer = null;
  app.recordTimerInterval = null;
  // Each capture is one session; answers and events of an older one are dropped.
  app._recSession = 0;
  app._recMode = null; // 'native' or 'browser' while a capture runs
}

/** Stops a capture and forgets the recording: the panel shows its idle state. */
export function resetRecording(app) {
  if (!app._recEls) return;
  app._releaseCapture();
  app._emptyRecPlayer();
  app.audioCloneRecBlob = null;
  app.audioCloneRecOutputPath = null;
  app.audioCloneRecState = 'idle';
  app.audioCloneRecDuration = 0;
  app._showRecordingProgress(0, true);
  app._updateRecordingUI('idle');
}

export function bindRecordingEvents(app) {
  document.querySelectorAll('.audio-source-tab').forEach((tab) => {
    tab.addEventListener('click', () => switchAudioSource(app, tab.getAttribute('data-audio-source')));
  });
  const el = app._recEls || {};
  const click = (id, fn) => el[id] && el[id].addEventListener('click', fn);
  click('recordStartBtn', () => {
    if (app.audioCloneRecState === 'uploading') return;
    app._startRecording().catch((err) => console.error('[VoiceClone] 录音失败:', err));
  });
  click('recordPauseBtn', () => app._pauseRecording());
  click('recordResumeBtn', () => app._resumeRecording());
  click('recordStopBtn', () => app._stopRecording());
  click('recordRedoBtn', () => app._discardRecording());
  click('recordUploadBtn', () => app._uploadRecording());
  click('audioCloneRecPlayBtn', () => app._toggleRecPreviewPlay());
  const player = el.audioCloneRecPlayer;
  if (player) {
    const playing = (on) => el.audioCloneRecPlayBtn && el.audioCloneRecPlayBtn.classList.toggle('playing', on);
    player.addEventListener('play', () => playing(true));
    player.addEventListener('pause', () => playing(false));
    player.addEventListener('ended', () => playing(false));
  }
}

export const RecordingMethods = {
  _switchAudioSource(source) {
    switchAudioSource(this, source);
  },

  _bindRecordingEvents() {
    return bindRecordingEvents(this);
  },

  _isCapturing() {
    return this.audioCloneRecState === 'recording' || this.audioCloneRecState === 'paused';
  },

  async _requestMicPermission() {
    const api = shellRecorder();
    if (!api) {
      console.log('[VoiceClone] 非桌面客户端环境，使用浏览器录音');
      return false;
    }
    try {
      const granted = await api.recorder.requestPermission();
      if (granted === true) return true;
      if (await microphoneMissing()) return NO_DEVICE;
      this.showNotification('麦克风权限被拒绝，请在系统设置中允许麦克风访问', 'warning');
    } catch (err) {
      console.warn('[VoiceClone] 原生录音不可用:', err);
    }
    return false;
  },

  async _startRecording() {
    this.audioCloneRecUrl = null;
    if (this._isCapturing() || this._recStarting) return;
    const session = ++this._recSession;
    this._recStarting = true;
    try {
      const native = await this._requestMicPermission();
      if (session !== this._recSession) return;
      if (native === NO_DEVICE) {
        this.showNotification(NO_MICROPHONE, 'warning');
        switchAudioSource(this, 'upload');
        return;
      }
      if (native) {
        await this._startNativeRecording(session);
        return;
      }
      try {
        await this._startBrowserRecording(session);
      } catch {
        if (session === this._recSession) switchAudioSource(this, 'upload');
      }
    } finally {
      this._recStarting = false;
    }
  },

  _enterRecording(mode) {
    this._recMode = mode;
    this.audioCloneRecBlob = null;
    this.audioCloneRecState = 'recording';
    this.audioCloneRecDuration = 0;
    this._showRecordingProgress(0, mode === 'native');
    this._updateRecordingUI('active');
  },

  _showRecordingProgress(seconds, coloured) {
    const el = this._recEls;
    if (el.recordTimer) el.recordTimer.textContent = formatDuration(seconds);
    const fill = el.recordProgressFill;
    if (!fill) return;
    const { width, color } = recordingProgress(seconds);
    fill.style.width = width + '%';
    if (coloured) fill.style.background = color;
  },

  async _startNativeRecording(session) {
    const api = shellRecorder();
    let base;
    try {
      base = await api.path.appDataDir();
    } catch (err) {
      console.warn('[VoiceClone] 无法获取应用数据目录，使用当前目录:', err);
      base = '.';
    }
    let outputPath;
    try {
      outputPath = await api.path.join(base, 'recordings', 'rec_' + Date.now());
      this.audioCloneRecOutputPath = outputPath;
      this.audioCloneRecBaseDir = base;
      await api.recorder.start({ outputPath, quality: 'medium', maxDuration: MAX_SECONDS });
    } catch (err) {
      if (session !== this._recSession) return;
      this.showNotification('录音启动失败: ' + errorMessage(err), 'error');
      resetRecording(this);
      return;
    }
    if (session !== this._recSession) {
      // the dialog closed (or the source changed) while the recorder started: release it
      api.recorder.stop().catch(() => {});
      return;
    }
    this._enterRecording('native');
    this._recStatusBusy = false;
    this._recFinished = 0;
    this.audioCloneRecStatusTimer = setInterval(() => this._pollNativeStatus(session), TICK_MS);
  },

  async _pollNativeStatus(session) {
    if (this._recStatusBusy) return;
    const api = shellRecorder();
    this._recStatusBusy = true;
    let status;
    try {
      status = await api.recorder.status();
    } catch (err) {
      console.warn('[VoiceClone] 录音状态查询失败:', err);
      return;
    } finally {
      this._recStatusBusy = false;
    }
    if (session !== this._recSession || !this._isCapturing()) return;
    const state = status && status.state;
    if (state === 'recording' && this.audioCloneRecState === 'recording') {
      const seconds = Number(status.elapsed_ms) / 1000 || 0;
      this.audioCloneRecDuration = seconds;
      this._showRecordingProgress(seconds, true);
      if (seconds >= MAX_SECONDS) {
        console.log('[VoiceClone] 录音已达最长60秒，自动停止');
        this._stopRecording();
      }
    } else if (state === 'idle') {
      // the recorder stopped by itself (its maximum)
      this._clearRecordingTimers();
      this.audioCloneRecState = 'stopped';
      this._finishNativeRecording(session);
    }
  },

  async _finishNativeRecording(session) {
    if (this._recFinished === session) return; // finished once
    this._recFinished = session;
    let result;
    try {
      result = await shellRecorder().recorder.stop();
    } catch (err) {
      if (session !== this._recSession) return;
      console.warn('[VoiceClone] 停止录音失败:', err);
      this.showNotification('停止录音失败，请重试', 'error');
      resetRecording(this);
      return;
    }
    if (session !== this._recSession) return;
    await this._onRecordingStopped(result, session);
  },

  _clearRecordingTimers() {
    if (this.audioCloneRecStatusTimer) clearInterval(this.audioCloneRecStatusTimer);
    if (this.recordTimerInterval) clearInterval(this.recordTimerInterval);
    this.audioCloneRecStatusTimer = null;
    this.recordTimerInterval = null;
  },

  _pauseRecording() {
    if (this.audioCloneRecState !== 'recording') return;
    if (this._recMode === 'native') {
      const session = this._recSession;
      shellRecorder()
        .recorder.pause()
        .then(() => {
          if (session !== this._recSession || this.audioCloneRecState !== 'recording') return;
          this.audioCloneRecState = 'paused';
          this._showPaused(true);
        })
        .catch((err) => console.warn('[VoiceClone] 暂停录音失败:', err));
      return;
    }
    const recorder = this.audioCloneRecMediaRecorder;
    if (this.recordTimerInterval) clearInterval(this.recordTimerInterval);
    this.recordTimerInterval = null;
    if (recorder && recorder.state === 'recording') recorder.pause();
    this.audioCloneRecState = 'paused';
    this._showPaused(false);
  },

  _resumeRecording() {
    if (this.audioCloneRecState !== 'paused') return;
    if (this._recMode === 'native') {
      const session = this._recSession;
      shellRecorder()
        .recorder.resume()
        .then(() => {
          if (session !== this._recSession || this.audioCloneRecState !== 'paused') return;
          this.audioCloneRecState = 'recording';
          this._showRunning(true);
        })
        .catch((err) => console.warn('[VoiceClone] 继续录音失败:', err));
      return;
    }
    const recorder = this.audioCloneRecMediaRecorder;
    if (recorder && recorder.state === 'paused') recorder.resume();
    this._startBrowserClock(this._recSession);
    this.audioCloneRecState = 'recording';
    this._showRunning(false);
  },

  _showPaused(withDot) {
    this._showRunState(true, withDot);
  },

  _showRunning(withDot) {
    this._showRunState(false, withDot);
  },

  // The status text, the dot and the pause/resume buttons of a paused or running capture.
  _showRunState(paused, withDot) {
    const el = this._recEls;
    el.recordStatusText.textContent = paused ? '已暂停' : '录音中';
    el.recordStatusText.style.color = paused ? AMBER : '';
    const dot = el.recordActiveState && el.recordActiveState.querySelector('.record-dot');
    if (withDot && dot) {
      dot.style.animationPlayState = paused ? 'paused' : '';
      dot.style.background = paused ? AMBER : '';
    }
    el.recordPauseBtn.classList.toggle('hidden', paused);
    el.recordResumeBtn.classList.toggle('hidden', !paused);
  },

  _stopRecording() {
    if (!this._isCapturing()) return;
    this._clearRecordingTimers();
    this.audioCloneRecState = 'stopped';
    if (this._recMode === 'native') {
      this._finishNativeRecording(this._recSession);
      return;
    }
    const recorder = this.audioCloneRecMediaRecorder;
    if (recorder && recorder.state !== 'inactive') recorder.stop();
  },

  async _onRecordingStopped(result, session = this._recSession) {
    const seconds = (Number(result && result.duration_ms) || 0) / 1000;
    this.audioCloneRecDuration = seconds;
    if (seconds < MIN_NATIVE_SECONDS) {
      this.showNotification('录音时长不足3秒，请重新录制', 'warning');
      resetRecording(this);
      return;
    }
    let bytes;
    try {
      const api = shellRecorder();
      bytes = await api.fs.readFile(recordingFileOf(result.path), { baseDir: api.BaseDirectory.AppData });
    } catch (err) {
      if (session !== this._recSession) return;
      console.warn('[VoiceClone] 读取录音文件失败:', err);
      this.showNotification('读取录音文件失败，请重试', 'error');
      resetRecording(this);
      return;
    }
    if (session !== this._recSession) return;
    const blob = new Blob([bytes], { type: 'audio/wav' });
    this._showFinishedRecording(blob, `${(blob.size / (1024 * 1024)).toFixed(2)} MB | ${formatDuration(seconds)}`);
  },

  _showFinishedRecording(blob, meta) {
    const el = this._recEls;
    this._recMode = null;
    this.audioCloneRecBlob = blob;
    this._emptyRecPlayer();
    if (el.audioCloneRecPlayer) el.audioCloneRecPlayer.src = URL.createObjectURL(blob);
    if (el.audioCloneRecFileName) el.audioCloneRecFileName.textContent = '录音文件.wav';
    if (el.audioCloneRecFileMeta) el.audioCloneRecFileMeta.textContent = meta;
    this._updateRecordingUI('done');
  },

  // ---- the browser's media recorder ------------------------------------------------------
  async _startBrowserRecording(session) {
    let stream;
    try {
      if (!navigator.mediaDevices || typeof navigator.mediaDevices.getUserMedia !== 'function' || typeof MediaRecorder === 'undefined') {
        throw new Error('当前环境不支持录音');
      }
      stream = await navigator.mediaDevices.getUserMedia({ audio: true, video: false });
      if (session !== this._recSession) {
        stream.getTracks().forEach((t) => t.stop());
        return;
      }
      const type = pickBrowserType();
      const recorder = type ? new MediaRecorder(stream, { mimeType: type }) : new MediaRecorder(stream);
      const chunks = [];
      this.audioCloneRecStream = stream;
      this.audioCloneRecMediaRecorder = recorder;
      this.audioCloneRecChunks = chunks;
      this.audioCloneRecMimeType = type || recorder.mimeType || 'audio/webm';
      recorder.ondataavailable = (e) => {
        if (e.data && e.data.size > 0) chunks.push(e.data);
      };
      recorder.onstop = () => {
        this._onBrowserRecordingStopped(session, stream, chunks).catch((err) => console.error('[VoiceClone]', err));
      };
      recorder.start(1000);
    } catch (err) {
      if (stream) stream.getTracks().forEach((t) => t.stop());
      if (isMissingDevice(err)) this.showNotification(NO_MICROPHONE, 'warning');
      else this.showNotification('录音启动失败: ' + errorMessage(err), 'error');
      throw err;
    }
    this._enterRecording('browser');
    this.audioCloneRecStartTime = Date.now();
    this._startBrowserClock(session);
  },

  _startBrowserClock(session) {
    if (this.recordTimerInterval) clearInterval(this.recordTimerInterval);
    this.recordTimerInterval = setInterval(() => {
      if (session !== this._recSession) return;
      const seconds = (Date.now() - this.audioCloneRecStartTime) / 1000;
      this.audioCloneRecDuration = seconds;
      this._showRecordingProgress(seconds, false);
      if (seconds >= MAX_SECONDS) this._stopRecording();
    }, TICK_MS);
  },

  async _onBrowserRecordingStopped(session, stream, chunks) {
    stream.getTracks().forEach((t) => t.stop());
    if (session !== this._recSession) return; // discarded
    const recorded = new Blob(chunks, { type: this.audioCloneRecMimeType || 'audio/webm' });
    chunks.length = 0;
    this.audioCloneRecStream = null;
    this.audioCloneRecMediaRecorder = null;
    if (!recorded.size) {
      resetRecording(this);
      return;
    }
    let wav;
    try {
      wav = await toWavBlob(recorded);
    } catch (err) {
      if (session !== this._recSession) return;
      console.warn('[VoiceClone] 录音格式转换失败:', err);
      this.showNotification('录音处理失败，请重新录制', 'error');
      resetRecording(this);
      return;
    }
    if (session !== this._recSession) return;
    const seconds = this.audioCloneRecDuration;
    this._showFinishedRecording(wav, `${seconds.toFixed(1)}s · ${(wav.size / (1024 * 1024)).toFixed(1)}MB`);
  },

  // ---- panel states, reset, discard, upload ----------------------------------------------
  _updateRecordingUI(state) {
    const el = this._recEls;
    const show = (node, on) => node && node.classList.toggle('hidden', !on);
    show(el.recordIdleState, state === 'idle');
    show(el.recordActiveState, state === 'active');
    show(el.recordPreviewState, state === 'done');
    show(el.recordUploadingState, state === 'uploading');
    show(el.recordStartBtn, state === 'idle');
    show(el.recordActionsBar, state === 'active');
    show(el.recordDoneBar, state === 'done');
    if (state === 'active') this._showRunning(true);
  },

  _emptyRecPlayer() {
    const player = this._recEls && this._recEls.audioCloneRecPlayer;
    if (!player) return;
    player.pause();
    if (player.src && player.src.startsWith('blob:')) URL.revokeObjectURL(player.src);
    player.removeAttribute('src');
    player.load();
  },

  /** Ends a capture that is still running: recorder stopped, tracks and timers ended, result dropped. */
  _releaseCapture() {
    const mode = this._recMode;
    this._recMode = null;
    this._recSession += 1;
    this._clearRecordingTimers();
    if (mode === 'native' && this._isCapturing()) {
      const api = shellRecorder();
      if (api) api.recorder.stop().catch(() => {});
    }
    const recorder = this.audioCloneRecMediaRecorder;
    if (recorder && recorder.state !== 'inactive') {
      try {
        recorder.stop();
      } catch {
        // already stopped
      }
    }
    if (this.audioCloneRecStream) this.audioCloneRecStream.getTracks().forEach((t) => t.stop());
    this.audioCloneRecStream = null;
    this.audioCloneRecMediaRecorder = null;
    this.audioCloneRecChunks = [];
  },

  _resetRecording() {
    resetRecording(this);
  },

  _discardRecording() {
    this._emptyRecPlayer();
    this.audioCloneRecBlob = null;
    this.audioCloneRecUrl = null;
    this.audioCloneRecDuration = 0;
    this._showRecordingProgress(0, true);
    this._updateRecordingUI('idle');
  },

  async _uploadRecording() {
    if (!this.audioCloneRecBlob) {
      this.showNotification('没有可上传的录音', 'error');
      return;
    }
    if (this.audioCloneRecState === 'uploading') return;
    const el = this._recEls;
    const session = this._recSession;
    this.audioCloneRecState = 'uploading';
    this._updateRecordingUI('uploading');
    el.recordUploadBtn.disabled = true;
    el.recordUploadingText.textContent = '正在上传至云端...';
    const file = new File([this.audioCloneRecBlob], 'recording.wav', { type: 'audio/wav' });
    try {
      const url = await core.uploadFile(file, {
        objectName: this._recordingObjectName(),
        onProgress: (p) => {
          if (session === this._recSession) el.recordUploadingText.textContent = `正在上传至云端 ${p}%`;
        },
      });
      if (session !== this._recSession) return;
      this.audioCloneRecUrl = url;
      this.showNotification('✅ 录音已上传至云端', 'success');
      el.audioCloneRecFileMeta.textContent = `已上传云端 | ${formatDuration(this.audioCloneRecDuration)}`;
    } catch (err) {
      if (session !== this._recSession) return;
      this.showNotification('❌ 录音上传失败: ' + errorMessage(err), 'error');
    } finally {
      el.recordUploadBtn.disabled = false;
      if (session === this._recSession) {
        this.audioCloneRecState = 'stopped';
        this._updateRecordingUI('done');
      }
    }
  },

  /** A fresh object name under which a finished recording is uploaded. */
  _recordingObjectName() {
    return recordingObjectName();
  },

  _toggleRecPreviewPlay() {
    togglePlayback(this._recEls && this._recEls.audioCloneRecPlayer, () => this.showNotification('音频播放失败', 'error'));
  },

  _formatDuration(seconds) {
    return formatDuration(seconds);
  },
};

// The create-work dialog ("创建新作品"): name, avatar, voice mode, audio file or text, voice; its
// checks and the work queued under a temporary id. Also the avatar preview dialog and the rename
// and delete of an avatar clone, which the avatar page's cards call.

import { icon } from '../../shared/icons.js';
import { store, saveTaskRecord, deleteTaskRecord } from '../../services/app-core.js';
import { escapeHtml } from '../../shared/ui.js';
import { loadPlayer, stopPlayer } from '../../shared/media.js';
import { isPlayableUrl } from '../../records/cards.js';
import { avatarRecord } from '../../records/avatar.js';
import { workRecord } from '../../records/work.js';
import { logFailure } from '../../records/task-record.js';
import { markDeleted } from '../../records/job-ids.js';
import { backgroundSubmitLipsyncFromTts, backgroundUploadLipsyncAudio } from './lipsync-job.js';
import { errorMessage } from '../../shared/error-message.js';

export const MAX_AUDIO_BYTES = 100 * 1024 * 1024;
// The platform's formats; the second line holds the names Linux desktops give the same files.
const AUDIO_TYPES = [
  'audio/mpeg', 'audio/mp3', 'audio/wav', 'audio/ogg', 'audio/m4a', 'audio/x-m4a',
  'audio/x-wav', 'audio/wave', 'audio/vnd.wave', 'audio/mp4',
];
const AUDIO_EXTENSIONS = ['.mp3', '.wav', '.ogg', '.m4a'];

/** Whether a chosen audio file is taken: '' or the refusal's toast text. */
export function checkAudioFile(file) {
  const name = String((file && file.name) || '');
  const dot = name.lastIndexOf('.');
  const ext = dot >= 0 ? name.slice(dot).toLowerCase() : '';
  const typeOk = file && (AUDIO_TYPES.includes(file.type) || (!file.type && AUDIO_EXTENSIONS.includes(ext)));
  if (!typeOk) return '请选择音频文件（支持 MP3/WAV/OGG/M4A 格式）';
  if (file.size > MAX_AUDIO_BYTES) return '音频文件大小不能超过 100MB';
  return '';
}

/** "12.3 KB" below 1 MiB, else "1.50 MB". */
export function formatFileSize(bytes) {
  if (bytes < 1024 * 1024) return (bytes / 1024).toFixed(1) + ' KB';
  return (bytes / 1024 / 1024).toFixed(2) + ' MB';
}

/** "lipsync_", the time in milliseconds, "_" and four base-36 characters. */
export function temporaryWorkId() {
  return 'lipsync_' + Date.now() + '_' + Math.random().toString(36).substring(2, 6);
}

export const templates = {
  'create-work-modal': `
<div class="modal-overlay" id="createWorkModal">
  <div class="modal-container">
    <div class="modal-header">
      <h2 class="modal-title">创建新作品</h2>
      <button class="modal-close-btn" id="closeModalBtn" type="button" title="关闭">${icon('ri:close-line', { size: 20 })}</button>
    </div>
    <form class="create-form" id="createWorkForm">
      <div class="form-group">
        <label class="form-label" for="workName">作品名称</label>
        <input class="form-input" id="workName" type="text" placeholder="输入作品名称" required autocomplete="off">
      </div>
      <div class="form-group">
        <label class="form-label">选择分身</label>
        <div class="avatar-selector-area" id="avatarSelectorArea">
          <div class="avatar-selector-placeholder" id="avatarSelectorPlaceholder">${icon('ri:user-add-line', { size: 24 })}<span>点击选择我的分身</span></div>
          <div class="selected-avatar-preview hidden" id="selectedAvatarPreview">
            <img id="selectedAvatarImg" alt="">
            <video id="selectedAvatarVideo" class="hidden" muted playsinline></video>
            <span class="selected-avatar-name" id="selectedAvatarName">未选择</span>
            <button class="remove-avatar-btn" id="removeAvatarSelectionBtn" type="button" title="移除选择">移除</button>
          </div>
        </div>
      </div>
      <div class="form-group">
        <label class="form-label">配音方式</label>
        <div class="radio-group">
          <label class="radio-label active" id="synthesisLabel"><input type="radio" name="voiceType" value="synthesis" checked><span>合成配音</span></label>
          <label class="radio-label" id="uploadLabel"><input type="radio" name="voiceType" value="upload"><span>上传配音</span></label>
        </div>
      </div>
      <div class="form-group hidden" id="audioUploadGroup">
        <label class="form-label">上传音频</label>
        <div class="upload-area" id="audioUploadArea">
          <input id="audioInput" type="file" accept="audio/*" hidden>
          <div class="upload-placeholder">${icon('ri:upload-cloud-2-line', { size: 28 })}<p>上传音频文件</p></div>
          <div class="audio-preview-container hidden" id="audioPreviewContainer">
            ${icon('ri:music-2-line', { size: 20 })}
            <div class="audio-file-info"><span class="audio-file-name" id="audioFileName">未选择文件</span><span class="audio-file-meta" id="audioFileMeta"></span></div>
            <button class="remove-audio-btn" id="removeAudioBtn" type="button" title="移除音频">${icon('ri:close-line', { size: 14 })}</button>
          </div>
        </div>
      </div>
      <div class="form-group" id="textContentGroup">
        <label class="form-label" for="textContent">文案内容</label>
        <textarea class="form-textarea" id="textContent" rows="6" placeholder="输入文案内容"></textarea>
      </div>
      <div class="form-group">
        <label class="form-label">选择音色</label>
        <button class="voice-selector-btn" id="voiceSelectorBtn" type="button">${icon('ri:voiceprint-line', { size: 16 })}<span>点击选择音色</span></button>
      </div>
    </form>
    <div class="modal-footer">
      <button class="btn-secondary" id="cancelBtn" type="button">取消</button>
      <button class="btn-primary" id="submitBtn" type="submit" form="createWorkForm">${icon('ri:check-line', { size: 16 })}<span>提交任务</span></button>
    </div>
  </div>
</div>`,
  'avatar-preview-modal': `
<div class="avatar-preview-overlay" id="avatarPreviewOverlay">
  <div class="avatar-preview-dialog">
    <div class="avatar-preview-header">
      <span class="avatar-preview-title" id="avatarPreviewTitle">视频预览</span>
      <button class="avatar-preview-close" id="avatarPreviewClose" type="button" title="关闭">${icon('ri:close-line', { size: 20 })}</button>
    </div>
    <video class="avatar-preview-video" id="avatarPreviewVideo" playsinline></video>
  </div>
</div>`,
};

const SUBMIT_IDLE = icon('ri:check-line', { size: 16 }) + '<span>提交任务</span>';
const SUBMIT_BUSY = icon('ri:loader-4-line', { size: 16, cls: 'spin-icon' }) + '<span>提交中...</span>';
const VOICE_PROMPT = '点击选择音色';


export function cacheCreateWorkElements(app) {
  const byId = (id) => document.getElementById(id);
  for (const id of [
    'createWorkModal', 'createWorkForm', 'workName', 'avatarSelectorArea', 'avatarSelectorPlaceholder',
    'selectedAvatarPreview', 'selectedAvatarImg', 'selectedAvatarVideo', 'selectedAvatarName',
    'audioUploadGroup', 'audioUploadArea', 'audioInput', 'audioPreviewContainer', 'audioFileName',
    'audioFileMeta', 'textContentGroup', 'textContent', 'voiceSelectorBtn', 'submitBtn',
    'synthesisLabel', 'uploadLabel', 'avatarPreviewOverlay', 'avatarPreviewTitle', 'avatarPreviewVideo',
  ]) {
    app[id] = byId(id);
  }
  app._clearWorkChoices();
}

export const CreateWorkMethods = {
  _cacheCreateWorkElements() {
    return cacheCreateWorkElements(this);
  },

  _clearWorkChoices() {
    this.selectedAvatarId = null;
    this.selectedAvatarName = null;
    this.selectedAvatarImgUrl = null;
    this.selectedAvatarVideoUrl = null;
    this.selectedVoiceId = null;
    this.selectedVoiceName = null;
    this.selectedVoiceType = 'public';
    this._workAudioFile = null;
  },

  _voiceButtonText(text) {
    const span = this.voiceSelectorBtn && this.voiceSelectorBtn.querySelector('span');
    if (span) span.textContent = text;
  },

  _showAudioChoice(file) {
    const placeholder = this.audioUploadArea && this.audioUploadArea.querySelector('.upload-placeholder');
    if (placeholder) placeholder.classList.toggle('hidden', Boolean(file));
    if (this.audioPreviewContainer) this.audioPreviewContainer.classList.toggle('hidden', !file);
    if (this.audioFileName) this.audioFileName.textContent = file ? file.name : '未选择文件';
    if (this.audioFileMeta) this.audioFileMeta.textContent = file ? formatFileSize(file.size) : '';
  },

  _showVoiceMode(mode) {
    const upload = mode === 'upload';
    if (this.synthesisLabel) this.synthesisLabel.classList.toggle('active', !upload);
    if (this.uploadLabel) this.uploadLabel.classList.toggle('active', upload);
    if (this.audioUploadGroup) this.audioUploadGroup.classList.toggle('hidden', !upload);
    if (this.textContentGroup) this.textContentGroup.classList.toggle('hidden', upload);
  },

  openCreateWorkModal() {
    if (!this.createWorkModal) return;
    this.createWorkModal.classList.add('active');
    document.body.style.overflow = 'hidden';
    this.createWorkForm.reset();
    if (this.audioInput) this.audioInput.value = '';
    this._showVoiceMode('synthesis');
    this._showAudioChoice(null);
    console.log('📝 打开创建作品模态框');
    setTimeout(() => this.workName && this.workName.focus(), 300);
  },

  closeCreateWorkModal() {
    this.closeVoicePanel();
    if (!this.createWorkModal) return;
    this.createWorkModal.classList.remove('active');
    document.body.style.overflow = '';
    this.removeSelectedAvatar();
    this._clearWorkChoices();
    this._voiceButtonText(VOICE_PROMPT);
    for (const id of ['selectedVoiceName', 'selectedAvatarPanelName']) {
      const el = document.getElementById(id);
      if (el) el.textContent = '未选择';
    }
    if (this.audioInput) this.audioInput.value = '';
    this._showAudioChoice(null);
    setTimeout(() => {
      if (this.createWorkModal.classList.contains('active')) return;
      this.createWorkForm.reset();
      this._showVoiceMode('synthesis');
    }, 300);
    console.log('❌ 关闭创建作品模态框');
  },

  handleVoiceTypeChange() {
    const checked = document.querySelector('input[name="voiceType"]:checked');
    const mode = checked ? checked.value : 'synthesis';
    this._showVoiceMode(mode);
    console.log('🎤 切换配音方式: ' + (mode === 'upload' ? '上传配音' : '合成配音'));
    if (mode === 'upload') {
      this.showNotification('请上传您的配音音频文件', 'info');
      if (this.textContent) this.textContent.value = '';
    }
  },

  handleWorkAudioUpload(e) {
    const file = e && e.target && e.target.files && e.target.files[0];
    if (file) this.handleWorkAudioFileSelect(file);
  },

  handleWorkAudioFileSelect(file) {
    const refusal = checkAudioFile(file);
    if (refusal) {
      this.showNotification(refusal, 'error');
      return;
    }
    this._workAudioFile = file;
    this._showAudioChoice(file);
    console.log(`🎵 选择音频文件: ${file.name} (${formatFileSize(file.size)})`);
    this.showNotification('已选择音频：' + file.name, 'success');
  },

  removeWorkAudioFile() {
    this._workAudioFile = null;
    if (this.audioInput) this.audioInput.value = '';
    this._showAudioChoice(null);
    console.log('🗑️ 已移除音频文件');
    this.showNotification('已移除音频文件', 'info');
  },

  handleSubmitWork() {
    const name = this.workName ? this.workName.value.trim() : '';
    const checked = document.querySelector('input[name="voiceType"]:checked');
    const mode = checked ? checked.value : 'synthesis';
    const text = this.textContent ? this.textContent.value.trim() : '';
    const warn = (message, focus) => {
      this.showNotification(message, 'warning');
      if (focus) focus.focus();
    };
    if (!name) return warn('请输入作品名称', this.workName);
    if (!this.selectedAvatarId) return warn('请选择分身');
    if (mode === 'synthesis' && !text) return warn('请输入文案内容', this.textContent);
    if (mode === 'synthesis' && !this.selectedVoiceId) return warn('请选择音色');
    if (mode === 'upload' && !this._workAudioFile) return warn('请上传音频文件');

    console.log('📤 提交作品数据:', { name, mode, text }, this.selectedAvatarId, this.selectedAvatarName);
    const btn = this.submitBtn;
    if (btn) {
      btn.disabled = true;
      btn.innerHTML = SUBMIT_BUSY;
    }
    try {
      const avatar = (store.get('clonedAvatars') || []).find((e) => e && e.id === this.selectedAvatarId);
      if (!avatar || !avatar.video_url) throw new Error('分身视频不存在，请重新创建分身');
      console.log('[CreateWork] 分身视频URL:', avatar.video_url);
      const file = this._workAudioFile;
      if (mode === 'upload') console.log('[CreateWork] 本地音频，启动异步上传:', file.name);
      const entry = {
        id: temporaryWorkId(),
        name,
        video_url: '',
        thumbnail: avatar.thumbnail || '',
        status: 'pending',
        upload_status: mode === 'upload' ? 'wait_upload' : 'wait_tts',
        upload_progress: 0,
        audio_url: '',
        source_avatar_id: avatar.id,
        source_avatar_name: avatar.name || '',
      };
      const voice = { textContent: text, voiceId: this.selectedVoiceId, voiceType: this.selectedVoiceType || 'public' };
      this.saveClonedAvatar(entry);
      this.renderWorksIfShown();
      if (mode === 'synthesis') {
        const extra = { voice_id: voice.voiceId, voice_type: voice.voiceType, submit_mode: 'tts_background' };
        logFailure(saveTaskRecord(workRecord(entry, {}, extra)), '[Backend] precreate lipsync tts task failed:');
        this.closeCreateWorkModal();
        this.showNotification(`作品「${name}」已加入队列，后台会继续合成语音并提交对口型任务`, 'success');
        backgroundSubmitLipsyncFromTts(this, entry, avatar, voice);
      } else {
        logFailure(saveTaskRecord(workRecord(entry)), '[Backend] 预创建lipsync任务失败:');
        this.closeCreateWorkModal();
        this.showNotification(`✅ 作品「${name}」已创建，音频上传中...`, 'success');
        backgroundUploadLipsyncAudio(this, entry, file, avatar);
      }
    } catch (err) {
      console.error('[CreateWork] 创建作品失败:', err);
      this.showNotification('❌ 创建失败: ' + errorMessage(err), 'error');
    } finally {
      if (btn) {
        btn.disabled = false;
        btn.innerHTML = SUBMIT_IDLE;
      }
    }
  },

  toggleAvatarVideoPlay(entry) {
    const overlay = this.avatarPreviewOverlay;
    const video = this.avatarPreviewVideo;
    if (!overlay || !video) {
      console.warn('[Avatar] 视频预览弹窗不可用');
      return;
    }
    this._currentPlayingAvatar = entry;
    if (isPlayableUrl(entry && entry.video_url)) {
      loadPlayer(video, entry.video_url);
      const playing = video.play();
      if (playing && typeof playing.catch === 'function') playing.catch(() => {});
    }
    if (this.avatarPreviewTitle) this.avatarPreviewTitle.textContent = (entry && entry.name) || '视频预览';
    overlay.classList.add('active');
    document.body.style.overflow = 'hidden';
    console.log('▶️ 预览分身视频: ' + ((entry && entry.name) || ''));
  },

  closeAvatarPreview() {
    stopPlayer(this.avatarPreviewVideo);
    if (this.avatarPreviewOverlay) this.avatarPreviewOverlay.classList.remove('active');
    document.body.style.overflow = '';
    this._currentPlayingAvatar = null;
  },

  async handleRenameAvatar() {
    const avatar = this._currentPlayingAvatar;
    if (!avatar) return;
    try {
      const answer = await window.__qelDialog({ type: 'prompt', title: '重命名分身', defaultValue: avatar.name || '' });
      const name = typeof answer === 'string' ? answer.trim() : '';
      if (!name) return;
      const list = store.get('clonedAvatars') || [];
      const entry = list.find((e) => e && e.id === avatar.id);
      if (entry) {
        entry.name = name;
        store.set('clonedAvatars', list, false);
        logFailure(saveTaskRecord(avatarRecord(entry)), '[Backend] 更新分身重命名失败:');
      }
      avatar.name = name;
      this.renderFilteredAvatarGrid();
      this.showNotification('重命名成功', 'success');
    } catch (err) {
      console.error('[Avatar] 重命名失败:', err);
      this.showNotification('重命名失败', 'error');
    }
  },

  async handleDeleteAvatar() {
    const avatar = this._currentPlayingAvatar;
    if (!avatar) return;
    try {
      const ok = await window.__qelDialog({
        title: '删除分身',
        message: `确定要删除分身「${escapeHtml(avatar.name || '')}」吗？<br><span style="color:#86909C;font-size:12px">此操作不可恢复</span>`,
        confirmText: '删除',
        danger: true,
      });
      if (!ok) return;
      markDeleted(avatar.id);
      store.set('clonedAvatars', (store.get('clonedAvatars') || []).filter((e) => !e || e.id !== avatar.id), false);
      logFailure(deleteTaskRecord(avatar.id), '[Backend] 删除分身记录失败:');
      this.closeAvatarPreview();
      this.renderFilteredAvatarGrid();
      this.showNotification('已删除分身：' + (avatar.name || ''), 'success');
    } catch (err) {
      console.error('[Avatar] 删除失败:', err);
      this.showNotification('删除失败', 'error');
    }
  },
};

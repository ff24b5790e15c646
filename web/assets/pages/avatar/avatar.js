// The avatar clone page ("形象克隆"): the user's avatars as cards with tabs and a search, and the
// dialog "克隆形象" that takes a name and a video, captures a cover frame from the video in the
// page and uploads the video in the background.

import { icon } from '../../shared/icons.js';
import { store, uploadFile, uploadCallback, saveTaskRecord, matchesStatusFilter, TASK_STATUS } from '../../services/app-core.js';
import { bindFileDropArea, bindItemClicks, escapeHtml, getIllustration } from '../../shared/ui.js';
import { recordOwnerId } from '../../session/user.js';
import { updateTabBadges } from '../../records/task-lists.js';
import { resetTaskDetailPreview } from '../task-details/task-details.js';
import { loadPlayer, stopPlayer } from '../../shared/media.js';
import {
  PLAY_ICON,
  SNAPSHOT_SUFFIX,
  failReasonHtml,
  formatDateTime,
  isPlayableUrl,
  revealCards,
  statusClass,
  statusLabel,
  taskStatusClass,
} from '../../records/cards.js';
import {
  avatarCardStatus,
  avatarCoverHtml,
  avatarRecord,
  isAvatarEntry,
  uploadBadgeHtml,
} from '../../records/avatar.js';
import { logFailure } from '../../records/task-record.js';
import { isDeleted, jobStarted } from '../../records/job-ids.js';
import { errorMessage } from '../../shared/error-message.js';

export const MAX_VIDEO_BYTES = 300 * 1024 * 1024;
const VIDEO_TYPES = ['video/mp4', 'video/quicktime', 'video/x-msvideo'];
const VIDEO_EXTENSIONS = ['.mp4', '.mov'];
const TAB_LABELS = { all: '全部', completed: '已完成', cloning: '克隆中', failed: '已失败' };
// Upload progress redraws the grid at most this often; the last report is always drawn.
const PROGRESS_REDRAW_MS = 250;

/** Whether a picked video is taken: its type, else its extension, and its size. */
export function checkVideoFile(file) {
  if (!file) return '请选择MP4或MOV格式的视频文件';
  const name = String(file.name || '');
  const dot = name.lastIndexOf('.');
  const ext = dot >= 0 ? name.slice(dot).toLowerCase() : '';
  if (!VIDEO_TYPES.includes(file.type) && !VIDEO_EXTENSIONS.includes(ext)) return '请选择MP4或MOV格式的视频文件';
  if (file.size > MAX_VIDEO_BYTES) return '视频文件大小不能超过300MB';
  return '';
}

export const templates = {
  'clone-avatar-modal': `
<div class="modal-overlay" id="cloneAvatarModal">
  <div class="modal-container">
    <div class="modal-header">
      <h2 class="modal-title">克隆形象</h2>
      <button class="modal-close-btn" id="closeCloneModalBtn" type="button" title="关闭">${icon('ri:close-line', { size: 20 })}</button>
    </div>
    <form class="create-form" id="cloneAvatarForm">
      <div class="form-group">
        <label class="form-label" for="avatarName">分身名称</label>
        <input class="form-input" id="avatarName" type="text" placeholder="输入作品名称" required autocomplete="off">
      </div>
      <div class="form-group">
        <label class="form-label">上传视频</label>
        <div class="upload-area video-upload-area" id="videoUploadArea">
          <input id="videoInput" type="file" accept="video/*" hidden>
          <div class="upload-placeholder">${icon('ri:video-upload-line', { size: 32 })}<p>点击上传视频文件</p></div>
          <div class="video-preview-container hidden" id="videoPreviewContainer">
            <video id="videoPlayer" playsinline></video>
            <div class="video-file-row">
              <span class="video-file-name" id="videoFileName">未选择文件</span>
              <button class="remove-video-btn" id="removeVideoBtn" type="button" title="移除视频">${icon('ri:delete-bin-line', { size: 14 })}</button>
            </div>
          </div>
        </div>
      </div>
      <div class="video-requirements">
        <h4>视频录制要求</h4>
        <ul>
          <li><span>文件大小</span><span>小于300MB</span></li>
          <li><span>文件格式</span><span>mp4、mov</span></li>
          <li><span>视频时长</span><span>10s ~ 60秒</span></li>
          <li><span>画质要求</span><span>720P ~ 4K</span></li>
          <li><span>视频方向</span><span>横向或纵向</span></li>
        </ul>
      </div>
      <div class="modal-footer">
        <button class="btn-secondary" id="cancelCloneBtn" type="button">取消</button>
        <button class="btn-primary" id="submitCloneBtn" type="submit">${icon('ri:check-line', { size: 16 })}<span>提交任务</span></button>
      </div>
    </form>
  </div>
</div>`,
};

const SUBMIT_IDLE = icon('ri:check-line', { size: 16 }) + '<span>提交任务</span>';
const SUBMIT_BUSY = icon('ri:loader-4-line', { size: 16, cls: 'spin-icon' }) + '<span>创建中...</span>';

const avatarsOf = () => (store.get('clonedAvatars') || []).filter(isAvatarEntry);
// The entries each list's last draw showed, by id.
const drawnEntries = new WeakMap();
const findEntry = (id) => (store.get('clonedAvatars') || []).find((e) => e && e.id === id) || null;

export function cacheAvatarCloneElements(app) {
  const byId = (id) => document.getElementById(id);
  for (const id of [
    'avatarCloneCardList', 'avatarEmptyState', 'cloneAvatarModal', 'cloneAvatarForm', 'avatarName',
    'videoUploadArea', 'videoInput', 'videoPreviewContainer', 'videoPlayer', 'videoFileName',
    'removeVideoBtn', 'submitCloneBtn', 'avatarPanelOverlay', 'avatarGrid', 'avatarPanelSubtitle',
    'avatarPanelSearchInput', 'selectedAvatarPanelName', 'confirmAvatarBtn',
  ]) {
    app[id] = byId(id);
  }
  const illustration = byId('avatarEmptyIllustration');
  if (illustration) illustration.innerHTML = getIllustration('empty-data');
  app.currentAvatarTab = 'all';
  app.avatarSearchQuery = '';
  app._selectedVideoFile = null;
  app._tempVideoCover = null;
  app._videoBlobUrl = null;
}

// The cards' clicks: a draw replaces the cards' markup and the entries they stand for; the
// clicked card's entry is found among those of the last draw.
function bindCardClicks(app, list) {
  bindItemClicks(list, '.avatar-clone-card', '.avatar-clone-action-btn', (card, btn) => {
    const entry = (drawnEntries.get(list) || new Map()).get(card.getAttribute('data-avatar-id'));
    if (btn) {
      app._currentPlayingAvatar = entry;
      const act = btn.getAttribute('data-action');
      if (act === 'rename') app.handleRenameAvatar();
      else if (act === 'delete') app.handleDeleteAvatar();
      else if (act === 'detail') app._openAvatarTaskDetail(entry);
      return;
    }
    if (!card.classList.contains('no-video')) app.toggleAvatarVideoPlay(entry);
  });
}

export const AvatarCloneMethods = {
  _cacheAvatarCloneElements() {
    return cacheAvatarCloneElements(this);
  },

  bindCloneAvatarModalEvents() {
    const byId = (id) => document.getElementById(id);
    const modal = byId('cloneAvatarModal');
    if (!modal) return;
    byId('closeCloneModalBtn').addEventListener('click', () => this.closeCloneAvatarModal());
    byId('cancelCloneBtn').addEventListener('click', () => this.closeCloneAvatarModal());
    modal.addEventListener('click', (e) => {
      if (e.target === modal) this.closeCloneAvatarModal();
    });
    byId('cloneAvatarForm').addEventListener('submit', (e) => {
      e.preventDefault();
      this.handleSubmitCloneAvatar();
    });
    const input = byId('videoInput');
    bindFileDropArea(byId('videoUploadArea'), input, (file) => this.handleVideoFileSelect(file), '.remove-video-btn, video');
    input.addEventListener('change', (e) => this.handleVideoUpload(e));
    byId('removeVideoBtn').addEventListener('click', (e) => {
      e.stopPropagation();
      this.removeVideoFile();
    });
  },

  switchAvatarTab(tab) {
    if (!tab || tab === this.currentAvatarTab) return;
    (this.avatarTabButtons || []).forEach((b) => b.classList.toggle('active', b.getAttribute('data-avatar-tab') === tab));
    this.currentAvatarTab = tab;
    this.renderFilteredAvatarGrid();
  },

  handleAvatarSearch(text) {
    this.avatarSearchQuery = String(text ?? '').trim().toLowerCase();
    this.renderFilteredAvatarGrid();
  },

  renderFilteredAvatarGrid() {
    const list = this.avatarCloneCardList || document.getElementById('avatarCloneCardList');
    if (!list) return;
    const avatars = avatarsOf();
    const tab = this.currentAvatarTab || 'all';
    const query = this.avatarSearchQuery || '';
    // The tab filter reads the status a card shows (an upload that succeeded counts as completed).
    const shown = avatars.filter(
      (a) =>
        matchesStatusFilter({ ...a, status: avatarCardStatus(a) }, tab) &&
        (!query || String(a.name || '').toLowerCase().includes(query)),
    );
    const empty = this.avatarEmptyState || document.getElementById('avatarEmptyState');
    if (!shown.length && !avatars.length) {
      this.renderEmptyAvatarCloneCards();
    } else if (!shown.length) {
      list.innerHTML = `<div class="empty-avatar-hint"><p>暂无${escapeHtml(TAB_LABELS[tab] || '全部')}分身</p></div>`;
      if (empty) empty.style.display = 'none';
    } else {
      this.renderAvatarCloneCards(shown);
      if (empty) empty.style.display = 'none';
    }
    updateTabBadges(this.avatarTabButtons, avatars.map((a) => ({ ...a, status: avatarCardStatus(a) })), 'data-avatar-tab');
  },

  renderEmptyAvatarCloneCards() {
    const list = this.avatarCloneCardList || document.getElementById('avatarCloneCardList');
    if (list) list.innerHTML = '';
    const empty = this.avatarEmptyState || document.getElementById('avatarEmptyState');
    if (empty) empty.style.display = '';
  },

  renderAvatarCloneCards(avatars) {
    const list = this.avatarCloneCardList || document.getElementById('avatarCloneCardList');
    if (!list) return;
    list.innerHTML = avatars
      .map((a) => {
        const status = avatarCardStatus(a);
        const playable = status === TASK_STATUS.COMPLETED && isPlayableUrl(a.video_url);
        const cover = avatarCoverHtml(a);
        const time = formatDateTime(a.createdAt);
        const id = escapeHtml(a.id);
        const action = (act, cls, iconName, text) =>
          `<button class="avatar-clone-action-btn ${cls}" type="button" data-action="${act}" data-avatar-id="${id}">${icon(iconName, { size: 12 })}<span>${text}</span></button>`;
        return (
          `<div class="avatar-clone-card${playable ? '' : ' no-video'}" data-avatar-id="${id}" data-avatar-name="${escapeHtml(a.name || '')}" data-video-url="${escapeHtml(a.video_url || '')}" style="opacity:0">` +
          `<div class="avatar-clone-card-cover">${cover.html}${playable ? PLAY_ICON : ''}</div>` +
          '<div class="avatar-clone-card-body">' +
          `<div class="avatar-clone-card-name">${escapeHtml(a.name || '')}</div>` +
          '<div class="avatar-clone-card-meta">' +
          (time ? `<span class="avatar-clone-card-time">${time}</span>` : '') +
          `<span class="avatar-clone-card-status ${statusClass(status)}">${statusLabel(status)}</span></div>` +
          uploadBadgeHtml(a) +
          failReasonHtml(status, a.fail_reason) +
          '<div class="avatar-clone-card-actions">' +
          action('rename', 'avatar-clone-rename-btn', 'ri:edit-line', '编辑') +
          action('detail', 'avatar-clone-detail-btn', 'ri:file-text-line', '查看详情') +
          action('delete', 'avatar-clone-delete-btn avatar-clone-action-btn--danger', 'ri:delete-bin-line', '删除') +
          '</div></div></div>'
        );
      })
      .join('');
    revealCards(list, '.avatar-clone-card');
    drawnEntries.set(list, new Map(avatars.map((a) => [String(a.id), a])));
    bindCardClicks(this, list);
  },

  async _openAvatarTaskDetail(entry) {
    await this.navigateTo('avatar-detail');
    const byId = (id) => document.getElementById(id);
    const set = (id, text) => {
      const el = byId(id);
      if (el) el.textContent = text;
    };
    // The detail view may still show another job's result, or wait for its answer.
    resetTaskDetailPreview(this);
    const list = byId('taskListView');
    const detail = byId('taskDetailView');
    if (list) list.style.display = 'none';
    if (detail) detail.style.display = '';
    set('taskDetailTaskId', '#' + entry.id);
    set('taskDetailName', entry.name || '');
    set('taskDetailType', '形象克隆');
    const created = entry.createdAt ? new Date(entry.createdAt) : null;
    set('taskDetailCreatedAt', created && !Number.isNaN(created.getTime()) ? created.toLocaleString('zh-CN') : '-');
    set('taskDetailUpdatedAt', '-');
    const status = avatarCardStatus(entry);
    const statusEl = byId('taskDetailStatus');
    if (statusEl) {
      statusEl.textContent = statusLabel(status);
      statusEl.className = 'td-status ' + taskStatusClass(status);
    }
    for (const id of ['taskDetailLoading', 'taskDetailError']) {
      const el = byId(id);
      if (el) el.style.display = 'none';
    }
    const preview = byId('taskDetailPreview');
    const video = byId('taskDetailVideo');
    if (preview) preview.style.display = isPlayableUrl(entry.video_url) ? '' : 'none';
    if (video && isPlayableUrl(entry.video_url)) {
      video.style.display = '';
      loadPlayer(video, entry.video_url);
    }
  },

  openCloneAvatarModal() {
    if (!this.cloneAvatarModal) return;
    this.cloneAvatarModal.classList.add('active');
    document.body.style.overflow = 'hidden';
    this.cloneAvatarForm.reset();
    this._resetVideoPreview();
    setTimeout(() => this.avatarName && this.avatarName.focus(), 300);
  },

  closeCloneAvatarModal() {
    if (!this.cloneAvatarModal) return;
    this.cloneAvatarModal.classList.remove('active');
    document.body.style.overflow = '';
    setTimeout(() => {
      if (this.cloneAvatarModal.classList.contains('active')) return;
      this.cloneAvatarForm.reset();
      this._resetVideoPreview();
    }, 300);
  },

  _resetVideoPreview() {
    this.stopPreviewVideo();
    if (this._videoBlobUrl) URL.revokeObjectURL(this._videoBlobUrl);
    this._videoBlobUrl = null;
    if (this.videoPreviewContainer) this.videoPreviewContainer.classList.add('hidden');
    const placeholder = this.videoUploadArea && this.videoUploadArea.querySelector('.upload-placeholder');
    if (placeholder) placeholder.classList.remove('hidden');
    if (this.videoInput) this.videoInput.value = '';
    if (this.videoFileName) this.videoFileName.textContent = '未选择文件';
    this._selectedVideoFile = null;
    this._tempVideoCover = null;
    this._coverFor = null;
  },

  stopPreviewVideo() {
    stopPlayer(this.videoPlayer);
  },

  handleVideoUpload(e) {
    const file = e && e.target && e.target.files && e.target.files[0];
    if (file) this.handleVideoFileSelect(file);
  },

  handleVideoFileSelect(file) {
    const refusal = checkVideoFile(file);
    if (refusal) {
      this.showNotification(refusal, 'error');
      return;
    }
    const placeholder = this.videoUploadArea && this.videoUploadArea.querySelector('.upload-placeholder');
    if (placeholder) placeholder.classList.add('hidden');
    if (this._videoBlobUrl) URL.revokeObjectURL(this._videoBlobUrl);
    this._videoBlobUrl = URL.createObjectURL(file);
    this._selectedVideoFile = file;
    this._tempVideoCover = null;
    this._generateVideoCover(file);
    loadPlayer(this.videoPlayer, this._videoBlobUrl);
    if (this.videoPreviewContainer) this.videoPreviewContainer.classList.remove('hidden');
    if (this.videoFileName) this.videoFileName.textContent = file.name;
    this.showNotification('已选择视频：' + file.name, 'success');
  },

  /** Captures the frame at 3 s (or the last one of a shorter video) as a JPEG data URL. */
  _generateVideoCover(file) {
    this._coverFor = file;
    const url = URL.createObjectURL(file);
    const video = document.createElement('video');
    video.muted = true;
    video.crossOrigin = 'anonymous';
    video.preload = 'metadata';
    let settled = false;
    const finish = () => {
      if (settled) return;
      settled = true;
      URL.revokeObjectURL(url);
      video.removeAttribute('src');
      video.load();
    };
    video.addEventListener('loadedmetadata', () => {
      const d = video.duration;
      // Seeking exactly to the end may never complete; stop just before it.
      video.currentTime = Number.isFinite(d) && d > 0 ? Math.max(0, Math.min(3, d - 0.05)) : 3;
    });
    video.addEventListener('seeked', () => {
      try {
        const canvas = document.createElement('canvas');
        canvas.width = video.videoWidth;
        canvas.height = video.videoHeight;
        canvas.getContext('2d').drawImage(video, 0, 0, canvas.width, canvas.height);
        const cover = canvas.toDataURL('image/jpeg', 0.8);
        // A cover that arrives after another file was picked belongs to nobody.
        if (this._coverFor === file && this._selectedVideoFile === file) {
          this._tempVideoCover = cover;
          console.log('[AvatarClone] 视频封面已生成');
        }
      } catch (err) {
        console.warn('[AvatarClone] 生成视频封面失败:', err);
      }
      finish();
    });
    video.addEventListener('error', () => {
      console.warn('[AvatarClone] 视频加载失败，无法生成封面');
      finish();
    });
    video.src = url;
  },

  removeVideoFile() {
    this._resetVideoPreview();
    this.showNotification('已移除视频文件', 'info');
  },

  handleSubmitCloneAvatar() {
    const name = this.avatarName ? this.avatarName.value.trim() : '';
    if (!name) {
      this.showNotification('请输入分身名称', 'warning');
      if (this.avatarName) this.avatarName.focus();
      return;
    }
    const file = this._selectedVideoFile;
    if (!file) {
      this.showNotification('请上传视频文件', 'warning');
      return;
    }
    const btn = this.submitCloneBtn;
    if (btn) {
      btn.disabled = true;
      btn.innerHTML = SUBMIT_BUSY;
    }
    try {
      const entry = {
        task_type: 'avatar_clone',
        id: 'avatar_' + Date.now(),
        name,
        video_url: '',
        thumbnail: this._tempVideoCover || '',
        status: 'pending',
        upload_status: 'wait_upload',
        upload_progress: 0,
      };
      this.saveClonedAvatar(entry);
      logFailure(saveTaskRecord(avatarRecord(entry)), '[Backend] 预创建形象克隆任务失败:');
      this.closeCloneAvatarModal();
      this.showNotification(`✅ 任务「${name}」已创建，视频上传中...`, 'success');
      this.renderFilteredAvatarGrid();
      this._backgroundUploadAvatar(entry, file);
    } catch (err) {
      this.showNotification('❌ 创建失败: ' + errorMessage(err), 'error');
    } finally {
      if (btn) {
        btn.disabled = false;
        btn.innerHTML = SUBMIT_IDLE;
      }
    }
  },

  _updateAvatarEntry(id, fields) {
    const entry = findEntry(id);
    if (entry) {
      Object.assign(entry, fields);
      store.set('clonedAvatars', store.get('clonedAvatars'), false);
    }
    return entry;
  },

  /** Redraws the avatar grid, at most every PROGRESS_REDRAW_MS while an upload reports progress. */
  _scheduleAvatarRedraw() {
    if (this._avatarRedrawTimer) return;
    this._avatarRedrawTimer = setTimeout(() => {
      this._avatarRedrawTimer = null;
      this.renderFilteredAvatarGrid();
    }, PROGRESS_REDRAW_MS);
  },

  async _backgroundUploadAvatar(entry, file) {
    // The job keeps its own copy of what it saves, so a list replaced meanwhile by a load from the
    // backend cannot blank the record; an avatar the user deleted is neither changed nor saved.
    const avatar = { ...entry, user_id: recordOwnerId() };
    const id = avatar.id;
    jobStarted(id);
    Object.assign(avatar, { upload_status: 'uploading', upload_progress: 0 });
    this._updateAvatarEntry(id, { upload_status: 'uploading', upload_progress: 0 });
    this.renderFilteredAvatarGrid();
    logFailure(saveTaskRecord(avatarRecord(avatar, {}, {})), '[Backend] 更新上传状态失败:');
    let url;
    try {
      url = await uploadFile(file, {
        onProgress: (p) => {
          if (isDeleted(id)) return;
          this._updateAvatarEntry(id, { upload_progress: p });
          this._scheduleAvatarRedraw();
        },
      });
    } catch (err) {
      if (isDeleted(id)) return;
      const message = errorMessage(err);
      // The card says failed, and why, until the user deletes it (kept over later loads of the
      // lists also when its record cannot be written).
      const failed = { upload_status: 'upload_fail', upload_progress: 0, status: 'failed', fail_reason: '上传失败: ' + message };
      Object.assign(avatar, failed);
      this._updateAvatarEntry(id, failed);
      this.renderFilteredAvatarGrid();
      logFailure(saveTaskRecord(avatarRecord(avatar, {}, { fail_reason: failed.fail_reason })), '[Backend] 更新失败状态失败:');
      this.showNotification(`❌ 「${avatar.name}」视频上传失败: ${message}`, 'error', 6000);
      return;
    }
    this._onAvatarUploadComplete(avatar, url);
  },

  _onAvatarUploadComplete(entry, url) {
    if (isDeleted(entry.id)) return;
    logFailure(uploadCallback(entry.id, { video_url: url }), '[Avatar] 上传回调失败:');
    const done = {
      video_url: url,
      thumbnail: url + SNAPSHOT_SUFFIX,
      status: 'completed',
      upload_status: 'upload_success',
      upload_progress: 100,
    };
    Object.assign(entry, done);
    this._updateAvatarEntry(entry.id, done);
    logFailure(saveTaskRecord(avatarRecord(entry)), '[Backend] 更新已完成状态失败:');
    this.renderFilteredAvatarGrid();
    this.showNotification(`✅ 分身「${entry.name}」创建成功！可在作品中选择使用`, 'success');
  },
};


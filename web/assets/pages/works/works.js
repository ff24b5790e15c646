// The works page ("我的作品"): the lip-sync works as a grid of cards with tabs, a search and per
// card a preview, a rename and a delete; the shared video dialog plays a work and offers its
// download. Every draw first asks the platform once about each unfinished work.

import { icon } from '../../shared/icons.js';
import {
  store,
  downloadInShell,
  getTaskDetail,
  saveTaskRecord,
  deleteTaskRecord,
  getEffectiveStatus,
  matchesStatusFilter,
  toTaskStatus,
  platformTaskStatus,
  TASK_STATUS,
} from '../../services/app-core.js';
import { bindItemClicks, escapeHtml } from '../../shared/ui.js';
import { cancelPoll } from '../../shared/polls.js';
import { updateTabBadges } from '../../records/task-lists.js';
import { cacheTaskDetailElements } from '../task-details/task-details.js';
import { loadPlayer, stopPlayer } from '../../shared/media.js';
import {
  PLAY_ICON,
  SNAPSHOT_SUFFIX,
  drawCards,
  failReasonHtml,
  isImageUrl,
  isPlayableUrl,
  shortDateTime,
  statusClass,
  statusLabel,
} from '../../records/cards.js';
import { WORK_PLACEHOLDER, isRefreshableId, isWorkEntry, workRecord } from '../../records/work.js';
import { logFailure } from '../../records/task-record.js';
import { isDeleted, markDeleted } from '../../records/job-ids.js';
import { errorMessage } from '../../shared/error-message.js';
import { toast } from '../../shared/toast.js';

const UNNAMED = '未命名作品';

export const templates = {
  'video-modal': `
<div class="video-modal-overlay" id="videoModalOverlay">
  <div class="video-modal-dialog">
    <div class="video-modal-header">
      ${icon('ri:play-fill', { size: 18 })}
      <span class="video-modal-title" id="videoModalTitle"></span>
      <button class="video-modal-close" id="videoModalClose" type="button" title="关闭">${icon('ri:close-line', { size: 20 })}</button>
    </div>
    <div class="video-modal-body">
      <video class="video-modal-player" id="videoModalPlayer" playsinline></video>
    </div>
    <div class="video-modal-footer">
      <button class="video-modal-btn hidden" id="videoModalDownload" type="button">${icon('ri:download-line', { size: 16 })}<span>下载</span></button>
      <button class="video-modal-btn" id="videoModalRename" type="button">${icon('ri:edit-line', { size: 16 })}<span>重命名</span></button>
      <button class="video-modal-btn video-modal-btn--danger" id="videoModalDelete" type="button">${icon('ri:delete-bin-line', { size: 16 })}<span>删除</span></button>
    </div>
  </div>
</div>`,
};

/** One card of the grid, built from a work. */
export function workCardItem(entry) {
  let thumbnail = entry.thumbnail || '';
  if (!thumbnail && entry.video_url) thumbnail = entry.video_url + SNAPSHOT_SUFFIX;
  if (!thumbnail) thumbnail = entry.imgUrl || '';
  return {
    id: entry.id,
    name: entry.name || UNNAMED,
    type: 'lipsync',
    status: toTaskStatus(entry.status),
    // The tab filter reads the entry's effective status (a failed background step counts as failed).
    filterStatus: getEffectiveStatus(entry),
    thumbnail,
    video_url: entry.video_url || '',
    audio_url: entry.audio_url || '',
    fail_reason: entry.fail_reason || '',
    createdAt: entry.createdAt || '',
    updatedAt: entry.updatedAt || '',
  };
}

const timeOf = (item) => {
  const t = new Date(item.createdAt).getTime();
  return Number.isNaN(t) ? null : t;
};

/** The offered file name: the last path segment of the address without its query, else video.mp4. */
export function downloadFileName(url) {
  let name = String(url || '').split('?')[0].split('#')[0];
  name = name.slice(name.lastIndexOf('/') + 1);
  try {
    name = decodeURIComponent(name);
  } catch {
    // keep the encoded form
  }
  // eslint-disable-next-line no-control-regex
  name = name.replace(/[\u0000-\u001f\u007f/\\]/g, '').trim();
  return name && name !== '.' && name !== '..' ? name : 'video.mp4';
}

// The listed entry of a work, unless the user has deleted it.
function workOf(id) {
  if (isDeleted(id)) return null;
  return (store.get('clonedAvatars') || []).find((e) => e && String(e.id) === String(id)) || null;
}

export function cacheWorksElements(app) {
  const byId = (id) => document.getElementById(id);
  for (const id of ['videoModalOverlay', 'videoModalTitle', 'videoModalPlayer', 'videoModalDownload', 'videoModalRename', 'videoModalDelete']) {
    app[id] = byId(id);
  }
  app._currentPlayingAvatar = null;
  app._currentPlayingWork = null;
  app._worksDrawSeq = 0;
  cacheTaskDetailElements(app);
}

export const WorksMethods = {
  _cacheWorksElements() {
    return cacheWorksElements(this);
  },

  /** Asks the platform about each unfinished entry, one after the other; true when any changed. */
  async _refreshUnfinishedWorks(list) {
    const unfinished = list.filter((e) => isRefreshableId(e) && getEffectiveStatus(e) === TASK_STATUS.PENDING);
    if (!unfinished.length) return false;
    console.log(`[Works] 发现 ${unfinished.length} 个处理中的任务，自动刷新状态...`);
    let changed = false;
    for (const entry of unfinished) {
      const id = String(entry.id);
      let detail;
      try {
        detail = (await getTaskDetail('lipsync', id)) || {};
      } catch (err) {
        console.warn(`[Works] 刷新任务 ${id} 失败:`, (err && err.message) || err);
        continue;
      }
      if (!workOf(id)) continue;
      console.log(`[Works] 刷新任务 ${id}: API状态=${platformTaskStatus(detail.status)}`, detail);
      if (this._settleWork(id, detail)) changed = true;
    }
    return changed;
  },

  /**
   * The platform's answer about an unfinished work (the refresh's, or the task details page's):
   * a work that has ended takes its video or its reason and its record is saved so; true then.
   * A work still running, or deleted while the platform was being asked (it stays deleted:
   * nothing of it is saved), is left as it is.
   */
  _settleWork(id, detail) {
    const current = workOf(id);
    if (!current || getEffectiveStatus(current) !== TASK_STATUS.PENDING) return false;
    const status = platformTaskStatus(detail && detail.status);
    let changes;
    if (status === 1) {
      changes = {
        status: 'completed',
        video_url: detail.video_url || current.video_url || '',
        video_time: detail.video_time || 0,
        video_size: detail.video_size || 0,
      };
    } else if (status === 2) {
      changes = { status: 'failed', fail_reason: detail.fail_reason || detail.error_msg || '未知错误' };
    } else {
      return false;
    }
    cancelPoll(this, 'lipsync_' + id);
    this.updateClonedAvatarStatus(id, changes);
    logFailure(saveTaskRecord(workRecord(current, changes)), '[Backend] 自动刷新同步失败:');
    return true;
  },

  async filterWorksByStatus(tab = 'all') {
    // Draws are not queued: each gets a number, and one that a newer draw has overtaken (a tab
    // switch, a search, a rename during its refresh) stops instead of filling the grid.
    const seq = (this._worksDrawSeq = (this._worksDrawSeq || 0) + 1);
    if (await this._refreshUnfinishedWorks(store.get('clonedAvatars') || [])) console.log('[Works] 状态已同步，重新渲染列表');
    if (seq !== this._worksDrawSeq) return;
    // The list as it is now: works made, changed or deleted during the refresh included.
    this._drawWorks(tab);
  },

  /**
   * Draws the works page from the list as it stands, without asking the platform: for a work
   * made or changed by its background job while the page is open.
   */
  renderWorksIfShown() {
    if (this.currentPage !== 'works') return;
    this._drawWorks(this.currentTab || 'all');
  },

  _drawWorks(tab) {
    const list = store.get('clonedAvatars') || [];
    const works = list.filter(isWorkEntry).map(workCardItem);
    console.log(`[Works] 过滤后的作品数: ${works.length} / 总记录数: ${list.length}`);
    // Each time is read once, not at every comparison.
    const times = new Map(works.map((w) => [w, timeOf(w)]));
    works.sort((a, b) => {
      const ta = times.get(a);
      const tb = times.get(b);
      return ta === null || tb === null ? 0 : tb - ta;
    });
    const query = this.searchQuery || '';
    const kept = works.filter(
      (w) => matchesStatusFilter({ status: w.filterStatus }, tab) && (!query || w.name.toLowerCase().includes(query)),
    );
    this.renderWorksGrid(kept, works.length, works);
  },

  renderWorksGrid(items, workCount, works = items) {
    const grid = this.worksGrid || document.getElementById('worksGrid');
    if (!grid) return;
    const empty = this.emptyState || document.getElementById('emptyState');
    const description = empty && empty.querySelector('p');
    if (description && !description.dataset.original) description.dataset.original = description.innerHTML;
    if (!workCount || !items.length) {
      grid.style.display = 'none';
      grid.innerHTML = '';
      if (empty) empty.style.display = '';
      if (description) {
        if (!workCount) description.innerHTML = description.dataset.original;
        else description.textContent = '当前筛选条件下没有作品';
      }
    } else {
      grid.style.display = '';
      if (empty) empty.style.display = 'none';
      drawCards(grid, items.map((item) => this._workCardHtml(item)));
      this._bindWorkCards(grid);
    }
    console.log(`[Works] 渲染了 ${items.length} 个作品`);
    updateTabBadges(this.tabButtons, works.map((w) => ({ status: w.filterStatus })), 'data-tab');
  },

  _workCardHtml(item) {
    const name = escapeHtml(item.name);
    const hasVideo = isPlayableUrl(item.video_url);
    const picture = item.thumbnail && isImageUrl(item.thumbnail) ? item.thumbnail : WORK_PLACEHOLDER;
    const onError = `this.onerror=null;this.src='${WORK_PLACEHOLDER}'`;
    const time = shortDateTime(item.createdAt);
    const button = (action, cls, iconName, text) =>
      `<button class="avatar-clone-action-btn${cls}" type="button" data-action="${action}">${icon(iconName, { size: 12 })}<span>${text}</span></button>`;
    return (
      `<div class="work-card avatar-clone-card" data-work-id="${escapeHtml(item.id)}" data-work-type="lipsync" data-work-video-url="${escapeHtml(hasVideo ? item.video_url : '')}">` +
      `<div class="avatar-clone-card-cover"><img class="avatar-card-img" loading="lazy" src="${escapeHtml(picture)}" alt="${name}" onerror="${escapeHtml(onError)}">` +
      (hasVideo ? PLAY_ICON : '') +
      '</div><div class="avatar-clone-card-body">' +
      `<div class="avatar-clone-card-name">${name}</div>` +
      '<div class="avatar-clone-card-meta">' +
      (time ? `<span class="avatar-clone-card-time">${escapeHtml(time)}</span>` : '') +
      `<span class="avatar-clone-card-status ${statusClass(item.status)}">${statusLabel(item.status)}</span></div>` +
      failReasonHtml(item.filterStatus, item.fail_reason) +
      '<div class="avatar-clone-card-actions">' +
      (hasVideo ? button('preview', '', 'ri:play-fill', '预览') : '') +
      (item.status === TASK_STATUS.COMPLETED ? button('rename', ' avatar-clone-rename-btn', 'ri:edit-line', '编辑') : '') +
      button('delete', ' avatar-clone-action-btn--danger', 'ri:delete-bin-line', '删除') +
      '</div></div></div>'
    );
  },

  // The cards' clicks, one handler for the whole grid: the card's attributes and shown name are
  // read at the click.
  _bindWorkCards(grid) {
    bindItemClicks(grid, '.work-card', '.avatar-clone-action-btn', (card, btn, target) => {
      const id = card.getAttribute('data-work-id');
      const url = card.getAttribute('data-work-video-url');
      const shownName = () => {
        const el = card.querySelector('.avatar-clone-card-name');
        return (el && el.textContent) || UNNAMED;
      };
      if (btn) {
        const action = btn.getAttribute('data-action');
        if (action === 'preview') this.openWorkVideoModal(url, shownName(), id);
        else if (action === 'rename') this.handleRenameWork(id, shownName());
        else if (action === 'delete') this.handleDeleteWork(id, shownName());
        return;
      }
      const cover = target.closest('.avatar-clone-card-cover');
      if (url && cover && card.contains(cover)) this.openWorkVideoModal(url, shownName(), id);
    });
  },

  openWorkVideoModal(url, name, id) {
    const overlay = this.videoModalOverlay;
    const player = this.videoModalPlayer;
    if (!overlay || !player) {
      console.warn('[Works] 视频模态框不可用');
      return;
    }
    this._currentPlayingWork = { id, name, video_url: url };
    this._currentPlayingAvatar = null;
    if (isPlayableUrl(url)) {
      loadPlayer(player, url);
      Promise.resolve(player.play()).catch((err) => console.error('[Works] 视频播放失败:', err));
    } else {
      console.warn('[Works] 视频地址不可播放:', url);
    }
    if (this.videoModalTitle) this.videoModalTitle.textContent = name;
    if (this.videoModalDownload) this.videoModalDownload.classList.remove('hidden');
    if (this.videoModalRename) this.videoModalRename.classList.remove('hidden');
    if (this.videoModalDelete) this.videoModalDelete.classList.add('hidden');
    overlay.classList.add('active');
    document.body.style.overflow = 'hidden';
    console.log('▶️ 播放作品视频: ' + name);
  },

  closeVideoModal() {
    stopPlayer(this.videoModalPlayer);
    if (this.videoModalOverlay) this.videoModalOverlay.classList.remove('active');
    document.body.style.overflow = '';
    this._currentPlayingAvatar = null;
    this._currentPlayingWork = null;
    if (this.videoModalRename) this.videoModalRename.classList.remove('hidden');
    if (this.videoModalDelete) this.videoModalDelete.classList.remove('hidden');
    if (this.videoModalDownload) this.videoModalDownload.classList.add('hidden');
  },

  _redrawWorks() {
    Promise.resolve(this.filterWorksByStatus(this.currentTab || 'all')).catch((err) => console.error('[Works] 重新渲染失败:', err));
  },

  async handleRenameWork(id, name) {
    try {
      const answer = await window.__qelDialog({ type: 'prompt', title: '重命名作品', defaultValue: name });
      const text = typeof answer === 'string' ? answer.trim() : '';
      if (!text) return;
      const list = store.get('clonedAvatars') || [];
      const entry = list.find((e) => e && String(e.id) === String(id));
      if (entry) {
        entry.name = text;
        store.set('clonedAvatars', list, false);
        logFailure(saveTaskRecord(workRecord(entry, { status: entry.status ?? 'completed' })), '[Backend] 更新重命名失败:');
      }
      if (this._currentPlayingWork && String(this._currentPlayingWork.id) === String(id)) {
        this._currentPlayingWork.name = text;
        if (this.videoModalTitle) this.videoModalTitle.textContent = text;
      }
      this._redrawWorks();
      this.showNotification('✅ 重命名成功', 'success');
    } catch (err) {
      console.error('[Works] 重命名失败:', err);
      this.showNotification('❌ 重命名失败', 'error');
    }
  },

  async handleDeleteWork(id, name) {
    if (!id) return;
    try {
      const ok = await window.__qelDialog({
        title: '删除作品',
        message: `确定删除作品「${escapeHtml(name)}」吗？<br><span style="color:#86909C;font-size:12px">删除后本地列表将不再显示</span>`,
        confirmText: '删除',
        danger: true,
      });
      if (!ok) return;
      // The card may still show a temporary id that the platform's id has replaced meanwhile.
      const ids = markDeleted(id);
      for (const i of ids) cancelPoll(this, 'lipsync_' + i);
      store.set('clonedAvatars', (store.get('clonedAvatars') || []).filter((e) => !e || !ids.includes(String(e.id))), false);
      for (const i of ids) logFailure(deleteTaskRecord(i), '[Backend] 删除作品同步失败:');
      this._redrawWorks();
      this.showNotification('作品已删除', 'success');
    } catch (err) {
      console.error('[Works] 删除作品失败:', err);
      this.showNotification('删除作品失败', 'error');
    }
  },

  /**
   * Downloads the work shown into the user's download folder: in the program the shell downloads
   * the address itself; in a browser the page fetches the video and hands its bytes to a
   * download. When that fails it falls back to a download link on the address itself, then to a
   * new window.
   */
  async handleDownloadVideo() {
    const work = this._currentPlayingWork;
    const url = work && work.video_url;
    if (!url || !isPlayableUrl(url)) {
      this.showNotification('没有可下载的视频', 'warning');
      return;
    }
    const fileName = downloadFileName(url);
    const clickLink = (href, attrs) => {
      const a = document.createElement('a');
      a.href = href;
      a.download = attrs.download;
      if (attrs.target) a.target = attrs.target;
      a.rel = 'noopener';
      a.style.display = 'none';
      document.body.appendChild(a);
      a.click();
      a.remove();
    };
    // The progress toast stays while the download runs and goes when it ends, either way.
    const progress = this.showNotification('正在下载视频...', 'info', 0);
    const ended = () => toast.dismiss(progress);
    try {
      const saved = await downloadInShell(url, fileName);
      if (saved) {
        ended();
        console.log('[Download] 视频已保存到: ' + saved.path);
        this.showNotification('✅ 视频已保存到: ' + saved.path, 'success');
        return;
      }
      const res = await fetch(url);
      if (!res.ok) {
        const body = await res.text().catch(() => '');
        throw new Error(`HTTP ${res.status}: ${body || '下载失败'}`);
      }
      const blob = await res.blob();
      if (!blob || !blob.size) throw new Error('无法获取视频数据');
      const blobUrl = URL.createObjectURL(blob);
      clickLink(blobUrl, { download: fileName });
      setTimeout(() => URL.revokeObjectURL(blobUrl), 60000);
      ended();
      console.log('[Download] 已开始下载: ' + fileName);
      this.showNotification('✅ 已开始下载: ' + fileName, 'success');
      return;
    } catch (err) {
      ended();
      console.error('[Download] 下载失败:', err);
      this.showNotification('❌ 下载失败: ' + errorMessage(err), 'error');
      try {
        this.showNotification('正在尝试备用下载方式...', 'info');
        clickLink(url, { download: '', target: '_blank' });
        this.showNotification('✅ 已触发浏览器下载', 'success');
      } catch (fallbackErr) {
        console.error('[Download] 备用方案也失败:', fallbackErr);
        this.showNotification('❌ 下载失败: ' + errorMessage(err), 'error');
        try {
          window.open(url, '_blank');
          this.showNotification('ℹ️ 已在新窗口打开视频，请右键保存', 'info');
        } catch {
          this.showNotification('❌ 无法打开视频链接', 'error');
        }
      }
    }
  },
};

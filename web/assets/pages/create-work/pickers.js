// The two pickers of the create-work dialog: the avatar picker ("选择我的分身") over the avatar
// clones of the list, and the voice picker ("选择音色") over the voice catalogue with its demos.

import { icon } from '../../shared/icons.js';
import { store, getAllVoices, toTaskStatus, TASK_STATUS } from '../../services/app-core.js';
import { escapeHtml } from '../../shared/ui.js';
import {
  PLAY_ICON,
  formatDateTime,
  isPlayableUrl,
  revealCards,
  statusClass,
  statusLabel,
} from '../../records/cards.js';
import { avatarCardStatus, avatarCoverHtml, isPickerAvatar, uploadBadgeHtml } from '../../records/avatar.js';
import { errorMessage } from '../../shared/error-message.js';

const PLAY_SVG = '<svg width="14" height="14" viewBox="0 0 24 24" fill="currentColor"><path d="M8 5v14l11-7z"/></svg>';
const PAUSE_SVG =
  '<svg width="14" height="14" viewBox="0 0 24 24" fill="currentColor"><rect x="6" y="5" width="4" height="14"/><rect x="14" y="5" width="4" height="14"/></svg>';

/** The voice groups of the pickers: cloned voices, Chinese and English built-in voices. */
export function groupVoices({ system = [], custom = [] } = {}) {
  const lang = (v) => String((v && v.language) || '');
  return {
    my: custom,
    chinese: system.filter((v) => lang(v).includes('普通话') || lang(v) === '东北话' || lang(v) === '中文'),
    english: system.filter((v) => lang(v) === '英语'),
  };
}

/** The markup of voice cards: one card per voice, or the hint of an empty group. */
export function voiceCardsHtml(voices, emptyText = '暂无音色') {
  if (!voices || !voices.length) return `<div class="empty-voice-hint"><p>${escapeHtml(emptyText)}</p></div>`;
  return voices
    .map(
      (v) =>
        `<div class="voice-card" data-voice-id="${escapeHtml(v.id)}" data-voice-name="${escapeHtml(v.name)}" data-voice-type="${escapeHtml(v.type || 'public')}" data-demo-url="${escapeHtml(v.demoUrl || '')}">` +
        `<div class="voice-play-btn">${PLAY_SVG}</div><span class="voice-name">${escapeHtml(v.name)}</span></div>`,
    )
    .join('');
}

/** The reason shown when a demo cannot be played. */
export function playFailureReason(message) {
  const m = String(message || '');
  if (m.includes('Failed to load') || m.includes('AbortError')) return '音频资源加载失败，请检查网络连接';
  if (m.includes('NotAllowedError') || m.includes('not allowed')) return '浏览器阻止了自动播放，请先点击页面任意位置';
  if (m.includes('CORS') || m.includes('cross-origin')) return '音频跨域访问受限';
  return m;
}

export const templates = {
  'voice-panel': `
<div class="voice-panel-overlay" id="voicePanelOverlay">
  <div class="voice-panel">
    <div class="voice-panel-header">
      <h3 class="voice-panel-title">选择音色</h3>
      <button class="modal-close-btn" id="closeVoicePanelBtn" type="button" title="关闭">${icon('ri:close-line', { size: 20 })}</button>
    </div>
    <div class="voice-tabs">
      <button class="voice-tab-btn" type="button" data-voice-category="my">我的</button>
      <button class="voice-tab-btn active" type="button" data-voice-category="chinese">通用汉语</button>
      <button class="voice-tab-btn" type="button" data-voice-category="english">英语</button>
    </div>
    <div class="voice-grids">
      <div class="voice-grid" id="myVoices"><div class="voice-card voice-card--placeholder"></div></div>
      <div class="voice-grid active" id="chineseVoices"><div class="voice-card voice-card--placeholder"></div></div>
      <div class="voice-grid" id="englishVoices"><div class="voice-card voice-card--placeholder"></div></div>
    </div>
    <div class="voice-panel-footer">
      <span class="voice-panel-selected">已选择：<span id="selectedVoiceName">未选择</span></span>
      <button class="btn-primary" id="confirmVoiceBtn" type="button">确认选择</button>
    </div>
  </div>
</div>`,
  'avatar-panel': `
<div class="avatar-panel-overlay" id="avatarPanelOverlay">
  <div class="avatar-panel">
    <div class="avatar-panel-header">
      <div>
        <h3 class="avatar-panel-title">选择我的分身</h3>
        <p class="avatar-panel-subtitle" id="avatarPanelSubtitle">选择一个分身作为视频形象，未创建分身请先新建</p>
      </div>
      <button class="modal-close-btn" id="closeAvatarPanelBtn" type="button" title="关闭">${icon('ri:close-line', { size: 20 })}</button>
    </div>
    <div class="avatar-panel-search">
      <input class="search-input" id="avatarPanelSearchInput" type="text" placeholder="搜索分身名称" autocomplete="off">
    </div>
    <div class="avatar-list-content" id="avatarListContent"><div class="avatar-grid" id="avatarGrid"></div></div>
    <div class="avatar-panel-footer">
      <span class="avatar-panel-selected">已选择：<span id="selectedAvatarPanelName">未选择</span></span>
      <button class="btn-primary" id="confirmAvatarBtn" type="button" disabled>确认选择</button>
    </div>
  </div>
</div>`,
};

const pickerAvatars = () => (store.get('clonedAvatars') || []).filter(isPickerAvatar);

export function stopVoicePreview(app) {
  const player = app._voicePreviewPlayer;
  if (!player) return;
  player.onended = null;
  player.onerror = null;
  player.pause();
  player.removeAttribute('src');
  if (player._button) {
    player._button.classList.remove('playing');
    player._button.innerHTML = PLAY_SVG;
  }
  app._voicePreviewPlayer = null;
}

export const PickerMethods = {
  // ---- voice picker ----
  bindVoicePanelEvents() {
    const byId = (id) => document.getElementById(id);
    const overlay = byId('voicePanelOverlay');
    if (!overlay) return;
    this._voicePreviewPlayer = null;
    byId('closeVoicePanelBtn').addEventListener('click', () => this.closeVoicePanel());
    overlay.addEventListener('click', (e) => {
      if (e.target === overlay) this.closeVoicePanel();
    });
    byId('confirmVoiceBtn').addEventListener('click', () => this.confirmVoiceSelection());
    overlay.querySelectorAll('.voice-tab-btn').forEach((btn) =>
      btn.addEventListener('click', () => this.switchVoiceCategory(btn.getAttribute('data-voice-category'))),
    );
    overlay.querySelector('.voice-grids').addEventListener('click', (e) => {
      const card = e.target.closest('.voice-card');
      if (!card || card.classList.contains('voice-card--placeholder')) return;
      if (e.target.closest('.voice-play-btn')) this.playVoicePreview(card);
      else this.selectVoiceCard(card);
    });
  },

  handleVoiceSelector() {
    this.openVoicePanel();
    console.log('🎵 点击音色选择器');
  },

  openVoicePanel() {
    const overlay = document.getElementById('voicePanelOverlay');
    if (!overlay) return;
    overlay.classList.add('active');
    document.body.style.overflow = 'hidden';
    console.log('🎵 打开音色选择面板');
    return this.loadVoicesFromAPI();
  },

  async loadVoicesFromAPI() {
    this.showNotification('正在加载音色列表...', 'info');
    try {
      const voices = await getAllVoices();
      console.log('[API] 音色数据加载完成:', (voices.system || []).length, (voices.custom || []).length);
      const groups = groupVoices(voices);
      this.renderVoiceGrid(document.getElementById('myVoices'), groups.my, '暂无克隆音色');
      this.renderVoiceGrid(document.getElementById('chineseVoices'), groups.chinese);
      this.renderVoiceGrid(document.getElementById('englishVoices'), groups.english);
      this.switchVoiceCategory('chinese');
    } catch (err) {
      console.error('[API] 加载音色失败:', err);
      this.showNotification('❌ 加载音色失败: ' + errorMessage(err), 'error');
    }
  },

  renderVoiceGrid(grid, voices, emptyText = '暂无音色') {
    if (!grid) return;
    grid.innerHTML = voiceCardsHtml(voices, emptyText);
  },

  switchVoiceCategory(category) {
    document.querySelectorAll('#voicePanelOverlay .voice-tab-btn').forEach((b) =>
      b.classList.toggle('active', b.getAttribute('data-voice-category') === category),
    );
    document.querySelectorAll('#voicePanelOverlay .voice-grid').forEach((g) => g.classList.toggle('active', g.id === category + 'Voices'));
    console.log('📑 切换音色分类: ' + category);
  },

  selectVoiceCard(card) {
    document.querySelectorAll('#voicePanelOverlay .voice-card.selected').forEach((c) => c.classList.remove('selected'));
    card.classList.add('selected');
    this.selectedVoiceId = card.getAttribute('data-voice-id');
    this.selectedVoiceName = card.getAttribute('data-voice-name');
    this.selectedVoiceType = card.getAttribute('data-voice-type') || 'public';
    const footer = document.getElementById('selectedVoiceName');
    if (footer) footer.textContent = this.selectedVoiceName;
    const confirm = document.getElementById('confirmVoiceBtn');
    if (confirm) confirm.disabled = false;
    console.log(`✅ 选择音色: ${this.selectedVoiceName} (${this.selectedVoiceId}, ${this.selectedVoiceType})`);
  },

  playVoicePreview(card) {
    const url = card.getAttribute('data-demo-url') || '';
    const name = card.getAttribute('data-voice-name') || '';
    if (!url || url === 'undefined' || url === 'null' || !isPlayableUrl(url)) {
      this.showNotification('该音色暂无试听音频', 'warning');
      return;
    }
    console.log('▶️ 播放音色预览: ' + name, url);
    stopVoicePreview(this);
    const button = card.querySelector('.voice-play-btn');
    const player = new Audio(url);
    player._button = button;
    this._voicePreviewPlayer = player;
    const reset = () => {
      if (button) {
        button.classList.remove('playing');
        button.innerHTML = PLAY_SVG;
      }
    };
    if (button) {
      button.classList.add('playing');
      button.innerHTML = PAUSE_SVG;
    }
    this.showNotification('正在播放：' + name, 'info');
    player.onended = () => {
      console.log('[Audio] ■ 播放结束: ' + name);
      reset();
    };
    player.onerror = () => {
      const e = player.error;
      console.error('[Audio] 音频加载错误:', e && e.code, e && e.message);
      reset();
    };
    Promise.resolve(player.play())
      .then(() => console.log('[Audio] ▶ 开始播放: ' + name))
      .catch((err) => {
        if (this._voicePreviewPlayer !== player) return;
        console.error('[Audio] 播放失败:', err && err.name, err && err.message);
        this.showNotification('播放失败: ' + playFailureReason(`${(err && err.name) || ''} ${(err && err.message) || err}`.trim()), 'error');
        reset();
      });
  },

  confirmVoiceSelection() {
    if (!this.selectedVoiceId) {
      this.showNotification('请先选择一个音色', 'warning');
      return;
    }
    this.closeVoicePanel();
    const span = document.querySelector('#voiceSelectorBtn span');
    if (span) span.textContent = this.selectedVoiceName;
    this.showNotification('已选择音色：' + this.selectedVoiceName, 'success');
    console.log(`✅ 确认选择音色: ${this.selectedVoiceName} (${this.selectedVoiceType})`);
  },

  closeVoicePanel() {
    stopVoicePreview(this);
    const overlay = document.getElementById('voicePanelOverlay');
    if (!overlay || !overlay.classList.contains('active')) return;
    overlay.classList.remove('active');
    document.body.style.overflow = this.createWorkModal && this.createWorkModal.classList.contains('active') ? 'hidden' : '';
    console.log('❌ 关闭音色选择面板');
  },

  // ---- avatar picker ----
  bindAvatarPanelEvents() {
    const byId = (id) => document.getElementById(id);
    const overlay = byId('avatarPanelOverlay');
    if (!overlay) return;
    this._panelFilterQuery = '';
    byId('closeAvatarPanelBtn').addEventListener('click', () => this.closeAvatarPanel());
    overlay.addEventListener('click', (e) => {
      if (e.target === overlay) this.closeAvatarPanel();
    });
    byId('confirmAvatarBtn').addEventListener('click', () => this.confirmAvatarSelection());
    const area = byId('avatarSelectorArea');
    if (area) {
      area.addEventListener('click', (e) => {
        if (e.target.closest('#removeAvatarSelectionBtn')) return;
        this.openAvatarPanel();
      });
    }
    const remove = byId('removeAvatarSelectionBtn');
    if (remove) {
      remove.addEventListener('click', (e) => {
        e.stopPropagation();
        this.removeSelectedAvatar();
      });
    }
    const search = byId('avatarPanelSearchInput');
    let timer = null;
    search.addEventListener('input', () => {
      clearTimeout(timer);
      timer = setTimeout(() => this._filterPanelAvatars(search.value), 250);
    });
    byId('avatarGrid').addEventListener('click', (e) => {
      if (e.target.closest('.avatar-card-detail-btn')) return;
      const card = e.target.closest('.avatar-card');
      if (card) this.selectAvatarCard(card);
    });
  },

  openAvatarPanel() {
    const overlay = document.getElementById('avatarPanelOverlay');
    if (!overlay) return;
    overlay.classList.add('active');
    document.body.style.overflow = 'hidden';
    const search = document.getElementById('avatarPanelSearchInput');
    if (search) search.value = '';
    this._panelFilterQuery = '';
    console.log('👤 打开分身选择面板');
    this.loadAvatarsFromStorage();
    const avatars = pickerAvatars();
    const usable = avatars.filter((a) => toTaskStatus(a.status) === TASK_STATUS.COMPLETED).length;
    const subtitle = document.getElementById('avatarPanelSubtitle');
    if (subtitle) subtitle.textContent = `共 ${avatars.length} 个分身，${usable} 个可用`;
  },

  loadAvatarsFromStorage() {
    const all = store.get('clonedAvatars') || [];
    const avatars = pickerAvatars();
    console.log('[Avatar] 加载分身列表:', avatars.length, '个（总数:', all.length, '）');
    if (avatars.length) this.renderAvatarGrid(avatars);
    else this.renderEmptyAvatarGrid();
  },

  _filterPanelAvatars(text) {
    this._panelFilterQuery = String(text ?? '').trim().toLowerCase();
    const q = this._panelFilterQuery;
    const shown = pickerAvatars().filter((a) => !q || String(a.name || '').toLowerCase().includes(q));
    if (shown.length) this.renderAvatarGrid(shown);
    else this.renderEmptyAvatarGrid();
  },

  renderEmptyAvatarGrid() {
    const grid = document.getElementById('avatarGrid');
    if (grid) grid.innerHTML = '';
  },

  renderAvatarGrid(avatars) {
    const grid = document.getElementById('avatarGrid');
    if (!grid) return;
    grid.innerHTML = avatars
      .map((a) => {
        const cover = avatarCoverHtml(a);
        const status = avatarCardStatus(a);
        const time = formatDateTime(a.createdAt);
        return (
          `<div class="avatar-card" data-avatar-id="${escapeHtml(a.id)}" data-avatar-name="${escapeHtml(a.name || '')}" data-video-url="${escapeHtml(a.video_url || '')}" data-avatar-img-url="${escapeHtml(cover.url)}" style="opacity:0">` +
          `<div class="avatar-card-picture">${cover.html}${a.video_url ? PLAY_ICON : ''}</div>` +
          '<div class="avatar-card-info">' +
          `<p class="avatar-card-name">${escapeHtml(a.name || '')}</p>` +
          `<p class="avatar-card-status ${statusClass(status)}">${statusLabel(status)}</p>` +
          (time ? `<p class="avatar-card-time">${time}</p>` : '') +
          uploadBadgeHtml(a) +
          (a.status !== 'completed' ? `<button class="avatar-card-detail-btn" type="button" data-avatar-id="${escapeHtml(a.id)}">查看详情</button>` : '') +
          '</div></div>'
        );
      })
      .join('');
    revealCards(grid, '.avatar-card');
    console.log(`[Avatar] 渲染完成，共 ${avatars.length} 个分身`);
  },

  selectAvatarCard(card) {
    document.querySelectorAll('#avatarGrid .avatar-card.selected').forEach((c) => c.classList.remove('selected'));
    card.classList.add('selected');
    this.selectedAvatarId = card.getAttribute('data-avatar-id');
    this.selectedAvatarName = card.getAttribute('data-avatar-name');
    this.selectedAvatarImgUrl = card.getAttribute('data-avatar-img-url');
    this.selectedAvatarVideoUrl = card.getAttribute('data-video-url');
    const footer = document.getElementById('selectedAvatarPanelName');
    if (footer) footer.textContent = this.selectedAvatarName;
    const confirm = document.getElementById('confirmAvatarBtn');
    if (confirm) confirm.disabled = false;
    console.log('🎯 选中分身: ' + this.selectedAvatarName);
  },

  confirmAvatarSelection() {
    if (!this.selectedAvatarId || !this.selectedAvatarName) {
      this.showNotification('请先选择一个分身', 'warning');
      return;
    }
    this.closeAvatarPanel();
    const byId = (id) => document.getElementById(id);
    const placeholder = byId('avatarSelectorPlaceholder');
    const preview = byId('selectedAvatarPreview');
    const img = byId('selectedAvatarImg');
    const video = byId('selectedAvatarVideo');
    if (placeholder) placeholder.classList.add('hidden');
    if (preview) preview.classList.remove('hidden');
    if (video && isPlayableUrl(this.selectedAvatarVideoUrl)) {
      video.src = this.selectedAvatarVideoUrl;
      video.load();
      video.classList.remove('hidden');
      if (img) img.classList.add('hidden');
    } else {
      if (video) video.classList.add('hidden');
      if (img && this.selectedAvatarImgUrl) {
        img.src = this.selectedAvatarImgUrl;
        img.alt = this.selectedAvatarName;
        img.classList.remove('hidden');
      }
    }
    const name = byId('selectedAvatarName');
    if (name) name.textContent = this.selectedAvatarName;
    this.showNotification('已选择分身：' + this.selectedAvatarName, 'success');
    console.log('✅ 确认选择分身: ' + this.selectedAvatarName);
  },

  removeSelectedAvatar() {
    this.selectedAvatarId = null;
    this.selectedAvatarName = null;
    this.selectedAvatarImgUrl = null;
    this.selectedAvatarVideoUrl = null;
    const byId = (id) => document.getElementById(id);
    const placeholder = byId('avatarSelectorPlaceholder');
    const preview = byId('selectedAvatarPreview');
    const img = byId('selectedAvatarImg');
    const video = byId('selectedAvatarVideo');
    if (placeholder) placeholder.classList.remove('hidden');
    if (preview) preview.classList.add('hidden');
    if (img) {
      img.removeAttribute('src');
      img.classList.remove('hidden');
    }
    if (video) {
      video.pause();
      video.removeAttribute('src');
      video.load();
      video.classList.add('hidden');
    }
    console.log('🗑️ 已移除分身选择');
  },

  closeAvatarPanel() {
    const overlay = document.getElementById('avatarPanelOverlay');
    if (!overlay || !overlay.classList.contains('active')) return;
    overlay.classList.remove('active');
    document.body.style.overflow = this.createWorkModal && this.createWorkModal.classList.contains('active') ? 'hidden' : '';
    console.log('❌ 关闭分身选择面板');
  },
};

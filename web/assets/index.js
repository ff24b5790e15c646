// The frame of the application: the application object `App`, the order of its method groups,
// the component templates, the router and shell utilities, and the boot.
//
// Layout of web/assets:
//   index.js            this frame; it mixes its own method groups and those the page registry
//                       brings into `App` in the order of METHOD_ORDER (a later group wins on a
//                       clash), and fills the templates the registry brings
//   pages/<name>/       one folder a page (its method group, templates and plain functions);
//                       pages/registry.js lists the pages: header button, task records, what runs
//                       on opening, element cache, event binder, method groups and templates.
//                       A new page is its folder plus one registry entry.
//   records/            task records as lists and cards       session/   the signed-in user
//   services/           store, bridge, backend and platform   shared/    page-wide helpers
//   vendor/             bundled third-party modules
// Modules call each other through named imports; a function that needs the application object
// takes it as its first argument. index.html preloads every module the entry module reaches.

import { icon } from './shared/icons.js';
import { loadPublicConfig, loadRuntimeConfig, syncSecretsFromBackend } from './services/app-core.js';
import { closeUserDropdown, loginWithDouyin, logout, restoreSession, toggleUserDropdown } from './session/signin.js';
import { SESSION_CHANGED_EVENT } from './session/user.js';
import { toast } from './shared/toast.js';
import { bindFileDropArea, cacheElements, escapeHtml, formatTime } from './shared/ui.js';
import { cancelAllPolls, cancelPoll, registerPoll } from './shared/polls.js';
import {
  checkAnnouncementOnStartup,
  confirmAnnouncement,
  fetchAnnouncement,
  handleBizContactClick,
  handleTutorialClick,
  hideBizContactModal,
  showAnnouncementModal,
} from './pages/announcements/announcements.js';
import {
  bindPages,
  bindPagesLast,
  cachePages,
  headerButtonOf,
  pageEntry,
  pageMethodGroups,
  pageTemplates,
} from './pages/registry.js';
import { TaskListMethods } from './records/task-lists.js';
import * as versionCheck from './pages/version-check/version-check.js';
import { LipsyncJobMethods } from './pages/create-work/lipsync-job.js';
import { AIModelManager } from './services/model-registry.js';

// The model registry exists from the loading of this module on; pages reach it as a window global.
if (!window.aiModelManager) window.aiModelManager = new AIModelManager();

// ---------------------------------------------------------------------------------------------
// Component templates: name -> markup, brought by the pages of the registry. The page holds one
// placeholder per template: <div data-component="name">.
export const TEMPLATES = pageTemplates();

/** Fills every [data-component] placeholder with its template; returns the number found. */
export function loadTemplates(table = TEMPLATES, root = document) {
  const placeholders = root.querySelectorAll('[data-component]');
  placeholders.forEach((el) => {
    const name = el.getAttribute('data-component');
    if (Object.prototype.hasOwnProperty.call(table, name)) {
      el.innerHTML = table[name];
      el.removeAttribute('data-component');
    } else {
      console.warn('[TemplateLoader] 未找到模板:', name);
    }
  });
  console.log('[TemplateLoader] ✅ 已加载', placeholders.length, '个组件模板');
  return placeholders.length;
}

// ---------------------------------------------------------------------------------------------
// Group 1: shell utilities (poll registry, UI utilities, header actions).
export const ShellUtilities = {
  _registerPoll(key, cancel) {
    registerPoll(this, key, cancel);
  },

  _cancelPoll(key) {
    cancelPoll(this, key);
  },

  _cancelAllPolls() {
    cancelAllPolls(this);
  },

  _cacheElements(map, root = document) {
    cacheElements(this, map, root);
  },

  escapeHtml(text) {
    return escapeHtml(text);
  },

  _formatTime(seconds) {
    return formatTime(seconds);
  },

  _setSaveStatus(el, text, type) {
    if (!el) return;
    el.textContent = text;
    el.className = 'set-save-status ' + type;
  },

  _clearSaveStatus(el) {
    if (!el) return;
    el.textContent = '';
    el.className = 'set-save-status';
  },

  showNotification(message, type = 'info', duration = 3000) {
    return toast.show({ message, type, duration, position: 'top-right' });
  },

  handleNewAvatar() {
    console.log('➕ 点击了新建分身按钮');
    this.openCloneAvatarModal();
  },

  handleNewVoice() {
    console.log('🎤 点击了新建声音按钮');
    this.openCloneVoiceModal();
  },

  handleFreeTrial() {
    console.log('⭐ 点击了免费体验按钮');
    this.openSynthesisModal();
  },
};

// ---------------------------------------------------------------------------------------------
// Group 2: router and header. What a page needs on opening comes from the page registry.

const CREATE_WORK_PICKERS = ['voicePanelOverlay', 'avatarPanelOverlay'];

// The dialogs and panels that Escape closes, the first open one only, in this order.
const ESCAPE_LAYERS = [
  ['voicePanelOverlay', (app) => app.closeVoicePanel()],
  ['avatarPanelOverlay', (app) => app.closeAvatarPanel()],
  ['cloneVoiceModal', (app) => app.closeCloneVoiceModal()],
  ['synthesisModal', (app) => app.closeSynthesisModal()],
  ['cloneAvatarModal', (app) => app.closeCloneAvatarModal()],
  ['createWorkModal', (app) => app.closeCreateWorkModal()],
];

// The focus into the open create-work dialog, unless it is there (or in one of its pickers).
function focusCreateWorkDialog(dialog) {
  const inside = [dialog, ...CREATE_WORK_PICKERS.map((id) => document.getElementById(id))].some(
    (el) => el && el.classList.contains('active') && el.contains(document.activeElement),
  );
  if (inside) return;
  const first = document.getElementById('workName');
  if (first) first.focus();
}

export const Router = {
  async initializeState() {
    await this.loadTasksFromBackend();
    await this.navigateTo('home');
  },

  async navigateTo(page) {
    if (!page || page === this.currentPage) return;
    // Navigations are not queued; each one gets a number, and one that a newer navigation has
    // overtaken stops after its await instead of re-labelling the header or starting the old
    // page's polls behind the user's back.
    const seq = (this._navigationSeq = (this._navigationSeq || 0) + 1);
    const current = () => seq === this._navigationSeq;

    this._cancelAllPolls();
    document.querySelectorAll('.menu-item').forEach((item) => {
      item.classList.toggle('active', item.getAttribute('data-page') === page);
    });
    document.querySelectorAll('.page-view').forEach((view) => {
      view.classList.toggle('active', view.getAttribute('data-view') === page);
    });
    this.currentPage = page;

    const entry = pageEntry(page);
    if (entry && entry.tasks) {
      await this.loadTasksFromBackend();
      if (!current()) return;
    }
    this.updateHeaderForPage(page);
    if (entry && entry.open) await entry.open(this);
    console.log('📍 导航到:', page);
  },

  // A sign-in or sign-out: the page in view is drawn again, as when it is opened, from the records
  // of the user now in force (none for nobody), so that nothing of the previous user stays in
  // view; the polls of the previous user's jobs end.
  async _redrawForSession() {
    const page = this.currentPage;
    if (!page) return;
    const seq = this._navigationSeq;
    this._cancelAllPolls();
    const entry = pageEntry(page);
    if (entry && entry.tasks) {
      await this.loadTasksFromBackend();
      if (seq !== this._navigationSeq) return;
    }
    if (entry && entry.open) await entry.open(this);
    console.log('🔄 登录状态已变化，页面已重绘:', page);
  },

  updateHeaderForPage(page) {
    const btn = this.createWorkBtn;
    if (!btn) return;
    const entry = headerButtonOf(page);
    if (!entry) {
      btn.style.display = 'none';
      console.log('🔄 顶部按钮已隐藏');
      return;
    }
    btn.style.display = '';
    btn.innerHTML =
      icon(entry.icon, { size: 16 }) + '<span>' + escapeHtml(entry.text) + '</span>';
    // A copy of the button carries none of the handlers bound to the old one.
    const fresh = btn.cloneNode(true);
    if (btn.parentNode) btn.parentNode.replaceChild(fresh, btn);
    this.createWorkBtn = fresh;
    fresh.addEventListener('click', (e) => {
      e.preventDefault();
      entry.action(this);
    });
    console.log('🔄 顶部按钮已更新为: "' + entry.text + '"');
  },

  switchTab(tab) {
    if (!tab || tab === this.currentTab) return;
    (this.tabButtons || []).forEach((b) => b.classList.toggle('active', b.getAttribute('data-tab') === tab));
    this.currentTab = tab;
    Promise.resolve(this.filterWorksByStatus(tab)).catch((err) => console.error('[Router] filterWorksByStatus:', err));
    console.log('📑 切换到标签:', tab);
  },

  handleSearch(text) {
    this.searchQuery = String(text ?? '').trim().toLowerCase();
    console.log('🔍 搜索关键词: "' + this.searchQuery + '"');
    Promise.resolve(this.filterWorksByStatus(this.currentTab || 'all')).catch((err) =>
      console.error('[Router] filterWorksByStatus:', err),
    );
  },

  handleKeyboardShortcuts(e) {
    const mod = e.ctrlKey || e.metaKey;
    if (mod && e.key === 'k') {
      e.preventDefault();
      const input = document.getElementById('searchInput');
      if (input) {
        input.focus();
        input.select();
      }
    }
    if (mod && e.key === 'n') {
      e.preventDefault();
      const dialog = document.getElementById('createWorkModal');
      // An open dialog keeps what the user typed: the shortcut only brings the focus into it.
      if (dialog && dialog.classList.contains('active')) focusCreateWorkDialog(dialog);
      else this.openCreateWorkModal();
    }
    if (e.key === 'Escape') {
      for (const [id, close] of ESCAPE_LAYERS) {
        const el = document.getElementById(id);
        if (el && el.classList.contains('active')) {
          close(this);
          return;
        }
      }
      const input = document.getElementById('searchInput');
      if (input && document.activeElement === input) {
        input.blur();
        input.value = '';
        this.handleSearch('');
      }
    }
  },
};

// ---------------------------------------------------------------------------------------------
// The method groups in the order they are mixed in (a later group wins on a name clash):
//   1 shell utilities (+ task-list loader and tab badges)   2 router
//   3 works, task details, lip-sync polling                  4 avatar clone
//   5 voice clone and recording                              6 speech synthesis
//   7 create work                                            8 settings and account
//   9 AI text polishing                                      10 copywriting
//   11 cover generator                                       12 home
//   13 version check                                         14 Douyin publishing
// The pages bring their groups through the registry; the frame keeps the groups that belong to
// no page (shell utilities, task lists, router, the lip-sync background jobs, the version check).
// The order is one list here and not the registry's order: the frame's groups fall between the
// pages' (the lip-sync jobs after the task details, the version check between home and
// publishing), and the pages' own order differs from the menu's. A group not named here takes its
// turn after the named ones, in the order of the registry.
const FRAME_GROUPS = {
  'shell utilities': ShellUtilities,
  'task lists': TaskListMethods,
  router: Router,
  'lip-sync jobs': LipsyncJobMethods,
  'version check': versionCheck.VersionCheckMethods,
};

export const METHOD_ORDER = [
  'shell utilities',
  'task lists',
  'router',
  'works',
  'task details',
  'lip-sync jobs',
  'avatar clone',
  'voice clone and recording',
  'speech synthesis',
  'create work',
  'pickers',
  'settings',
  'account',
  'AI text polishing',
  'copywriting',
  'cover generator',
  'home',
  'version check',
  'Douyin publishing',
];

/** The method groups as [name, group] pairs in the order they are mixed in. */
function orderMethodGroups(order, frameGroups, pageGroups) {
  const byName = new Map([...Object.entries(frameGroups), ...pageGroups]);
  const missing = order.filter((name) => !byName.has(name));
  if (missing.length) throw new Error('method groups named but not there: ' + missing.join(', '));
  const others = [...byName.keys()].filter((name) => !order.includes(name));
  return [...order, ...others].map((name) => [name, byName.get(name)]);
}

export const METHOD_GROUPS = orderMethodGroups(METHOD_ORDER, FRAME_GROUPS, pageMethodGroups());

// ---------------------------------------------------------------------------------------------
export class App {
  constructor() {
    this.currentPage = '';
    this.currentTab = 'all';
    this.searchQuery = '';
    this.init();
  }

  async init() {
    const message = (err) => (err && err.message ? err.message : err);
    // Starts a step without waiting for it; a failure goes to `report`.
    const start = (step, report = () => {}) => {
      try {
        Promise.resolve(step()).catch(report);
      } catch (err) {
        report(err);
      }
    };
    // Runs a step to its end; a failure goes to `report`.
    const run = async (step, report = () => {}) => {
      try {
        await step();
      } catch (err) {
        report(err);
      }
    };
    loadTemplates();
    this.cacheDOMElements();
    this._resetStartupOverlays();
    this.bindEvents();
    this._showAppContainer();
    start(() => versionCheck.initVersionCheck(this), (err) => console.warn('[VersionCheck] startup check failed:', message(err)));
    versionCheck.bindVersionIndicatorEvents(this);
    // the key sync and the session restore report their own failures
    await run(syncSecretsFromBackend);
    await run(restoreSession, (err) => console.error('[Boot] restoreSession:', err));
    start(checkAnnouncementOnStartup, (err) => console.warn('[Announcement] startup check failed:', message(err)));
    start(loadPublicConfig);
    start(loadRuntimeConfig);
    start(() => this.initializeState(), (err) => console.error('[Boot] initializeState:', err));
    await run(() => this.loadAllSettings(), (err) => console.error('[Boot] loadAllSettings:', err));

    console.log('✅ 数字人工作台初始化完成');
    this._showAppContainer();
  }

  cacheDOMElements() {
    const byId = (id) => document.getElementById(id);
    const all = (sel) => Array.from(document.querySelectorAll(sel));
    this.menuItems = all('.menu-item');
    this.pageViews = all('.page-view');
    this.createWorkBtn = byId('createWorkBtn');
    this.tabButtons = all('.tab-btn[data-tab]');
    this.searchInput = byId('searchInput');
    this.emptyState = byId('emptyState');
    this.worksGrid = byId('worksGrid');
    this.avatarTabButtons = all('[data-avatar-tab]');
    this.avatarSearchInput = byId('avatarSearchInput');
    this.avatarEmptyState = byId('avatarEmptyState');

    cachePages(this);

    this.voiceTabButtons = all('.voice-tab-btn');
    this.voiceGrids = all('.voice-grid');
    this.voiceCards = all('.voice-card');
    this.voiceTypeRadios = all('input[name="voiceType"]');
    this.copywriterTabs = all('[data-cwtab]');
    this.copywriterPanels = all('[data-cwpanel]');
    this.synthesisStepItems = all('[data-synthesis-step]');
    this.synthesisStepContents = all('.synthesis-step-content');
    const ttsVoiceTabs = byId('ttsVoiceTabs');
    this.ttsVoiceTabBtns = ttsVoiceTabs ? Array.from(ttsVoiceTabs.querySelectorAll('.tts-voice-tab')) : [];
    this.selectedPauseDuration = 500;
    const pauseSelector = byId('pauseDurationSelector');
    this.pauseDurationOptions = pauseSelector ? Array.from(pauseSelector.querySelectorAll('.seq-duration-btn')) : [];
    this.currentAvatarTab = 'all';
    this.avatarSearchQuery = '';
    this.currentVoiceCloneTab = 'all';
    this.voiceCloneSearchQuery = '';
    this.voiceCloneTasks = [];
    this.ttsTasks = [];
    this.pollTimers = new Map();
    this.ttsTabButtons = all('[data-tts-tab]');
    this.ttsSearchInput = byId('ttsSearchInput');
    this.ttsTaskList = byId('ttsTaskList');
    this.ttsEmptyState = byId('ttsEmptyState');
    this.voiceCloneTabButtons = all('[data-voice-tab]');
    this.voiceCloneSearchInput = byId('voiceCloneSearchInput');
    this.avatarDetailPage = byId('avatarDetailPage');
    this.currentTtsTab = 'my-voice';
    this.ttsSearchQuery = '';
    this.audioCloneFile = null;
    this.audioCloneRecUrl = null;
    this.audioCloneRecBlob = null;
    this.audioCloneRecStream = null;
    this.audioCloneRecMediaRecorder = null;
    this.audioCloneRecTimerInterval = null;
    this.audioCloneRecStartTime = null;
    this.audioCloneRecMimeType = null;
    this.audioCloneRecState = 'idle';
    this.audioCloneRecDuration = 0;
    this.audioCloneRecChunks = [];
    this.currentAudioSource = 'upload';
    for (const id of ['accountAvatarImg', 'accountNickname', 'accountUserId', 'accountSettingsBtn', 'accountRefreshBtn']) {
      this[id] = byId(id);
    }
  }

  _resetStartupOverlays() {
    for (const id of ['announcementModal', 'versionUpgradeModal', 'douyinPublishModal', 'bizContactModal', 'publishVideoUploadOverlay']) {
      const el = document.getElementById(id);
      if (!el) continue;
      el.classList.remove('show', 'active', 'forced', 'optional');
      el.style.display = 'none';
    }
    document.body.style.overflow = '';
  }

  _showAppContainer() {
    const holder = document.getElementById('app-container-holder');
    if (holder) holder.style.display = '';
  }

  _bindTabSwitch(buttons, methodName, dataKey) {
    if (!buttons || !buttons.length) return;
    const attr = 'data-' + dataKey.replace(/^data-/, '');
    buttons.forEach((btn) => {
      btn.addEventListener('click', () => this[methodName](btn.getAttribute(attr)));
    });
  }

  _onDebouncedInput(input, handler, delay = 300) {
    if (!input) return;
    let timer = null;
    input.addEventListener('input', () => {
      if (timer) clearTimeout(timer);
      timer = setTimeout(() => {
        timer = null;
        this[handler](input.value);
      }, delay);
    });
  }

  bindEvents() {
    const byId = (id) => document.getElementById(id);
    // A missing element leaves its binding out.
    const on = (el, event, handler) => {
      if (el) el.addEventListener(event, handler);
    };
    const callOnClick = (id, method) => on(byId(id), 'click', () => this[method]());

    // 1. menu
    document.querySelectorAll('.menu-item').forEach((item) => {
      item.addEventListener('click', (e) => {
        e.preventDefault();
        const page = item.getAttribute('data-page');
        if (page) this.navigateTo(page).catch((err) => console.error('[Router] navigateTo ' + page + ':', err));
      });
    });

    // 2. tab bars, 3. search boxes
    this._bindTabSwitch(this.tabButtons, 'switchTab', 'tab');
    this._bindTabSwitch(this.avatarTabButtons, 'switchAvatarTab', 'avatar-tab');
    this._bindTabSwitch(this.voiceCloneTabButtons, 'switchVoiceCloneTab', 'voice-tab');
    this._bindTabSwitch(this.ttsTabButtons, 'switchTtsTab', 'tts-tab');
    this._onDebouncedInput(this.searchInput, 'handleSearch', 300);
    this._onDebouncedInput(this.avatarSearchInput, 'handleAvatarSearch', 300);
    this._onDebouncedInput(this.voiceCloneSearchInput, 'handleVoiceCloneSearch', 300);
    this._onDebouncedInput(this.ttsSearchInput, 'handleTtsSearch', 300);

    // 4. header button (the router replaces it per page)
    on(this.createWorkBtn, 'click', () => this.openCreateWorkModal());

    // 5. single bindings
    callOnClick('taskDetailBackBtn', 'showTaskListView');
    callOnClick('videoModalClose', 'closeVideoModal');
    callOnClick('videoModalDownload', 'handleDownloadVideo');
    callOnClick('avatarPreviewClose', 'closeAvatarPreview');
    callOnClick('closeModalBtn', 'closeCreateWorkModal');
    callOnClick('cancelBtn', 'closeCreateWorkModal');
    on(byId('videoModalRename'), 'click', () => {
      if (this._currentPlayingAvatar) this.handleRenameAvatar();
      else if (this._currentPlayingWork) this.handleRenameWork(this._currentPlayingWork.id, this._currentPlayingWork.name);
    });
    on(byId('videoModalDelete'), 'click', () => {
      if (this._currentPlayingAvatar) this.handleDeleteAvatar();
    });
    const previewOverlay = byId('avatarPreviewOverlay');
    on(previewOverlay, 'click', (e) => {
      if (e.target === previewOverlay) this.closeAvatarPreview();
    });
    const createModal = byId('createWorkModal');
    on(createModal, 'click', (e) => {
      if (e.target === createModal) this.closeCreateWorkModal();
    });
    on(byId('createWorkForm'), 'submit', (e) => {
      e.preventDefault();
      this.handleSubmitWork();
    });

    // 6. audio drop area of the create-work dialog
    const audioArea = byId('audioUploadArea');
    const audioInput = byId('audioInput');
    if (audioArea && audioInput) {
      bindFileDropArea(audioArea, audioInput, (file) => this.handleWorkAudioFileSelect(file), '.remove-audio-btn');
      on(audioInput, 'change', (e) => this.handleWorkAudioUpload(e));
    }
    (this.voiceTypeRadios || []).forEach((radio) => on(radio, 'change', (e) => this.handleVoiceTypeChange(e)));
    callOnClick('voiceSelectorBtn', 'handleVoiceSelector');
    on(byId('removeAudioBtn'), 'click', (e) => {
      e.stopPropagation();
      this.removeWorkAudioFile();
    });

    // 7. the pages' own binders
    bindPages(this);

    // 8. settings page
    for (const [id, method] of [
      ['savePlatformApiConfigBtn', 'handleSavePlatformApiConfig'],
      ['testPlatformApiBtn', 'handleTestPlatformApi'],
      ['saveDeepseekConfigBtn', 'handleSaveDeepseekConfig'],
      ['testDeepseekBtn', 'handleTestDeepseekConnection'],
      ['saveOssConfigBtn', 'handleSaveOssFromSettings'],
      ['testOssBtn', 'handleTestOssConnection'],
      ['saveOssModalBtn', 'handleSaveOssConfig'],
    ]) {
      callOnClick(id, method);
    }
    const temp = byId('settingsDeepseekTemp');
    const tempValue = byId('settingsDeepseekTempValue');
    if (temp && tempValue) temp.addEventListener('input', () => (tempValue.textContent = temp.value));

    // 9. header sign-in
    on(byId('douyinLoginBtn'), 'click', () => {
      Promise.resolve(loginWithDouyin()).catch((err) => console.error('[Login]', err));
    });
    on(byId('userAvatarClickable'), 'click', (e) => {
      e.stopPropagation();
      toggleUserDropdown();
    });
    on(byId('userLogoutBtn'), 'click', () => {
      logout();
      closeUserDropdown();
    });
    on(byId('userMenuAccountBtn'), 'click', () => {
      closeUserDropdown();
      // On the account page already, the card is drawn again (a navigation there does nothing).
      const shown = this.currentPage === 'account';
      const step = shown ? Promise.resolve().then(() => this.loadAccountPageData()) : this.navigateTo('account');
      step.catch((err) => console.error('[Router] navigateTo account:', err));
    });
    window.addEventListener(SESSION_CHANGED_EVENT, () => {
      this._redrawForSession().catch((err) => console.error('[Router] redraw after sign-in change:', err));
    });

    // 10. account page
    on(byId('accountSettingsBtn'), 'click', () => {
      this.navigateTo('settings').catch((err) => console.error('[Router] navigateTo settings:', err));
    });
    callOnClick('accountRefreshBtn', 'loadAccountPageData');

    // 11. header actions: announcement, tutorial, business contact
    on(byId('announcementBtn'), 'click', async () => {
      try {
        await fetchAnnouncement();
      } finally {
        showAnnouncementModal();
      }
    });
    on(byId('tutorialBtn'), 'click', (e) => handleTutorialClick(e));
    const bizModal = byId('bizContactModal');
    if (bizModal) on(byId('bizContactBtn'), 'click', (e) => handleBizContactClick(e));
    on(byId('bizContactCloseBtn'), 'click', () => hideBizContactModal());
    on(bizModal, 'click', (e) => {
      if (e.target === bizModal) hideBizContactModal();
    });
    on(byId('announcementConfirmBtn'), 'click', (e) => confirmAnnouncement(e));

    // 12. keyboard shortcuts
    document.addEventListener('keydown', (e) => this.handleKeyboardShortcuts(e));

    // 13. the pages bound last (the home page)
    bindPagesLast(this);
  }
}

for (const [, group] of METHOD_GROUPS) {
  for (const name of Object.getOwnPropertyNames(group)) {
    Object.defineProperty(App.prototype, name, Object.getOwnPropertyDescriptor(group, name));
  }
}

// ---------------------------------------------------------------------------------------------
// Boot.
function boot() {
  if (window.app) return;
  window.onerror = (msg, url, lineNo, columnNo, error) => {
    console.error('全局错误:', { msg, url, lineNo, columnNo, error });
    return false;
  };
  window.onunhandledrejection = (event) => {
    console.error('未处理的Promise拒绝:', event && event.reason);
  };
  console.log('%c🎭 数字人工作台 %cv1.0.0', 'color: #8B5CF6; font-size: 20px; font-weight: bold;', 'color: #6B7280; font-size: 12px;');
  window.app = new App();
}

export { boot };

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', boot, { once: true });
else boot();

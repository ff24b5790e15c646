// The entry module: the application object `App` with its method groups, the component templates,
// the router and shell utilities, and the boot.
//
// Every feature contributes a method group (a plain object of methods). They are copied onto the
// prototype in the order of METHOD_GROUPS; when two groups define the same name, the later wins.
// Start-up steps and bindings of features that are not part of the application yet are skipped
// (and logged) until their function exists.
//
// A feature module joins by: its method group in METHOD_GROUPS (at its place in the order), its
// `templates` export in TEMPLATE_MODULES, its free functions that the boot or the frame's bindings
// call (restoreSession, loginWithDouyin, checkAnnouncementOnStartup, handleTutorialClick,
// handleBizContactClick, ...) in SERVICE_MODULES, and a modulepreload line in index.html.

import './shared/icons.js';
import * as core from './services/app-core.js';
import * as signin from './session/signin.js';
import { toast } from './shared/toast.js';
import { bindFileDropArea, escapeHtml, formatTime } from './shared/ui.js';
import * as home from './pages/home/home.js';
import * as account from './pages/account/account.js';
import * as tts from './pages/tts/tts.js';
import * as polish from './pages/tts/ai-polish.js';
import { TaskListMethods } from './records/task-lists.js';
import * as voice from './pages/voice/voice.js';
import * as versionCheck from './pages/version-check/version-check.js';
import * as announcements from './pages/announcements/announcements.js';
import * as works from './pages/works/works.js';
import * as taskDetails from './pages/task-details/task-details.js';
import * as lipsync from './pages/create-work/lipsync-job.js';
import * as avatar from './pages/avatar/avatar.js';
import * as createWork from './pages/create-work/create-work.js';
import * as pickers from './pages/create-work/pickers.js';
import * as settings from './pages/settings/settings.js';
import * as copywriter from './pages/copywriter/copywriter.js';
import * as publish from './pages/publish/publish.js';
import * as coverGenerator from './pages/cover-generator/cover-generator.js';
import { AIModelManager } from './services/model-registry.js';

// The model registry exists from the loading of this module on; pages reach it as a window global.
if (!window.aiModelManager) window.aiModelManager = new AIModelManager();

// ---------------------------------------------------------------------------------------------
// Functions outside the application object that the boot and the frame's bindings call. A name is
// looked up on the application object first, then in these modules in order.
const SERVICE_MODULES = [core, signin, announcements];

function serviceFunction(name) {
  for (const mod of SERVICE_MODULES) {
    if (mod && typeof mod[name] === 'function') return mod[name];
  }
  return null;
}

// ---------------------------------------------------------------------------------------------
// Component templates: name -> markup, gathered from the modules that own them (each may export
// `templates`). The page holds one placeholder per template: <div data-component="name">.
const TEMPLATE_MODULES = [home, works, avatar, voice, tts, createWork, pickers, settings];

export const TEMPLATES = Object.assign({}, ...TEMPLATE_MODULES.map((m) => (m && m.templates) || {}));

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
    if (!this._activePollTimers) this._activePollTimers = new Map();
    this._activePollTimers.set(key, cancel);
  },

  _cancelPoll(key) {
    if (!this._activePollTimers || !this._activePollTimers.has(key)) return;
    const cancel = this._activePollTimers.get(key);
    this._activePollTimers.delete(key);
    cancel();
  },

  _cancelAllPolls() {
    if (!this._activePollTimers) return;
    for (const cancel of this._activePollTimers.values()) {
      try {
        cancel();
      } catch {
        // a failing cancel function must not keep the others running
      }
    }
    this._activePollTimers.clear();
  },

  _cacheElements(map, root = document) {
    for (const [field, selector] of Object.entries(map)) {
      this[field] = root.querySelector(selector) || null;
    }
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
    if (typeof this.openCloneAvatarModal === 'function') this.openCloneAvatarModal();
  },

  handleNewVoice() {
    console.log('🎤 点击了新建声音按钮');
    if (typeof this.openCloneVoiceModal === 'function') this.openCloneVoiceModal();
  },

  handleFreeTrial() {
    console.log('⭐ 点击了免费体验按钮');
    if (typeof this.openSynthesisModal === 'function') this.openSynthesisModal();
  },
};

// ---------------------------------------------------------------------------------------------
// Group 2: router and header.
const HEADER_BUTTONS = {
  works: { text: '创建作品', icon: 'ri:add-line', action: 'openCreateWorkModal' },
  avatar: { text: '新建分身', icon: 'ri:user-smile-line', action: 'handleNewAvatar' },
  voice: { text: '新建声音', icon: 'ri:mic-line', action: 'handleNewVoice' },
  tts: { text: '合成声音', icon: 'ri:volume-up-line', action: 'handleFreeTrial' },
};
const HEADERLESS_PAGES = new Set(['home', 'avatar-detail', 'publish', 'copywriter', 'cover-generator', 'account', 'settings']);
const PAGES_WITH_TASKS = new Set(['works', 'avatar', 'voice', 'tts', 'avatar-detail', 'publish']);

export const Router = {
  async initializeState() {
    if (typeof this.loadTasksFromBackend === 'function') await this.loadTasksFromBackend();
    else console.log('[Boot] loadTasksFromBackend not available, task records not loaded');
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

    if (PAGES_WITH_TASKS.has(page) && typeof this.loadTasksFromBackend === 'function') {
      await this.loadTasksFromBackend();
      if (!current()) return;
    }
    this.updateHeaderForPage(page);

    const call = (name, ...args) => (typeof this[name] === 'function' ? this[name](...args) : undefined);
    switch (page) {
      case 'account':
        Promise.resolve(call('loadAccountPageData')).catch((err) => console.error('[Router] loadAccountPageData:', err));
        break;
      case 'avatar':
        call('renderFilteredAvatarGrid');
        break;
      case 'voice':
        call('renderVoiceTaskList');
        if (typeof this.startVoiceTaskPolling === 'function') {
          for (const task of this.voiceCloneTasks || []) {
            if (task && task.status === 0) this.startVoiceTaskPolling(task);
          }
        }
        break;
      case 'tts':
        call('renderTtsTaskList');
        call('refreshPendingTtsTasks');
        break;
      case 'avatar-detail':
        call('loadTaskList');
        break;
      case 'works':
        await call('filterWorksByStatus', this.currentTab || 'all');
        break;
      case 'home':
        await call('loadHomePage');
        break;
      case 'publish':
        call('initPublishPage');
        break;
      default:
        break;
    }
    console.log('📍 导航到:', page);
  },

  updateHeaderForPage(page) {
    const btn = this.createWorkBtn;
    if (!btn) return;
    if (HEADERLESS_PAGES.has(page)) {
      btn.style.display = 'none';
      console.log('🔄 顶部按钮已隐藏');
      return;
    }
    const entry = HEADER_BUTTONS[page] || HEADER_BUTTONS.works;
    btn.style.display = '';
    btn.innerHTML =
      '<iconify-icon icon="' + entry.icon + '" width="16" height="16"></iconify-icon><span>' + escapeHtml(entry.text) + '</span>';
    // A copy of the button carries none of the handlers bound to the old one.
    const fresh = btn.cloneNode(true);
    if (btn.parentNode) btn.parentNode.replaceChild(fresh, btn);
    this.createWorkBtn = fresh;
    fresh.addEventListener('click', (e) => {
      e.preventDefault();
      if (typeof this[entry.action] === 'function') this[entry.action]();
    });
    console.log('🔄 顶部按钮已更新为: "' + entry.text + '"');
  },

  switchTab(tab) {
    if (!tab || tab === this.currentTab) return;
    (this.tabButtons || []).forEach((b) => b.classList.toggle('active', b.getAttribute('data-tab') === tab));
    this.currentTab = tab;
    if (typeof this.filterWorksByStatus === 'function') {
      Promise.resolve(this.filterWorksByStatus(tab)).catch((err) => console.error('[Router] filterWorksByStatus:', err));
    }
    console.log('📑 切换到标签:', tab);
  },

  handleSearch(text) {
    this.searchQuery = String(text ?? '').trim().toLowerCase();
    console.log('🔍 搜索关键词: "' + this.searchQuery + '"');
    if (typeof this.filterWorksByStatus === 'function') {
      Promise.resolve(this.filterWorksByStatus(this.currentTab || 'all')).catch((err) =>
        console.error('[Router] filterWorksByStatus:', err),
      );
    }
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
      if (typeof this.openCreateWorkModal === 'function') this.openCreateWorkModal();
    }
    if (e.key === 'Escape') {
      const layers = [
        ['voicePanelOverlay', 'closeVoicePanel'],
        ['avatarPanelOverlay', 'closeAvatarPanel'],
        ['cloneVoiceModal', 'closeCloneVoiceModal'],
        ['synthesisModal', 'closeSynthesisModal'],
        ['cloneAvatarModal', 'closeCloneAvatarModal'],
        ['createWorkModal', 'closeCreateWorkModal'],
      ];
      for (const [id, close] of layers) {
        const el = document.getElementById(id);
        if (el && el.classList.contains('active')) {
          if (typeof this[close] === 'function') this[close]();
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
export const METHOD_GROUPS = [
  ['shell utilities', ShellUtilities],
  ['task lists', TaskListMethods],
  ['router', Router],
  ['works', works.WorksMethods],
  ['task details', taskDetails.TaskDetailMethods],
  ['lip-sync jobs', lipsync.LipsyncJobMethods],
  ['avatar clone', avatar.AvatarCloneMethods],
  ['voice clone and recording', voice.VoiceMethods],
  ['speech synthesis', tts.TtsMethods],
  ['create work', createWork.CreateWorkMethods],
  ['pickers', pickers.PickerMethods],
  ['settings', settings.SettingsMethods],
  ['account', account.AccountMethods],
  ['AI text polishing', polish.AiPolishMethods],
  ['copywriting', copywriter.CopywriterMethods],
  ['cover generator', coverGenerator.CoverGeneratorMethods],
  ['home', home.HomeMethods],
  ['version check', versionCheck.VersionCheckMethods],
  ['Douyin publishing', publish.PublishMethods],
];

// ---------------------------------------------------------------------------------------------
export class App {
  constructor() {
    this.currentPage = '';
    this.currentTab = 'all';
    this.searchQuery = '';
    this.init();
  }

  /** A start-up function by name: a method of the application object, else a service function. */
  _startupFunction(name) {
    if (typeof this[name] === 'function') return this[name].bind(this);
    return serviceFunction(name);
  }

  _skipped(name) {
    console.log('[Boot] ' + name + ' not available, step skipped');
  }

  /** Starts a start-up step without waiting for it; a failure goes to `report`. */
  _startStep(name, report = () => {}) {
    const fn = this._startupFunction(name);
    if (!fn) return this._skipped(name);
    try {
      Promise.resolve(fn()).catch(report);
    } catch (err) {
      report(err);
    }
  }

  /** Runs a start-up step to its end; a failure goes to `report`. */
  async _awaitStep(name, report = () => {}) {
    const fn = this._startupFunction(name);
    if (!fn) this._skipped(name);
    try {
      await (fn ? fn() : undefined);
    } catch (err) {
      report(err);
    }
  }

  async init() {
    const message = (err) => (err && err.message ? err.message : err);
    loadTemplates();
    this.cacheDOMElements();
    this._resetStartupOverlays();
    this.bindEvents();
    this._showAppContainer();
    this._startStep('_initVersionCheck', (err) => console.warn('[VersionCheck] startup check failed:', message(err)));
    const bindVersion = this._startupFunction('_bindVersionIndicatorEvents');
    if (bindVersion) bindVersion();
    else this._skipped('_bindVersionIndicatorEvents');
    // the key sync and the session restore report their own failures
    await this._awaitStep('syncSecretsFromBackend');
    await this._awaitStep('restoreSession', (err) => console.error('[Boot] restoreSession:', err));
    this._startStep('checkAnnouncementOnStartup', (err) => console.warn('[Announcement] startup check failed:', message(err)));
    this._startStep('loadPublicConfig');
    this._startStep('loadRuntimeConfig');
    this._startStep('initializeState', (err) => console.error('[Boot] initializeState:', err));
    await this._awaitStep('loadAllSettings', (err) => console.error('[Boot] loadAllSettings:', err));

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

    for (const name of [
      '_cacheWorksElements',
      '_cacheAvatarCloneElements',
      '_cacheVoiceCloneElements',
      '_cacheCreateWorkElements',
      '_cacheTtsElements',
      '_cacheCopywriterElements',
      '_cacheCoverGeneratorElements',
      '_cacheSettingsElements',
      '_initSettingsSidebar',
      '_cachePublishElements',
    ]) {
      if (typeof this[name] === 'function') this[name]();
    }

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
      btn.addEventListener('click', () => {
        if (typeof this[methodName] === 'function') this[methodName](btn.getAttribute(attr));
      });
    });
  }

  _onDebouncedInput(input, handler, delay = 300) {
    if (!input) return;
    let timer = null;
    input.addEventListener('input', () => {
      if (timer) clearTimeout(timer);
      timer = setTimeout(() => {
        timer = null;
        const fn = typeof handler === 'function' ? handler : this[handler];
        if (typeof fn === 'function') fn.call(this, input.value);
      }, delay);
    });
  }

  bindEvents() {
    const byId = (id) => document.getElementById(id);
    const has = (name) => typeof this[name] === 'function';
    // Binds a handler when the element exists; `needs` names the functions the handler calls.
    const on = (el, event, handler, needs = []) => {
      if (!el || !needs.every((n) => typeof n === 'function' || has(n))) return;
      el.addEventListener(event, handler);
    };
    const callOnClick = (id, method) => on(byId(id), 'click', () => this[method](), [method]);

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
    on(this.createWorkBtn, 'click', () => this.openCreateWorkModal(), ['openCreateWorkModal']);

    // 5. single bindings
    callOnClick('taskDetailBackBtn', 'showTaskListView');
    callOnClick('videoModalClose', 'closeVideoModal');
    callOnClick('videoModalDownload', 'handleDownloadVideo');
    callOnClick('avatarPreviewClose', 'closeAvatarPreview');
    callOnClick('closeModalBtn', 'closeCreateWorkModal');
    callOnClick('cancelBtn', 'closeCreateWorkModal');
    on(byId('videoModalRename'), 'click', () => {
      if (this._currentPlayingAvatar) {
        if (has('handleRenameAvatar')) this.handleRenameAvatar();
      } else if (this._currentPlayingWork) {
        if (has('handleRenameWork')) this.handleRenameWork(this._currentPlayingWork.id, this._currentPlayingWork.name);
      }
    });
    on(byId('videoModalDelete'), 'click', () => {
      if (this._currentPlayingAvatar && has('handleDeleteAvatar')) this.handleDeleteAvatar();
    });
    const previewOverlay = byId('avatarPreviewOverlay');
    on(previewOverlay, 'click', (e) => {
      if (e.target === previewOverlay) this.closeAvatarPreview();
    }, ['closeAvatarPreview']);
    const createModal = byId('createWorkModal');
    on(createModal, 'click', (e) => {
      if (e.target === createModal) this.closeCreateWorkModal();
    }, ['closeCreateWorkModal']);
    on(byId('createWorkForm'), 'submit', (e) => {
      e.preventDefault();
      this.handleSubmitWork();
    }, ['handleSubmitWork']);

    // 6. audio drop area of the create-work dialog
    const audioArea = byId('audioUploadArea');
    const audioInput = byId('audioInput');
    if (audioArea && audioInput) {
      bindFileDropArea(audioArea, audioInput, (file) => {
        if (has('handleWorkAudioFileSelect')) this.handleWorkAudioFileSelect(file);
      }, '.remove-audio-btn');
      on(audioInput, 'change', (e) => this.handleWorkAudioUpload(e), ['handleWorkAudioUpload']);
    }
    (this.voiceTypeRadios || []).forEach((radio) =>
      on(radio, 'change', (e) => this.handleVoiceTypeChange(e), ['handleVoiceTypeChange']),
    );
    callOnClick('voiceSelectorBtn', 'handleVoiceSelector');
    on(byId('removeAudioBtn'), 'click', (e) => {
      e.stopPropagation();
      this.removeWorkAudioFile();
    }, ['removeWorkAudioFile']);

    // 7. group binders
    for (const name of [
      'bindVoicePanelEvents',
      'bindAvatarPanelEvents',
      'bindCloneAvatarModalEvents',
      'bindCloneVoiceModalEvents',
      '_bindRecordingEvents',
      'bindSynthesisModalEvents',
      'bindCopywriterEvents',
      'bindCoverGeneratorEvents',
    ]) {
      if (has(name)) this[name]();
    }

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

    // 9. header sign-in (functions of the sign-in module)
    const login = this._startupFunction('loginWithDouyin');
    const toggleDropdown = this._startupFunction('toggleUserDropdown');
    const closeDropdown = this._startupFunction('closeUserDropdown');
    const logout = this._startupFunction('logout');
    on(byId('douyinLoginBtn'), 'click', () => {
      Promise.resolve(login()).catch((err) => console.error('[Login]', err));
    }, [login]);
    on(byId('userAvatarClickable'), 'click', (e) => {
      e.stopPropagation();
      toggleDropdown();
    }, [toggleDropdown]);
    on(byId('userLogoutBtn'), 'click', () => {
      logout();
      closeDropdown();
    }, [logout, closeDropdown]);
    on(byId('userMenuAccountBtn'), 'click', () => {
      closeDropdown();
      this.navigateTo('account').catch((err) => console.error('[Router] navigateTo account:', err));
    }, [closeDropdown]);

    // 10. account page
    on(byId('accountSettingsBtn'), 'click', () => {
      this.navigateTo('settings').catch((err) => console.error('[Router] navigateTo settings:', err));
    });
    callOnClick('accountRefreshBtn', 'loadAccountPageData');

    // 11. header actions: announcement, tutorial, business contact
    const fetchAnnouncement = this._startupFunction('fetchAnnouncement');
    const showAnnouncement = this._startupFunction('showAnnouncementModal');
    on(byId('announcementBtn'), 'click', async () => {
      try {
        await fetchAnnouncement();
      } finally {
        showAnnouncement();
      }
    }, [fetchAnnouncement, showAnnouncement]);
    const tutorial = this._startupFunction('handleTutorialClick');
    on(byId('tutorialBtn'), 'click', (e) => tutorial(e), [tutorial]);
    const bizContact = this._startupFunction('handleBizContactClick');
    const bizModal = byId('bizContactModal');
    if (bizModal) on(byId('bizContactBtn'), 'click', (e) => bizContact(e), [bizContact]);
    const hideBizContact = this._startupFunction('hideBizContactModal');
    on(byId('bizContactCloseBtn'), 'click', () => hideBizContact(), [hideBizContact]);
    on(bizModal, 'click', (e) => {
      if (e.target === bizModal) hideBizContact();
    }, [hideBizContact]);
    const confirmAnnouncement = this._startupFunction('confirmAnnouncement');
    on(byId('announcementConfirmBtn'), 'click', (e) => confirmAnnouncement(e), [confirmAnnouncement]);

    // 12. keyboard shortcuts
    document.addEventListener('keydown', (e) => this.handleKeyboardShortcuts(e));

    // 13. home page
    if (has('_bindHomePageEvents')) this._bindHomePageEvents();
  }
}

for (const [, group] of METHOD_GROUPS) {
  if (!group) continue;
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

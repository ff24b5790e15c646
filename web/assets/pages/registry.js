// The pages of the application and what the frame does with each: one entry a page.
//
//   name      the page's `data-page` / `data-view` name
//   header    the header's main button on the page ({ text, icon, action }), or null to hide it;
//             a name without an entry gets the works page's button
//   tasks     whether opening the page first loads the task records
//   open      what runs each time the page is opened (navigateTo waits for what it returns)
//   cache     looks up the page's elements at start (in the order of CACHE_ORDER)
//   bind      binds the page's events at start (in the order of BIND_ORDER, LAST_BIND_ORDER)
//   methods   the page's method groups of the application object, by name (the frame mixes
//             them in, in the order of its METHOD_ORDER)
//   templates the page's component templates (name -> markup; a name belongs to one page only)
//
// The create-work dialog belongs to no page of its own but caches, binds and brings its methods
// and templates like one.

import { AccountMethods } from './account/account.js';
import { AvatarCloneMethods, cacheAvatarCloneElements, templates as avatarTemplates } from './avatar/avatar.js';
import { CopywriterMethods, cacheCopywriterElements } from './copywriter/copywriter.js';
import { CoverGeneratorMethods, cacheCoverGeneratorElements } from './cover-generator/cover-generator.js';
import { CreateWorkMethods, cacheCreateWorkElements, templates as createWorkTemplates } from './create-work/create-work.js';
import { PickerMethods, templates as pickerTemplates } from './create-work/pickers.js';
import { HomeMethods, bindHomePageEvents } from './home/home.js';
import { PublishMethods, cachePublishElements } from './publish/publish.js';
import { SettingsMethods, cacheSettingsElements, initSettingsSidebar, templates as settingsTemplates } from './settings/settings.js';
import { TaskDetailMethods } from './task-details/task-details.js';
import { AiPolishMethods } from './tts/ai-polish.js';
import { TtsMethods, cacheTtsElements, templates as ttsTemplates } from './tts/tts.js';
import { bindRecordingEvents } from './voice/record-panel.js';
import { VoiceMethods, cacheVoiceCloneElements, templates as voiceTemplates } from './voice/voice.js';
import { WorksMethods, cacheWorksElements, templates as worksTemplates } from './works/works.js';

const button = (text, icon, action) => ({ text, icon, action });

/** The voice page restarts the polling of every clone still processing. */
function openVoicePage(app) {
  app.renderVoiceTaskList();
  for (const task of app.voiceCloneTasks || []) {
    if (task && task.status === 0) app.startVoiceTaskPolling(task);
  }
}

export const PAGES = [
  {
    name: 'home',
    header: null,
    tasks: false,
    open: (app) => app.loadHomePage(),
    bind: bindHomePageEvents,
    methods: { home: HomeMethods },
  },
  {
    name: 'works',
    header: button('创建作品', 'ri:add-line', (app) => app.openCreateWorkModal()),
    tasks: true,
    open: (app) => app.filterWorksByStatus(app.currentTab || 'all'),
    cache: cacheWorksElements,
    methods: { works: WorksMethods },
    templates: worksTemplates,
  },
  {
    name: 'avatar',
    header: button('新建分身', 'ri:user-smile-line', (app) => app.handleNewAvatar()),
    tasks: true,
    open: (app) => {
      app.renderFilteredAvatarGrid();
    },
    cache: cacheAvatarCloneElements,
    bind: (app) => app.bindCloneAvatarModalEvents(),
    methods: { 'avatar clone': AvatarCloneMethods },
    templates: avatarTemplates,
  },
  {
    name: 'voice',
    header: button('新建声音', 'ri:mic-line', (app) => app.handleNewVoice()),
    tasks: true,
    open: openVoicePage,
    cache: cacheVoiceCloneElements,
    bind: (app) => {
      app.bindCloneVoiceModalEvents();
      bindRecordingEvents(app);
    },
    methods: { 'voice clone and recording': VoiceMethods },
    templates: voiceTemplates,
  },
  {
    name: 'tts',
    header: button('合成声音', 'ri:volume-up-line', (app) => app.handleFreeTrial()),
    tasks: true,
    open: (app) => {
      app.renderTtsTaskList();
      app.refreshPendingTtsTasks();
    },
    cache: cacheTtsElements,
    bind: (app) => app.bindSynthesisModalEvents(),
    methods: { 'speech synthesis': TtsMethods, 'AI text polishing': AiPolishMethods },
    templates: ttsTemplates,
  },
  {
    name: 'copywriter',
    header: null,
    tasks: false,
    cache: cacheCopywriterElements,
    bind: (app) => app.bindCopywriterEvents(),
    methods: { copywriting: CopywriterMethods },
  },
  {
    name: 'cover-generator',
    header: null,
    tasks: false,
    cache: cacheCoverGeneratorElements,
    bind: (app) => app.bindCoverGeneratorEvents(),
    methods: { 'cover generator': CoverGeneratorMethods },
  },
  {
    name: 'publish',
    header: null,
    tasks: true,
    // the page binds its events when it is opened
    open: (app) => {
      app.initPublishPage();
    },
    cache: cachePublishElements,
    methods: { 'Douyin publishing': PublishMethods },
  },
  {
    name: 'avatar-detail',
    header: null,
    tasks: true,
    open: (app) => {
      app.loadTaskList();
    },
    methods: { 'task details': TaskDetailMethods },
  },
  {
    name: 'account',
    header: null,
    tasks: false,
    open: (app) => {
      Promise.resolve(app.loadAccountPageData()).catch((err) => console.error('[Router] loadAccountPageData:', err));
    },
    methods: { account: AccountMethods },
  },
  {
    name: 'settings',
    header: null,
    tasks: false,
    cache: (app) => {
      cacheSettingsElements(app);
      initSettingsSidebar(app);
    },
    methods: { settings: SettingsMethods },
    templates: settingsTemplates,
  },
  {
    name: 'create-work',
    dialog: true,
    cache: cacheCreateWorkElements,
    bind: (app) => {
      app.bindVoicePanelEvents();
      app.bindAvatarPanelEvents();
    },
    methods: { 'create work': CreateWorkMethods, pickers: PickerMethods },
    templates: { ...createWorkTemplates, ...pickerTemplates },
  },
];

// The orders in which the pages look up their elements and bind their events at start. A page
// not named here takes its turn after the named ones, in the order of PAGES.
export const CACHE_ORDER = ['works', 'avatar', 'voice', 'create-work', 'tts', 'copywriter', 'cover-generator', 'settings', 'publish'];
export const BIND_ORDER = ['create-work', 'avatar', 'voice', 'tts', 'copywriter', 'cover-generator'];
// The home page binds last, after the frame's own header, settings and keyboard bindings.
export const LAST_BIND_ORDER = ['home'];

const BY_NAME = new Map(PAGES.map((entry) => [entry.name, entry]));

/** The entry of the page of this name; undefined for a name that is no page. */
export function pageEntry(name) {
  const entry = BY_NAME.get(name);
  return entry && !entry.dialog ? entry : undefined;
}

/** The header button of a page: its own, null where it has none, else the works page's. */
export function headerButtonOf(name) {
  const entry = pageEntry(name);
  return entry ? entry.header : pageEntry('works').header;
}

/** The entries of `names` in that order, then every other entry that has `step`, except `skip`. */
function inTurn(step, names, skip = []) {
  const others = PAGES.filter((e) => e[step] && !names.includes(e.name) && !skip.includes(e.name));
  return [...names.map((name) => BY_NAME.get(name)), ...others];
}

/** Looks up every page's elements, in their order. */
export function cachePages(app) {
  for (const entry of inTurn('cache', CACHE_ORDER)) entry.cache(app);
}

/** Binds the events of the pages bound among the frame's group binders, in their order. */
export function bindPages(app) {
  for (const entry of inTurn('bind', BIND_ORDER, LAST_BIND_ORDER)) entry.bind(app);
}

/** Binds the events of the pages bound last. */
export function bindPagesLast(app) {
  for (const name of LAST_BIND_ORDER) BY_NAME.get(name).bind(app);
}

/** The method groups the pages bring, as [name, group] pairs in the order of PAGES. */
export function pageMethodGroups() {
  return PAGES.flatMap((entry) => Object.entries(entry.methods || {}));
}

/** The component templates of every page in one table (name -> markup). */
export function pageTemplates() {
  return Object.assign({}, ...PAGES.map((entry) => entry.templates || {}));
}

// The router and header: sections and menu per page, the header button per page with a single click
// handler, poll cancellation on navigation, overtaken navigations, the works tab bar and search box,
// and the keyboard shortcuts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useHarness } from './harness.js';

const h = useHarness();

async function openApp(options = {}) {
  const app = await h.open(options);
  await app.waitForLog('📍 导航到: home');
  // Stand-ins for the page groups the router calls; each records its calls in window.__calls.
  await app.page.evaluate(() => {
    window.__calls = [];
    const rec = (name) => (...args) => {
      window.__calls.push([name, ...args]);
    };
    for (const name of [
      'openCreateWorkModal', 'openCloneAvatarModal', 'openCloneVoiceModal', 'openSynthesisModal',
      'filterWorksByStatus', 'renderFilteredAvatarGrid', 'renderVoiceTaskList', 'renderTtsTaskList',
      'refreshPendingTtsTasks', 'loadTaskList', 'initPublishPage', 'loadAccountPageData', 'loadTasksFromBackend',
    ]) {
      window.app[name] = rec(name);
    }
  });
  return app;
}

const calls = (app) => app.page.evaluate(() => window.__calls);
const clearCalls = (app) => app.page.evaluate(() => (window.__calls = []));
const clickMenu = (app, page) => app.page.click(`.menu-item[data-page="${page}"] .menu-link`);

const HEADER = [
  ['home', null],
  ['works', { text: '创建作品', icon: 'ri:add-line', opens: 'openCreateWorkModal' }],
  ['avatar', { text: '新建分身', icon: 'ri:user-smile-line', opens: 'openCloneAvatarModal' }],
  ['voice', { text: '新建声音', icon: 'ri:mic-line', opens: 'openCloneVoiceModal' }],
  ['tts', { text: '合成声音', icon: 'ri:volume-up-line', opens: 'openSynthesisModal' }],
  ['copywriter', null],
  ['cover-generator', null],
  ['publish', null],
  ['avatar-detail', null],
  ['account', null],
  ['settings', null],
];

test('every menu entry shows its section and sets the header button for its page', async () => {
  const app = await openApp();
  const pages = await app.page.evaluate(() => [...document.querySelectorAll('.menu-item')].map((m) => m.dataset.page));
  assert.deepEqual(pages.slice().sort(), HEADER.map(([p]) => p).sort());
  for (const [page, button] of [...HEADER.slice(1), HEADER[0]]) {
    await clearCalls(app);
    await clickMenu(app, page);
    await app.waitForLog('📍 导航到: ' + page);
    const state = await app.page.evaluate(() => {
      const btn = document.getElementById('createWorkBtn');
      return {
        menu: [...document.querySelectorAll('.menu-item.active')].map((m) => m.dataset.page),
        views: [...document.querySelectorAll('.page-view.active')].map((v) => v.dataset.view),
        visible: btn.style.display !== 'none' && btn.offsetWidth > 0,
        text: btn.textContent.trim(),
        icon: btn.querySelector('svg.vt-icon') && btn.querySelector('svg.vt-icon').dataset.icon,
        current: window.app.currentPage,
        sameField: window.app.createWorkBtn === btn,
      };
    });
    assert.deepEqual(state.menu, [page], page);
    assert.deepEqual(state.views, [page], page);
    assert.equal(state.current, page);
    assert.equal(state.visible, Boolean(button), page);
    assert.ok(state.sameField, 'createWorkBtn follows the button in the page');
    if (button) {
      assert.equal(state.text, button.text);
      assert.equal(state.icon, button.icon);
      await clearCalls(app);
      await app.page.click('#createWorkBtn');
      assert.deepEqual((await calls(app)).filter(([n]) => n.startsWith('open')), [[button.opens]], page);
    }
    app.logs.length = 0;
  }
  // an unknown page name gets the works button
  await app.page.evaluate(() => window.app.navigateTo('no-such-page'));
  assert.equal(await app.page.textContent('#createWorkBtn'), '创建作品');
  await app.close();
});

test('the page steps run on opening a page, and not again for the page already shown', async () => {
  const app = await openApp();
  const steps = {
    works: [['loadTasksFromBackend'], ['filterWorksByStatus', 'all']],
    avatar: [['loadTasksFromBackend'], ['renderFilteredAvatarGrid']],
    tts: [['loadTasksFromBackend'], ['renderTtsTaskList'], ['refreshPendingTtsTasks']],
    'avatar-detail': [['loadTasksFromBackend'], ['loadTaskList']],
    publish: [['loadTasksFromBackend'], ['initPublishPage']],
    account: [['loadAccountPageData']],
    settings: [],
  };
  for (const [page, expected] of Object.entries(steps)) {
    await clearCalls(app);
    await app.page.evaluate((p) => window.app.navigateTo(p), page);
    assert.deepEqual(await calls(app), expected, page);
    await clearCalls(app);
    await app.page.evaluate((p) => window.app.navigateTo(p), page);
    assert.deepEqual(await calls(app), [], page + ' again does nothing');
  }
  await app.close();
});

test('after many page changes the header button has one click handler', async () => {
  const app = await openApp();
  for (let i = 0; i < 10; i++) {
    await clickMenu(app, 'works');
    await app.waitFor(() => window.app.currentPage === 'works');
    await clickMenu(app, 'home');
    await app.waitFor(() => window.app.currentPage === 'home');
  }
  await clickMenu(app, 'works');
  await app.waitFor(() => window.app.currentPage === 'works');
  await clearCalls(app);
  await app.page.click('#createWorkBtn');
  assert.deepEqual(await calls(app), [['openCreateWorkModal']]);
  assert.equal(await app.page.locator('#createWorkBtn').count(), 1);
  await app.close();
});

test('navigation cancels every registered poll; staying on the page does not', async () => {
  const app = await openApp();
  const out = await app.page.evaluate(async () => {
    const a = window.app;
    const cancelled = [];
    a._registerPoll('voice_1', () => cancelled.push('voice_1 first'));
    a._registerPoll('voice_1', () => cancelled.push('voice_1'));
    a._registerPoll('tts_2', () => {
      throw new Error('cancel failed');
    });
    a._registerPoll('lipsync_3', () => cancelled.push('lipsync_3'));
    a._cancelPoll('never-registered');
    await a.navigateTo('home');
    const afterSame = cancelled.slice();
    await a.navigateTo('settings');
    const afterNav = cancelled.slice();
    const left = a._activePollTimers.size;
    a._registerPoll('voice_9', () => cancelled.push('voice_9'));
    a._cancelPoll('voice_9');
    a._cancelPoll('voice_9');
    return { afterSame, afterNav, left, end: cancelled };
  });
  assert.deepEqual(out.afterSame, []);
  assert.deepEqual(out.afterNav.sort(), ['lipsync_3', 'voice_1']);
  assert.equal(out.left, 0);
  assert.deepEqual(out.end.slice(2), ['voice_9']);
  await app.close();
});

test('opening the voice page polls the clones still processing; leaving stops them', async () => {
  const app = await openApp();
  const out = await app.page.evaluate(async () => {
    const a = window.app;
    const events = [];
    a.voiceCloneTasks = [
      { id: 'v1', status: 0 },
      { id: 'v2', status: 1 },
      { id: 'v3', status: 0 },
    ];
    a.startVoiceTaskPolling = (task) => {
      events.push('start ' + task.id);
      a._registerPoll('voice_' + task.id, () => events.push('stop ' + task.id));
    };
    await a.navigateTo('voice');
    await a.navigateTo('home');
    return events;
  });
  assert.deepEqual(out, ['start v1', 'start v3', 'stop v1', 'stop v3']);
  await app.close();
});

test('a navigation overtaken by a newer one stops after its task load', async () => {
  const app = await openApp();
  await app.page.evaluate(() => {
    window.__releaseTasks = [];
    window.app.loadTasksFromBackend = () => new Promise((r) => window.__releaseTasks.push(r));
  });
  await clearCalls(app);
  await clickMenu(app, 'works');
  await app.waitFor(() => window.__releaseTasks.length === 1);
  app.logs.length = 0;
  await clickMenu(app, 'home');
  await app.waitForLog('📍 导航到: home');
  await app.page.evaluate(() => window.__releaseTasks[0]());
  // give the released navigation the chance to (wrongly) go on
  await app.page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));
  const state = await app.page.evaluate(() => ({
    views: [...document.querySelectorAll('.page-view.active')].map((v) => v.dataset.view),
    hidden: document.getElementById('createWorkBtn').style.display === 'none',
    current: window.app.currentPage,
  }));
  assert.deepEqual(state, { views: ['home'], hidden: true, current: 'home' });
  assert.deepEqual((await calls(app)).filter(([n]) => n === 'filterWorksByStatus'), []);
  assert.ok(!app.logs.some((l) => l.text === '📍 导航到: works'));
  await app.close();
});

test('works tabs and the debounced search box', async () => {
  const app = await openApp();
  await clickMenu(app, 'works');
  await app.waitFor(() => window.app.currentPage === 'works');
  await clearCalls(app);
  await app.page.click('.tab-btn[data-tab="completed"]');
  await app.page.click('.tab-btn[data-tab="completed"]');
  assert.deepEqual(await calls(app), [['filterWorksByStatus', 'completed']]);
  assert.deepEqual(
    await app.page.evaluate(() => [...document.querySelectorAll('#worksPage .tab-btn.active')].map((b) => b.dataset.tab)),
    ['completed'],
  );

  await app.pauseClock();
  await clearCalls(app);
  await app.page.click('#searchInput');
  await app.page.keyboard.type('Ab');
  await app.tick(200);
  await app.page.keyboard.type('C ');
  await app.tick(299);
  assert.deepEqual(await calls(app), [], 'nothing before 300 ms of quiet');
  await app.tick(1);
  assert.deepEqual(await calls(app), [['filterWorksByStatus', 'completed']]);
  assert.equal(await app.page.evaluate(() => window.app.searchQuery), 'abc');

  // Escape in the focused box clears it and shows the unfiltered list at once
  await clearCalls(app);
  await app.page.keyboard.press('Escape');
  const after = await app.page.evaluate(() => ({
    value: document.getElementById('searchInput').value,
    focused: document.activeElement === document.getElementById('searchInput'),
    query: window.app.searchQuery,
  }));
  assert.deepEqual(after, { value: '', focused: false, query: '' });
  assert.deepEqual(await calls(app), [['filterWorksByStatus', 'completed']]);
  await app.tick(1000);
  assert.equal((await calls(app)).length, 1, 'no late debounced call');
  await app.close();
});

test('keyboard shortcuts: Ctrl+K, Ctrl+N, and Escape closing only the topmost layer', async () => {
  const app = await openApp();
  await app.page.evaluate(() => {
    window.__prevented = [];
    window.addEventListener('keydown', (e) => window.__prevented.push([e.key, e.defaultPrevented]));
  });
  const searchFocused = () => app.page.evaluate(() => document.activeElement === document.getElementById('searchInput'));

  // on the home page Ctrl+K only suppresses the browser's use of the key
  await app.page.keyboard.press('Control+k');
  assert.equal(await searchFocused(), false);
  await app.page.keyboard.press('Control+Shift+K');
  assert.deepEqual(await app.page.evaluate(() => window.__prevented.filter(([k]) => k !== 'Control' && k !== 'Shift')), [
    ['k', true],
    ['K', false],
  ]);

  // Ctrl+N opens the create-work dialog on any page
  await clearCalls(app);
  await app.page.keyboard.press('Control+n');
  assert.deepEqual(await calls(app), [['openCreateWorkModal']]);

  // on the works page Ctrl+K focuses the search box and selects its text
  await clickMenu(app, 'works');
  await app.waitFor(() => window.app.currentPage === 'works');
  await app.page.fill('#searchInput', 'hello');
  await app.page.click('.tab-btn[data-tab="all"]');
  await app.page.keyboard.press('Meta+k');
  const sel = await app.page.evaluate(() => {
    const i = document.getElementById('searchInput');
    return [document.activeElement === i, i.selectionStart, i.selectionEnd];
  });
  assert.deepEqual(sel, [true, 0, 5]);
  await app.page.evaluate(() => document.activeElement.blur());

  // Escape closes the first open layer only, in the fixed order
  await app.page.evaluate(() => {
    const closed = (window.__closed = []);
    for (const [id, close] of [
      ['voicePanelOverlay', 'closeVoicePanel'],
      ['cloneAvatarModal', 'closeCloneAvatarModal'],
      ['createWorkModal', 'closeCreateWorkModal'],
    ]) {
      // the page's own layer where it has one, else a stand-in element
      let el = document.getElementById(id);
      if (!el) {
        el = document.createElement('div');
        el.id = id;
        document.body.appendChild(el);
      }
      el.classList.add('active');
      window.app[close] = () => {
        closed.push(id);
        el.classList.remove('active');
      };
    }
  });
  for (let i = 0; i < 4; i++) await app.page.keyboard.press('Escape');
  assert.deepEqual(await app.page.evaluate(() => window.__closed), ['voicePanelOverlay', 'cloneAvatarModal', 'createWorkModal']);
  await app.close();
});

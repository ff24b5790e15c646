// The avatar page's tabs, counters, empty hints and card actions (detail, rename), and the two
// pickers of the create-work dialog: the avatar picker's count of usable avatars, the voice
// picker's groups, its opening category and its demos.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useHarness } from './harness.js';
import { avatarRecord, gotoPage, openSeeded, recordClickBindings, recordJournal, recordToasts, toastLog, waitForRecord, workRecord } from './works-common.js';

const h = useHarness();

// Three avatars (one of each state) and two lip-sync works in the same list.
const seeded = (origin) => [
  avatarRecord(origin, 'a1', '甲'),
  avatarRecord(origin, 'a2', '乙', { status: 'pending', upload_status: 'uploading', video_url: '' }),
  avatarRecord(origin, 'a3', '丙', { status: 'failed', upload_status: 'upload_fail', video_url: '' }),
  workRecord('w1', '作品一', 'completed'),
  workRecord('w2', '作品二', 'failed'),
];

const shownCards = (app) => app.page.evaluate(() => [...document.querySelectorAll('#avatarCloneCardList .avatar-clone-card')].map((c) => c.dataset.avatarName));

const tabState = (app) =>
  app.page.evaluate(() =>
    Object.fromEntries(
      [...document.querySelectorAll('.avatar-tabs [data-avatar-tab]')].map((b) => {
        const badge = b.querySelector('.tab-badge');
        return [b.dataset.avatarTab, { active: b.classList.contains('active'), badge: badge && badge.style.display !== 'none' ? badge.textContent : null }];
      }),
    ),
  );

async function clickTab(app, tab) {
  await app.page.click(`.avatar-tabs [data-avatar-tab="${tab}"]`);
}

test('avatar tabs: each shows its avatars, counters count avatars only, an empty tab names itself', async () => {
  const app = await openSeeded(h, seeded(h.origin));
  await gotoPage(app, 'avatar');
  await app.waitFor(() => document.querySelectorAll('#avatarCloneCardList .avatar-clone-card').length === 3);
  // [tab, the cards shown]
  const TABS = [
    ['completed', ['甲']],
    ['cloning', ['乙']],
    ['failed', ['丙']],
    ['all', ['甲', '乙', '丙']],
  ];
  for (const [tab, names] of TABS) {
    await clickTab(app, tab);
    assert.deepEqual(await shownCards(app), names, tab);
    const state = await tabState(app);
    assert.deepEqual(Object.keys(state).filter((k) => state[k].active), [tab], tab);
  }
  const badges = Object.fromEntries(Object.entries(await tabState(app)).map(([k, v]) => [k, v.badge]));
  assert.deepEqual(badges, { all: '3', completed: '1', cloning: '1', failed: '1' });

  // A search that matches nothing: the hint names the tab; the empty state stays hidden.
  await app.page.fill('#avatarSearchInput', '没有这个');
  await app.waitFor(() => document.querySelector('#avatarCloneCardList .empty-avatar-hint'));
  const HINTS = [
    ['all', '暂无全部分身'],
    ['completed', '暂无已完成分身'],
    ['cloning', '暂无克隆中分身'],
    ['failed', '暂无已失败分身'],
  ];
  for (const [tab, hint] of HINTS) {
    if (tab !== 'all') await clickTab(app, tab);
    const got = await app.page.evaluate(() => [
      document.querySelector('#avatarCloneCardList .empty-avatar-hint p').textContent,
      document.getElementById('avatarEmptyState').style.display,
    ]);
    assert.deepEqual(got, [hint, 'none'], tab);
  }
  await app.close();
});

test('avatar cards: the detail action opens the detail view, also after the details list was shown; rename saves an avatar record', async () => {
  const app = await openSeeded(h, seeded(h.origin));
  // the task details page last left in its list view
  await gotoPage(app, 'avatar-detail');
  await app.waitFor(() => document.getElementById('taskListView').style.display !== 'none');
  await gotoPage(app, 'avatar');
  await app.waitFor(() => document.querySelectorAll('#avatarCloneCardList .avatar-clone-card').length === 3);

  const detail = () =>
    app.page.evaluate(() => {
      const el = (id) => document.getElementById(id);
      return {
        list: el('taskListView').style.display,
        view: el('taskDetailView').style.display,
        id: el('taskDetailTaskId').textContent,
        name: el('taskDetailName').textContent,
        type: el('taskDetailType').textContent,
        status: el('taskDetailStatus').textContent,
        updated: el('taskDetailUpdatedAt').textContent,
        preview: el('taskDetailPreview').style.display,
        video: el('taskDetailPreview').style.display === 'none' ? null : el('taskDetailVideo').getAttribute('src'),
      };
    });
  // [card, the detail view]
  const CASES = [
    ['a1', { id: '#a1', name: '甲', status: '已完成', preview: '', video: h.origin + '/media/clip.mp4' }],
    ['a2', { id: '#a2', name: '乙', status: '处理中', preview: 'none', video: null }],
  ];
  for (const [id, expected] of CASES) {
    if (id !== 'a1') await gotoPage(app, 'avatar');
    await app.page.click(`#avatarCloneCardList .avatar-clone-card[data-avatar-id="${id}"] [data-action="detail"]`);
    await app.waitForLog('📍 导航到: avatar-detail');
    await app.waitFor((t) => document.getElementById('taskDetailTaskId').textContent === t, expected.id);
    // the details page's own loading has finished and left the detail view shown
    await app.waitFor(() => document.getElementById('taskDetailLoading').style.display === 'none');
    assert.deepEqual(await detail(), { list: 'none', view: '', type: '形象克隆', updated: '-', ...expected }, id);
    app.logs.length = 0;
  }

  // Rename through the card's edit action.
  await gotoPage(app, 'avatar');
  await recordToasts(app);
  h.clearJournal();
  await app.page.click('#avatarCloneCardList .avatar-clone-card[data-avatar-id="a1"] [data-action="rename"]');
  await app.waitFor(() => document.getElementById('qelConfirmModal').style.display === 'flex');
  assert.equal(await app.page.inputValue('#qelPromptInput'), '甲');
  await app.page.fill('#qelPromptInput', '  新名字 ');
  await app.page.click('#qelConfirmOk');
  await waitForRecord(h, (r) => r[0] === 'POST' && r[1] === 'a1');
  const [, , , , record] = recordJournal(h).find((r) => r[0] === 'POST' && r[1] === 'a1');
  assert.deepEqual(
    { task_id: record.task_id, task_type: record.task_type, name: record.name, status: record.status, video_url: record.video_url, extra_data: record.extra_data },
    { task_id: 'a1', task_type: 'avatar_clone', name: '新名字', status: 'completed', video_url: h.origin + '/media/clip.mp4', extra_data: '{}' },
  );
  await app.waitFor(() => document.querySelector('#avatarCloneCardList .avatar-clone-card[data-avatar-id="a1"] .avatar-clone-card-name').textContent === '新名字');
  assert.deepEqual(await toastLog(app), [['success', '重命名成功']]);
  await app.close();
});

test('avatar card clicks: a playable card opens its own video, a button acts on its own card only, other cards do nothing; a redraw binds nothing on the cards', async () => {
  const app = await openSeeded(h, seeded(h.origin));
  await gotoPage(app, 'avatar');
  await app.waitFor(() => document.querySelectorAll('#avatarCloneCardList .avatar-clone-card').length === 3);
  const card = (id) => `#avatarCloneCardList .avatar-clone-card[data-avatar-id="${id}"]`;
  const previews = () => app.logs.filter((l) => l.text.startsWith('▶️ 预览分身视频: ')).map((l) => l.text.slice('▶️ 预览分身视频: '.length));
  const preview = () =>
    app.page.evaluate(() => ({
      open: document.getElementById('avatarPreviewOverlay').classList.contains('active'),
      title: document.getElementById('avatarPreviewTitle').textContent,
    }));
  const asked = () => app.page.evaluate(() => window.__asked.splice(0));
  const settle = () => app.page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
  await app.page.evaluate(() => {
    window.__asked = [];
    window.__qelDialog = (o) => {
      window.__asked.push([o.title, o.defaultValue ?? o.message]);
      return Promise.resolve(null);
    };
  });

  // Clicks on cards that cannot play, then one on a playable card as the barrier: only that opens.
  await app.page.click(`${card('a2')} .avatar-clone-card-name`);
  await app.page.click(`${card('a3')} .avatar-clone-card-cover`);
  await app.page.click(`${card('a1')} .avatar-clone-card-cover`);
  await app.waitFor(() => document.getElementById('avatarPreviewOverlay').classList.contains('active'));
  assert.deepEqual(await preview(), { open: true, title: '甲' });
  assert.deepEqual(previews(), ['甲']);
  await app.page.click('#avatarPreviewClose');

  // [where on which card, the dialog asked: [title, default value or message]]
  const BUTTONS = [
    [`${card('a2')} [data-action="rename"] span`, ['重命名分身', '乙']],
    [`${card('a1')} [data-action="rename"] svg.vt-icon`, ['重命名分身', '甲']],
    [`${card('a3')} [data-action="delete"]`, ['删除分身', /确定要删除分身「丙」吗？/]],
    [`${card('a1')} [data-action="delete"] span`, ['删除分身', /确定要删除分身「甲」吗？/]],
  ];
  for (const [where, [title, text]] of BUTTONS) {
    await app.page.click(where);
    await settle();
    const got = await asked();
    assert.equal(got.length, 1, where);
    assert.equal(got[0][0], title, where);
    if (text instanceof RegExp) assert.match(got[0][1], text, where);
    else assert.equal(got[0][1], text, where);
  }
  // A button is not the card: no video opened for them.
  assert.deepEqual(previews(), ['甲']);
  assert.equal((await preview()).open, false);

  // A search redraws the list: no click handler lands on the new cards, and the card left answers
  // as its own, once.
  const boundIn = await recordClickBindings(app);
  await app.page.fill('#avatarSearchInput', '甲');
  await app.waitFor(() => document.querySelectorAll('#avatarCloneCardList .avatar-clone-card').length === 1);
  const bound = await boundIn('avatarCloneCardList');
  assert.equal(bound, 0);
  await app.page.click(`${card('a1')} [data-action="rename"]`);
  await settle();
  assert.deepEqual(await asked(), [['重命名分身', '甲']]);
  await app.page.click(`${card('a1')} .avatar-clone-card-name`);
  await app.waitFor(() => document.getElementById('avatarPreviewOverlay').classList.contains('active'));
  assert.deepEqual(previews(), ['甲', '甲']);
  await app.page.click('#avatarPreviewClose');

  // The detail action too acts on its own card.
  await app.page.fill('#avatarSearchInput', '');
  await app.waitFor(() => document.querySelectorAll('#avatarCloneCardList .avatar-clone-card').length === 3);
  await app.page.click(`${card('a3')} [data-action="detail"]`);
  await app.waitForLog('📍 导航到: avatar-detail');
  await app.waitFor(() => document.getElementById('taskDetailTaskId').textContent === '#a3');
  assert.equal(await app.page.evaluate(() => document.getElementById('taskDetailName').textContent), '丙');
  assert.deepEqual(previews(), ['甲', '甲']);
  await app.close();
});

async function openCreateWork(app) {
  await gotoPage(app, 'works');
  await app.page.click('#createWorkBtn');
  await app.waitFor(() => document.getElementById('createWorkModal').classList.contains('active'));
}

test('avatar picker: the subtitle counts avatars and the usable ones; a search that matches nothing empties the grid only', async () => {
  const app = await openSeeded(h, [
    avatarRecord(h.origin, 'a1', '甲'),
    avatarRecord(h.origin, 'a4', '丁'),
    workRecord('w1', '作品一', 'completed'),
  ]);
  await app.page.evaluate(() =>
    window.app.saveClonedAvatar({ task_type: 'avatar_clone', id: 'avatar_up', name: '上传中', video_url: '', thumbnail: '', status: 'pending', upload_status: 'uploading', upload_progress: 40 }),
  );
  await openCreateWork(app);
  await app.page.click('#avatarSelectorArea');
  await app.waitFor(() => document.getElementById('avatarPanelOverlay').classList.contains('active'));
  const panel = () =>
    app.page.evaluate(() => ({
      subtitle: document.getElementById('avatarPanelSubtitle').textContent,
      cards: [...document.querySelectorAll('#avatarGrid .avatar-card')].map((c) => c.dataset.avatarName),
    }));
  assert.deepEqual(await panel(), { subtitle: '共 3 个分身，2 个可用', cards: ['甲', '丁', '上传中'] });
  const uploading = await app.page.evaluate(() => {
    const card = document.querySelector('#avatarGrid .avatar-card[data-avatar-id="avatar_up"]');
    return [card.querySelector('.upload-progress-fill-mini').style.width, card.querySelector('.upload-progress-pct').textContent];
  });
  assert.deepEqual(uploading, ['40%', '40%']);
  await app.page.click('#avatarGrid .avatar-card[data-avatar-id="avatar_up"] .avatar-card-name');
  assert.equal(await app.page.evaluate(() => document.getElementById('confirmAvatarBtn').disabled), false, 'an unfinished avatar can be selected');

  await app.page.fill('#avatarPanelSearchInput', '没有');
  await app.tick(300);
  await app.waitFor(() => document.querySelectorAll('#avatarGrid .avatar-card').length === 0);
  assert.deepEqual(await panel(), { subtitle: '共 3 个分身，2 个可用', cards: [] });
  await app.close();
});

const BUILT_IN_CHINESE = ['yunxuan', 'yunfeng', 'yunfei', 'yunlong', 'xiaoling', 'xiaoying', 'xiaoning'];
const BUILT_IN_ENGLISH = ['aria', 'ana', 'christopher', 'tom', 'guy', 'jenny', 'michelle', 'roger', 'steffan'];

// Cloned voices whose demo address is missing in each way it can be.
const CLONED = [
  { id: 'c-empty', name: '无地址', demoUrl: '' },
  { id: 'c-undefined', name: '未定义', demoUrl: 'undefined' },
  { id: 'c-null', name: '空值', demoUrl: 'null' },
].map((v) => ({ ...v, gender: '自定义', language: '中文', type: 'custom', createdAt: '2026-12-01T10:00:00.000Z' }));

test('voice picker: the three groups, "通用汉语" at every opening, demos without an address, one demo at a time', async () => {
  const app = await openSeeded(h, [], { localStorage: { qel_clonedVoices: JSON.stringify(CLONED) } });
  // Every player the page makes; the demo recordings are held unanswered, so a demo plays
  // (loading) until something stops it.
  const held = [];
  await app.context.route((u) => u.pathname.startsWith('/tts/demo/'), (route) => held.push(route));
  await app.recordPlayers();
  await openCreateWork(app);
  await recordToasts(app);
  const switches = () => app.logs.filter((l) => l.text === '📑 切换音色分类: chinese').length;
  const openPicker = async () => {
    const before = switches();
    await app.page.click('#voiceSelectorBtn');
    for (const end = Date.now() + 10000; switches() === before && Date.now() < end; ) await new Promise((r) => setTimeout(r, 20));
  };
  const picker = () =>
    app.page.evaluate(() => ({
      groups: Object.fromEntries(['my', 'chinese', 'english'].map((g) => [g, [...document.querySelectorAll(`#${g}Voices .voice-card`)].map((c) => c.dataset.voiceId)])),
      tab: [...document.querySelectorAll('#voicePanelOverlay .voice-tab-btn.active')].map((b) => b.dataset.voiceCategory),
      grid: [...document.querySelectorAll('#voicePanelOverlay .voice-grid.active')].map((g) => g.id),
    }));
  await openPicker();
  assert.deepEqual(await picker(), {
    groups: { my: CLONED.map((v) => v.id), chinese: BUILT_IN_CHINESE, english: BUILT_IN_ENGLISH },
    tab: ['chinese'],
    grid: ['chineseVoices'],
  });
  await app.page.click('#voicePanelOverlay .voice-tab-btn[data-voice-category="english"]');
  assert.deepEqual([(await picker()).tab, (await picker()).grid], [['english'], ['englishVoices']]);
  await app.page.click('#closeVoicePanelBtn');
  await openPicker();
  assert.deepEqual([(await picker()).tab, (await picker()).grid], [['chinese'], ['chineseVoices']], 'reopened on 通用汉语');

  // No address: the warning, and no player.
  await app.page.click('#voicePanelOverlay .voice-tab-btn[data-voice-category="my"]');
  for (const voice of CLONED) {
    await app.page.evaluate(() => (window.__toasts.length = 0));
    await app.page.click(`#myVoices .voice-card[data-voice-id="${voice.id}"] .voice-play-btn`);
    await app.waitFor(() => window.__toasts.length > 0);
    assert.deepEqual(await toastLog(app), [['warning', '该音色暂无试听音频']], voice.id);
  }
  assert.equal(await app.page.evaluate(() => window.__players.length), 0);
  assert.equal(await app.page.evaluate(() => document.querySelectorAll('#voicePanelOverlay .voice-card.selected').length), 0, 'the play button does not select');

  // A second demo stops the first and gives its button back the play icon.
  await app.page.click('#voicePanelOverlay .voice-tab-btn[data-voice-category="chinese"]');
  const button = (id) =>
    app.page.evaluate((i) => {
      const b = document.querySelector(`#chineseVoices .voice-card[data-voice-id="${i}"] .voice-play-btn`);
      return { playing: b.classList.contains('playing'), play: !!b.querySelector(`path[d="M8 5v14l11-7z"]`), pause: b.querySelectorAll('rect').length === 2 };
    }, id);
  const players = () => app.page.evaluate(() => window.__players.map((p) => ({ src: p.getAttribute('src'), paused: p.paused })));
  await app.page.evaluate(() => (window.__toasts.length = 0));
  await app.page.click('#chineseVoices .voice-card[data-voice-id="yunxuan"] .voice-play-btn');
  assert.deepEqual(await button('yunxuan'), { playing: true, play: false, pause: true });
  assert.deepEqual(await players(), [{ src: h.origin + '/tts/demo/oIOeze4nmH.mp3', paused: false }]);
  await app.page.click('#chineseVoices .voice-card[data-voice-id="yunfeng"] .voice-play-btn');
  assert.deepEqual(await button('yunxuan'), { playing: false, play: true, pause: false });
  assert.deepEqual(await button('yunfeng'), { playing: true, play: false, pause: true });
  assert.deepEqual(await players(), [
    { src: null, paused: true },
    { src: h.origin + '/tts/demo/wSw1gisuk2.mp3', paused: false },
  ]);
  assert.deepEqual(await toastLog(app), [['info', '正在播放：云轩'], ['info', '正在播放：云峰']]);
  // closing the picker stops the demo too
  await app.page.click('#closeVoicePanelBtn');
  assert.deepEqual((await players())[1], { src: null, paused: true });
  assert.deepEqual(await button('yunfeng'), { playing: false, play: true, pause: false });
  for (const route of held) await route.abort().catch(() => {});
  await app.close();
});

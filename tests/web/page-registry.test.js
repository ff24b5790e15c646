// The page registry as the running program uses it: which pages load the task records before they
// are drawn, the order of the pages' element caches and event binders at start, and which copy of
// a method defined by two groups is in force.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useHarness } from './harness.js';
import { avatarRecord, gotoPage, openSeeded, workRecord } from './works-common.js';

const h = useHarness();

const CREATED = '2026-12-03T10:00:00.000Z';
const voiceRecord = (id, name) => ({
  user_id: 1,
  task_id: id,
  task_type: 'clone_voice',
  name,
  status: 'completed',
  audio_url: '',
  extra_data: JSON.stringify({ voice_id: 'v-' + id, demo_url: '' }),
  created_at: CREATED,
});
const speechRecord = (id, name) => ({
  user_id: 1,
  task_id: id,
  task_type: 'tts',
  name,
  status: 'completed',
  audio_url: 'http://127.0.0.1:9/a.mp3',
  extra_data: '{}',
  created_at: CREATED,
});

// Each page in turn, opened 31 s after the last load (past the loader's 30-second cache) with one
// record more on the backend than before: [page, loads the records, where the new record shows,
// the record]. The order alternates, so that no page is opened twice in a row.
const OPENINGS = (origin) => [
  ['works', true, '#worksGrid', workRecord('w-late', '后来的作品', 'completed', { video_url: `${origin}/media/clip.mp4` })],
  ['home', false],
  ['avatar', true, '#avatarCloneCardList', avatarRecord(origin, 'avatar_late', '后来的分身')],
  ['copywriter', false],
  ['voice', true, '#voiceTaskList', voiceRecord('voice-late', '后来的声音')],
  ['cover-generator', false],
  ['tts', true, '#ttsTaskList', speechRecord('tts-late', '后来的合成')],
  ['account', false],
  ['avatar-detail', true, '#taskListContainer', speechRecord('tts-detail', '明细里的合成')],
  ['settings', false],
  ['publish', true],
];

// The whole list of the user's records (the publish page's own query names a type).
const listLoads = () => h.journal((e) => e.method === 'GET' && e.path === '/api/client/tasks' && !/(^|&)type=/.test(e.query));

test('opening a page loads the task records first exactly where the page shows them', async () => {
  const records = [];
  const app = await openSeeded(h, records);
  for (const [page, loads, list, record] of OPENINGS(h.origin)) {
    if (record) {
      records.push(record);
      await h.setState({ tasks: records });
    }
    await app.tick(31000);
    h.clearJournal();
    await gotoPage(app, page);
    // the router's line for the page comes after its load and its drawing
    assert.equal(listLoads().length, loads ? 1 : 0, `${page}: the records are ${loads ? '' : 'not '}loaded on opening`);
    if (list) {
      const text = await app.page.evaluate((sel) => document.querySelector(sel).textContent, list);
      assert.ok(text.includes(record.name), `${page} shows the record the backend got since the last load`);
    }
  }
  await app.close();
});

// Records, from before the page's own scripts run, every element lookup by id (getElementById or a
// bare "#id" selector) and every listener bound to an element with an id, in order.
function recordStartUp() {
  window.__startUp = [];
  const note = (line) => window.__startUp.push(line);
  const byId = Document.prototype.getElementById;
  Document.prototype.getElementById = function (id) {
    note('find #' + id);
    return byId.call(this, id);
  };
  for (const proto of [Document.prototype, Element.prototype]) {
    const one = proto.querySelector;
    proto.querySelector = function (sel) {
      if (/^#[\w-]+$/.test(sel)) note('find ' + sel);
      return one.call(this, sel);
    };
  }
  const add = EventTarget.prototype.addEventListener;
  EventTarget.prototype.addEventListener = function (type, listener, options) {
    if (this.id) note('bind #' + this.id);
    return add.call(this, type, listener, options);
  };
}

// [what, the first lookup or binding that is its own], in the order of the start-up; the first
// and last rows are the frame's own steps around the pages'.
const START_UP = {
  'element caches': [
    ['the frame: avatar search box', 'find #avatarSearchInput'],
    ['works', 'find #videoModalOverlay'],
    ['avatar clone', 'find #avatarCloneCardList'],
    ['voice clone', 'find #voiceTaskList'],
    ['create work', 'find #workName'],
    ['speech synthesis', 'find #synthesisTextarea'],
    ['copywriting', 'find #copywriterUrlInput'],
    ['cover generator', 'find #cgDescInput'],
    ['settings', 'find #settingsPlatformApiKey'],
    ['Douyin publishing', 'find #publishVideoSection'],
    ['the frame: speech voice tabs', 'find #ttsVoiceTabs'],
  ],
  'event binders': [
    ['the frame: create-work audio removal', 'bind #removeAudioBtn'],
    ['voice picker', 'bind #voicePanelOverlay'],
    ['avatar picker', 'bind #avatarPanelOverlay'],
    ['avatar clone dialog', 'bind #cloneAvatarForm'],
    ['voice clone dialog', 'bind #cloneVoiceForm'],
    ['recording', 'bind #recordStartBtn'],
    ['speech synthesis dialog', 'bind #synthesisModal'],
    ['copywriting', 'bind #copywriterExtractBtn'],
    ['cover generator', 'bind #cgGenerateBtn'],
    ['the frame: settings page', 'bind #savePlatformApiConfigBtn'],
  ],
};

test('at start the pages look up their elements, then bind their events, each in its fixed order', async () => {
  const app = await h.open({ goto: false });
  await app.page.addInitScript(recordStartUp);
  await app.goto('/index.html');
  await app.waitForLog('📍 导航到: home');
  const lines = await app.page.evaluate(() => window.__startUp);
  for (const [what, rows] of Object.entries(START_UP)) {
    for (const [name, line] of rows) assert.ok(lines.includes(line), `${what}: ${name} (${line}) happens at start`);
    const inTurn = rows.slice().sort((a, b) => lines.indexOf(a[1]) - lines.indexOf(b[1]));
    assert.deepEqual(inTurn.map(([name]) => name), rows.map(([name]) => name), what);
  }
  await app.close();
});

test('the settings copies of the status-line methods win over the shell utilities', async () => {
  const app = await h.open();
  await app.waitForLog('📍 导航到: home');
  await gotoPage(app, 'settings');
  const line = (id) =>
    app.page.evaluate((i) => {
      const el = document.getElementById(i);
      return { text: el.textContent, type: el.className, display: getComputedStyle(el).display };
    }, id);
  // set: the settings copy puts the line on a line of its own
  await app.page.click('#savePlatformApiConfigBtn');
  assert.deepEqual(await line('platformApiSaveStatus'), { text: '请输入 API Key', type: 'set-save-status error', display: 'block' });
  // clear: the settings copy hides the line and keeps its kind
  await app.page.evaluate(() => window.app.openOssConfigModal());
  await app.page.click('#saveOssModalBtn');
  assert.deepEqual(await line('ossModalStatus'), { text: '请填写完整的 AccessKey 信息', type: 'set-save-status error', display: 'block' });
  await app.page.click('#closeOssModalBtn');
  await app.page.evaluate(() => window.app.openOssConfigModal());
  assert.deepEqual(await line('ossModalStatus'), { text: '', type: 'set-save-status error', display: 'none' });
  await app.close();
});

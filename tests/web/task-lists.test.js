// The status model of the task lists, the loader that turns backend task records into the three
// in-memory lists (with its cache), the list operations and tab badges, and the order of the
// record writes of one task.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useHarness } from './harness.js';

const h = useHarness();
const BLANK = '/__blank.html';
const CORE = '/assets/services/app-core.js';
const LISTS = '/assets/records/task-lists.js';

// Opens a blank page; signIn(app, user) says who is signed in (user null for nobody).
async function openPage(options = {}) {
  const app = await h.open({ mode: 'shell', ...options, path: BLANK });
  // The loader's methods on an object of their own, standing for the application object.
  await app.evalModule('/assets/records/task-lists.js', (m) => {
    window.__lists = Object.assign({}, m.TaskListMethods);
  });
  return app;
}

const signIn = (app, user) => app.evalModule('/assets/session/user.js', (m, u) => m.setCurrentUser(u), user);

// Runs the loader once and answers what it left in the object's fields and in the store.
function load(app) {
  return app.evalModule(CORE, async (m) => {
    const self = window.__lists;
    await self.loadTasksFromBackend();
    const keys = ['clonedAvatars', 'voiceCloneTasks', 'ttsTasks'];
    return {
      fields: Object.fromEntries(keys.map((k) => [k, self[k]])),
      same: keys.every((k) => self[k] === m.store.get(k)),
      store: Object.fromEntries(keys.map((k) => [k, m.store.get(k)])),
    };
  });
}

const listQueries = () => h.journal((e) => e.method === 'GET' && e.path === '/api/client/tasks');

test('status model: mapping, effective status, filters, counts, labels and classes', async () => {
  const app = await openPage();
  const out = await app.evalModule(CORE, (m) => {
    const values = [0, 1, 2, 3, 7, '1', 'completed', 'failed', 'upload_fail', 'timeout', 'pending', 'generating',
      'cloning', 'wait_upload', 'uploading', 'done', '', null, undefined];
    const entries = [
      { status: 'completed' },
      { status: 'completed', upload_status: 'upload_fail' },
      { status: 1, upload_status: 'upload_success' },
      { status: 'timeout' },
      { status: 3 },
      { status: 'pending', upload_status: 'uploading' },
      { status: '1' },
      {},
    ];
    const filters = ['all', 'my-voice', 'completed', 'generating', 'cloning', 'failed', '', undefined, 'other'];
    return {
      mapped: values.map((v) => m.toTaskStatus(v)),
      effective: [...entries.map((e) => m.getEffectiveStatus(e)), m.getEffectiveStatus(null), m.getEffectiveStatus(undefined)],
      matches: entries.map((e) => filters.map((f) => (m.matchesStatusFilter(e, f) ? 1 : 0)).join('')),
      counts: [null, undefined, {}, { length: 2 }, 'abc', 5, [{ status: 0 }, { status: 'completed' }, { status: 'timeout' }]].map(
        (l) => m.countByStatusFilter(l),
      ),
      table: [m.TASK_STATUS, m.TASK_STATUS_LABELS, m.TASK_STATUS_CLASSES],
      fallback: [m.TASK_STATUS_LABELS[m.toTaskStatus(7)] || '处理中', m.TASK_STATUS_CLASSES[7] || 'pending'],
    };
  });
  assert.deepEqual(out.mapped, [0, 1, 2, 3, 7, 0, 1, 2, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0]);
  assert.deepEqual(out.effective, [1, 2, 1, 3, 3, 0, 0, 0, 0, 0]);
  //                     all my  cpl gen cln fail '' undef other
  assert.deepEqual(out.matches, [
    '111000111', // completed
    '110001111', // completed but the upload failed
    '111000111',
    '110001111', // timeout counts as failed
    '110001111',
    '110110111',
    '110110111', // "1" is a text, not a number: pending
    '110110111',
  ]);
  const zero = { all: 0, 'my-voice': 0, completed: 0, generating: 0, cloning: 0, failed: 0 };
  for (const c of out.counts.slice(0, 6)) assert.deepEqual(c, zero);
  assert.deepEqual(out.counts[6], { all: 3, 'my-voice': 3, completed: 1, generating: 1, cloning: 1, failed: 1 });
  assert.deepEqual(out.table, [
    { PENDING: 0, COMPLETED: 1, FAILED: 2, TIMEOUT: 3 },
    { 0: '处理中', 1: '已完成', 2: '失败', 3: '超时' },
    { 0: 'pending', 1: 'success', 2: 'failed', 3: 'failed' },
  ]);
  assert.deepEqual(out.fallback, ['处理中', 'pending']);
  await app.close();
});

// [record, expected { list, entry } or null]
const RECORDS = [
  [
    { task_id: 'a1', task_type: 'avatar_clone', name: '分身', status: 'pending', upload_status: 'upload_success',
      video_url: 'https://m/v.mp4', audio_url: '', thumbnail: 'https://m/t.jpg', extra_data: '{}',
      created_at: '2026-12-01T10:00:00Z', updated_at: '2026-12-02T10:00:00Z', user_id: 5 },
    { list: 'clonedAvatars', entry: { task_type: 'avatar_clone', id: 'a1', name: '分身', imgUrl: 'https://m/t.jpg',
      thumbnail: 'https://m/t.jpg', video_url: 'https://m/v.mp4', audio_url: '', status: 1,
      upload_status: 'upload_success', fail_reason: '', createdAt: '2026-12-01T10:00:00Z' } },
  ],
  [
    // uploaded but no video yet: the record's own status
    { task_id: 'a2', task_type: 'avatar_clone', status: 'pending', upload_status: 'upload_success', video_url: '' },
    { list: 'clonedAvatars', entry: { task_type: 'avatar_clone', id: 'a2', name: undefined, imgUrl: '', thumbnail: '',
      video_url: '', audio_url: '', status: 0, upload_status: 'upload_success', fail_reason: '', createdAt: '' } },
  ],
  [
    { task_id: 'w1', task_type: 'lipsync', name: '作品', status: 'completed', upload_status: 'upload_success',
      video_url: 'https://m/w.mp4', audio_url: 'https://m/a.mp3', thumbnail: null,
      extra_data: JSON.stringify({ source_avatar_id: 'a1', source_avatar_name: '分身', voice_id: 'x' }),
      created_at: '2026-12-03T00:00:00Z' },
    { list: 'clonedAvatars', entry: { task_type: 'lipsync', id: 'w1', name: '作品', imgUrl: '', thumbnail: '',
      video_url: 'https://m/w.mp4', audio_url: 'https://m/a.mp3', status: 1, source_avatar_id: 'a1',
      source_avatar_name: '分身', fail_reason: '', createdAt: '2026-12-03T00:00:00Z' } },
  ],
  [
    // unreadable extra_data: this record's extras are empty, the record itself stays
    { task_id: 'w2', task_type: 'lipsync', name: '坏', status: 'failed', extra_data: '{' },
    { list: 'clonedAvatars', entry: { task_type: 'lipsync', id: 'w2', name: '坏', imgUrl: '', thumbnail: '',
      video_url: '', audio_url: '', status: 2, source_avatar_id: '', source_avatar_name: '', fail_reason: '', createdAt: '' } },
  ],
  [
    // a failure's reason, for avatars and works alike
    { task_id: 'a3', task_type: 'avatar_clone', name: '传坏了', status: 'failed', upload_status: 'upload_fail',
      extra_data: JSON.stringify({ fail_reason: '上传失败: HTTP 502' }) },
    { list: 'clonedAvatars', entry: { task_type: 'avatar_clone', id: 'a3', name: '传坏了', imgUrl: '', thumbnail: '',
      video_url: '', audio_url: '', status: 2, upload_status: 'upload_fail', fail_reason: '上传失败: HTTP 502', createdAt: '' } },
  ],
  [
    { task_id: 'w3', task_type: 'lipsync', name: '失败的', status: 'failed',
      extra_data: JSON.stringify({ source_avatar_id: 'a1', fail_reason: '人脸检测失败' }) },
    { list: 'clonedAvatars', entry: { task_type: 'lipsync', id: 'w3', name: '失败的', imgUrl: '', thumbnail: '',
      video_url: '', audio_url: '', status: 2, source_avatar_id: 'a1', source_avatar_name: '', fail_reason: '人脸检测失败', createdAt: '' } },
  ],
  [
    { task_id: 'v1', task_type: 'clone_voice', name: '声音', status: 'completed', audio_url: 'https://m/s.wav',
      extra_data: JSON.stringify({ demo_url: 'https://m/d.mp3', voice_id: 'vid', fail_reason: '' }), created_at: 'c' },
    { list: 'voiceCloneTasks', entry: { task_type: 'clone_voice', task_id: 'v1', name: '声音', status: 1,
      audio_url: 'https://m/s.wav', demo_url: 'https://m/d.mp3', voice_id: 'vid', fail_reason: '', createdAt: 'c' } },
  ],
  [
    // extra_data that is JSON but not an object
    { task_id: 'v2', task_type: 'clone_voice', name: 'n', status: 'pending', extra_data: 'null' },
    { list: 'voiceCloneTasks', entry: { task_type: 'clone_voice', task_id: 'v2', name: 'n', status: 0, audio_url: '',
      demo_url: '', voice_id: '', fail_reason: '', createdAt: '' } },
  ],
  [
    { task_id: 't1', task_type: 'tts', name: '合成', status: 'timeout', audio_url: 'https://m/t.mp3',
      extra_data: JSON.stringify({ fail_reason: '超时了' }), created_at: 'c' },
    { list: 'ttsTasks', entry: { task_type: 'tts', task_id: 't1', name: '合成', status: 3, audio_url: 'https://m/t.mp3',
      fail_reason: '超时了', createdAt: 'c' } },
  ],
  [{ task_id: 't2', task_type: 'tts' },
    { list: 'ttsTasks', entry: { task_type: 'tts', task_id: 't2', name: '', status: 0, audio_url: '', fail_reason: '', createdAt: '' } }],
  [{ task_id: 'c1', task_type: 'cover_image', name: 'x' }, null],
  [{ task_id: 'c2', task_type: 'copywriter' }, null],
  [{ task_id: 'c3', task_type: 'douyin_publish' }, null],
  [{ task_id: 'c4' }, null],
  [null, null],
];

test('record to list entry, for each task type, bad extra_data and missing members', async () => {
  const app = await openPage();
  const out = await app.evalModule(LISTS, (m, records) => records.map((r) => m.taskEntryFromRecord(r)), RECORDS.map(([r]) => r));
  RECORDS.forEach(([record, expected], i) => {
    assert.deepEqual(out[i], expected, JSON.stringify(record));
    if (expected) assert.deepEqual(Object.keys(out[i].entry), Object.keys(expected.entry), 'field order');
  });
  assert.ok(app.logs.some((l) => l.type === 'warning' && l.text.includes('extra_data') && l.text.includes('w2')));
  await app.close();
});

// [case, voice-clone entries (task_id, name, status), task ids kept]
const DEDUP = [
  ['a real entry replaces a temporary one of its name', [['clone_1', 'A', 1], ['r1', 'A', 0], ['r2', 'A', 2]], ['r1', 'r2']],
  ['two real voices of one name both stay', [['r1', 'B', 1], ['r2', 'B', 1]], ['r1', 'r2']],
  ['a temporary entry without a real one stays', [['clone_1', 'C', 0], ['r3', 'D', 1]], ['clone_1', 'r3']],
  ['the temporary entry comes after the real one', [['r1', 'E', 0], ['clone_9', 'E', 1]], ['r1']],
  ['nameless entries count as the empty name', [['clone_1', undefined, 0], ['r1', '', 0], ['r2', null, 1]], ['r1', 'r2']],
  ['order is kept', [['r2', 'Z', 0], ['r1', 'A', 0], ['clone_3', 'M', 0]], ['r2', 'r1', 'clone_3']],
];

test('voice-clone de-duplication keeps every real id', async () => {
  const app = await openPage();
  const out = await app.evalModule(
    '/assets/records/voice-clone.js',
    (m, cases) =>
      cases.map((rows) => m.dedupeVoiceCloneTasks(rows.map(([task_id, name, status]) => ({ task_id, name, status }))).map((e) => e.task_id)),
    DEDUP.map(([, rows]) => rows),
  );
  DEDUP.forEach(([name, , kept], i) => assert.deepEqual(out[i], kept, name));
  await app.close();
});

function seed(records) {
  return h.setState({ tasks: records.map((r) => ({ user_id: 5, extra_data: '', ...r })) });
}

test('loader: one query splits the user\'s records into the three lists, a bad record costs only its extras', async () => {
  await seed([
    { task_id: 'w1', task_type: 'lipsync', name: '作品', status: 'pending', extra_data: '{' },
    { task_id: 'v1', task_type: 'clone_voice', name: '声音', status: 'completed' },
    { task_id: 'x1', task_type: 'cover_image', name: '封面', status: 'completed' },
    { task_id: 'a1', task_type: 'avatar_clone', name: '分身', status: 'pending', upload_status: 'uploading' },
    { task_id: 't1', task_type: 'tts', name: '合成', status: 'failed' },
    { task_id: 'o1', task_type: 'tts', name: '别人', status: 'completed', user_id: 6 },
  ]);
  const app = await openPage();
  await signIn(app, { user_id: 5, nickname: 'n' });
  const out = await load(app);
  assert.equal(out.same, true, 'the fields and the store name the same lists');
  assert.deepEqual(out.fields.clonedAvatars.map((e) => [e.id, e.status]), [['w1', 0], ['a1', 0]]);
  assert.deepEqual(out.fields.voiceCloneTasks.map((e) => [e.task_id, e.status]), [['v1', 1]]);
  assert.deepEqual(out.fields.ttsTasks.map((e) => [e.task_id, e.status]), [['t1', 2]]);
  assert.deepEqual(listQueries().map((e) => e.query), ['user_id=5']);
  assert.ok(app.logs.some((l) => l.text.includes('[Backend] 加载了 5 条任务记录')), app.logText());
  await app.close();
});

test('loader: a failed load keeps the previous lists and the previous cache', async () => {
  await seed([{ task_id: 'v1', task_type: 'clone_voice', name: '声音', status: 'completed' }]);
  const app = await openPage();
  await signIn(app, { user_id: 5 });
  const first = await load(app);
  assert.equal(first.fields.voiceCloneTasks.length, 1);
  const failures = [
    { method: 'GET', path: '/api/client/tasks', status: 500, json: { error: '内部错误' } },
    { method: 'GET', path: '/api/client/tasks', status: 200, body: 'not json' },
    { method: 'GET', path: '/api/client/tasks', status: 200, json: { data: { not: 'a list' } } },
    // The native client sends a request again once when a reused connection drops: drop both.
    { method: 'GET', path: '/api/client/tasks', drop: true, times: 2 },
  ];
  for (const failure of failures) {
    await h.script(failure);
    const kept = await app.evalModule(CORE, async (m) => {
      const self = window.__lists;
      const list = self.voiceCloneTasks;
      const stale = { ...self._taskCache, timestamp: 0 }; // too old: the backend is asked
      self._taskCache = stale;
      await self.loadTasksFromBackend();
      return {
        field: self.voiceCloneTasks === list,
        store: m.store.get('voiceCloneTasks') === list,
        cache: self._taskCache === stale,
        length: self.voiceCloneTasks.length,
      };
    });
    assert.deepEqual(kept, { field: true, store: true, cache: true, length: 1 }, JSON.stringify(failure));
  }
  const warnings = app.logs.filter((l) => l.text.includes('[Backend] 加载任务列表失败（后端可能未启动）:'));
  assert.equal(warnings.length, failures.length, app.logText());
  await app.close();
});

test('loader: 30-second cache on the page clock; a deleted entry does not come back from it', async () => {
  await seed([
    { task_id: 'v1', task_type: 'clone_voice', name: 'A', status: 'completed' },
    { task_id: 'v2', task_type: 'clone_voice', name: 'B', status: 'pending' },
  ]);
  const app = await openPage();
  await app.pauseClock();
  await signIn(app, { user_id: 5 });
  await load(app);
  await app.tick(10000);
  // the page deletes v2: a filtered copy of the list, and the record's delete
  await app.evalModule(CORE, (m) => {
    const rest = m.store.get('voiceCloneTasks').filter((e) => e.task_id !== 'v2');
    window.__lists.voiceCloneTasks = rest;
    m.store.set('voiceCloneTasks', rest, false);
    return m.deleteTaskRecord('v2');
  });
  const cached = await load(app);
  assert.deepEqual(cached.fields.voiceCloneTasks.map((e) => e.task_id), ['v1']);
  assert.equal(cached.same, true);
  assert.ok(app.logs.some((l) => l.text === '[Backend] 使用缓存数据（距上次请求 10 秒）'), app.logText());
  assert.equal(listQueries().length, 1, 'the second load used the cache');

  await app.tick(20000); // 30 s after the first load: the backend is asked again
  const fresh = await load(app);
  assert.deepEqual(fresh.fields.voiceCloneTasks.map((e) => e.task_id), ['v1']);
  assert.equal(listQueries().length, 2);

  await app.evalModule(CORE, () => window.__lists.invalidateTaskCache());
  await load(app);
  assert.equal(listQueries().length, 3, 'an invalidated cache asks the backend');
  await app.close();
});

test('loader: signed out shows nothing and asks nothing; a new user does not get the old cache', async () => {
  await seed([
    { task_id: 'd1', task_type: 'tts', name: '共享', status: 'completed', user_id: 1 },
    { task_id: 'm1', task_type: 'tts', name: '我的', status: 'completed', user_id: 5 },
    { task_id: 'o1', task_type: 'tts', name: '他的', status: 'completed', user_id: 6 },
  ]);
  const app = await openPage();
  await signIn(app, { user_id: 5 });
  assert.deepEqual((await load(app)).fields.ttsTasks.map((e) => e.task_id), ['m1']);
  await signIn(app, null);
  const out = await load(app);
  assert.deepEqual(out.fields, { clonedAvatars: [], voiceCloneTasks: [], ttsTasks: [] });
  assert.equal(out.same, true);
  await signIn(app, { nickname: 'no id' });
  assert.deepEqual((await load(app)).fields.ttsTasks, []);
  await signIn(app, { user_id: 6 }); // the barrier: this load does ask
  assert.deepEqual((await load(app)).fields.ttsTasks.map((e) => e.task_id), ['o1']);
  assert.deepEqual(listQueries().map((e) => e.query), ['user_id=5', 'user_id=6']);
  await app.close();
});

test('saveClonedAvatar and updateClonedAvatarStatus', async () => {
  const app = await openPage();
  const out = await app.evalModule(CORE, (m) => {
    const self = window.__lists;
    m.store.set('clonedAvatars', [], false);
    const given = { id: 'w1', name: '作品', source_avatar_id: 'a1', createdAt: 'old' };
    const list = self.saveClonedAvatar(given);
    const stored = list[0];
    self.saveClonedAvatar({ id: 'w1', name: '别的名字', status: 'completed' });
    self.saveClonedAvatar({ id: 'a1', name: '分身', thumbnail: 'https://m/t.jpg', imgUrl: 'https://m/i.jpg', upload_progress: 40 });
    self.saveClonedAvatar({ id: 'w2', name: '上传配音', audio_url: 'https://m/a.mp3', task_type: 'lipsync' });
    self.saveClonedAvatar({ id: 'a2', imgUrl: 'https://m/i.jpg' });
    const sameList = self.updateClonedAvatarStatus('w1', { status: 'completed', video_url: 'https://m/v.mp4' }) === m.store.get('clonedAvatars');
    const missing = self.updateClonedAvatarStatus('nope', { status: 'failed' }).length;
    given.name = 'changed'; // the caller's object is not the stored entry
    m.store.set('clonedAvatars', null, false);
    const fromUnset = self.saveClonedAvatar({ id: 'z' }).length;
    m.store.set('clonedAvatars', undefined, false);
    const updateUnset = self.updateClonedAvatarStatus('q', {}).length;
    return { list, stored, sameList, missing, fromUnset, updateUnset, createdAtIso: !Number.isNaN(Date.parse(stored.createdAt)) };
  });
  assert.deepEqual(out.list.map((e) => [e.id, e.task_type, e.name, e.status, e.imgUrl, e.upload_progress]), [
    ['w1', 'lipsync', '作品', 'completed', '', 0],
    ['a1', 'avatar_clone', '分身', 'pending', 'https://m/t.jpg', 40],
    ['w2', 'lipsync', '上传配音', 'pending', '', 0],
    ['a2', 'avatar_clone', undefined, 'pending', 'https://m/i.jpg', 0],
  ]);
  assert.equal(out.stored.video_url, 'https://m/v.mp4', 'the update changed the stored entry in place');
  assert.notEqual(out.stored.createdAt, 'old');
  assert.equal(out.createdAtIso, true);
  assert.deepEqual(
    Object.keys(out.stored),
    ['task_type', 'id', 'name', 'imgUrl', 'video_url', 'thumbnail', 'audio_url', 'source_avatar_id', 'source_avatar_name',
      'upload_status', 'upload_progress', 'status', 'createdAt'],
  );
  assert.deepEqual([out.sameList, out.missing, out.fromUnset, out.updateUnset], [true, 4, 1, 0]);
  await app.close();
});

test('tab badges: created once, hidden at 0, shown again with the new count', async () => {
  const app = await openPage();
  const out = await app.evalModule(CORE, () => {
    const self = window.__lists;
    document.body.innerHTML =
      '<div id="tabs"><button data-tts-tab="all">全部</button><button data-tts-tab="completed">已完成</button>' +
      '<button data-tts-tab="failed">失败</button><button>无</button><button data-tts-tab="odd">?</button></div>' +
      '<div id="works"><button data-tab="generating">生成中</button></div>';
    const buttons = document.querySelectorAll('#tabs button');
    const snap = () =>
      [...buttons].map((b) => {
        const badges = b.querySelectorAll('span.tab-badge');
        return badges.length === 0 ? '-' : `${badges.length}:${badges[0].textContent}:${badges[0].style.display === 'none' ? 'hidden' : 'shown'}`;
      });
    const steps = [];
    self._updateTabBadges(null, buttons, [{ status: 1 }, { status: 'completed' }, { status: 0 }], 'data-tts-tab');
    steps.push(snap());
    const firstBadge = buttons[1].querySelector('.tab-badge');
    self._updateTabBadges(null, buttons, [{ status: 'failed' }], 'data-tts-tab');
    steps.push(snap());
    self._updateTabBadges(null, buttons, [{ status: 1 }, { status: 1 }, { status: 1 }, { status: 2 }], 'data-tts-tab');
    steps.push(snap());
    const sameElement = buttons[1].querySelector('.tab-badge') === firstBadge;
    self._updateTabBadges(null, [], [{ status: 1 }]);
    self._updateTabBadges(null, null, [{ status: 1 }]);
    self._updateTabBadges(null, document.querySelectorAll('#works button'), { not: 'a list' });
    const worksNone = document.querySelector('#works .tab-badge') === null;
    self._updateTabBadges(null, document.querySelectorAll('#works button'), [{ status: 'pending' }]);
    const works = document.querySelector('#works .tab-badge').textContent;
    return { steps, sameElement, worksNone, works };
  });
  assert.deepEqual(out.steps, [
    ['1:3:shown', '1:2:shown', '-', '-', '-'],
    ['1:1:shown', '1:2:hidden', '1:1:shown', '-', '-'],
    ['1:4:shown', '1:3:shown', '1:1:shown', '-', '-'],
  ]);
  assert.deepEqual([out.sameElement, out.worksNone, out.works], [true, true, '1']);
  await app.close();
});

test('writes of one task go out in order: a late save cannot overwrite a newer one or undo the delete', async () => {
  const app = await openPage();
  const run = (steps) =>
    app.evalModule(
      CORE,
      (m, list) =>
        Promise.all(
          list.map(([op, id, status]) =>
            (op === 'save' ? m.saveTaskRecord({ user_id: 5, task_id: id, task_type: 'tts', name: id, status }) : m.deleteTaskRecord(id)).then(
              () => 'ok',
              (e) => String(e),
            ),
          ),
        ),
      steps,
    );
  const stored = () => h.standin.state.tasks.map((r) => [r.task_id, r.status]).sort();

  // the backend is slow to take the first save that arrives; a newer save of the same record
  // is sent only once the older one has its answer
  await h.script({ method: 'POST', path: '/api/client/tasks', delayMs: 800 });
  assert.deepEqual(await run([['save', 'r1', 'uploading'], ['save', 'r1', 'completed'], ['save', 'r2', 'completed']]), ['ok', 'ok', 'ok']);
  assert.deepEqual(stored(), [['r1', 'completed'], ['r2', 'completed']]);
  const r1 = h.journal((e) => e.method === 'POST' && JSON.parse(e.body).task_id === 'r1').map((e) => JSON.parse(e.body).status);
  assert.deepEqual(r1, ['uploading', 'completed'], 'sent in the order they were made');

  await h.script({ method: 'POST', path: '/api/client/tasks', delayMs: 800 });
  assert.deepEqual(await run([['save', 'r1', 'failed'], ['delete', 'r1']]), ['ok', 'ok']);
  assert.deepEqual(stored(), [['r2', 'completed']]);
  await app.close();
});

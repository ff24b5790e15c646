// The task details page against the stand-in: the list merged from the three store lists and the
// three local-storage lists (a damaged local list counts as empty), its order, the result block
// of each kind of job with the platform's answer laid over it, links that are not web addresses,
// and answers that arrive after the user has moved on.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useHarness } from './harness.js';
import { until } from '../support/until.js';
import { INJECTION, avatarRecord, gotoPage, openSeeded, recordClickBindings, workRecord } from './works-common.js';

const h = useHarness();

const at = (day, hour) => `2026-12-${String(day).padStart(2, '0')}T${String(hour).padStart(2, '0')}:00:00.000Z`;

const voiceRecord = (id, name, status, extra = {}) => ({
  user_id: 1,
  task_id: id,
  task_type: 'clone_voice',
  name,
  status,
  audio_url: 'http://127.0.0.1:9/sample.mp3',
  extra_data: JSON.stringify({ demo_url: 'http://127.0.0.1:9/local-demo.mp3', voice_id: '' }),
  ...extra,
});
const ttsRecord = (id, name, status, extra = {}) => ({
  user_id: 1,
  task_id: id,
  task_type: 'tts',
  name,
  status,
  audio_url: '',
  extra_data: '{}',
  ...extra,
});

function localLists(origin) {
  return {
    coverTasks: [
      { id: 'cover_1', task_id: 'ct-1', title_text: '封面一', image_url: `${origin}/media/snapshot.jpg`, status: 'completed', createdAt: at(5, 10), updatedAt: at(5, 11) },
      { task_id: 'ct-2', title: '备用标题', status: 'failed', createdAt: at(1, 10) },
      { title_text: '没有编号的封面', status: 'completed', createdAt: at(9, 10) },
    ],
    copywriterTasks: [
      { id: 'copywriter_1', title: '', original_text: '原来的\n文案', rewritten_text: '', status: 'completed', createdAt: at(6, 10), updatedAt: at(6, 10) },
    ],
    douyin_publish_records: [
      { title: '视频发布', contentType: 'video', videoUrl: `${origin}/media/clip.mp4`, imageUrls: [], tags: [], douyinUrl: `${origin}/publish/1`, publishedAt: at(7, 10), status: 'success' },
      {
        title: '',
        contentType: 'image',
        description: '第一行\n第二行 <b>粗</b>',
        tags: ['美食', '探店'],
        videoUrl: null,
        imageUrls: [`${origin}/media/snapshot.jpg`],
        douyinUrl: 'https://www.douyin.com/share/abc',
        status: 'success',
      },
    ],
  };
}

const stored = (lists) => Object.fromEntries(Object.entries(lists).map(([k, v]) => [k, JSON.stringify(v)]));

function seededRecords(origin) {
  return [
    avatarRecord(origin, 'avatar_1', INJECTION, { created_at: at(3, 10) }),
    workRecord('lipsync-done', '作品完成', 'pending', { created_at: at(8, 10) }),
    workRecord('lipsync-bad', '作品失败', 'failed', { created_at: at(4, 10) }),
    workRecord('lipsync-late', '作品超时', 'timeout', { created_at: at(2, 10) }),
    voiceRecord('voice-1', '我的声音', 'completed', { created_at: at(4, 12) }),
    ttsRecord('tts-1', '', 'pending', { created_at: at(3, 12) }),
  ];
}

const rows = (app) =>
  app.page.evaluate(() => ({
    count: document.getElementById('taskListCount').textContent,
    empty: document.getElementById('taskListEmpty').style.display !== 'none',
    rows: [...document.querySelectorAll('#taskListContainer .td-list-item')].map((r) => [
      r.getAttribute('data-task-id'),
      r.getAttribute('data-task-type'),
      r.querySelector('.td-list-name').textContent,
      r.querySelector('.td-list-meta').textContent.split(' · ')[0],
      r.querySelector('.td-list-status').textContent,
      r.querySelector('.td-list-status').className.replace('td-list-status ', ''),
    ]),
  }));

// What the detail view shows: the info part, the error box and the result block.
const detailView = (app) =>
  app.page.evaluate(() => {
    const byId = (id) => document.getElementById(id);
    const shown = (el) => !!el && el.style.display !== 'none';
    const block = document.querySelector('#taskDetailPreview > .td-result');
    const box = block && block.querySelector('.task-detail-preview-box');
    const media = box && box.querySelector('video, audio, img');
    return {
      name: byId('taskDetailName').textContent,
      type: byId('taskDetailType').textContent,
      id: byId('taskDetailTaskId').textContent,
      status: byId('taskDetailStatus').textContent,
      cls: byId('taskDetailStatus').className,
      loading: shown(byId('taskDetailLoading')),
      error: shown(byId('taskDetailError')) ? byId('taskDetailErrorMessage').textContent : null,
      heading: block ? block.querySelector('h4.task-detail-section-title').textContent : null,
      media: media ? [media.tagName.toLowerCase(), media.getAttribute('src') || media.src || '', media.getAttribute('alt')] : null,
      sections: box ? [...box.querySelectorAll('.td-section')].map((s) => [s.querySelector('.td-section-label').textContent, s.querySelector('.td-section-text, .td-tags, a, .td-link-text').textContent]) : [],
      chips: box ? [...box.querySelectorAll('.td-chip')].map((c) => c.textContent) : [],
      links: box ? [...box.querySelectorAll('a')].map((a) => [a.getAttribute('href'), a.target, a.rel]) : [],
      videoIds: document.querySelectorAll('#taskDetailVideo').length,
      videoIsCurrent: !document.querySelector('.td-result video') || window.app.taskDetailVideo === document.querySelector('.td-result video'),
      listShown: shown(byId('taskListView')),
    };
  });

const detailLogs = (app) => app.logs.filter((l) => l.text.startsWith('[TaskDetail] 任务详情:') || l.text.startsWith('[TaskDetail] 查询详情失败')).length;

/** Opens the row of `id` and waits until its detail has settled (platform kinds: their answer). */
async function openDetail(app, id, { queried = true } = {}) {
  const before = detailLogs(app);
  await app.page.click(`#taskListContainer .td-list-item[data-task-id="${id}"] .td-list-btn`);
  if (queried) while (detailLogs(app) === before) await new Promise((r) => setTimeout(r, 20));
  return detailView(app);
}

async function back(app) {
  await app.page.click('#taskDetailBackBtn');
}

test('six sources in one list, newest first; one damaged local list counts as empty with a warning', async () => {
  const app = await openSeeded(h, seededRecords(h.origin), { localStorage: stored(localLists(h.origin)) });
  // A voice clone finished in this session carries a status text, as the voice page writes it.
  await app.evalModule('/assets/services/app-core.js', (m) => {
    m.store.get('voiceCloneTasks').push({ task_type: 'clone_voice', task_id: 'voice-run', name: '刚完成的', status: 'completed', createdAt: '2026-12-10T10:00:00.000Z' });
  });
  await gotoPage(app, 'avatar-detail');
  const expected = [
    ['voice-run', 'clone_voice', '刚完成的', '声音克隆', '已完成', 'completed'],
    // (the newer cover without any id is not listed)
    ['lipsync-done', 'lipsync', '作品完成', '形象克隆', '处理中', 'pending'],
    ['douyin_0', 'douyin_publish', '视频发布', '抖音发布', '已完成', 'completed'],
    ['copywriter_1', 'copywriter', '文案仿写', '文案仿写', '已完成', 'completed'],
    ['cover_1', 'cover_generator', '封面一', '封面生成', '已完成', 'completed'],
    ['voice-1', 'clone_voice', '我的声音', '声音克隆', '已完成', 'completed'],
    ['lipsync-bad', 'lipsync', '作品失败', '形象克隆', '失败', 'failed'],
    ['tts-1', 'tts', '未命名合成', '语音合成', '处理中', 'pending'],
    ['avatar_1', 'lipsync', INJECTION, '形象克隆', '已完成', 'completed'],
    ['lipsync-late', 'lipsync', '作品超时', '形象克隆', '超时', 'failed'],
    ['ct-2', 'cover_generator', '备用标题', '封面生成', '失败', 'failed'],
    ['douyin_1', 'douyin_publish', '抖音发布', '抖音发布', '已完成', 'completed'],
  ];
  // Publications without an id are named by their position and the time of the drawing.
  const normalise = (list) => list.map((r) => [r[0].replace(/^(douyin_\d+)_\d{13}$/, '$1'), ...r.slice(1)]);
  let seen = await rows(app);
  assert.deepEqual(normalise(seen.rows), expected);
  assert.equal(seen.count, expected.length + ' 个任务');
  assert.equal(await app.page.evaluate(() => window.__x), undefined, 'a name with markup is shown, not run');
  // Each row's time is its own creation time as zh-CN writes month, day, hour and minute ("-" without one).
  const times = await app.evalModule('/assets/pages/task-details/task-details.js', (m) => {
    const core = window.app;
    const local = Object.fromEntries(m.LOCAL_TASK_LISTS.map((k) => [k, m.readLocalTaskList(k)]));
    const items = m.sortTaskItems(m.taskListItems(core, local));
    const options = { month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit' };
    return {
      shown: [...document.querySelectorAll('#taskListContainer .td-list-meta')].map((el) => el.textContent.split(' · ')[1]),
      written: items.map((i) => (i.createdAt ? new Date(i.createdAt).toLocaleString('zh-CN', options) : '-')),
    };
  });
  assert.equal(new Set(times.written).size, times.written.length, 'the rows have distinct times');
  assert.deepEqual(times.shown, times.written);

  // One damaged list at a time: its rows go, every other row stays, and a warning names it.
  const lists = localLists(h.origin);
  const cases = [
    ['coverTasks', '{not json', (r) => r[1] !== 'cover_generator'],
    ['copywriterTasks', '{"id":"copywriter_1"}', (r) => r[1] !== 'copywriter'],
    ['douyin_publish_records', '[{"title":', (r) => r[1] !== 'douyin_publish'],
  ];
  for (const [key, damaged, kept] of cases) {
    const warnings = app.logs.filter((l) => l.type === 'warning' && l.text.includes(key)).length;
    await app.page.evaluate(
      ({ lists, key, damaged }) => {
        for (const [k, v] of Object.entries(lists)) localStorage.setItem(k, JSON.stringify(v));
        localStorage.setItem(key, damaged);
        window.app.loadTaskList();
      },
      { lists, key, damaged },
    );
    seen = await rows(app);
    assert.deepEqual(normalise(seen.rows), expected.filter(kept), key);
    assert.equal(app.logs.filter((l) => l.type === 'warning' && l.text.includes(key)).length, warnings + 1, key);
  }

  // No jobs at all.
  await app.evalModule('/assets/services/app-core.js', (m) => {
    for (const key of ['clonedAvatars', 'voiceCloneTasks', 'ttsTasks']) m.store.set(key, [], false);
    for (const key of ['coverTasks', 'copywriterTasks', 'douyin_publish_records']) localStorage.removeItem(key);
    window.app.loadTaskList();
  });
  seen = await rows(app);
  assert.deepEqual(seen, { count: '0 个任务', empty: true, rows: [] });
  assert.deepEqual(app.errors, []);
  await app.close();
});

test('each kind of job shows its result block, with the platform answer laid over the local one', async () => {
  await h.setState({
    aiTasks: { 'lipsync-done': { type: 'lipsync' }, 'lipsync-bad': { type: 'lipsync' }, 'voice-1': { type: 'clone_voice' }, 'tts-1': { type: 'tts' }, 'tts-2': { type: 'tts' } },
    aiProgress: { lipsync: [1], clone_voice: [1], tts: [1] },
    aiFail: { 'lipsync-bad': '人脸检测失败' },
    aiErrorMsg: { 'tts-2': 'text too long' },
  });
  const lists = localLists(h.origin);
  lists.douyin_publish_records.push({ title: '坏链接', description: '', tags: [], videoUrl: null, imageUrls: [], douyinUrl: 'javascript:window.__x=1', publishedAt: at(1, 1) });
  const records = [...seededRecords(h.origin), ttsRecord('tts-2', '过长的合成', 'pending', { created_at: at(1, 12) })];
  const app = await openSeeded(h, records, { localStorage: stored(lists) });
  await gotoPage(app, 'avatar-detail');
  const o = h.origin;
  const cases = [
    {
      // finished on the platform since the last poll: the answer's video and status
      id: 'lipsync-done',
      want: { type: '形象克隆', status: '已完成', cls: 'td-status completed', error: null, heading: '生成结果', media: ['video', `${o}/uploads/ai/lipsync-done.mp4`, null] },
    },
    {
      // failed on the platform with a reason: the reason beside an empty result area
      id: 'lipsync-bad',
      want: { status: '失败', cls: 'td-status failed', error: '人脸检测失败', heading: null, media: null },
    },
    {
      // an avatar clone is not a platform job: its query fails and the local video stays
      id: 'avatar_1',
      want: { name: INJECTION, status: '已完成', error: null, heading: '生成结果', media: ['video', `${o}/media/clip.mp4`, null] },
    },
    {
      // the platform's demo is played, not the uploaded sample
      id: 'voice-1',
      want: { type: '声音克隆', status: '已完成', heading: '生成结果', media: ['audio', `${o}/uploads/ai/voice-1-demo.mp3`, null] },
    },
    { id: 'tts-1', want: { name: '未命名合成', status: '已完成', heading: '生成结果', media: ['audio', `${o}/uploads/ai/tts-1.wav`, null] } },
    // a failure told only by the platform's error message
    { id: 'tts-2', want: { status: '失败', cls: 'td-status failed', error: 'text too long', heading: null } },
    {
      id: 'cover_1',
      queried: false,
      want: { type: '封面生成', id: '#cover_1', heading: '生成结果', media: ['img', `${o}/media/snapshot.jpg`, '封面一'], loading: false },
    },
    { id: 'copywriter_1', queried: false, want: { heading: '文案内容', media: null, sections: [['原文', '原来的\n文案']] } },
    { id: /^douyin_0_/, queried: false, want: { heading: '生成结果', media: ['video', `${o}/media/clip.mp4`, null] } },
    {
      id: /^douyin_1_/,
      queried: false,
      want: {
        heading: '发布内容',
        media: null,
        sections: [['发布文案', '第一行\n第二行 <b>粗</b>'], ['话题标签', '#美食#探店'], ['发布链接', 'https://www.douyin.com/share/abc']],
        chips: ['#美食', '#探店'],
        links: [['https://www.douyin.com/share/abc', '_blank', 'noopener']],
      },
    },
    {
      // a link that is not a web address is shown as text only
      id: /^douyin_2_/,
      queried: false,
      want: { heading: '发布内容', sections: [['发布链接', 'javascript:window.__x=1']], links: [] },
    },
  ];
  for (const c of cases) {
    // (a publication without an id gets a new one at every drawing of the list)
    const id = typeof c.id === 'string' ? c.id : (await rows(app)).rows.map((r) => r[0]).find((r) => c.id.test(r));
    const seen = await openDetail(app, id, { queried: c.queried !== false });
    const picked = Object.fromEntries(Object.keys(c.want).map((k) => [k, seen[k]]));
    assert.deepEqual(picked, c.want, id);
    assert.equal(seen.loading, false, id);
    assert.ok(seen.videoIds <= 1, id + ': one element at most bears the video id');
    assert.equal(seen.videoIsCurrent, true, id);
    assert.equal(seen.listShown, false, id);
    await back(app);
    // Back stops the detail's video and empties its source.
    const stopped = await app.page.evaluate(() => {
      const v = window.app.taskDetailVideo;
      return v.paused && !v.getAttribute('src') && document.getElementById('taskListView').style.display !== 'none';
    });
    assert.equal(stopped, true, id);
  }
  assert.equal(await app.page.evaluate(() => window.__x), undefined);

  // The answers went into the in-memory lists; the back button stopped the video and rebuilt the list.
  const entries = await app.evalModule('/assets/services/app-core.js', (m) => {
    const find = (id) => m.store.get('clonedAvatars').find((e) => e.id === id);
    return {
      done: [find('lipsync-done').status, find('lipsync-done').video_url],
      bad: [find('lipsync-bad').status, find('lipsync-bad').fail_reason],
      voice: m.store.get('voiceCloneTasks').find((e) => e.task_id === 'voice-1').status,
    };
  });
  assert.deepEqual(entries, {
    done: ['completed', `${o}/uploads/ai/lipsync-done.mp4`],
    bad: ['failed', '人脸检测失败'],
    voice: 1,
  });
  const after = await rows(app);
  assert.deepEqual(after.rows.find((r) => r[0] === 'lipsync-done').slice(4), ['已完成', 'completed']);
  // The jobs that had not ended before were finished by their own flows, records included; the
  // ones that had ended already were saved again by none.
  await until(() => h.journal((e) => e.path.startsWith('/api/client/tasks') && e.method !== 'GET').length === 3);
  const saved = h
    .journal((e) => e.path.startsWith('/api/client/tasks') && e.method !== 'GET')
    .map((e) => [e.method, ...(({ task_id, task_type, status }) => [task_id, task_type, status])(JSON.parse(e.body))])
    .sort((a, b) => a[1].localeCompare(b[1]));
  assert.deepEqual(saved, [
    ['POST', 'lipsync-done', 'lipsync', 'completed'],
    ['POST', 'tts-1', 'tts', 'completed'],
    ['POST', 'tts-2', 'tts', 'failed'],
  ]);
  assert.deepEqual(app.errors, []);
  await app.close();
});

test('an unfinished synthesis or clone that has ended is finished by its own flow: result, record, catalogue; one still running stays as it is; a temporary id is not asked about', async () => {
  await h.setState({
    aiTasks: { 'voice-run': { type: 'clone_voice' }, 'tts-run': { type: 'tts' }, 'tts-wait': { type: 'tts' } },
    aiProgress: { clone_voice: [1], 'tts-run': [1], 'tts-wait': [0] },
  });
  const app = await openSeeded(h, [
    voiceRecord('voice-run', '新声音', 'pending', { extra_data: '{}', created_at: at(5, 10) }),
    ttsRecord('tts-run', '合成好了', 'pending', { created_at: at(4, 10) }),
    ttsRecord('tts-wait', '还在合成', 'pending', { created_at: at(3, 10) }),
    workRecord('lipsync_1767225600000_k3x9', '被打断的', 'pending', { created_at: at(2, 10) }),
  ]);
  await gotoPage(app, 'avatar-detail');
  for (const id of ['voice-run', 'tts-run', 'tts-wait']) {
    await openDetail(app, id);
    await back(app);
  }
  // The work cut off under its temporary id is not asked about.
  await openDetail(app, 'lipsync_1767225600000_k3x9', { queried: false });
  assert.equal((await detailView(app)).loading, false);
  await back(app);
  assert.deepEqual(h.journal('/api/v1/getTaskDetail').map((e) => JSON.parse(e.body).task_id), ['voice-run', 'tts-run', 'tts-wait']);

  const o = h.origin;
  const entries = await app.evalModule('/assets/services/app-core.js', (m) => ({
    voice: m.store.get('voiceCloneTasks').map((e) => [e.task_id, e.status, e.voice_id, e.demo_url]),
    tts: m.store.get('ttsTasks').map((e) => [e.task_id, e.status, e.audio_url || '']),
    catalogue: JSON.parse(localStorage.getItem('qel_clonedVoices') || '[]').map((v) => [v.id, v.name]),
  }));
  assert.deepEqual(entries, {
    voice: [['voice-run', 1, 'voice-voice-run', `${o}/uploads/ai/voice-run-demo.mp3`]],
    tts: [['tts-run', 1, `${o}/uploads/ai/tts-run.wav`], ['tts-wait', 0, '']],
    catalogue: [['voice-voice-run', '新声音']],
  });
  const saves = () =>
    h.journal((e) => e.method === 'POST' && e.path === '/api/client/tasks').map((e) => JSON.parse(e.body)).filter((r) => !r.task_id.startsWith('lipsync_'));
  await until(() => saves().length === 2);
  assert.deepEqual(
    saves().map((r) => [r.task_id, r.status, r.audio_url || '', JSON.parse(r.extra_data)]).sort((a, b) => a[0].localeCompare(b[0])),
    [
      ['tts-run', 'completed', `${o}/uploads/ai/tts-run.wav`, {}],
      ['voice-run', 'completed', 'http://127.0.0.1:9/sample.mp3', { voice_id: 'voice-voice-run', demo_url: `${o}/uploads/ai/voice-run-demo.mp3` }],
    ],
  );
  // The synthesis page shows the finished one with its audio to play.
  await gotoPage(app, 'tts');
  const play = await app.waitFor(() => {
    const b = document.querySelector('.tts-result-card[data-task-id="tts-run"] .tts-result-play-btn');
    return b && b.dataset.demoUrl;
  });
  assert.equal(play, `${o}/uploads/ai/tts-run.wav`);
  await app.close();
});

test('a slow answer for a detail the user has left, or of an earlier query, changes nothing on screen', async () => {
  await h.setState({
    aiTasks: { 'lipsync-done': { type: 'lipsync' }, 'lipsync-bad': { type: 'lipsync' }, 'tts-1': { type: 'tts' } },
    aiProgress: { 'lipsync-done': [1], 'lipsync-bad': [0, 1], 'tts-1': [1] },
    aiFail: { 'lipsync-bad': '人脸检测失败' },
  });
  const app = await openSeeded(h, seededRecords(h.origin));
  await gotoPage(app, 'avatar-detail');
  // Queries of the held tasks wait until the test lets them through, then go to the stand-in.
  const held = new Map();
  app.answer('http_request', (args) => {
    const body = args && args.args && args.args.body;
    const id = body && body.task_id;
    if (!held.has(id)) return app.defaultAnswer('http_request', args);
    const gate = held.get(id);
    gate.arrived.push(1);
    return gate.open.then(() => app.defaultAnswer('http_request', args));
  });
  const hold = (id) => {
    let release;
    const gate = { arrived: [], open: new Promise((r) => (release = r)) };
    gate.release = release;
    held.set(id, gate);
    return gate;
  };
  const arrived = async (gate, n) => {
    while (gate.arrived.length < n) await new Promise((r) => setTimeout(r, 20));
  };
  const answered = (id) => app.logs.filter((l) => l.text.startsWith('[TaskDetail] 任务详情:') && l.text.includes(`"task_id":"${id}"`)).length;
  const waitAnswered = async (id, n) => {
    while (answered(id) < n) await new Promise((r) => setTimeout(r, 20));
  };

  // 1. Another row chosen while the first detail's answer is on its way.
  const first = hold('lipsync-done');
  await app.page.click('#taskListContainer .td-list-item[data-task-id="lipsync-done"]');
  await arrived(first, 1);
  await back(app);
  const shown = await openDetail(app, 'tts-1');
  assert.deepEqual([shown.name, shown.status, shown.media], ['未命名合成', '已完成', ['audio', `${h.origin}/uploads/ai/tts-1.wav`, null]]);
  first.release();
  await waitAnswered('lipsync-done', 1);
  await app.page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
  assert.deepEqual(await detailView(app), { ...shown }, 'the late answer left the shown detail alone');
  // ... but the job's new state is still known to the list.
  const work = await app.evalModule('/assets/services/app-core.js', (m) => m.store.get('clonedAvatars').find((e) => e.id === 'lipsync-done').status);
  assert.equal(work, 'completed');

  // 2. The same row opened again: the earlier query answers after the later one.
  await back(app);
  const gate = hold('lipsync-bad');
  await app.page.click('#taskListContainer .td-list-item[data-task-id="lipsync-bad"]');
  await arrived(gate, 1);
  await back(app);
  const second = { arrived: [], open: Promise.resolve() };
  held.set('lipsync-bad', second);
  // The second query passes at once and finds the job still running (its first poll).
  const pending = await openDetail(app, 'lipsync-bad');
  assert.deepEqual([pending.status, pending.error, pending.loading], ['处理中', null, false]);
  gate.release(); // the first query is answered now, with the job failed
  await waitAnswered('lipsync-bad', 2);
  await app.page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
  assert.deepEqual(await detailView(app), pending, 'the earlier query changed nothing on screen');

  // 3. A query left behind by the back button does not touch the list view either.
  const third = hold('tts-1');
  await back(app);
  await app.page.click('#taskListContainer .td-list-item[data-task-id="tts-1"]');
  await arrived(third, 1);
  await back(app);
  const list = await rows(app);
  third.release();
  await waitAnswered('tts-1', 2);
  await app.page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
  assert.deepEqual(await rows(app), list);
  assert.equal(await app.page.evaluate(() => document.getElementById('taskDetailView').style.display), 'none');
  assert.deepEqual(app.errors, []);
  await app.close();
});

test('list clicks: a row or its button opens that row\'s own job, once; the button\'s click goes no further; a redraw binds nothing on the rows', async () => {
  const app = await openSeeded(h, seededRecords(h.origin));
  try {
    await gotoPage(app, 'avatar-detail');
    await app.waitFor(() => document.querySelectorAll('#taskListContainer .td-list-item').length >= 4);
    const ids = (await rows(app)).rows.map((r) => r[0]);
    // Opening is recorded instead of done, and so is every click that reaches the document.
    await app.page.evaluate(() => {
      window.__opened = [];
      window.__reached = [];
      window.app.loadTaskDetail = (item) => {
        window.__opened.push(item.id);
        return Promise.resolve();
      };
      document.addEventListener('click', (e) => window.__reached.push(e.target.tagName.toLowerCase()));
    });
    const row = (id) => `#taskListContainer .td-list-item[data-task-id="${id}"]`;
    const clicked = async (where) => {
      await app.page.click(where);
      await app.page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
      return app.page.evaluate(() => [window.__opened.splice(0), window.__reached.splice(0).length > 0]);
    };

    // [where, the job opened, whether the click reached the document]
    const CLICKS = [
      [`${row(ids[2])} .td-list-name`, [ids[2]], true],
      [`${row(ids[0])} .td-list-status`, [ids[0]], true],
      [`${row(ids[1])} .td-list-btn`, [ids[1]], false],
      [`${row(ids[3])} .td-list-btn svg.vt-icon`, [ids[3]], false],
    ];
    for (const [where, opened, reached] of CLICKS) assert.deepEqual(await clicked(where), [opened, reached], where);

    // A redraw with fewer rows binds no click handler on them, and the first row now opens the
    // first job of that draw.
    const boundIn = await recordClickBindings(app);
    await app.page.evaluate(() => window.app.renderTaskList(window.app._taskListItems.slice(2)));
    const bound = await boundIn('taskListContainer');
    assert.equal(bound, 0);
    assert.deepEqual((await rows(app)).rows.map((r) => r[0]), ids.slice(2));
    assert.deepEqual(await clicked('#taskListContainer .td-list-item:first-child .td-list-info'), [[ids[2]], true]);
    assert.deepEqual(await clicked('#taskListContainer .td-list-item:last-child .td-list-btn'), [[ids[ids.length - 1]], false]);
    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
  }
});

test('a redraw keeps the row of each unchanged job and makes a changed one anew, in the new order; a click opens the job of its place', async () => {
  const app = await openSeeded(h, seededRecords(h.origin));
  try {
    await gotoPage(app, 'avatar-detail');
    await app.waitFor(() => document.querySelectorAll('#taskListContainer .td-list-item').length >= 4);
    const drawn = () =>
      app.page.evaluate(() =>
        [...document.querySelectorAll('#taskListContainer .td-list-item')].map((r) => [r.dataset.taskId, r.querySelector('.td-list-name').textContent, r.__before ? 'kept' : 'made']),
      );
    const before = await drawn();
    // The first two jobs change places and the third is renamed.
    await app.page.evaluate(() => {
      document.querySelectorAll('#taskListContainer .td-list-item').forEach((r) => (r.__before = true));
      const [a, b, c, ...rest] = window.app._taskListItems;
      window.app.renderTaskList([b, a, { ...c, name: c.name + '（改）' }, ...rest]);
    });
    const after = await drawn();
    const [a, b, c, ...rest] = before;
    assert.deepEqual(after, [
      [b[0], b[1], 'kept'],
      [a[0], a[1], 'kept'],
      [c[0], c[1] + '（改）', 'made'],
      ...rest.map(([id, name]) => [id, name, 'kept']),
    ]);
    await app.page.evaluate(() => {
      window.__opened = [];
      window.app.loadTaskDetail = (item) => {
        window.__opened.push(item.id);
        return Promise.resolve();
      };
    });
    await app.page.click('#taskListContainer .td-list-item:first-child .td-list-btn');
    await app.page.click('#taskListContainer .td-list-item:nth-child(3) .td-list-name');
    assert.deepEqual(await app.page.evaluate(() => window.__opened), [b[0], c[0]]);
    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
  }
});

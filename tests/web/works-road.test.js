// The road of one work, in shell mode against the stand-in with the page's fake clock: the
// create-work dialog queues the work under a temporary id, the background job obtains the voice
// track (speech synthesis and its wait, or an upload), submits the lip-sync job, moves the work
// to the platform's id and polls it until the video is ready; the works grid shows it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useHarness } from './harness.js';
import { until } from '../support/until.js';
import {
  avatarRecord,
  fileSpec,
  gotoPage,
  openSeeded,
  pickAvatar,
  pickVoice,
  recordJournal,
  recordToasts,
  signInAs,
  toastTexts,
  toasts,
  waitForRecord,
  waitForToast,
} from './works-common.js';

const h = useHarness();
const TEMP_ID = /^lipsync_\d{13}_[0-9a-z]{1,4}$/;

const platformCalls = (kind) =>
  h.journal((e) => e.path === '/api/v1/getTaskDetail' && JSON.parse(e.body).type === kind).map((e) => JSON.parse(e.body).task_id);
const submitted = (path) => h.journal(path).map((e) => JSON.parse(e.body));

async function openWorks(tasks = [avatarRecord(h.origin, 'avatar_1', '主播')]) {
  const app = await openSeeded(h, tasks);
  await gotoPage(app, 'works');
  return app;
}

async function fillDialog(app, { name, mode = 'synthesis', text, voice, audio }) {
  await app.page.click('#createWorkBtn');
  await app.page.fill('#workName', name);
  await pickAvatar(app, '主播');
  if (mode === 'upload') {
    await app.page.check('input[name="voiceType"][value="upload"]');
    await app.page.setInputFiles('#audioInput', audio);
  } else {
    await app.page.fill('#textContent', text);
    await pickVoice(app, voice);
  }
}

/** Runs the fake clock 2 s at a time until `done()` holds (each step waits for the page's answer). */
async function stepUntil(app, done, { step = 2000, max = 20 } = {}) {
  for (let i = 0; i < max; i++) {
    if (await done()) return;
    await app.tick(step);
    await new Promise((r) => setTimeout(r, 50));
  }
  assert.ok(await done(), 'the job did not reach its state:\n' + app.logText());
}

// The cards of the works grid: [id, name, status label].
const gridCards = (app) =>
  app.page.$$eval('#worksGrid .work-card', (cs) =>
    cs.map((c) => [c.dataset.workId, c.querySelector('.avatar-clone-card-name').textContent, c.querySelector('.avatar-clone-card-status').textContent]),
  );

const workEntries = (app) =>
  app.evalModule('/assets/services/app-core.js', (m) => (m.store.get('clonedAvatars') || []).filter((e) => e.task_type === 'lipsync'));

test('synthesis mode: queued under a temporary id, speech, lip-sync, the real id, polled to a finished card', async () => {
  const app = await openWorks();
  await fillDialog(app, { name: '第一条', text: '大家好', voice: 'yunxuan' });
  await app.pauseClock();
  await app.page.click('#submitBtn');
  await waitForToast(app, '作品「第一条」已加入队列，后台会继续合成语音并提交对口型任务');
  assert.equal(await app.page.evaluate(() => document.getElementById('createWorkModal').classList.contains('active')), false);

  const [queued] = await workEntries(app);
  assert.match(queued.id, TEMP_ID);
  assert.deepEqual([queued.status, queued.source_avatar_id, queued.source_avatar_name], ['pending', 'avatar_1', '主播']);
  // The open works page shows the new work at once, under its temporary id.
  assert.deepEqual(await gridCards(app), [[queued.id, '第一条', '处理中']]);

  await stepUntil(app, async () => (await workEntries(app))[0].status === 'completed');
  const [done] = await workEntries(app);
  // ... and follows its stages to the finished video without being asked to draw.
  await waitForToast(app, '✅ 对口型视频生成成功！');
  assert.deepEqual(await gridCards(app), [[done.id, '第一条', '已完成']]);
  await waitForRecord(h, (r) => r[2] === 'completed');
  assert.match(done.id, /^lipsync-/);
  assert.equal(done.video_url, `${h.origin}/uploads/ai/${done.id}.mp4`);

  // What the platform was sent.
  const [tts] = submitted('/api/v1/tts');
  assert.deepEqual(
    [tts.text, tts.voice_id, tts.voice_type, tts.lang, tts.speed, tts.volume, tts.notify],
    ['大家好', 'yunxuan', 'public', 'zh-cn', 1, 1, ''],
  );
  const [lipsync] = submitted('/api/v1/lipsync');
  assert.deepEqual([lipsync.video_url, lipsync.audio_url], [`${h.origin}/media/clip.mp4`, done.audio_url]);
  assert.equal(platformCalls('tts').length, 2, 'pending once, then finished');
  assert.deepEqual(platformCalls('lipsync'), [done.id, done.id]);

  // The record journal, in order.
  const journal = recordJournal(h);
  const tempId = queued.id;
  // Writes of one record go out in order; those of the two ids may interleave.
  const of = (id) => journal.filter((r) => r[1] === id).map((r) => r.slice(0, 4));
  assert.deepEqual(of(tempId), [
    ['POST', tempId, 'pending', 'wait_tts'],
    ['POST', tempId, 'pending', 'tts_processing'],
    ['CALLBACK', tempId, { audio_url: done.audio_url }],
    ['DELETE', tempId],
  ]);
  assert.deepEqual(of(done.id), [
    ['POST', done.id, 'pending', 'upload_success'],
    ['POST', done.id, 'completed', 'upload_success'],
  ]);
  const byState = (id, status) => journal.find((r) => r[1] === id && r[2] === status);
  const extra = JSON.parse(journal[0][4].extra_data);
  assert.deepEqual(extra, { source_avatar_id: 'avatar_1', source_avatar_name: '主播', voice_id: 'yunxuan', voice_type: 'public', submit_mode: 'tts_background' });
  const final = byState(done.id, 'completed')[4];
  const real = byState(done.id, 'pending')[4];
  assert.ok(JSON.parse(real.extra_data).tts_task_id.startsWith('tts-'));
  assert.deepEqual(
    [final.video_url, final.audio_url, JSON.parse(final.extra_data).source_avatar_id, JSON.parse(final.extra_data).tts_task_id],
    [done.video_url, done.audio_url, 'avatar_1', JSON.parse(real.extra_data).tts_task_id],
  );
  assert.equal(h.standin.state.tasks.some((r) => r.task_id === tempId), false, 'the temporary record is gone');

  // The grid, drawn by a tab switch, shows the finished work with its actions.
  await app.resumeClock();
  await app.page.click('.tab-btn[data-tab="completed"]');
  await app.waitFor(() => document.querySelector('#worksGrid .work-card .avatar-clone-card-status.success'));
  const card = await app.page.evaluate(() => {
    const c = document.querySelector('#worksGrid .work-card');
    return {
      name: c.querySelector('.avatar-clone-card-name').textContent,
      status: c.querySelector('.avatar-clone-card-status').textContent,
      actions: [...c.querySelectorAll('[data-action]')].map((b) => b.getAttribute('data-action')),
      video: c.getAttribute('data-work-video-url'),
    };
  });
  assert.deepEqual(card, { name: '第一条', status: '已完成', actions: ['preview', 'rename', 'delete'], video: done.video_url });
  await app.close();
});

test('upload mode: the chosen file is uploaded with progress, then the same road', async () => {
  const app = await openWorks();
  await fillDialog(app, { name: '配音作品', mode: 'upload', audio: fileSpec('voice.mp3', 'audio/mpeg', 64 * 1024) });
  await app.pauseClock();
  await app.page.click('#submitBtn');
  await waitForToast(app, '✅ 作品「配音作品」已创建，音频上传中...');
  await waitForToast(app, '✅「配音作品」对口型任务已提交');
  const [upload] = h.standin.state.uploads;
  assert.deepEqual([upload.name, upload.size, upload.folder], ['voice.mp3', 64 * 1024, null]);

  await stepUntil(app, async () => (await workEntries(app))[0].status === 'completed');
  const [done] = await workEntries(app);
  await waitForRecord(h, (r) => r[2] === 'completed');
  const journal = recordJournal(h);
  const tempId = journal[0][1];
  assert.match(tempId, TEMP_ID);
  const of = (id) => journal.filter((r) => r[1] === id).map((r) => r.slice(0, 4));
  assert.deepEqual(of(tempId), [
    ['POST', tempId, 'pending', 'wait_upload'],
    ['POST', tempId, 'pending', 'uploading'],
    ['CALLBACK', tempId, { audio_url: upload.url }],
    ['DELETE', tempId],
  ]);
  assert.deepEqual(of(done.id), [
    ['POST', done.id, 'pending', 'upload_success'],
    ['POST', done.id, 'completed', 'upload_success'],
  ]);
  assert.deepEqual(JSON.parse(journal[0][4].extra_data), { source_avatar_id: 'avatar_1', source_avatar_name: '主播' });
  assert.equal(done.audio_url, upload.url);
  assert.ok(app.logs.some((l) => l.text === '[CreateWork] 后台上传音频进度: 100%'));
  assert.equal(h.journal('/api/v1/tts').length, 0);
  await app.close();
});

test('a failed upload ends the work as failed under its temporary id with the complete record', async () => {
  const app = await openWorks();
  await h.setState({ uploadFail: { status: 500, json: { error: '存储不可用' } } });
  await fillDialog(app, { name: '失败作品', mode: 'upload', audio: fileSpec('v.wav', 'audio/wav') });
  await app.page.click('#submitBtn');
  await waitForToast(app, '❌「失败作品」失败: 存储不可用');
  await waitForRecord(h, (r) => r[3] === 'upload_fail');
  const journal = recordJournal(h);
  const last = journal[journal.length - 1];
  assert.deepEqual(last.slice(0, 4), ['POST', journal[0][1], 'failed', 'upload_fail']);
  assert.deepEqual(JSON.parse(last[4].extra_data), { source_avatar_id: 'avatar_1', source_avatar_name: '主播', fail_reason: '存储不可用' });
  assert.equal(last[4].thumbnail, '');
  const [entry] = await workEntries(app);
  assert.deepEqual([entry.status, entry.upload_status, entry.fail_reason], ['failed', 'upload_fail', '存储不可用']);
  assert.equal(h.journal('/api/v1/lipsync').length, 0);
  await app.close();
});

test('a work deleted while its upload runs is not saved again and its job stops', async () => {
  const app = await openWorks();
  await h.setState({ uploadDelayMs: 8000 });
  await fillDialog(app, { name: '删掉我', mode: 'upload', audio: fileSpec('v.mp3', 'audio/mpeg') });
  await app.page.click('#submitBtn');
  await app.waitForLog('[CreateWork] 后台开始上传音频:');
  // The upload starts beside the first record save, which may still be on its way.
  await waitForRecord(h, (r) => r[0] === 'POST');
  const tempId = recordJournal(h)[0][1];
  await app.page.click('.tab-btn[data-tab="generating"]');
  await app.page.click(`.work-card[data-work-id="${tempId}"] [data-action="delete"]`);
  await app.page.click('#qelConfirmOk');
  await app.waitForLog('[CreateWork] 作品已删除，后台任务结束: ' + tempId);
  // Barrier: a later record call of another id; nothing of the deleted work came after the delete.
  await app.evalModule('/assets/services/app-core.js', (m) => m.saveTaskRecord({ user_id: 1, task_id: 'sentinel', task_type: 'lipsync' }));
  const journal = recordJournal(h);
  const after = journal.slice(journal.findIndex((r) => r[0] === 'DELETE' && r[1] === tempId) + 1);
  assert.deepEqual(after.map((r) => r.slice(0, 2)), [['POST', 'sentinel']]);
  assert.equal(h.journal('/api/v1/lipsync').length, 0);
  assert.equal(h.standin.state.tasks.some((r) => r.task_id === tempId), false);
  await app.close();
});

test('a job keeps the user it started for when that user signs out; signed out, a work stays in the session', async () => {
  const user = { user_id: 9, nickname: '九号', avatar_url: '' };
  const app = await openSeeded(h, [avatarRecord(h.origin, 'avatar_1', '主播', { user_id: 9 })], { user });
  await gotoPage(app, 'works');
  await recordToasts(app);
  await fillDialog(app, { name: '签出前', text: '你好', voice: 'yunxuan' });
  await app.pauseClock();
  await app.page.click('#submitBtn');
  await waitForRecord(h, (r) => r[0] === 'POST');
  // The user signs out while the job runs: its later records are still the user's.
  await signInAs(app, null);
  await stepUntil(app, async () => (await workEntries(app)).some((w) => w.name === '签出前' && w.status === 'completed'));
  await waitForRecord(h, (r) => r[2] === 'completed');
  const first = recordJournal(h);
  const posts = first.filter((r) => r[0] === 'POST');
  assert.ok(posts.length >= 4, 'queued, started, accepted, finished');
  assert.deepEqual([...new Set(posts.map((r) => r[4].user_id))], [9]);

  // Signed out: the work is made, polled and shown, and no task record goes to the backend.
  h.clearJournal();
  await app.resumeClock();
  await fillDialog(app, { name: '未登录作品', text: '再见', voice: 'yunxuan' });
  await app.pauseClock();
  // Submitted from the keyboard: on a fully loaded machine a click here twice submitted nothing
  // (no entry after a minute), and how the dialog is pressed is not what this test is about.
  // Should the submit still not come, the failure shows the dialog's fields and the page's log.
  await app.page.focus('#submitBtn');
  await app.page.keyboard.press('Enter');
  const formState = () =>
    app.page.evaluate(() => ({
      name: document.getElementById('workName').value,
      text: document.getElementById('textContent').value,
      avatar: window.app.selectedAvatarId,
      voice: window.app.selectedVoiceId,
      open: document.getElementById('createWorkModal').classList.contains('active'),
    }));
  const afterSubmit = await formState();
  const { id: tempId } = await until(async () => (await workEntries(app)).find((w) => w.name === '未登录作品'), {
    what: 'the signed-out work in the list',
    explain: () => `the dialog after the submit: ${JSON.stringify(afterSubmit)}\n${app.logText()}`,
  });
  assert.ok((await gridCards(app)).some(([id]) => id === tempId), 'its card at once');
  await stepUntil(app, async () => (await workEntries(app)).some((w) => w.name === '未登录作品' && w.status === 'completed'));
  const done = (await workEntries(app)).find((w) => w.name === '未登录作品');
  assert.match(done.id, /^lipsync-/);
  await waitForToast(app, '✅ 对口型视频生成成功！');
  assert.ok((await gridCards(app)).some(([id, , status]) => id === done.id && status === '已完成'));
  // A signed-in write still goes out (the journal is live); nothing of the work went before it.
  await app.evalModule('/assets/services/app-core.js', (m) => m.saveTaskRecord({ user_id: 9, task_id: 'sentinel', task_type: 'lipsync' }));
  assert.deepEqual(recordJournal(h).map((r) => r.slice(0, 2)), [['POST', 'sentinel']]);
  assert.equal(h.journal((e) => e.path === '/api/client/tasks' && e.method === 'GET').length, 0);
  assert.equal(h.journal('/api/v1/lipsync').length, 1, 'the platform still made the video');
  const notice = (await toastTexts(app)).filter((t) => t === '未登录：作品只保留到关闭程序，登录后创作才会保存');
  assert.equal(notice.length, 1, 'said once');
  await app.close();
});

// ---- the speech wait and the lip-sync poll, driven directly on the application object ----

async function openJobs() {
  const app = await openSeeded(h, []);
  await app.pauseClock();
  return app;
}

// Starts the speech wait on a synthesis task the platform knows; its outcome lands in window.__wait.
function startWait(app, taskId) {
  return app.page.evaluate((id) => {
    window.__wait = null;
    window.app._pollTtsForAudioUrl(id).then(
      (url) => (window.__wait = { url }),
      (e) => (window.__wait = { error: typeof e === 'string' ? e : e.message }),
    );
  }, taskId);
}

const detailQueries = (app) =>
  app.invokesOf('http_request').filter((i) => i.args.args.url.endsWith('/api/v1/getTaskDetail')).length;

// The page's line for each answered query of the speech wait or the lip-sync poll.
const ANSWERED = /^\[(CreateWork\] TTS轮询|Lipsync\] 轮询任务)/;
const answered = (app) => app.logs.filter((l) => ANSWERED.test(l.text)).length;

/** One round of a wait or poll: runs the clock `ms` and waits until the query has been answered. */
async function round(app, ms, outcomeExpr = () => window.__wait) {
  const before = answered(app);
  await app.tick(ms);
  while (answered(app) === before && !(await app.page.evaluate(outcomeExpr))) await new Promise((r) => setTimeout(r, 20));
}

test('speech wait: a query 2 s into each round, at most 60, and each of its ends', async () => {
  const missing = { path: '/api/v1/getTaskDetail', json: { errno: 0, data: { status: 1 } }, times: 0 };
  const cases = [
    { name: 'finished without an address', script: [missing], error: 'TTS完成但未返回音频URL', queries: 1 },
    { name: 'failed with a reason lacking the word', progress: [1], fail: '音色不可用', error: '音色不可用', queries: 1 },
    { name: 'a rejected query ends the wait', progress: [0], reject: '请求失败: connection refused', error: '请求失败: connection refused', queries: 1 },
    { name: 'a 502 answer is retried in the next round', progress: [1], script: [{ path: '/api/v1/getTaskDetail', status: 502, body: 'bad gateway' }], url: true, queries: 2 },
    { name: 'a text status "1" counts as finished', progress: ['1'], url: true, queries: 1 },
    { name: 'sixty rounds', progress: [0], error: '语音合成超时，请稍后重试', queries: 60 },
  ];
  for (const c of cases) {
    h.standin.reset();
    const taskId = 'tts-wait';
    await h.setState({ aiTasks: { [taskId]: { type: 'tts' } }, aiProgress: { [taskId]: c.progress || [0] }, aiFail: c.fail ? { [taskId]: c.fail } : {} });
    if (c.script) await h.script(c.script);
    const app = await openJobs();
    if (c.reject) {
      app.answer('http_request', (args) =>
        args.args.url.endsWith('/api/v1/getTaskDetail') ? Promise.reject(c.reject) : app.defaultAnswer('http_request', args),
      );
    }
    await startWait(app, taskId);
    for (let i = 0; i < 61 && !(await app.page.evaluate(() => window.__wait)); i++) {
      const before = detailQueries(app);
      await app.tick(1999);
      assert.equal(detailQueries(app), before, c.name + ': no query before the 2 s of a round');
      await round(app, 1);
    }
    const outcome = await app.waitFor(() => window.__wait);
    if (c.url) assert.match(outcome.url || outcome.error, /\/uploads\/ai\/tts-wait\.wav$/, c.name);
    else assert.equal(outcome.error, c.error, c.name);
    assert.equal(detailQueries(app), c.queries, c.name);
    await app.close();
  }
});

test('lip-sync poll: first query at 2 s, 4 s after a failed query, 120 attempts, cancelled by navigation', async () => {
  const start = (app, id) => app.page.evaluate((i) => window.app.startLipsyncTaskPolling(i), id);
  const entry = (app, id) =>
    app.evalModule('/assets/services/app-core.js', (m, i) => (m.store.get('clonedAvatars') || []).find((e) => e.id === i) || null, id);
  const seed = (app, id) =>
    app.page.evaluate((i) => window.app.saveClonedAvatar({ id: i, name: '轮询', source_avatar_id: 'avatar_1', audio_url: 'http://127.0.0.1:9/a.mp3' }), id);

  // A failed query, then the next one 4 s later; a text "1" finishes the work.
  h.standin.reset();
  await h.setState({ aiTasks: { 'ls-1': { type: 'lipsync' } }, aiProgress: { 'ls-1': ['1'] } });
  await h.script({ path: '/api/v1/getTaskDetail', status: 503, body: 'busy' });
  let app = await openJobs();
  await seed(app, 'ls-1');
  await start(app, 'ls-1');
  await app.tick(1999);
  assert.equal(detailQueries(app), 0);
  await round(app, 1, () => false);
  await app.waitForLog('[Lipsync] 轮询任务 ls-1 失败:');
  await app.tick(3999);
  assert.equal(detailQueries(app), 1, 'nothing before 4 s after the failure');
  await round(app, 1, () => false);
  await app.waitFor(() => document.querySelector('.toast-text') && [...document.querySelectorAll('.toast-text')].some((t) => t.textContent === '✅ 对口型视频生成成功！'));
  const done = await entry(app, 'ls-1');
  assert.deepEqual([done.status, done.video_url, done.video_time, done.video_size], ['completed', `${h.origin}/uploads/ai/ls-1.mp4`, 5, 1024]);
  await waitForRecord(h, (r) => r[1] === 'ls-1');
  const saved = recordJournal(h).filter((r) => r[1] === 'ls-1');
  assert.deepEqual(saved.map((r) => r.slice(0, 3)), [['POST', 'ls-1', 'completed']]);
  assert.deepEqual(JSON.parse(saved[0][4].extra_data).source_avatar_id, 'avatar_1');
  await app.close();

  // 120 unfinished answers: timeout in memory only, with the warning; no further query.
  h.standin.reset();
  await h.setState({ aiTasks: { 'ls-2': { type: 'lipsync' } }, aiProgress: { 'ls-2': [0] } });
  app = await openJobs();
  await seed(app, 'ls-2');
  await start(app, 'ls-2');
  for (let i = 0; i < 120; i++) await round(app, 2000, () => false);
  await waitForToast(app, '⚠️ 对口型任务处理超时，请稍后查看');
  const timedOut = await entry(app, 'ls-2');
  assert.deepEqual([timedOut.status, timedOut.fail_reason], ['timeout', '轮询超时（约4分钟）']);
  assert.ok((await toasts(app)).some(([type, text]) => type === 'warning' && text === '⚠️ 对口型任务处理超时，请稍后查看'));
  await app.tick(10000);
  assert.equal(detailQueries(app), 120);
  assert.equal(recordJournal(h).filter((r) => r[1] === 'ls-2').length, 0, 'no record for a timeout');
  await app.close();

  // 120 failed queries: the poll stops and the work stays pending.
  h.standin.reset();
  await h.script({ path: '/api/v1/getTaskDetail', status: 500, body: 'down', times: 0 });
  app = await openJobs();
  await seed(app, 'ls-3');
  await start(app, 'ls-3');
  await round(app, 2000, () => false);
  for (let i = 1; i < 120; i++) await round(app, 4000, () => false);
  await app.tick(10000);
  assert.equal(detailQueries(app), 120);
  assert.equal((await entry(app, 'ls-3')).status, 'pending');
  await app.close();

  // Navigation cancels the poll: no further query.
  h.standin.reset();
  await h.setState({ aiTasks: { 'ls-4': { type: 'lipsync' } }, aiProgress: { 'ls-4': [0] } });
  app = await openJobs();
  await seed(app, 'ls-4');
  await start(app, 'ls-4');
  await round(app, 2000, () => false);
  await gotoPage(app, 'avatar');
  await app.tick(10000);
  assert.equal(detailQueries(app), 1);
  assert.equal((await entry(app, 'ls-4')).status, 'pending');
  await app.close();
});

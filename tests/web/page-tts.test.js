// The speech synthesis page: the text the platform gets, the pause limits and the counter, the
// road of one synthesis against the stand-in (records, polls, the finished entry), its failures,
// a delete in the middle of a poll, and the preview's ends.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useHarness } from './harness.js';
import { until } from '../support/until.js';

const h = useHarness();
const TTS = '/assets/pages/tts/tts.js';

// Signed in unless a test says otherwise: records are kept only for a signed-in user.
const USER = { user_id: 3, nickname: '合成用户', avatar_url: '' };

async function openTts({ user = USER, ...options } = {}) {
  const localStorage = { ...(user ? { qel_user: JSON.stringify(user) } : {}), ...(options.localStorage || {}) };
  const app = await h.open({ mode: 'shell', ...options, localStorage });
  await app.waitForLog('数字人工作台初始化完成');
  // Every toast shown, also those dismissed since.
  await app.recordToasts();
  // Proxy answers delivered to the page, per platform path, so a test knows when a poll's answer
  // has been handled (the page's next timer is then set).
  app.answered = {};
  if (options.mode !== 'browser') {
    app.answer('http_request', async (args, a) => {
      try {
        return await a.defaultAnswer('http_request', args);
      } finally {
        const key = new URL(args.args.url).pathname;
        app.answered[key] = (app.answered[key] || 0) + 1;
      }
    });
  }
  return app;
}

// Until the n-th answer of a platform path has reached the page and its continuation ran.
async function answeredTimes(app, path, n) {
  await until(() => (app.answered[path] || 0) >= n, { what: `${n} answers of ${path}` });
  await app.page.evaluate(() => new Promise((r) => queueMicrotask(r)));
  await app.page.evaluate(() => 0);
}

// Runs the fake clock forward in steps until cond() holds.
async function runUntil(app, cond, what, { step = 500, max = 2000 } = {}) {
  for (let i = 0; i < max; i++) {
    if (await cond()) return;
    await app.tick(step);
    await new Promise((r) => setTimeout(r, 2));
  }
  throw new Error('the clock ran out waiting for ' + what);
}

// Opens the dialog, picks a built-in voice and types the text.
async function fillDialog(app, text, voiceId = 'xiaoling') {
  await app.page.evaluate(() => window.app.openSynthesisModal());
  await app.page.click('[data-synthesis-step="voice"]');
  await app.page.click('[data-tts-voice-tab="chinese"]');
  await app.page.click(`#ttsChineseVoices .voice-card[data-voice-id="${voiceId}"] .voice-name`);
  await app.page.click('[data-synthesis-step="sequence"]');
  await app.page.fill('#synthesisTextarea', text);
}

// What the card of a task shows on its left and in its badge.
const runningCard = (app, id) =>
  app.page.$eval(`.tts-result-card[data-task-id="${id}"]`, (c) => ({
    spinner: Boolean(c.querySelector('.tts-result-left .tts-result-spinner')),
    failIcon: Boolean(c.querySelector('.tts-result-left .tts-result-icon.fail')),
    badge: c.querySelector('.tts-result-badge').textContent,
    badgeClass: c.querySelector('.tts-result-badge').className,
  }));

const toasts = (app) =>
  app.page.evaluate(() => (window.__toasts ? window.__toasts.map((t) => t.text) : Array.from(document.querySelectorAll('.toast-text')).map((t) => t.textContent)));
const entries = (app) => app.page.evaluate(() => window.app.ttsTasks.map((e) => ({ ...e })));
// The record writes (the loader's reads left out).
const records = () => h.journal((e) => e.path.startsWith('/api/client/tasks') && e.method !== 'GET').map((e) => [e.method, e.path, e.body ? JSON.parse(e.body) : null]);
// The last record saved for one task, once a save with `status` has reached the backend: the
// page saves it without waiting, and the delete of a temporary record may come after it.
const lastSave = async (taskId, status) => {
  const saves = () => records().filter(([m, , b]) => m === 'POST' && b && b.task_id === taskId);
  await until(() => saves().some(([, , b]) => b.status === status), { what: `a ${status} record of ${taskId}` });
  return saves().pop();
};

test('pause markers and the text the platform gets, for public and custom voices', async () => {
  const app = await h.open({ mode: 'browser', path: '/__blank.html' });
  const cases = [
    // [text, voice type, expected]
    ['你好 ⏱停0.5s 世界', 'public', '你好 <break time="500ms"/> 世界'],
    ['你好 ⏱停0.5s 世界', 'custom', '<speak>你好 <break time="500ms"/> 世界</speak>'],
    ['一 ⏱停1s 二 ⏱停0.3s 三', 'public', '一 <break time="1000ms"/> 二 <break time="300ms"/> 三'],
    ['没有停顿', 'public', '没有停顿'],
    ['没有停顿', 'custom', '没有停顿'],
    ['<speak>已有 ⏱停1s 标签</speak>', 'custom', '<speak>已有 <break time="1000ms"/> 标签</speak>'],
    ['  <SPEAK >大写</SPEAK>', 'custom', '  <SPEAK >大写</SPEAK>'],
    ['a < b 和 c > d', 'custom', 'a < b 和 c > d'],
    ['x<b>y', 'custom', '<speak>x<b>y</speak>'],
  ];
  const got = await app.evalModule(TTS, (m, list) => list.map(([t, v]) => m.processTtsText(t, v)), cases);
  assert.deepEqual(got, cases.map((c) => c[2]));
  const markers = await app.evalModule(TTS, (m) => [300, 500, 1000, 1500].map((ms) => m.pauseMarker(ms)));
  assert.deepEqual(markers, [' ⏱停0.3s ', ' ⏱停0.5s ', ' ⏱停1s ', ' ⏱停1.5s ']);
  await app.close();
});

test('a pause fits up to 2000 characters and the counter turns amber at 1500 and red at 1900', async () => {
  const app = await openTts({ mode: 'browser' });
  await app.page.evaluate(() => window.app.openSynthesisModal());
  await app.page.click('[data-synthesis-step="sequence"]');
  // [text length, pause button, inserted?]
  const cases = [
    [1992, '500', true],
    [1993, '500', false],
    [1994, '1000', true],
    [1995, '1000', false],
  ];
  for (const [length, duration, inserted] of cases) {
    await app.page.click(`.seq-duration-btn[data-duration="${duration}"]`);
    await app.page.fill('#synthesisTextarea', 'a'.repeat(length));
    await app.page.click('#insertPauseBtn');
    const after = await app.page.$eval('#synthesisTextarea', (t) => t.value.length);
    assert.equal(after, inserted ? 2000 : length, `${length} + ${duration} ms`);
  }
  assert.ok((await toasts(app)).includes('插入停顿后文本将超过2000字上限，请先删减部分内容'));

  const colour = async (n) => {
    await app.page.fill('#synthesisTextarea', 'a'.repeat(n));
    return app.page.$eval('#synthesisCharCount', (c) => [c.textContent, c.style.color]);
  };
  assert.deepEqual(await colour(1499), ['1499', '']);
  assert.deepEqual(await colour(1500), ['1500', 'rgb(245, 158, 11)']);
  assert.deepEqual(await colour(1899), ['1899', 'rgb(245, 158, 11)']);
  assert.deepEqual(await colour(1900), ['1900', 'rgb(239, 68, 68)']);
  await app.close();
});

test('the checks of a submission, in their order', async () => {
  const app = await openTts();
  await app.page.evaluate(() => window.app.openSynthesisModal());
  const submit = async () => {
    await app.page.click('#submitSynthesisBtn');
    return (await toasts(app)).pop();
  };
  assert.equal(await submit(), '请输入需要合成的文本内容');
  assert.equal(await app.page.evaluate(() => window.app.currentSynthesisStep), 'sequence');
  // 2001 characters can only come from outside the textarea's own limit (the AI polishing).
  await app.page.evaluate(() => (document.getElementById('synthesisTextarea').value = 'b'.repeat(2001)));
  assert.equal(await submit(), '文本内容不能超过2000字');
  await app.page.fill('#synthesisTextarea', '你好');
  assert.equal(await submit(), '请先选择一个音色');
  assert.equal(await app.page.evaluate(() => window.app.currentSynthesisStep), 'voice');
  assert.equal(h.journal('/api/v1/tts').length, 0);
  await app.close();
});

test('a synthesis: queued under a temporary id, submitted, recorded under the platform id, polled to its audio', async () => {
  // The platform gives its status as a number or as numeric text.
  h.setState({ aiProgress: { tts: [0, '0', '1'] } });
  const app = await openTts();
  await app.pauseClock();
  await fillDialog(app, '早上好 ⏱停0.5s 各位');
  await app.page.click('#submitSynthesisBtn');
  await app.waitFor(() => window.app.ttsTasks.length === 1 && window.app.ttsTasks[0].submit_status === 'submitted');
  const [entry] = await entries(app);
  assert.match(entry.task_id, /^tts-[0-9a-f]{8}$/);
  // While it runs its card shows the spinner and "合成中".
  assert.equal(entry.status, 0);
  assert.deepEqual(await runningCard(app, entry.task_id), { spinner: true, failIcon: false, badge: '合成中', badgeClass: 'tts-result-badge pending' });
  assert.equal(entry.text, '早上好 ⏱停0.5s 各位');
  assert.equal(await app.page.evaluate(() => window.app.currentPage), 'tts');
  assert.ok(!(await app.page.$eval('#synthesisModal', (m) => m.classList.contains('active'))));

  const [submitted] = h.journal('/api/v1/tts');
  assert.deepEqual(JSON.parse(submitted.body), {
    text: '早上好 <break time="500ms"/> 各位',
    voice_type: 'public',
    voice_id: 'xiaoling',
    lang: 'zh-cn',
    speed: 1,
    volume: 1,
    notify: '',
    user_id: 3,
  });

  await until(() => records().length === 3, { what: 'three early records' });
  // Each id's writes keep their order; the two ids' writes run on chains of their own.
  const early = records();
  const temp = early[0][2].task_id;
  assert.match(temp, /^tts_\d+_[0-9a-z]{4}$/);
  const idOf = ([m, p, b]) => (m === 'DELETE' ? decodeURIComponent(p.split('/').pop()) : b.task_id);
  const writesOf = (id) => early.filter((r) => idOf(r) === id).map(([m, p, b]) => [m, p, b && b.status]);
  assert.deepEqual(writesOf(temp), [
    ['POST', '/api/client/tasks', 'pending'],
    ['DELETE', '/api/client/tasks/' + encodeURIComponent(temp), null],
  ]);
  assert.deepEqual(writesOf(entry.task_id), [['POST', '/api/client/tasks', 'pending']]);
  assert.deepEqual(JSON.parse(early[0][2].extra_data), { voice_id: 'xiaoling', voice_type: 'public', submit_mode: 'background' });
  assert.equal(early[0][2].upload_status, 'queued');

  // Two unfinished answers, then the audio: one query every 2 s.
  const DETAIL = '/api/v1/getTaskDetail';
  for (let i = 1; i <= 3; i++) {
    await app.tick(1999);
    assert.equal(h.journal(DETAIL).length, i - 1, `no query ${i} before 2 s`);
    await app.tick(1);
    await answeredTimes(app, DETAIL, i);
  }
  await app.waitFor(() => window.app.ttsTasks[0].status === 1);
  assert.equal(h.journal('/api/v1/getTaskDetail').length, 3);
  const done = (await entries(app))[0];
  assert.equal(done.audio_url, `${h.origin}/uploads/ai/${entry.task_id}.wav`);
  await app.waitFor(() => window.__toasts.some((t) => t.text === '✅ 语音合成完成！'));
  const finished = await lastSave(entry.task_id, 'completed');
  assert.deepEqual([finished[0], finished[2].task_id, finished[2].status, finished[2].audio_url, finished[2].extra_data], [
    'POST', entry.task_id, 'completed', done.audio_url, '{}',
  ]);
  const card = await app.page.$eval(`.tts-result-card[data-task-id="${entry.task_id}"]`, (c) => ({
    badge: c.querySelector('.tts-result-badge').textContent,
    url: c.querySelector('.tts-result-play-btn').getAttribute('data-demo-url'),
  }));
  assert.deepEqual(card, { badge: '已完成', url: done.audio_url });
  await app.close();
});

test('failures: a refused submission, a failed task, a poll failure that waits 4 s', async () => {
  const app = await openTts();
  await app.pauseClock();

  // The platform refuses the submission: the entry fails with the message and two toasts show.
  await h.script({ path: '/api/v1/tts', json: { errno: 1001, message: '余额不足' }, times: 1 });
  await fillDialog(app, '第一条');
  await app.page.click('#submitSynthesisBtn');
  await app.waitFor(() => window.app.ttsTasks[0] && window.app.ttsTasks[0].submit_status === 'failed');
  const failed = (await entries(app))[0];
  assert.equal(failed.status, 2);
  assert.match(failed.fail_reason, /余额不足/);
  await app.waitFor(() => window.__toasts.some((t) => t.text.startsWith('语音合成后台提交失败: ')));
  assert.ok((await toasts(app)).includes('语音合成失败，请重试'));
  const last = await lastSave(failed.task_id, 'failed');
  assert.deepEqual([last[2].task_id, last[2].status, JSON.parse(last[2].extra_data).fail_reason], [failed.task_id, 'failed', failed.fail_reason]);

  // A query that fails is retried after 4 s; then the task fails with the platform's reason.
  h.setState({ aiProgress: { tts: [1] }, aiFail: {} });
  await fillDialog(app, '第二条');
  await app.page.click('#submitSynthesisBtn');
  await app.waitFor(() => window.app.ttsTasks[0].submit_status === 'submitted');
  const id = (await entries(app))[0].task_id;
  h.setState({ aiFail: { [id]: '文本含有敏感词' } });
  await h.script({ path: '/api/v1/getTaskDetail', status: 502, body: 'bad gateway', times: 1 });
  const DETAIL = '/api/v1/getTaskDetail';
  const polled = () => h.journal(DETAIL).length;
  const before = app.answered[DETAIL] || 0;
  await app.tick(2000);
  await answeredTimes(app, DETAIL, before + 1);
  const afterFirst = polled();
  await app.tick(3999);
  assert.equal(polled(), afterFirst, 'no query before 4 s');
  await app.tick(1);
  await app.waitFor(() => window.app.ttsTasks[0].status === 2);
  assert.equal((await entries(app))[0].fail_reason, '文本含有敏感词');
  await app.waitFor(() => window.__toasts.some((t) => t.text === '❌ 语音合成失败: 文本含有敏感词'));
  const end = await lastSave(id, 'failed');
  assert.deepEqual([end[2].task_id, end[2].status], [id, 'failed']);
  await app.close();
});

test('a task deleted while it is polled is queried no more and ends with no toast or sound', async () => {
  h.setState({ aiProgress: { tts: [0, 0, 1] } });
  const app = await openTts();
  await app.pauseClock();
  await app.page.evaluate(() => {
    window.__played = [];
    const play = HTMLMediaElement.prototype.play;
    HTMLMediaElement.prototype.play = function () {
      window.__played.push(this.src);
      return play.call(this);
    };
  });
  await fillDialog(app, '<b>加粗</b>的名字');
  await app.page.click('#submitSynthesisBtn');
  await app.waitFor(() => window.app.ttsTasks[0] && window.app.ttsTasks[0].submit_status === 'submitted');
  const id = (await entries(app))[0].task_id;
  await app.tick(2000);
  await answeredTimes(app, '/api/v1/getTaskDetail', 1);
  const queries = h.journal('/api/v1/getTaskDetail').length;
  assert.equal(queries, 1);

  // The text with markup shows as text in the card.
  assert.equal(await app.page.$eval('.tts-result-text', (p) => p.textContent), '<b>加粗</b>的名字');
  assert.equal(await app.page.$$eval('.tts-result-text b', (b) => b.length), 0);

  await app.page.click(`.tts-result-delete-btn[data-task-id="${id}"]`);
  await app.page.click('#qelConfirmOk');
  await app.waitFor(() => window.app.ttsTasks.length === 0);
  await app.tick(10000);
  // Barrier: a query of our own after the timers that would have fired.
  await app.page.evaluate(() => fetch('/api/v1/getTaskDetail', { method: 'POST', body: '{"task_id":"sentinel"}' }));
  const after = h.journal('/api/v1/getTaskDetail');
  assert.equal(after.length, queries + 1);
  assert.equal(JSON.parse(after.pop().body).task_id, 'sentinel');
  const shown = await toasts(app);
  assert.ok(shown.includes('已删除任务：未命名合成'));
  assert.ok(!shown.some((t) => t.startsWith('✅') || t.startsWith('❌')));
  assert.deepEqual(await app.page.evaluate(() => window.__played), []);
  const deleted = ['DELETE', '/api/client/tasks/' + encodeURIComponent(id)];
  await until(() => records().some(([m, p]) => m === deleted[0] && p === deleted[1]), { what: 'the delete of the record' });
  assert.deepEqual(records().pop().slice(0, 2), deleted);
  await app.close();
});

test('the preview: its audio plays, and each way it can end without one', async () => {
  const app = await openTts();
  await app.pauseClock();
  // [name, set-up, expected toast (null: the player shows)]
  const cases = [
    ['plays', { aiProgress: { tts: [0, 1] } }, null, 2],
    ['plays, the status given as numeric text', { aiProgress: { tts: ['0', '1'] } }, null, 2],
    ['failed, the status given as numeric text', { aiProgress: { tts: ['2'] } }, '试听合成失败: 合成失败', 1],
    ['no audio address', { aiProgress: { tts: [1] } }, '试听合成失败: 任务完成但未返回音频URL', 1, true],
    ['failed with a reason', { aiProgress: { tts: [2] } }, '试听合成失败: 合成失败', 1],
    ['60 rounds unfinished', { aiProgress: { tts: [0] } }, '试听合成失败: 合成超时，请稍后重试', 60],
  ];
  await fillDialog(app, '试听一下');
  for (const [name, state, toast, rounds, noUrl] of cases) {
    h.setState({ aiTasks: {}, ...state });
    if (noUrl) await h.script({ path: '/api/v1/getTaskDetail', json: { errno: 0, data: { status: 1 } }, times: 1 });
    await app.recordToasts();
    h.clearJournal();
    await app.page.evaluate(() => {
      window.__previewDone = false;
      window.app.handleGeneratePreview().then(() => (window.__previewDone = true));
    });
    await runUntil(app, () => app.page.evaluate(() => window.__previewDone), name);
    assert.equal(h.journal('/api/v1/getTaskDetail').length, rounds, name);
    const state2 = await app.page.evaluate(() => ({
      empty: !document.getElementById('previewEmptyState').classList.contains('hidden'),
      player: !document.getElementById('previewAudioPlayer').classList.contains('hidden'),
    }));
    if (toast) {
      assert.ok((await toasts(app)).includes(toast), `${name}: ${await toasts(app)}`);
      assert.deepEqual(state2, { empty: true, player: false }, name);
    } else {
      assert.deepEqual(state2, { empty: false, player: true }, name);
      assert.equal(await app.page.$eval('#previewVoiceName', (e) => e.textContent), '小玲');
    }
  }
  // Previews save nothing.
  assert.equal(h.journal((e) => e.path.startsWith('/api/client/tasks')).length, 0);
  await app.close();
});

test('entering the page asks the platform once about each running synthesis and keeps what has ended', async () => {
  // The signed-in user's syntheses: two running (one ends, one fails, both answered as numeric
  // text), one finished, one failed, and one still under its temporary id, left by an earlier
  // run that was closed before the platform took it.
  const user = { user_id: 7, nickname: '七号', avatar_url: '' };
  const rec = (task_id, status, extra = {}) => ({ user_id: 7, task_id, task_type: 'tts', name: '合成' + task_id, status, extra_data: '{}', created_at: '2026-05-01T10:00:00Z', ...extra });
  h.setState({
    tasks: [
      rec('tts-run-a', 'pending'),
      rec('tts-done', 'completed', { audio_url: 'http://127.0.0.1:1/old.wav' }),
      rec('tts_1700000000000_abcd', 'pending'),
      rec('tts-run-b', 'pending'),
      rec('tts-failed', 'failed'),
    ],
    aiTasks: { 'tts-run-a': { type: 'tts' }, 'tts-run-b': { type: 'tts' } },
    aiProgress: { 'tts-run-a': ['1'], 'tts-run-b': ['2'] },
  });
  const app = await openTts({ user });
  await app.pauseClock();
  h.clearJournal();
  await app.page.evaluate(() => window.app.navigateTo('tts'));
  const DETAIL = '/api/v1/getTaskDetail';
  await answeredTimes(app, DETAIL, 2);
  await app.waitFor(() => window.app.ttsTasks.every((e) => e.status !== 0));
  assert.deepEqual(h.journal(DETAIL).map((e) => JSON.parse(e.body).task_id), ['tts-run-a', 'tts-run-b']);
  const byId = Object.fromEntries((await entries(app)).map((e) => [e.task_id, e]));
  assert.deepEqual([byId['tts-run-a'].status, byId['tts-run-a'].audio_url], [1, `${h.origin}/uploads/ai/tts-run-a.wav`]);
  assert.deepEqual([byId['tts-run-b'].status, byId['tts-run-b'].fail_reason], [2, '未知错误']);
  // The cut-off one is never asked about: it has failed, and its record says so.
  assert.deepEqual([byId['tts_1700000000000_abcd'].status, byId['tts_1700000000000_abcd'].fail_reason], [2, '任务已中断，请重新提交']);
  await until(() => h.standin.state.tasks.find((r) => r.task_id === 'tts_1700000000000_abcd').status === 'failed', { what: 'the cut-off record' });
  assert.equal(JSON.parse(h.standin.state.tasks.find((r) => r.task_id === 'tts_1700000000000_abcd').extra_data).fail_reason, '任务已中断，请重新提交');
  // The cards follow.
  await app.waitFor(() => document.querySelector('.tts-result-card[data-task-id="tts-run-a"] .tts-result-play-btn'));
  assert.equal(await app.page.$eval('.tts-result-card[data-task-id="tts-run-a"] .tts-result-play-btn', (b) => b.dataset.demoUrl), byId['tts-run-a'].audio_url);
  assert.deepEqual(await runningCard(app, 'tts-run-b'), { spinner: false, failIcon: true, badge: '失败', badgeClass: 'tts-result-badge failed' });
  assert.deepEqual(await runningCard(app, 'tts_1700000000000_abcd'), { spinner: false, failIcon: true, badge: '失败', badgeClass: 'tts-result-badge failed' });
  // The backend learns the ends, so the next start shows them too.
  const posts = () => records().filter(([m, , b]) => m === 'POST' && b.task_id.startsWith('tts-run'));
  await until(() => posts().length === 2, { what: 'the two records' });
  const saved = Object.fromEntries(posts().map(([, , b]) => [b.task_id, b]));
  assert.deepEqual([saved['tts-run-a'].status, saved['tts-run-a'].audio_url, saved['tts-run-a'].user_id], ['completed', byId['tts-run-a'].audio_url, 7]);
  assert.deepEqual([saved['tts-run-b'].status, JSON.parse(saved['tts-run-b'].extra_data).fail_reason], ['failed', '未知错误']);
  // No poll follows the refresh. Barrier: a query of our own after the timers that would have fired.
  await app.tick(10000);
  await app.page.evaluate(() => fetch('/api/v1/getTaskDetail', { method: 'POST', body: '{"task_id":"sentinel"}' }));
  assert.deepEqual(h.journal(DETAIL).map((e) => JSON.parse(e.body).task_id), ['tts-run-a', 'tts-run-b', 'sentinel']);
  await app.close();
});

test('the voice grids: built-in voices by language, cloned ones under 我的, also one cloned meanwhile, and a failed load', async () => {
  const cloned = [{ id: 'my-voice-1', name: '我的声音一', type: 'custom', demoUrl: '' }];
  const app = await openTts({ mode: 'browser', localStorage: { qel_clonedVoices: JSON.stringify(cloned) } });
  const grids = () =>
    app.page.evaluate(() =>
      Object.fromEntries(
        ['ttsMyVoices', 'ttsChineseVoices', 'ttsEnglishVoices'].map((id) => [
          id,
          Array.from(document.querySelectorAll('#' + id + ' .voice-card')).map((c) => [c.dataset.voiceId, c.dataset.voiceType]),
        ]),
      ),
    );
  const openVoiceStep = async () => {
    await app.page.click('[data-synthesis-step="sequence"]');
    await app.page.click('[data-synthesis-step="voice"]');
  };
  await app.page.evaluate(() => window.app.openSynthesisModal());
  await openVoiceStep();
  await app.waitFor(() => document.querySelector('#ttsEnglishVoices .voice-card'));
  const pub = (ids) => ids.map((id) => [id, 'public']);
  assert.deepEqual(await grids(), {
    ttsMyVoices: [['my-voice-1', 'custom']],
    ttsChineseVoices: pub(['yunxuan', 'yunfeng', 'yunfei', 'yunlong', 'xiaoling', 'xiaoying', 'xiaoning']),
    ttsEnglishVoices: pub(['aria', 'ana', 'christopher', 'tom', 'guy', 'jenny', 'michelle', 'roger', 'steffan']),
  });

  // A voice cloned while the page is open is offered the next time the step opens.
  await app.evalModule('/assets/services/app-core.js', (m) => m.saveClonedVoice({ id: 'my-voice-2', name: '新克隆', demo_url: '' }));
  await openVoiceStep();
  await app.waitFor(() => document.querySelectorAll('#ttsMyVoices .voice-card').length === 2);
  assert.deepEqual((await grids()).ttsMyVoices, [['my-voice-1', 'custom'], ['my-voice-2', 'custom']]);

  // A catalogue that cannot be read: every grid says so, and the category toast shows.
  await app.evalModule('/assets/services/app-core.js', (m) => m.store.set('clonedVoices', [Object.freeze({ id: 'frozen', name: '坏' })], false));
  await openVoiceStep();
  await app.waitFor(() => document.querySelector('#ttsMyVoices .empty-voice-hint'));
  const hints = await app.page.$$eval('.tts-voice-grid', (gs) => gs.map((g) => g.querySelector('.empty-voice-hint')?.textContent || ''));
  assert.equal(hints.length, 3);
  for (const hint of hints) assert.match(hint, /^加载失败: .+/);
  assert.ok((await toasts(app)).includes('语音合成失败，请重试'));
  await app.close();
});

// The voice clone page: the sample acceptance, the clone road through the dialog (records,
// upload, submission, polling, the voice in the catalogue) and its failures, the polls across
// navigation, the cards of the list and the retry of a failed upload. The record panel has its
// own file (voice-record-panel.test.js).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useHarness } from './harness.js';
import { BLANK, until, wavBytes, openVoicePage as openVoice, cloneRecords, toastShown } from './voice-common.js';
import { gotoPage, openSeeded, signInAs } from './works-common.js';

const h = useHarness();
const openVoicePage = (options) => openVoice(h, options);
const records = () => cloneRecords(h);

// Fills the dialog with a name and a picked WAV file and submits it.
async function submitFileClone(app, name) {
  await app.page.click('#createWorkBtn');
  await app.page.waitForSelector('#cloneVoiceModal.active');
  await app.page.fill('#voiceCloneName', name);
  await app.page.setInputFiles('#audioCloneInput', { name: 'sample.wav', mimeType: 'audio/wav', buffer: wavBytes(1) });
  await app.page.click('#submitCloneVoiceBtn');
}

// One tick of the clone poll, waited out until its query has been answered.
async function pollTick(app) {
  await app.tick(5000);
  await app.waitFor(() => [...window.app.pollTimers.values()].every((p) => !p.busy));
}

const detailQueries = () => h.journal((e) => e.path === '/api/v1/getTaskDetail').length;
const cardText = (app) => app.page.evaluate(() => document.getElementById('voiceTaskList').innerText);

test('samples: the accepted types, the 10 MiB limit and the size labels', async () => {
  const app = await h.open({ mode: 'shell', path: BLANK });
  const out = await app.evalModule('/assets/pages/voice/voice.js', (m) => {
    const file = (name, type, size = 10) => new File([new Uint8Array(size)], name, { type });
    const cases = [
      ['voice.WAV', ''],
      ['a.mp3', 'audio/mpeg'],
      ['a.bin', 'audio/x-m4a'],
      ['clip.M4A', 'application/octet-stream'],
      ['a.ogg', 'audio/ogg'],
      ['notes.txt', 'text/plain'],
      ['wav', ''],
    ].map(([n, t]) => [n, m.sampleRefusal(file(n, t))]);
    const limit = 10 * 1024 * 1024;
    return {
      cases,
      atLimit: m.sampleRefusal(file('big.wav', 'audio/wav', limit)),
      overLimit: m.sampleRefusal(file('big.wav', 'audio/wav', limit + 1)),
      sizes: [1023, 1024 * 1024 - 1, 1024 * 1024, 10 * 1024 * 1024].map(m.formatSampleSize),
      tempId: m.makeCloneTempId(1700000000000),
    };
  });
  const refused = '请选择MP3、M4A或WAV格式的音频文件';
  assert.deepEqual(out.cases, [
    ['voice.WAV', null],
    ['a.mp3', null],
    ['a.bin', null],
    ['clip.M4A', null],
    ['a.ogg', refused],
    ['notes.txt', refused],
    ['wav', refused],
  ]);
  assert.equal(out.atLimit, null);
  assert.equal(out.overLimit, '音频文件大小不能超过10MB');
  assert.deepEqual(out.sizes, ['1.0 KB', '1024.0 KB', '1.00 MB', '10.00 MB']);
  assert.match(out.tempId, /^clone_1700000000000_[a-z0-9]{6}$/);
  await app.close();
});
test('clone road: records in order, upload, submission under the real id, poll, voice in the catalogue', async () => {
  const app = await openVoicePage();
  await submitFileClone(app, '我的<b>声音</b>');
  await toastShown(app, 'AI克隆任务已提交');
  await app.waitFor(() => document.querySelector('.voice-clone-task-card .vc-badge--pending'));
  await app.waitFor(() => [...window.app.pollTimers.values()].every((p) => !p.busy));
  await pollTick(app); // second poll: done
  await app.waitFor(() => document.querySelector('.voice-clone-task-card .vc-badge--done'));
  await app.waitFor(() => JSON.parse(localStorage.getItem('qel_clonedVoices') || '[]').length === 1);

  const task = Object.keys(h.standin.state.aiTasks)[0];
  const voices = await app.page.evaluate(() => JSON.parse(localStorage.getItem('qel_clonedVoices')));
  assert.equal(voices[0].id, 'voice-' + task);
  assert.equal(voices[0].name, '我的<b>声音</b>');
  assert.match(voices[0].demoUrl, /-demo\.mp3$/);
  // the name is shown as text
  assert.equal(await app.page.evaluate(() => document.querySelector('.vc-card-title').textContent), '我的<b>声音</b>');

  await until(() => records().length === 4);
  const rec = records();
  assert.deepEqual(rec.slice(0, 2), [
    ['temp', 'pending', 'wait_upload', JSON.stringify({ audio_source: '文件上传' })],
    ['temp', 'pending', 'uploading', null],
  ]);
  assert.deepEqual(rec.slice(2), [
    [task, 'pending', 'upload_success', '{}'],
    [task, 'completed', null, JSON.stringify({ voice_id: 'voice-' + task, demo_url: voices[0].demoUrl })],
  ]);
  // Each task id's writes keep their order; the two ids' writes run on chains of their own.
  const order = h
    .journal((e) => /^\/api\/(client\/(upload|tasks)|v1\/cloneVoice)/.test(e.path) && e.method !== 'GET')
    .map((e) => {
      const id = e.path === '/api/client/tasks' ? JSON.parse(e.body).task_id : (/\/tasks\/([^/]+)/.exec(e.path) || [])[1];
      return [e.method + ' ' + e.path.replace(/clone_\d+_[a-z0-9]+/, 'TEMP'), /^clone_\d+_[a-z0-9]+$/.test(id || '') ? 'TEMP' : id];
    });
  const of = (id) => order.filter(([, i]) => i === id).map(([x]) => x);
  assert.deepEqual(of('TEMP'), [
    'POST /api/client/tasks',
    'POST /api/client/tasks',
    'PUT /api/client/tasks/TEMP/upload-callback',
    'DELETE /api/client/tasks/TEMP',
  ]);
  assert.deepEqual(of(task), ['POST /api/client/tasks', 'POST /api/client/tasks']);
  // the upload precedes the callback, the submission follows the callback (awaited), and the
  // real id's records follow the submission; the first save and the upload start side by side
  // (the page does not wait for that save), so they may reach the backend in either order
  const at = (x) => order.findIndex(([y]) => y === x);
  assert.ok(at('POST /api/client/upload') < at('PUT /api/client/tasks/TEMP/upload-callback'));
  assert.ok(at('PUT /api/client/tasks/TEMP/upload-callback') < at('POST /api/v1/cloneVoice'));
  assert.ok(at('POST /api/v1/cloneVoice') < order.findIndex(([, i]) => i === task));
  const upload = h.standin.state.uploads[0];
  assert.deepEqual([upload.name, upload.folder], ['sample.wav', null]);
  assert.deepEqual(h.standin.state.aiTasks[task].params.lang, 'zh-cn');
  assert.equal(detailQueries(), 2);
  await app.close();
});

test('a sample dropped on the upload area is submitted like a picked one', async () => {
  const app = await openVoicePage();
  await app.page.click('#createWorkBtn');
  await app.page.waitForSelector('#cloneVoiceModal.active');
  await app.page.fill('#voiceCloneName', '拖入的声音');
  const dragged = await app.page.evaluate(async (b64) => {
    const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const dt = new DataTransfer();
    dt.items.add(new File([bytes], 'dropped.WAV', { type: '' }));
    const area = document.getElementById('audioCloneUploadArea');
    area.dispatchEvent(new DragEvent('dragover', { dataTransfer: dt, bubbles: true, cancelable: true }));
    const over = area.classList.contains('dragover');
    area.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
    return { over, after: area.classList.contains('dragover'), name: document.getElementById('audioCloneFileName').textContent };
  }, wavBytes(1).toString('base64'));
  assert.deepEqual(dragged, { over: true, after: false, name: 'dropped.WAV' });
  await app.page.click('#submitCloneVoiceBtn');
  await toastShown(app, 'AI克隆任务已提交');
  const [upload] = h.standin.state.uploads;
  assert.deepEqual([upload.name, upload.size, upload.folder], ['dropped.WAV', wavBytes(1).length, null]);
  await app.close();
});

test('clone failures: a failed upload, a refused submission, a poll that times out', async (t) => {
  await t.test('upload refused: the card offers a retry, the temporary record says so, nothing is polled', async () => {
    h.setState({ uploadFail: { status: 413, json: { error: '文件过大' } } });
    const app = await openVoicePage();
    await submitFileClone(app, '甲');
    await toastShown(app, '资源上传失败，请在任务列表中重试');
    assert.match(await cardText(app), /❌ 上传失败/);
    assert.ok(await app.page.$('.upload-retry-btn'));
    await until(() => records().some((r) => r[2] === 'upload_fail'));
    const last = records().at(-1);
    assert.deepEqual(last, ['temp', 'pending', 'upload_fail', JSON.stringify({ fail_reason: '上传失败: 文件过大' })]);
    // leaving and coming back does not poll a clone the platform never saw
    await app.page.click('.menu-item[data-page="home"] .menu-link');
    await app.waitForLog('📍 导航到: home');
    app.logs.length = 0;
    await app.page.click('.menu-item[data-page="voice"] .menu-link');
    await app.waitForLog('📍 导航到: voice');
    await app.tick(15000);
    assert.equal(h.journal('/api/v1/cloneVoice').length, 0);
    assert.equal(detailQueries(), 0);
    await app.close();
  });

  await t.test('submission refused by the platform: failed card, failed record, sample kept', async () => {
    h.script({ method: 'POST', path: '/api/v1/cloneVoice', json: { errno: 1001, message: '余额不足' } });
    const app = await openVoicePage();
    await submitFileClone(app, '乙');
    await toastShown(app, 'AI克隆提交失败（资源已上传）');
    assert.match(await cardText(app), /AI提交失败: .*余额不足/);
    await until(() => records().some((r) => r[1] === 'failed'));
    const last = records().at(-1);
    assert.equal(last[0], 'temp');
    assert.equal(last[1], 'failed');
    assert.equal(last[2], 'upload_success');
    assert.match(JSON.parse(last[3]).fail_reason, /^AI提交失败: .*余额不足/);
    await app.tick(10000);
    assert.equal(detailQueries(), 0);
    await app.close();
  });

  await t.test('60 unfinished answers end in a timeout; failed queries and odd statuses do not count', async () => {
    h.setState({ aiProgress: { clone_voice: ['x', 0] } });
    const app = await openVoicePage();
    await submitFileClone(app, '丙');
    await toastShown(app, 'AI克隆任务已提交');
    // from here the polls run only on ticks, however slowly the machine answers
    await app.pauseClock();
    await app.waitFor(() => document.querySelector('.vc-badge--pending'));
    await until(() => detailQueries() >= 1);
    await app.waitFor(() => [...window.app.pollTimers.values()].every((p) => !p.busy));
    // the first answer's status "x" is not copied: the entry stays in the "cloning" tab
    assert.equal(await app.page.evaluate(() => window.app.voiceCloneTasks[0].status), 0);
    h.script({ method: 'POST', path: '/api/v1/getTaskDetail', status: 502, body: 'bad gateway', times: 2 });
    const timedOut = () => app.page.evaluate(() => window.app.pollTimers.size === 0);
    for (let i = 0; i < 80 && !(await timedOut()); i++) await pollTick(app);
    await toastShown(app, '⏰ 任务超时：丙');
    assert.match(await cardText(app), /轮询超时（5分钟）/);
    assert.equal(detailQueries(), 62); // 60 answers + 2 failures
    const last = records().at(-1);
    assert.equal(last[1], 'pending'); // the timeout is not recorded
    await app.tick(20000);
    assert.equal(detailQueries(), 62);
    await app.close();
  });
});

test('polls across navigation: cancelled on leaving, resumed on return, one query at a time, late answers dropped', async () => {
  const app = await openVoicePage();
  await submitFileClone(app, '丁');
  await toastShown(app, 'AI克隆任务已提交');
  await app.waitFor(() => document.querySelector('.vc-badge--pending'));
  await until(() => detailQueries() === 1);

  // the second query is held: the ticks meanwhile send no other
  let release;
  const held = [];
  await app.answer('http_request', async (args, a) => {
    if (String(args.args && args.args.url).endsWith('/api/v1/getTaskDetail') && !held.length) {
      held.push(args);
      await new Promise((r) => (release = r));
    }
    return a.defaultAnswer('http_request', args);
  });
  await app.tick(5000);
  await until(() => held.length === 1);
  await app.tick(5000);
  await app.tick(5000);
  assert.equal(app.invokesOf('http_request').filter((i) => String(i.args.args.url).endsWith('/getTaskDetail')).length, 2);

  // leaving cancels the poll; its answer (done) arrives afterwards and is dropped
  await app.page.click('.menu-item[data-page="home"] .menu-link');
  await app.waitForLog('📍 导航到: home');
  assert.equal(await app.page.evaluate(() => window.app.pollTimers.size), 0);
  release();
  await until(() => detailQueries() === 2);
  await app.tick(20000);
  assert.equal(detailQueries(), 2);

  // the router's start on the next visit polls again (the cancel forgot the poll), and the
  // clone completes once
  await app.answer('http_request', null);
  const task = Object.keys(h.standin.state.aiTasks)[0];
  await app.page.evaluate((id) => window.app.startVoiceTaskPolling(id), task);
  await until(() => records().some((r) => r[1] === 'completed'));
  assert.equal(detailQueries(), 3);
  assert.ok(!app.logs.some((l) => l.text.includes('已在轮询中，跳过')));
  assert.equal(records().filter((r) => r[1] === 'completed').length, 1);
  assert.equal(await app.page.evaluate(() => JSON.parse(localStorage.getItem('qel_clonedVoices')).length), 1);
  await toastShown(app, '声音克隆成功');
  assert.equal(
    await app.page.evaluate(() => [...document.querySelectorAll('.toast-item')].filter((t) => t.textContent.includes('声音克隆成功')).length),
    1,
  );
  await app.close();
});

test('opening the voice page polls every clone still processing, and only those; leaving stops them, coming back starts them again', async () => {
  const rec = (task_id, status) => ({ user_id: 1, task_id, task_type: 'clone_voice', name: '声音' + task_id, status, extra_data: '{}' });
  await h.setState({
    tasks: [rec('vc-run-a', 'processing'), rec('vc-done', 'completed'), rec('vc-failed', 'failed'), rec('vc-run-b', 'pending')],
    aiTasks: { 'vc-run-a': { type: 'clone_voice' }, 'vc-run-b': { type: 'clone_voice' } },
    aiProgress: { clone_voice: [0] },
  });
  // The clones asked about since the journal was last cleared (the 5 s ticks may add repeats).
  const polledIds = () => [...new Set(h.journal('/api/v1/getTaskDetail').map((e) => JSON.parse(e.body).task_id))].sort();
  const polling = () => app.page.evaluate(() => [...window.app.pollTimers.keys()].sort());
  const app = await openVoicePage();
  await until(() => polledIds().length === 2);
  assert.deepEqual(polledIds(), ['vc-run-a', 'vc-run-b']);
  assert.deepEqual(await polling(), ['vc-run-a', 'vc-run-b']);

  await app.page.click('.menu-item[data-page="home"] .menu-link');
  await app.waitForLog('📍 导航到: home');
  assert.deepEqual(await polling(), []);

  await h.clearJournal();
  await app.page.click('.menu-item[data-page="voice"] .menu-link');
  await until(() => polledIds().length === 2);
  assert.deepEqual(polledIds(), ['vc-run-a', 'vc-run-b']);
  assert.deepEqual(await polling(), ['vc-run-a', 'vc-run-b']);
  await app.close();
});

// A clone record of the backend's list: [task_id, name, record status, extra_data].
const cloneRecord = (taskId, name, status, extra = {}) => ({
  user_id: 1,
  task_id: taskId,
  task_type: 'clone_voice',
  name,
  status,
  audio_url: h.origin + '/uploads/sample.wav',
  extra_data: JSON.stringify(extra),
  created_at: '2026-12-01T10:00:00.000Z',
});

test('cards: one demo plays at a time, a failing demo says why; delete stops the poll, deletes the record, names the clone as text', async () => {
  const marked = '<img src=x onerror="window.__x=1">声音';
  await h.setState({
    aiTasks: { 'vt-run': { type: 'clone_voice' } },
    aiProgress: { 'vt-run': [0] },
  });
  // signed in, so that the page lists the backend's records
  const app = await openSeeded(h, [
      cloneRecord('vt-run', marked, 'pending'),
      cloneRecord('vt-a', '甲', 'completed', { voice_id: 'v-a', demo_url: h.origin + '/demo/a.mp3' }),
      cloneRecord('vt-b', '乙', 'completed', { voice_id: 'v-b', demo_url: h.origin + '/demo/b.mp3' }),
      cloneRecord('vt-bad', '丙', 'completed', { voice_id: 'v-c', demo_url: h.origin + '/media/missing.mp3' }),
  ]);
  await app.recordPlayers();
  await gotoPage(app, 'voice');
  // the demos are held unanswered: a demo plays (loading) until something stops it
  const held = [];
  await app.context.route((u) => u.pathname.startsWith('/demo/'), (route) => held.push(route));
  await app.waitFor(() => document.querySelectorAll('.voice-clone-task-card').length === 4);
  await app.pauseClock();
  await until(() => detailQueries() >= 1);
  await app.waitFor(() => window.app.pollTimers.has('vt-run') && [...window.app.pollTimers.values()].every((p) => !p.busy));

  const players = () => app.page.evaluate(() => window.__players.map((p) => ({ src: p.getAttribute('src'), preload: p.preload, paused: p.paused })));
  const play = (id) => app.page.click(`.voice-clone-task-card[data-task-id="${id}"] .vc-play-btn`);
  await play('vt-a');
  assert.deepEqual(await players(), [{ src: h.origin + '/demo/a.mp3', preload: 'auto', paused: false }]);
  await play('vt-b');
  assert.deepEqual(await players(), [
    { src: h.origin + '/demo/a.mp3', preload: 'auto', paused: true },
    { src: h.origin + '/demo/b.mp3', preload: 'auto', paused: false },
  ]);
  await play('vt-bad');
  await toastShown(app, '播放失败: ');
  assert.deepEqual((await players()).map((p) => [p.src, p.paused]).slice(0, 2).concat([(await players())[2].src]), [
    [h.origin + '/demo/a.mp3', true],
    [h.origin + '/demo/b.mp3', true],
    h.origin + '/media/missing.mp3',
  ]);
  assert.ok(!(await app.page.evaluate(() => [...document.querySelectorAll('.toast-text')].some((t) => t.textContent.includes('AbortError')))));

  // Delete: the confirmation shows the name as text; confirmed, the poll ends and the record goes.
  await app.page.click('.voice-clone-task-card[data-task-id="vt-run"] .vc-delete-btn');
  await app.waitFor(() => document.getElementById('qelConfirmModal').style.display === 'flex');
  const confirmation = await app.page.evaluate(() => {
    const d = document.getElementById('qelConfirmDesc');
    return [d.textContent, d.querySelectorAll('img').length, document.getElementById('qelConfirmOk').textContent, window.__x];
  });
  assert.deepEqual(confirmation, ['确定要删除「' + marked + '」吗？', 0, '删除', undefined]);
  await app.page.click('#qelConfirmOk');
  await toastShown(app, '已删除任务：' + marked);
  await until(() => h.journal((e) => e.method === 'DELETE').length === 1);
  assert.deepEqual(h.journal((e) => e.method === 'DELETE').map((e) => e.path), ['/api/client/tasks/vt-run']);
  assert.equal(await app.page.evaluate(() => window.app.pollTimers.has('vt-run')), false);
  assert.deepEqual(await app.page.evaluate(() => [...document.querySelectorAll('.voice-clone-task-card')].map((c) => c.dataset.taskId)), ['vt-a', 'vt-b', 'vt-bad']);
  const queries = detailQueries();
  await app.tick(30000);
  // Barrier: a query of the test's own goes out after the ticks; it is the only one.
  await app.evalModule('/assets/services/app-core.js', (m) => m.getTaskDetail('clone_voice', 'vt-sentinel').catch(() => null));
  const after = h.journal('/api/v1/getTaskDetail').slice(queries).map((e) => JSON.parse(e.body).task_id);
  assert.deepEqual(after, ['vt-sentinel']);
  for (const route of held) await route.abort().catch(() => {});
  await app.close();
});

test('the clone list is the store\'s: a delete and a new clone within the cache\'s 30 s reach the task details page, the voice page and the catalogue; signed out too', async () => {
  // signed in, so that the page lists the backend's records
  const app = await openSeeded(h, [
    cloneRecord('vt-keep', '留下', 'completed', { voice_id: 'v-keep', demo_url: h.origin + '/demo/keep.mp3' }),
    cloneRecord('vt-gone', '删掉', 'completed', { voice_id: 'v-gone', demo_url: h.origin + '/demo/gone.mp3' }),
  ]);
  const voiceCards = () => app.page.evaluate(() => [...document.querySelectorAll('.voice-clone-task-card .vc-card-title')].map((t) => t.textContent));
  const detailRows = () => app.page.evaluate(() => [...document.querySelectorAll('#taskListContainer .td-list-item .td-list-name')].map((t) => t.textContent).sort());
  await gotoPage(app, 'voice');
  await app.waitFor(() => document.querySelectorAll('.voice-clone-task-card').length === 2);
  const listLoads = () => h.journal((e) => e.method === 'GET' && e.path === '/api/client/tasks').length;
  const loads = listLoads();

  await app.page.click('.voice-clone-task-card[data-task-id="vt-gone"] .vc-delete-btn');
  await app.page.click('#qelConfirmOk');
  await toastShown(app, '已删除任务：删掉');
  await submitFileClone(app, '新的');
  await toastShown(app, 'AI克隆任务已提交');
  const task = Object.keys(h.standin.state.aiTasks)[0];

  // Every page reads the same list: the task details page, then the voice page again.
  await gotoPage(app, 'avatar-detail');
  assert.deepEqual(await detailRows(), ['新的', '留下']);
  await gotoPage(app, 'voice');
  assert.equal(listLoads(), loads, 'the lists came from the cache');
  await app.waitFor(() => document.querySelectorAll('.voice-clone-task-card').length === 2);
  assert.deepEqual((await voiceCards()).sort(), ['新的', '留下']);
  // Coming back polls the new clone again, to its end: the voice joins the catalogue.
  await app.waitFor(() => JSON.parse(localStorage.getItem('qel_clonedVoices') || '[]').length === 1);
  const voices = await app.page.evaluate(() => JSON.parse(localStorage.getItem('qel_clonedVoices')));
  assert.deepEqual([voices[0].id, voices[0].name], ['voice-' + task, '新的']);
  await until(() => records().some(([id, status]) => id === task && status === 'completed'));

  // Signed out nothing is loaded: a clone made now is on the task details page all the same.
  await signInAs(app, null);
  await gotoPage(app, 'home');
  await gotoPage(app, 'voice');
  await submitFileClone(app, '未登录的');
  await toastShown(app, '✅ 任务已创建，文件上传资源上传中...');
  await gotoPage(app, 'avatar-detail');
  assert.deepEqual(await detailRows(), ['未登录的']);
  await app.close();
});

test('retrying a failed upload: a held recording is uploaded again; otherwise the dialog opens to pick the sample', async () => {
  const app = await openVoicePage();
  // [entry name, its source, a finished recording held, what follows]
  const CASES = [
    ['文件的', '文件上传', false, 'dialog'],
    ['录音无', '录音', false, 'dialog'],
    ['录音有', '录音', true, 'upload'],
  ];
  for (const [name, source, held, expected] of CASES) {
    h.standin.reset();
    await app.page.evaluate(
      ({ name, source, held, wav }) => {
        const app = window.app;
        app.closeCloneVoiceModal();
        document.querySelectorAll('.toast-item').forEach((t) => t.remove());
        app.audioCloneRecBlob = held ? new Blob([Uint8Array.from(atob(wav), (c) => c.charCodeAt(0))], { type: 'audio/wav' }) : null;
        app.voiceCloneTasks.push({
          task_type: 'clone_voice', task_id: 'clone_1700000000000_abcdef', name, status: 0,
          upload_status: 'upload_fail', upload_progress: 0, audio_url: null, fail_reason: '上传失败: x',
          createdAt: new Date().toISOString(), audio_source: source,
        });
        app.renderVoiceTaskList();
      },
      { name, source, held, wav: wavBytes(1).toString('base64') },
    );
    await app.waitFor(() => !document.getElementById('cloneVoiceModal').classList.contains('active'));
    await app.page.click('.voice-clone-task-card[data-task-id="clone_1700000000000_abcdef"] .upload-retry-btn');
    if (expected === 'dialog') {
      await toastShown(app, '请重新打开克隆声音窗口选择音频文件');
      await app.waitFor(() => document.getElementById('cloneVoiceModal').classList.contains('active'));
      // Barrier: a record save of the test's own is the only backend write.
      await app.evalModule('/assets/services/app-core.js', (m) => m.saveTaskRecord({ user_id: 1, task_id: 'sentinel', task_type: 'clone_voice' }));
      assert.deepEqual(h.journal((e) => e.method !== 'GET').map((e) => e.path), ['/api/client/tasks'], name);
      assert.deepEqual(h.standin.state.uploads || [], [], name);
    } else {
      await toastShown(app, `✅ ${name} AI克隆任务已提交`);
      const [upload] = h.standin.state.uploads;
      assert.deepEqual([upload.name, upload.folder, upload.type, upload.size], ['recording.wav', 'audio', 'audio/wav', wavBytes(1).length], name);
    }
    await app.page.evaluate(() => {
      window.app.voiceCloneTasks.length = 0;
      window.app.renderVoiceTaskList();
    });
  }
  await app.close();
});

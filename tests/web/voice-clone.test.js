// The voice clone page: the sample acceptance, the clone road through the dialog (records,
// upload, submission, polling, the voice in the catalogue) and its failures, the polls across
// navigation, and the record panel with a scripted shell recorder and with the browser's media
// recorder on a fake microphone (a real WebM Opus recording, converted to WAV before its upload).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useHarness } from './harness.js';
import { until } from '../support/until.js';
import { gotoPage, openSeeded } from './works-common.js';

const h = useHarness();
const BLANK = '/__blank.html';

// A small PCM WAV (mono, 8 kHz, 16 bit) of `seconds` of silence.
function wavBytes(seconds = 1, rate = 8000) {
  const frames = Math.round(seconds * rate);
  const b = Buffer.alloc(44 + frames * 2);
  b.write('RIFF', 0);
  b.writeUInt32LE(36 + frames * 2, 4);
  b.write('WAVEfmt ', 8);
  b.writeUInt32LE(16, 16);
  b.writeUInt16LE(1, 20);
  b.writeUInt16LE(1, 22);
  b.writeUInt32LE(rate, 24);
  b.writeUInt32LE(rate * 2, 28);
  b.writeUInt16LE(2, 32);
  b.writeUInt16LE(16, 34);
  b.write('data', 36);
  b.writeUInt32LE(frames * 2, 40);
  return b;
}

// The voice page (shell mode unless told), signed in (records are kept only for a signed-in
// user); `init` is a script run in the page before its own.
const USER = { user_id: 1, nickname: '测试用户', avatar_url: '' };
async function openVoicePage({ init, ...options } = {}) {
  const localStorage = { qel_user: JSON.stringify(USER), ...(options.localStorage || {}) };
  const app = await h.open({ mode: 'shell', ...options, localStorage, goto: false });
  if (init) await app.page.addInitScript({ content: init });
  await app.goto('/index.html');
  await app.waitForLog('📍 导航到: home');
  await app.page.click('.menu-item[data-page="voice"] .menu-link');
  await app.waitForLog('📍 导航到: voice');
  return app;
}

// Fills the dialog with a name and a picked WAV file and submits it.
async function submitFileClone(app, name) {
  await app.page.click('#createWorkBtn');
  await app.page.waitForSelector('#cloneVoiceModal.active');
  await app.page.fill('#voiceCloneName', name);
  await app.page.setInputFiles('#audioCloneInput', { name: 'sample.wav', mimeType: 'audio/wav', buffer: wavBytes(1) });
  await app.page.click('#submitCloneVoiceBtn');
}

const records = () =>
  h.journal((e) => e.method === 'POST' && e.path === '/api/client/tasks').map((e) => {
    const r = JSON.parse(e.body);
    return [/^clone_\d+_[a-z0-9]+$/.test(r.task_id) ? 'temp' : r.task_id, r.status, r.upload_status ?? null, r.extra_data ?? null];
  });
// One tick of the clone poll, waited out until its query has been answered.
async function pollTick(app) {
  await app.tick(5000);
  await app.waitFor(() => [...window.app.pollTimers.values()].every((p) => !p.busy));
}

// Waits for a toast holding the text.
const toastShown = (app, text) =>
  app.waitFor((t) => [...document.querySelectorAll('.toast-item')].some((e) => e.textContent.includes(t)), text);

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

test('recording helpers: object names, the recorder path, progress colours and the WAV encoder', async () => {
  const app = await h.open({ mode: 'shell', path: BLANK });
  const out = await app.evalModule('/assets/pages/voice/record-panel.js', async (m) => {
    const wav = m.encodeWav([new Float32Array([0, 1, -1, 0.5]), new Float32Array([0, 1, -1, -0.5])], 16000);
    const bytes = new DataView(await wav.arrayBuffer());
    return {
      names: [m.recordingObjectName(new Date(2026, 0, 5, 9), 42), m.recordingObjectName(new Date(2026, 11, 16), '')],
      files: ['C:\\x\\recordings\\rec_1.wav', '/home/u/.local/share/com.velmora.app/recordings/rec_2.wav', 'rec_3.wav'].map(m.recordingFileOf),
      colours: [41.9, 42, 42.1, 51, 51.1, 60, 75].map((s) => m.recordingProgress(s)),
      durations: [0, 2.9, 59.99, 65.4, 600].map(m.formatDuration),
      wav: {
        type: wav.type,
        size: wav.size,
        riff: bytes.getUint32(4, true),
        channels: bytes.getUint16(22, true),
        rate: bytes.getUint32(24, true),
        data: bytes.getUint32(40, true),
        samples: [0, 1, 2, 3].map((i) => bytes.getInt16(44 + i * 2, true)),
      },
    };
  });
  assert.match(out.names[0], /^audio\/record\/20260105\/42_\d+_[a-z0-9]{6}\.wav$/);
  assert.match(out.names[1], /^audio\/record\/20261216\/anonymous_\d+_[a-z0-9]{6}\.wav$/);
  assert.deepEqual(out.files, ['recordings/rec_1.wav', 'recordings/rec_2.wav', 'recordings/rec_3.wav']);
  assert.deepEqual(
    out.colours.map((c) => c.color),
    ['', '', '#f59e0b', '#f59e0b', '#ef4444', '#ef4444', '#ef4444'],
  );
  assert.equal(out.colours[6].width, 100);
  assert.deepEqual(out.durations, ['00:00', '00:02', '00:59', '01:05', '10:00']);
  assert.deepEqual(out.wav, { type: 'audio/wav', size: 52, riff: 44, channels: 1, rate: 16000, data: 8, samples: [0, 32767, -32768, 0] });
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

// ---- the record panel ------------------------------------------------------------------------

// A scripted shell recorder answering the recorder, path and fs commands of the real shell. The
// test moves its elapsed time; `stop` answers a Windows-style path so the read-back has to take
// its last segment. `hold(name)` keeps the next answer of a command until `release(name)`.
function fakeRecorder(app, { permission = true } = {}) {
  const rec = { state: 'idle', elapsed: 0, config: null, calls: [], reads: [], file: wavBytes(1) };
  const gates = new Map();
  rec.hold = (name) => gates.set(name, null);
  rec.release = (name) => {
    const open = gates.get(name);
    gates.delete(name);
    if (open) open();
  };
  rec.count = (name) => rec.calls.filter((c) => c === name).length;
  const answer = (name, fn) =>
    app.answer('plugin:recorder|' + name, async (args) => {
      rec.calls.push(name);
      if (gates.has(name)) await new Promise((r) => gates.set(name, r));
      return fn(args);
    });
  answer('request_permission', () => permission);
  answer('start', (args) => {
    Object.assign(rec, { state: 'recording', elapsed: 0, config: args.config });
    return null;
  });
  answer('status', () => ({ state: rec.state, elapsed_ms: rec.elapsed }));
  answer('pause', () => {
    rec.state = 'paused';
    return null;
  });
  answer('resume', () => {
    rec.state = 'recording';
    return null;
  });
  answer('stop', () => {
    rec.state = 'idle';
    return { duration_ms: rec.elapsed, path: 'C:\\Users\\u\\AppData\\Roaming\\com.velmora.app\\recordings\\rec_1.wav', size: rec.file.length };
  });
  app.answer('plugin:path|resolve_directory', { value: 'C:\\Users\\u\\AppData\\Roaming\\com.velmora.app' });
  app.answer('plugin:path|join', (args) => args.paths.join('\\'));
  app.answer('plugin:fs|read_file', (args) => {
    rec.reads.push(args);
    return rec.file.toString('base64');
  });
  return rec;
}

const panelState = (app) =>
  app.page.evaluate(() => {
    const shown = (id) => !document.getElementById(id).classList.contains('hidden');
    const fill = document.getElementById('recordProgressFill');
    return {
      panel: ['recordIdleState', 'recordActiveState', 'recordPreviewState', 'recordUploadingState'].filter(shown),
      state: window.app.audioCloneRecState,
      timer: document.getElementById('recordTimer').textContent,
      width: fill.style.width,
      colour: fill.style.backgroundColor,
      meta: document.getElementById('audioCloneRecFileMeta').textContent,
    };
  });

// The voice page with the dialog open on the record source; the clock stands still from here.
async function openRecordPanel(options = {}) {
  const app = await openVoicePage(options);
  await app.page.click('#createWorkBtn');
  await app.page.waitForSelector('#cloneVoiceModal.active');
  await app.page.click('#audioSourceRecordBtn');
  await app.waitFor(() => document.getElementById('audioCloneRecordPanel').classList.contains('active'));
  await app.pauseClock();
  return app;
}

// Starts a native recording with the fake recorder and waits for the active panel.
async function startNative(app, rec) {
  await app.page.click('#recordStartBtn');
  await app.waitFor(() => window.app.audioCloneRecState === 'recording' && !!window.app.audioCloneRecStatusTimer);
  assert.deepEqual(rec.config, { outputPath: rec.config.outputPath, quality: 'medium', maxDuration: 60 });
  assert.match(rec.config.outputPath, /^C:\\Users\\u\\AppData\\Roaming\\com\.velmora\.app\\recordings\\rec_\d+$/);
}

// One status tick with the recorder at `ms`, waited out until the page has its answer.
async function statusAt(app, rec, ms) {
  rec.elapsed = ms;
  const before = rec.count('status');
  await app.tick(200);
  await until(() => rec.count('status') > before);
  await app.waitFor(() => !window.app._recStatusBusy);
}

test('native recording: the live progress colours, under 3 s refused, the read-back, the upload', async (t) => {
  await t.test('the bar turns amber above 70 % and red above 85 %; stop reads the file back', async () => {
    const app = await openRecordPanel();
    const rec = fakeRecorder(app);
    await startNative(app, rec);
    const seen = [];
    for (const ms of [41900, 42100, 51000, 51100, 59900]) {
      await statusAt(app, rec, ms);
      const p = await panelState(app);
      seen.push([ms, p.timer, p.width, p.colour]);
    }
    assert.deepEqual(seen, [
      [41900, '00:41', '69.8333%', ''],
      [42100, '00:42', '70.1667%', 'rgb(245, 158, 11)'],
      [51000, '00:51', '85%', 'rgb(245, 158, 11)'],
      [51100, '00:51', '85.1667%', 'rgb(239, 68, 68)'],
      [59900, '00:59', '99.8333%', 'rgb(239, 68, 68)'],
    ]);
    await app.page.click('#recordStopBtn');
    await app.waitFor(() => window.app.audioCloneRecBlob && !document.getElementById('recordPreviewState').classList.contains('hidden'));
    assert.deepEqual(rec.reads, [{ path: 'recordings/rec_1.wav', options: { baseDir: 'AppData' } }]);
    const p = await panelState(app);
    assert.deepEqual([p.panel, p.state, p.meta], [['recordPreviewState'], 'stopped', '0.02 MB | 00:59']);
    const blob = await app.page.evaluate(async () => {
      const b = window.app.audioCloneRecBlob;
      return { type: b.type, size: b.size, head: new TextDecoder().decode(new Uint8Array(await b.slice(0, 4).arrayBuffer())) };
    });
    assert.deepEqual(blob, { type: 'audio/wav', size: rec.file.length, head: 'RIFF' });
    await app.close();
  });

  await t.test('a recording under 3 s is refused, 3 s is taken', async () => {
    const app = await openRecordPanel();
    const rec = fakeRecorder(app);
    const outcome = [];
    for (const ms of [2900, 3000]) {
      await startNative(app, rec);
      await statusAt(app, rec, ms);
      app.logs.length = 0;
      await app.page.click('#recordStopBtn');
      await app.waitFor(() => window.app.audioCloneRecState === 'idle' || !!window.app.audioCloneRecBlob);
      const p = await panelState(app);
      const warned = await app.page.evaluate(() =>
        [...document.querySelectorAll('.toast-item')].some((e) => e.textContent.includes('录音时长不足3秒，请重新录制')),
      );
      outcome.push([ms, p.state, p.panel[0], warned, rec.reads.length]);
      await app.page.evaluate(() => document.querySelectorAll('.toast-item').forEach((e) => e.remove()));
      if (p.state === 'stopped') await app.page.click('#recordRedoBtn');
    }
    assert.deepEqual(outcome, [
      [2900, 'idle', 'recordIdleState', true, 0],
      [3000, 'stopped', 'recordPreviewState', false, 1],
    ]);
    await app.close();
  });

  await t.test('upload: the object name, progress, a second click ignored, then the clone uses the uploaded URL', async () => {
    h.setState({ uploadDelayMs: 300 });
    const app = await openRecordPanel();
    const rec = fakeRecorder(app);
    await app.page.evaluate(() => {
      const names = (window.__objectNames = []);
      const own = window.app._recordingObjectName;
      window.app._recordingObjectName = function () {
        const n = own.call(this);
        names.push(n);
        return n;
      };
    });
    await startNative(app, rec);
    await statusAt(app, rec, 12400);
    await app.page.click('#recordStopBtn');
    await app.waitFor(() => !!window.app.audioCloneRecBlob);
    await app.page.evaluate(() => {
      const texts = (window.__uploadTexts = []);
      const el = document.getElementById('recordUploadingText');
      new MutationObserver(() => texts.push(el.textContent)).observe(el, { childList: true, characterData: true, subtree: true });
    });
    await app.page.click('#recordUploadBtn');
    await app.waitFor(() => window.app.audioCloneRecState === 'uploading');
    assert.equal(await app.page.evaluate(() => document.getElementById('recordUploadBtn').disabled), true);
    await app.page.evaluate(() => window.app._uploadRecording()); // a second request while uploading
    await app.waitFor(() => window.app.audioCloneRecUrl);
    const p = await panelState(app);
    assert.deepEqual([p.panel, p.state, p.meta], [['recordPreviewState'], 'stopped', '已上传云端 | 00:12']);
    const texts = await app.page.evaluate(() => window.__uploadTexts);
    assert.equal(texts[0], '正在上传至云端...');
    assert.ok(texts.slice(1).length > 0 && texts.slice(1).every((x) => /^正在上传至云端 \d+%$/.test(x)), texts.join(' / '));
    assert.equal(texts.at(-1), '正在上传至云端 100%');
    const names = await app.page.evaluate(() => window.__objectNames);
    assert.equal(names.length, 1);
    assert.match(names[0], /^audio\/record\/\d{8}\/1_\d+_[a-z0-9]{6}\.wav$/);
    const { uploads } = h.standin.state;
    assert.equal(uploads.length, 1);
    assert.deepEqual([uploads[0].name, uploads[0].folder, uploads[0].type, uploads[0].size], ['recording.wav', 'audio', 'audio/wav', rec.file.length]);
    assert.ok(app.logs.some((l) => /\[Upload\] ✅/.test(l.text)));

    // submitting takes the uploaded recording as it is: no second upload
    await app.page.fill('#voiceCloneName', '录音声音');
    await app.page.click('#submitCloneVoiceBtn');
    await app.resumeClock();
    await toastShown(app, 'AI克隆任务已提交');
    assert.equal(h.standin.state.uploads.length, 1);
    const task = Object.keys(h.standin.state.aiTasks)[0];
    assert.equal(h.standin.state.aiTasks[task].params.audio_url, uploads[0].url);
    await until(() => records().length > 0);
    assert.equal(JSON.parse(records()[0][3]).audio_source, '录音');
    await app.close();
  });
});

test('native recording ends once: at the limit, when the recorder stops by itself, and in a race with the stop button', async (t) => {
  const finishedOnce = async (app, rec) => {
    await app.waitFor(() => !!window.app.audioCloneRecBlob);
    // barrier: time goes on, nothing more is asked of the recorder
    const calls = rec.calls.length;
    await app.tick(2000);
    assert.deepEqual(rec.calls.slice(calls), []);
    assert.equal(rec.count('stop'), 1);
    assert.equal(rec.reads.length, 1);
    assert.equal((await panelState(app)).panel[0], 'recordPreviewState');
  };

  const cases = {
    'the page stops at 60 s': async (app, rec) => {
      rec.hold('stop');
      await statusAt(app, rec, 60000);
      await app.waitForLog('[VoiceClone] 录音已达最长60秒，自动停止');
      await until(() => rec.count('stop') === 1);
      await app.tick(1000); // no status while the stop is answered
      assert.equal(rec.count('status'), 1);
      rec.release('stop');
    },
    'the recorder reports idle after stopping at its maximum': async (app, rec) => {
      await statusAt(app, rec, 30000);
      rec.state = 'idle'; // stopped by itself; its stop still answers the result
      await statusAt(app, rec, 60000);
    },
    'a status answer "idle" that arrives after the stop button': async (app, rec) => {
      await statusAt(app, rec, 20000);
      rec.hold('status');
      await app.tick(200);
      await until(() => rec.count('status') === 2);
      await app.page.click('#recordStopBtn');
      await until(() => rec.count('stop') === 1);
      rec.state = 'idle';
      rec.release('status');
    },
  };
  for (const [name, drive] of Object.entries(cases)) {
    await t.test(name, async () => {
      const app = await openRecordPanel();
      const rec = fakeRecorder(app);
      await startNative(app, rec);
      await drive(app, rec);
      await finishedOnce(app, rec);
      await app.close();
    });
  }
});

// The browser's microphone and media recorder, faked in the page: the stream's tracks note when
// they are stopped; the recorder hands over the slices the test gives it (parts of a real WebM
// Opus recording, tests/fixtures/tone.webm) when it stops.
const FAKE_MEDIA = `(() => {
  const media = (window.__media = { asked: [], tracks: [], recorders: [], slices: [] });
  const devices = {
    getUserMedia: async (constraints) => {
      media.asked.push(constraints);
      if (media.refuse) throw new DOMException('Permission denied', 'NotAllowedError');
      if (media.missing) throw new DOMException('Invalid constraint', 'OverconstrainedError');
      const track = { kind: 'audio', readyState: 'live', stop() { this.readyState = 'ended'; } };
      media.tracks.push(track);
      return { getTracks: () => [track], getAudioTracks: () => [track] };
    },
  };
  // The device list only when a test gives one (media.devices: the kinds listed).
  Object.defineProperty(devices, 'enumerateDevices', {
    get: () => media.devices && (async () => media.devices.map((kind) => ({ kind, label: '', deviceId: '' }))),
  });
  Object.defineProperty(navigator, 'mediaDevices', { value: devices, configurable: true });
  class FakeMediaRecorder {
    static isTypeSupported(type) { return type === 'audio/webm;codecs=opus' || type === 'audio/webm'; }
    constructor(stream, options) {
      this.stream = stream;
      this.mimeType = (options && options.mimeType) || 'audio/webm';
      this.state = 'inactive';
      this.calls = [];
      media.recorders.push(this);
    }
    start(slice) { this.calls.push('start:' + slice); this.state = 'recording'; }
    pause() { this.calls.push('pause'); this.state = 'paused'; }
    resume() { this.calls.push('resume'); this.state = 'recording'; }
    stop() {
      this.calls.push('stop');
      this.state = 'inactive';
      Promise.resolve().then(() => {
        for (const part of media.slices) this.ondataavailable({ data: new Blob([part], { type: this.mimeType }) });
        this.ondataavailable({ data: new Blob([], { type: this.mimeType }) });
        this.onstop();
      });
    }
  }
  window.MediaRecorder = FakeMediaRecorder;
})();`;

// The record panel outside the shell, with the fake microphone and the recording's slices.
async function openBrowserRecordPanel(options = { mode: 'browser' }) {
  const app = await openRecordPanel({ init: FAKE_MEDIA, ...options });
  await app.page.evaluate(async () => {
    const bytes = new Uint8Array(await (await fetch('/media/tone.webm')).arrayBuffer());
    const cut = Math.floor(bytes.length / 2);
    window.__media.slices = [bytes.slice(0, cut), bytes.slice(cut)];
  });
  return app;
}

// Reads a PCM WAV file's header: the layout a player relies on and the length in seconds.
function wavHeader(buf) {
  const channels = buf.readUInt16LE(22);
  const rate = buf.readUInt32LE(24);
  const bits = buf.readUInt16LE(34);
  const data = buf.readUInt32LE(40);
  let peak = 0;
  for (let i = 44; i + 1 < buf.length; i += 2) peak = Math.max(peak, Math.abs(buf.readInt16LE(i)));
  return {
    tags: [buf.toString('latin1', 0, 4), buf.toString('latin1', 8, 16), buf.toString('latin1', 36, 40)],
    riff: buf.readUInt32LE(4) === buf.length - 8,
    pcm: buf.readUInt16LE(20),
    channels,
    bits,
    blockAlign: buf.readUInt16LE(32) === (channels * bits) / 8,
    byteRate: buf.readUInt32LE(28) === (rate * channels * bits) / 8,
    dataFits: data === buf.length - 44,
    seconds: data / (rate * channels * (bits / 8)),
    peak,
  };
}

test('browser recording: pause and resume keep the 60 s limit; the recording is converted to PCM WAV and uploaded as audio/wav', async () => {
  const app = await openBrowserRecordPanel();
  await app.page.click('#recordStartBtn');
  await app.waitFor(() => window.app.audioCloneRecState === 'recording' && !!window.app.recordTimerInterval);
  const media = () => app.page.evaluate(() => ({
    asked: window.__media.asked,
    type: window.__media.recorders.map((r) => r.mimeType),
    calls: window.__media.recorders.map((r) => r.calls),
    tracks: window.__media.tracks.map((t) => t.readyState),
  }));
  assert.deepEqual(await media(), {
    asked: [{ audio: true, video: false }],
    type: ['audio/webm;codecs=opus'],
    calls: [['start:1000']],
    tracks: ['live'],
  });

  await app.tick(20000);
  assert.deepEqual(await panelState(app).then((p) => [p.timer, p.width]), ['00:20', '33.3333%']);
  await app.page.click('#recordPauseBtn');
  await app.tick(15000); // paused: the panel stands still, but the clock counts on
  const paused = await panelState(app);
  assert.deepEqual([paused.state, paused.timer], ['paused', '00:20']);
  assert.equal(await app.page.evaluate(() => document.getElementById('recordStatusText').textContent), '已暂停');
  await app.page.click('#recordResumeBtn');
  await app.tick(10000);
  const resumed = await panelState(app);
  assert.deepEqual([resumed.state, resumed.timer, resumed.width, resumed.colour], ['recording', '00:45', '75%', '']);
  await app.tick(15000); // 60 s since the start: the recording stops by itself, once
  await app.waitFor(() => !!window.app.audioCloneRecBlob);
  await app.tick(2000);
  const after = await media();
  assert.deepEqual(after.calls, [['start:1000', 'pause', 'resume', 'stop']]);
  assert.deepEqual(after.tracks, ['ended']);
  const done = await panelState(app);
  assert.deepEqual([done.panel, done.state, done.timer, done.width, done.colour], [['recordPreviewState'], 'stopped', '01:00', '100%', '']);
  assert.match(done.meta, /^60\.0s · 0\.\ds?MB$/);
  assert.equal(await app.page.evaluate(() => window.app.audioCloneRecBlob.type), 'audio/wav');

  await app.page.click('#recordUploadBtn');
  await app.waitFor(() => window.app.audioCloneRecUrl);
  const [upload] = h.standin.state.uploads;
  assert.deepEqual([upload.name, upload.folder, upload.type], ['recording.wav', 'audio', 'audio/wav']);
  const wav = Buffer.from(await (await fetch(upload.url)).arrayBuffer());
  assert.equal(wav.length, upload.size);
  const head = wavHeader(wav);
  assert.deepEqual(
    { ...head, seconds: Math.abs(head.seconds - 1) < 0.05, peak: head.peak > 8000 },
    { tags: ['RIFF', 'WAVEfmt ', 'data'], riff: true, pcm: 1, channels: 1, bits: 16, blockAlign: true, byteRate: true, dataFits: true, seconds: true, peak: true },
    `a second of the 440 Hz tone, got ${head.seconds} s, peak ${head.peak}`,
  );
  await app.close();
});

test('the microphone is released when the dialog closes or the source changes mid-capture', async (t) => {
  const leave = {
    'close the dialog': (app) => app.page.click('#closeCloneVoiceModalBtn'),
    'switch to the upload source': (app) => app.page.click('#audioSourceUploadBtn'),
  };
  for (const [how, act] of Object.entries(leave)) {
    await t.test(`browser recorder: ${how}`, async () => {
      const app = await openBrowserRecordPanel();
      await app.page.click('#recordStartBtn');
      await app.waitFor(() => window.app.audioCloneRecState === 'recording');
      await app.tick(5000);
      await act(app);
      await app.tick(1000);
      const out = await app.page.evaluate(() => ({
        tracks: window.__media.tracks.map((t) => t.readyState),
        calls: window.__media.recorders.map((r) => r.calls),
        timer: window.app.recordTimerInterval,
        state: window.app.audioCloneRecState,
        blob: window.app.audioCloneRecBlob,
        preview: !document.getElementById('recordPreviewState').classList.contains('hidden'),
      }));
      assert.deepEqual(out, { tracks: ['ended'], calls: [['start:1000', 'stop']], timer: null, state: 'idle', blob: null, preview: false });
      await app.close();
    });

    await t.test(`shell recorder: ${how}`, async () => {
      const app = await openRecordPanel();
      const rec = fakeRecorder(app);
      await startNative(app, rec);
      await statusAt(app, rec, 5000);
      rec.hold('stop');
      await act(app);
      await until(() => rec.count('stop') === 1);
      const statuses = rec.count('status');
      await app.tick(2000); // the status timer is gone
      rec.release('stop');
      // barrier: an answer after the late one of the stop
      await app.page.evaluate(() => window.__VT__.path.join('a', 'b'));
      await app.tick(200);
      assert.equal(rec.count('status'), statuses);
      assert.equal(rec.reads.length, 0, 'the discarded recording is not read');
      assert.deepEqual(await app.page.evaluate(() => [window.app.audioCloneRecState, window.app.audioCloneRecBlob, window.app.audioCloneRecStatusTimer]), ['idle', null, null]);
      await app.close();
    });
  }
});

test('inside the shell, a refused or failing recorder falls back to the browser; both failing go back to the upload source', async (t) => {
  const REFUSED = '麦克风权限被拒绝，请在系统设置中允许麦克风访问';
  const NO_MIC = '未检测到麦克风，已切换为上传音频文件';
  // name, the permission answer, the browser refuses, the toasts (all of them), the end state,
  // the fake media's settings, how often the browser is asked
  const cases = [
    ['permission refused', { value: false }, false, [REFUSED], 'recording'],
    ['permission request fails', { error: 'no capture source' }, false, [], 'recording'],
    ['both refused', { value: false }, true, [REFUSED, '录音启动失败: Permission denied'], 'idle'],
    ['refused, with a microphone listed', { value: false }, false, [REFUSED], 'recording', { devices: ['audiooutput', 'audioinput'] }],
    // no input device: one message that says so, and the browser is not asked
    ['refused, no microphone listed', { value: false }, false, [NO_MIC], 'idle', { devices: ['audiooutput'] }, 0],
    ['the browser finds no microphone', { error: 'no capture source' }, false, [NO_MIC], 'idle', { missing: true }],
  ];
  for (const [name, permission, browserRefuses, toasts, state, media = {}, asked = 1] of cases) {
    await t.test(name, async () => {
      const app = await openBrowserRecordPanel({});
      const rec = fakeRecorder(app);
      app.answer('plugin:recorder|request_permission', permission);
      await app.page.evaluate(([refuse, m]) => Object.assign(window.__media, { refuse }, m), [browserRefuses, media]);
      await app.page.click('#recordStartBtn');
      await app.waitFor((n) => window.__media.asked.length === n && !window.app._recStarting, asked);
      for (const toast of toasts) await toastShown(app, toast);
      const out = await app.page.evaluate(() => ({
        state: window.app.audioCloneRecState,
        source: window.app.currentAudioSource,
        recorders: window.__media.recorders.length,
        toasts: [...document.querySelectorAll('.toast-text')].map((e) => e.textContent),
      }));
      assert.deepEqual(out, { state, source: state === 'idle' ? 'upload' : 'record', recorders: state === 'idle' ? 0 : 1, toasts });
      assert.equal(rec.count('start'), 0);
      if (permission.error) assert.ok(app.logs.some((l) => l.text.includes('[VoiceClone] 原生录音不可用:')));
      await app.close();
    });
  }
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

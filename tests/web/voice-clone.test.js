// The voice clone page: the sample acceptance, the clone road through the dialog (records,
// upload, submission, polling, the voice in the catalogue) and its failures, the polls across
// navigation, and the record panel with a scripted shell recorder and with the browser's media
// recorder on a synthetic stream.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useHarness } from './harness.js';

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

async function openVoicePage(options = {}) {
  const app = await h.open({ mode: 'shell', ...options });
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
// Waits (real time) for a condition of the stand-in's journal.
async function until(fn, timeout = 20000) {
  const end = Date.now() + timeout;
  while (!fn()) {
    if (Date.now() > end) throw new Error('timed out waiting for ' + fn);
    await new Promise((r) => setTimeout(r, 20));
  }
}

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
  const out = await app.evalModule('/assets/page-voice.js', (m) => {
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
  const out = await app.evalModule('/assets/page-voice-record.js', async (m) => {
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
  const order = h
    .journal((e) => /^\/api\/(client\/(upload|tasks)|v1\/cloneVoice)/.test(e.path) && e.method !== 'GET')
    .map((e) => e.method + ' ' + e.path.replace(/clone_\d+_[a-z0-9]+/, 'TEMP'));
  // record saves are not waited for, so the upload may overtake the second one
  const at = (x) => order.indexOf(x);
  assert.deepEqual(order.filter((x) => x !== 'POST /api/client/upload').slice(0, 5), [
    'POST /api/client/tasks',
    'POST /api/client/tasks',
    'PUT /api/client/tasks/TEMP/upload-callback',
    'POST /api/v1/cloneVoice',
    'POST /api/client/tasks',
  ]);
  assert.ok(at('POST /api/client/tasks') < at('POST /api/client/upload'));
  assert.ok(at('POST /api/client/upload') < at('PUT /api/client/tasks/TEMP/upload-callback'));
  assert.ok(order.includes('DELETE /api/client/tasks/TEMP'));
  const upload = h.standin.state.uploads[0];
  assert.deepEqual([upload.name, upload.folder], ['sample.wav', null]);
  assert.deepEqual(h.standin.state.aiTasks[task].params.lang, 'zh-cn');
  assert.equal(detailQueries(), 2);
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

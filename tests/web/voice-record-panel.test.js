// The record panel of the voice clone dialog: the helpers of its module, the native recorder of
// the shell (scripted: its progress, the limits, the read-back and the upload) and the browser's
// media recorder on a fake microphone (a real WebM Opus recording, converted to WAV before its
// upload), releasing the microphone, and the fallbacks between the two.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useHarness } from './harness.js';
import { BLANK, until, wavBytes, openVoicePage as openVoice, cloneRecords, toastShown } from './voice-common.js';

const h = useHarness();
const openVoicePage = (options) => openVoice(h, options);
const records = () => cloneRecords(h);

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

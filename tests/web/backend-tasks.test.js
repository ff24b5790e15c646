// Task records and uploads: the record calls' paths (ids encoded), the multipart upload with its
// parts, headers and progress, and its failure answers.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useHarness, TEST_CLIENT_TOKEN } from './harness.js';
import { call } from './backend-common.js';

const h = useHarness();
const BLANK = '/__blank.html';

test('record calls: list query, save, update callback and delete, with ids encoded in the path', async () => {
  const app = await h.open({ mode: 'shell', path: BLANK });
  const id = 'tmp/1?x#y';
  const rec = { user_id: 1, task_id: id, task_type: 'lipsync', name: '作品', status: 'pending' };
  assert.equal((await call(app, 'saveTaskRecord', rec)).ok, true);
  assert.equal((await call(app, 'saveTaskRecord', { ...rec, task_id: 'other', task_type: 'tts' })).ok, true);
  assert.equal((await call(app, 'uploadCallback', id, { audio_url: 'https://m/a.mp3' })).ok, true);

  const all = await call(app, 'getTaskRecords', 1);
  assert.deepEqual(all.value.data.map((r) => r.task_id), [id, 'other']);
  const lipsync = await call(app, 'getTaskRecords', 1, 'lipsync');
  assert.deepEqual(lipsync.value.data.map((r) => [r.task_id, r.audio_url]), [[id, 'https://m/a.mp3']]);

  assert.equal((await call(app, 'deleteTaskRecord', id)).value.deleted, true);
  assert.deepEqual((await call(app, 'getTaskRecords', 1)).value.data.map((r) => r.task_id), ['other']);

  const seen = h.journal((e) => e.path.startsWith('/api/client/tasks'));
  assert.deepEqual(
    seen.map((e) => [e.method, e.path + (e.query ? '?' + e.query : '')]),
    [
      ['POST', '/api/client/tasks'],
      ['POST', '/api/client/tasks'],
      ['PUT', '/api/client/tasks/tmp%2F1%3Fx%23y/upload-callback'],
      ['GET', '/api/client/tasks?user_id=1'],
      ['GET', '/api/client/tasks?user_id=1&type=lipsync'],
      ['DELETE', '/api/client/tasks/tmp%2F1%3Fx%23y'],
      ['GET', '/api/client/tasks?user_id=1'],
    ],
  );
  for (const e of seen) assert.equal(e.headers.authorization, 'Bearer ' + TEST_CLIENT_TOKEN);
  await app.close();
});

// Uploads a file made in the page; resolves with the outcome and the progress reports.
function upload(app, options) {
  return app.evalModule(
    '/assets/services/app-core.js',
    async (m, o) => {
      const file = new File([new Uint8Array(o.size).fill(65)], o.name, { type: 'audio/wav' });
      const progress = [];
      try {
        const url = await m.uploadFile(file, { objectName: o.objectName, onProgress: (p) => progress.push(p) });
        return { ok: true, url, progress };
      } catch (e) {
        return { ok: false, error: e.message, progress };
      }
    },
    options,
  );
}

function multipartParts(entry) {
  const type = entry.headers['content-type'];
  const boundary = /boundary=(.+)$/.exec(type)[1];
  const raw = Buffer.from(entry.bodyBase64, 'base64').toString('latin1');
  return raw
    .split('--' + boundary)
    .slice(1, -1)
    .map((p) => /name="([^"]+)"/.exec(p)[1]);
}

for (const mode of ['shell', 'browser']) {
  test(`upload (${mode} mode): parts, headers, progress, and the file served back with ranges`, async () => {
    const app = await h.open({ mode, path: BLANK });
    const size = 3 * 1024 * 1024;
    const out = await upload(app, { size, name: '样本.wav', objectName: 'voice/2026/a.wav' });
    assert.equal(out.ok, true, JSON.stringify(out));
    assert.ok(out.progress.length > 0, 'progress was reported');
    assert.ok(out.progress.every((p, i) => Number.isInteger(p) && p >= 0 && p <= 100 && (i === 0 || p >= out.progress[i - 1])));
    assert.equal(out.progress.at(-1), 100);

    const [req] = h.journal('/api/client/upload');
    assert.equal(req.headers.authorization, 'Bearer ' + TEST_CLIENT_TOKEN);
    assert.equal(req.headers['x-client-version'], '1.0.0');
    assert.match(req.headers['content-type'], /^multipart\/form-data; boundary=/);
    assert.deepEqual(multipartParts(req), ['file', 'folder']);
    const [stored] = h.standin.state.uploads;
    assert.deepEqual([stored.name, stored.folder, stored.size], ['样本.wav', 'voice', size]);

    const ranged = await fetch(out.url, { headers: { Range: 'bytes=10-19' } });
    assert.equal(ranged.status, 206);
    assert.equal(ranged.headers.get('content-range'), `bytes 10-19/${size}`);
    assert.equal(await ranged.text(), 'A'.repeat(10));
    await app.close();
  });
}

test('upload without an object name sends no folder part', async () => {
  const app = await h.open({ path: BLANK });
  const out = await upload(app, { size: 10, name: 'a.wav' });
  assert.equal(out.ok, true);
  assert.deepEqual(multipartParts(h.journal('/api/client/upload')[0]), ['file']);
  await app.close();
});

// [name, how the backend answers, expected message]
const UPLOAD_FAILURES = [
  ['413 with an error text', { state: { uploadFail: { status: 413, json: { error: '文件过大' } } } }, '文件过大'],
  ['413 not JSON', { state: { uploadFail: { status: 413, body: '<html>too large</html>' } } }, 'HTTP 413'],
  ['500 JSON without error', { state: { uploadFail: { status: 500, json: { msg: 'x' } } } }, 'HTTP 500'],
  ['200 without url', { state: { uploadFail: { status: 200, json: { ok: true } } } }, '服务器未返回文件URL'],
  ['200 not JSON', { state: { uploadFail: { status: 200, body: 'done' } } }, '服务器返回异常'],
  ['connection dropped', { script: { method: 'POST', path: '/api/client/upload', drop: true, times: 0 } }, '网络连接失败，请检查网络'],
];

test('upload failures', async () => {
  const app = await h.open({ path: BLANK });
  for (const [name, answer, message] of UPLOAD_FAILURES) {
    h.standin.reset();
    if (answer.state) await h.setState(answer.state);
    if (answer.script) await h.script(answer.script);
    const out = await upload(app, { size: 100, name: 'a.wav' });
    assert.deepEqual([out.ok, out.error], [false, message], name);
  }
  await app.close();
});

test('progress is whole percent of the reported total; the request gives up after 120 s', async () => {
  const app = await h.open({ path: BLANK });
  await h.setState({ uploadDelayMs: 3000 });
  const out = await app.evalModule('/assets/services/app-core.js', async (m) => {
    const xhrs = [];
    const open = XMLHttpRequest.prototype.open;
    XMLHttpRequest.prototype.open = function (...a) {
      xhrs.push(this);
      return open.apply(this, a);
    };
    const progress = [];
    const done = m.uploadFile(new File(['abc'], 'a.txt'), { onProgress: (p) => progress.push(p) }).then(
      () => 'resolved',
      (e) => e.message,
    );
    const xhr = xhrs[0];
    const report = (loaded, total, lengthComputable = true) =>
      xhr.upload.dispatchEvent(new ProgressEvent('progress', { lengthComputable, loaded, total }));
    report(1, 3);
    report(2, 3);
    report(5, 0, false); // no known total: not reported
    const timeout = xhr.timeout;
    xhr.dispatchEvent(new ProgressEvent('timeout'));
    return { progress: progress.slice(0, 2), timeout, outcome: await done };
  });
  assert.deepEqual(out, { progress: [33, 67], timeout: 120000, outcome: '上传超时' });
  await app.close();
});

test('saves of one record reach the backend in the order they were made', async () => {
  const app = await h.open({ mode: 'shell', path: BLANK });
  // The first save is slow to answer; the later one must not overtake it.
  await h.script({ method: 'POST', path: '/api/client/tasks', delayMs: 1500 });
  const outcome = await app.evalModule('/assets/services/app-core.js', async (m) => {
    const base = { user_id: 1, task_id: 'job-1', task_type: 'lipsync', name: 'n' };
    const first = m.saveTaskRecord({ ...base, status: 'pending' });
    const second = m.saveTaskRecord({ ...base, status: 'completed', video_url: 'https://m/v.mp4' });
    const other = m.saveTaskRecord({ ...base, task_id: 'job-2', status: 'pending' });
    await Promise.all([first, second, other]);
    return (await m.getTaskRecords(1)).data.map((r) => [r.task_id, r.status]);
  });
  assert.deepEqual(outcome.sort(), [['job-1', 'completed'], ['job-2', 'pending']]);
  const posted = h.journal('/api/client/tasks').filter((e) => e.method === 'POST').map((e) => JSON.parse(e.body));
  assert.deepEqual(posted.filter((r) => r.task_id === 'job-1').map((r) => r.status), ['pending', 'completed']);
  await app.close();
});

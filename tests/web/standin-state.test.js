// The stand-in with a state folder (as scripts/run starts it) keeps what was made against it
// across a restart: task records, uploaded files, covers and sessions; without one it starts
// empty every time.
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createStandin } from '../standin/server.js';

// Stand-ins still running when a test ends (it failed half-way) are closed after it.
const running = new Set();
afterEach(() => Promise.all([...running].map((close) => close())));

async function start(stateDir) {
  const server = createStandin({ port: 0, stateDir });
  const port = await server.listen();
  const origin = `http://127.0.0.1:${port}`;
  const call = async (method, p, body, headers = {}) => {
    const r = await fetch(origin + p, { method, body, headers });
    const buf = Buffer.from(await r.arrayBuffer());
    return { status: r.status, type: r.headers.get('content-type'), buf, json: () => JSON.parse(buf.toString('utf8')) };
  };
  const close = () => {
    running.delete(close);
    return server.close();
  };
  running.add(close);
  return { server, origin, call, close };
}

const jsonBody = (v) => [JSON.stringify(v), { 'Content-Type': 'application/json' }];

async function makeThings(s) {
  const record = { task_id: 'w1', task_type: 'lipsync', name: '我的作品', status: 1, user_id: 7 };
  assert.equal((await s.call('POST', '/api/client/tasks', ...jsonBody(record))).status, 200);
  const form = new FormData();
  form.append('folder', 'video');
  form.append('file', new Blob([Buffer.from('clip bytes')], { type: 'video/mp4' }), 'clip.mp4');
  const up = await fetch(s.origin + '/api/client/upload', { method: 'POST', body: form });
  const { url } = await up.json();
  const cover = (await s.call('POST', '/api/client/cover-generator/generate', ...jsonBody({ count: 1 }))).json();
  return { path: new URL(url).pathname, coverId: cover.data.covers[0].task_id || cover.data.covers[0].id };
}

test('with a state folder: records, uploads and covers survive a restart; new covers take new numbers', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'standin-state-'));
  try {
    const first = await start(dir);
    const made = await makeThings(first);
    await first.close();

    const again = await start(dir);
    const tasks = (await again.call('GET', '/api/client/tasks?user_id=7')).json().data;
    assert.deepEqual(tasks.map((t) => [t.task_id, t.name]), [['w1', '我的作品']]);
    const file = await again.call('GET', made.path);
    assert.deepEqual([file.status, file.type, file.buf.toString()], [200, 'video/mp4', 'clip bytes']);
    assert.equal((await again.call('GET', `/covers/${made.coverId}.png`)).status, 200);
    const next = (await again.call('POST', '/api/client/cover-generator/generate', ...jsonBody({ count: 1 }))).json();
    assert.notEqual(next.data.covers[0].task_id || next.data.covers[0].id, made.coverId);

    // A reset empties what is kept as well.
    await again.call('POST', '/__standin/reset');
    await again.close();
    const emptied = await start(dir);
    assert.deepEqual((await emptied.call('GET', '/api/client/tasks')).json().data, []);
    assert.equal((await emptied.call('GET', made.path)).status, 404);
    await emptied.close();
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('a damaged state file is set aside and the stand-in starts empty', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'standin-state-'));
  try {
    fs.writeFileSync(path.join(dir, 'state.json'), '{"tasks": [');
    const s = await start(dir);
    assert.deepEqual((await s.call('GET', '/api/client/tasks')).json().data, []);
    await s.close();
    const names = fs.readdirSync(dir);
    assert.ok(names.some((n) => n.startsWith('state.json.damaged-')), names.join(', '));
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('without a state folder every start is empty and nothing is written', async () => {
  const first = await start(null);
  const made = await makeThings(first);
  await first.close();
  const again = await start(null);
  assert.deepEqual((await again.call('GET', '/api/client/tasks')).json().data, []);
  assert.equal((await again.call('GET', made.path)).status, 404);
  await again.close();
});

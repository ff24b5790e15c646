// Start-up and end of the real program: its banner, exit code 101 when it cannot start, 0 when
// its window closes, a start after a killed run, and simultaneous first starts.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { launch, makeDirs, runOnce } from './driver.js';

const BANNER = /^\[\d{2}:\d{2}:\d{2}\.\d{3}\] === VelmoraTorvane 启动 ===$/;

test('without a display the program writes its banner, says why, and ends with 101', async () => {
  const r = await runOnce({ env: { DISPLAY: '', WAYLAND_DISPLAY: '' } });
  assert.equal(r.code, 101, r.stderr);
  assert.match(r.stderr, /failed to run the application: .*display/);
  const lines = r.log.split('\n').filter(Boolean);
  assert.match(lines[0], BANNER);
});

test('a folder for the instance socket that is not ours to use stops the start with 101', async () => {
  const first = await runOnce({ env: { DISPLAY: '' } });
  // The runtime folder becomes a plain file: no lock, no socket can be made there.
  const { dirs } = first;
  const fs = await import('node:fs');
  const path = await import('node:path');
  const folder = path.join(dirs.runtime, 'com.velmora.app');
  fs.rmSync(folder, { recursive: true, force: true });
  fs.writeFileSync(folder, 'not a folder');
  const r = await runOnce({ dirs, env: { DISPLAY: '' } });
  assert.equal(r.code, 101);
  assert.match(r.stderr, /single instance: .*com\.velmora\.app/);
});

const banners = (app) => app.debugLog().split('\n').filter((l) => BANNER.test(l)).length;

test('closing the window ends the program with 0', async () => {
  const app = await launch();
  assert.equal(await app.close(), 0);
  assert.deepEqual(await app.exited, { code: 0, signal: null });
});

test('a start after a killed run works although its lock file and socket were left behind', async () => {
  const first = await launch();
  assert.equal((await first.kill()).signal, 'SIGKILL');
  const folder = path.join(first.dirs.runtime, 'com.velmora.app');
  for (const name of ['instance.lock', 'instance.sock']) assert.ok(fs.existsSync(path.join(folder, name)), name);

  const again = await launch({ dirs: first.dirs });
  try {
    assert.equal((await again.info()).visible, true);
    // It is the running instance now: a later launch hands over to it and ends with 0.
    const later = await again.second();
    assert.equal(later.code, 0, later.stderr);
    assert.equal(again.proc.exitCode, null);
  } finally {
    assert.equal(await again.close(), 0);
  }
});

test('four simultaneous first starts leave one running instance; the other three end with 0', async () => {
  const dirs = makeDirs();
  const starts = await Promise.allSettled([1, 2, 3, 4].map(() => launch({ dirs })));
  const running = starts.filter((s) => s.status === 'fulfilled').map((s) => s.value);
  const ended = starts.filter((s) => s.status === 'rejected').map((s) => s.reason);
  try {
    assert.equal(running.length, 1, ended.map((e) => e.message).join('\n'));
    assert.deepEqual(ended.map((e) => e.exit), [1, 2, 3].map(() => ({ code: 0, signal: null })), ended.map((e) => e.message).join('\n'));
    assert.equal((await running[0].info()).visible, true);
    assert.equal(banners(running[0]), 4);
  } finally {
    for (const app of running) await app.close();
  }
});

// Start-up of the real program: its banner, and exit code 101 when it cannot start.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { runOnce } from './driver.js';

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

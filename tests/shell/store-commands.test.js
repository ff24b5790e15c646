// The store commands in the real program: while another process holds the store's lock they
// wait for it off the main thread (the window and every other command go on, the fingerprint
// too), and they still answer one after the other in the order the page sent them.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import path from 'node:path';
import { test } from 'node:test';

import { launch, standinInstallation, limit } from './driver.js';

// Holds secrets.lock from another process until release() is called.
async function holdStoreLock(dir) {
  const holder = spawn('flock', [path.join(dir, 'secrets.lock'), '-c', 'echo held; exec cat'], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  await new Promise((resolve, reject) => {
    holder.stdout.once('data', resolve);
    holder.once('error', reject);
    holder.once('exit', (code) => reject(new Error(`flock ended (${code})`)));
  });
  const ended = new Promise((resolve) => holder.once('exit', resolve));
  return { release: () => { holder.stdin.end(); return ended; } };
}

test('store commands wait for a held store without stopping the window, answering in order', async () => {
  // No remote party is needed; the installation only has to carry the store label.
  const app = await launch({ installation: standinInstallation('http://127.0.0.1:9'), requestTimeout: limit(20000) });
  let lock;
  try {
    assert.deepEqual(await app.invoke('save_secret', { key: 'k', value: 'v' }), { ok: true, value: null });
    lock = await holdStoreLock(app.dirs.appConfig);

    const whileHeld = await app.eval(async () => {
      const invoke = window.__VT_BRIDGE__.invoke;
      const settled = [];
      const track = (name, p) => p.then((v) => settled.push([name, v]), (e) => settled.push([name, 'error: ' + e]));
      window.__storeCalls = Promise.all([
        track('get', invoke('get_secret', { key: 'k' })),
        track('save', invoke('save_secret', { key: 'k', value: 'w' })),
        track('get again', invoke('local_config_load', { key: 'k' })),
      ]).then(() => settled);
      // The fingerprint needs no store: it comes back while the store is held.
      const fingerprint = /^[0-9a-f]{64}$/.test(await invoke('get_device_fingerprint', {}));
      // A command the main thread answers itself, after it: every answer sent before it is in.
      const barrier = await invoke('barrier_command_not_in_the_table', {}).catch((e) => String(e));
      return { fingerprint, barrier, settled: settled.length };
    });
    assert.deepEqual(whileHeld, {
      fingerprint: true, barrier: 'Command barrier_command_not_in_the_table not found', settled: 0,
    });
    // The page goes on loading meanwhile (on a busy machine its load may still be ending).
    await app.waitFor(() => document.readyState === 'complete', { timeout: limit(5000) });

    await lock.release();
    lock = null;
    assert.deepEqual(await app.eval(() => window.__storeCalls), [['get', 'v'], ['save', null], ['get again', 'w']]);
  } finally {
    if (lock) await lock.release();
    await app.close();
  }
});

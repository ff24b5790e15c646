// The driver never waits forever on a program that cannot answer: a request the page never
// answers fails within its bound, and once the program has ended by itself every pending and
// later request, waitFor and close() fail at once, saying how it ended, even when it ended just
// before close() and its end was not seen yet. A driver process ended by a signal does not leave
// its programs running. A display the driver starts itself holds even when its window manager
// ends during its own start.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

import { WINDOW_MANAGER, launch, limit, startDisplay } from './driver.js';
import { until } from '../support/until.js';

test('a script that never answers fails within the request bound; the program answers on', { timeout: limit(60000) }, async () => {
  const app = await launch({ requestTimeout: 1000 });
  try {
    // Kept reachable, so the web view never gives up on it by itself.
    const never = app.eval(() => new Promise((resolve) => { window.__neverSettled = resolve; }));
    await assert.rejects(never, /no answer to the probe's eval request within 1000 ms/);
    assert.equal(await app.eval('1 + 1'), 2);
  } finally {
    assert.equal(await app.close(), 0);
  }
});

test('a program that ended by itself: requests, waitFor and close() fail at once, saying how', { timeout: limit(60000) }, async () => {
  const app = await launch();
  const pending = app.eval(() => new Promise((resolve) => { window.__neverSettled = resolve; }));
  const polling = app.waitFor('false', { timeout: limit(600000) });
  process.kill(app.pid, 'SIGTERM'); // past the driver, as an end the test did not ask for
  assert.deepEqual(await app.exited, { code: null, signal: 'SIGTERM' });
  const ended = /the program ended \(signal SIGTERM\)/;
  await assert.rejects(pending, ended);
  await assert.rejects(polling, ended);
  await assert.rejects(app.info(), ended);
  await assert.rejects(app.close(), (e) => /^close\(\) found nothing to close: /.test(e.message) && ended.test(e.message));
});

test('close() right after the program was killed past the driver, before its end was seen, fails saying how it ended', { timeout: limit(60000) }, async () => {
  const app = await launch();
  process.kill(app.pid, 'SIGKILL');
  await assert.rejects(app.close(), /the program ended \(signal SIGKILL\)/);
});

test('a driver process ended by a signal takes its programs with it and ends by that signal', { timeout: limit(60000) }, async () => {
  // A script that starts a program, says its pid and waits; its finally never runs on a signal.
  const script = `import { launch } from ${JSON.stringify(new URL('./driver.js', import.meta.url).href)};
    const app = await launch();
    try { console.log('pid ' + app.pid); await new Promise(() => setInterval(() => {}, 1000)); } finally { await app.close(); }`;
  for (const signal of ['SIGTERM', 'SIGINT']) {
    const child = spawn(process.execPath, ['--input-type=module', '-e', script], { stdio: ['ignore', 'pipe', 'inherit'] });
    const ended = new Promise((resolve) => child.on('exit', (code, sig) => resolve({ code, signal: sig })));
    let out = '';
    child.stdout.on('data', (d) => { out += d; });
    const pid = await until(() => { const m = /pid (\d+)/.exec(out); return m && Number(m[1]); }, { timeout: limit(30000), what: 'the program started' });
    assert.ok(alive(pid));
    child.kill(signal);
    assert.deepEqual(await ended, { code: null, signal });
    await until(() => !alive(pid), { timeout: limit(10000), what: `program ${pid} ended after ${signal}` });
  }
});

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

test('a window manager that ends during its start is started again; one that always ends fails the start, saying why', { timeout: limit(60000) }, async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vt-wm-'));
  try {
    // A manager that fails its first `fails` starts as one that cannot open its display does,
    // then runs openbox; each start leaves a line in its own file.
    const manager = (name, fails) => {
      const script = path.join(dir, name);
      fs.writeFileSync(script, `#!/bin/sh
echo start >> "$0.starts"
[ "$(wc -l < "$0.starts")" -gt ${fails} ] || { echo "Failed to open the display" >&2; exit 1; }
exec ${WINDOW_MANAGER.map((a) => `'${a}'`).join(' ')}
`, { mode: 0o755 });
      return { command: [script], starts: () => fs.readFileSync(script + '.starts', 'utf8').split('\n').filter(Boolean).length };
    };

    const once = manager('fails-once', 1);
    const { display, stop } = await startDisplay({ manager: once.command });
    try {
      assert.equal(once.starts(), 2);
      const root = spawnSync('xprop', ['-root', '_OPENBOX_PID'], { env: { ...process.env, DISPLAY: display }, encoding: 'utf8' });
      assert.match(root.stdout, /_OPENBOX_PID\(CARDINAL\) = \d+/);
    } finally {
      stop();
    }

    const always = manager('fails-always', 1000);
    await assert.rejects(startDisplay({ manager: always.command }), /^Error: openbox ended \(1\): Failed to open the display \(started 3 times\)$/);
    assert.equal(always.starts(), 3);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

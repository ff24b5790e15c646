// The window "main" of the real program, and what a second launch does to it.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { test } from 'node:test';

import { useProgram, limit } from './driver.js';

const { app } = useProgram({ standin: false });

const xprop = (xid, name) => spawnSync('xprop', ['-id', String(xid), name], { encoding: 'utf8' }).stdout;

test('opens at 1200x800, centred, titled VelmoraTorvane, and loads the page', async () => {
  const info = await app.info();
  assert.equal(info.title, 'VelmoraTorvane');
  assert.equal(info.uri, 'app://localhost/index.html');
  assert.deepEqual([info.viewWidth, info.viewHeight], [1200, 800]);
  // The window manager maps and places the window on its own time.
  const g = await settled(() => app.geometry(), (w) => w.mapState === 'IsViewable');
  assert.deepEqual([g.width, g.height, g.mapState], [1200, 800, 'IsViewable']);
  const screen = spawnSync('xwininfo', ['-root'], { encoding: 'utf8' }).stdout;
  const sw = Number(screen.match(/Width:\s*(\d+)/)[1]);
  const sh = Number(screen.match(/Height:\s*(\d+)/)[1]);
  assert.ok(Math.abs(g.x - (sw - 1200) / 2) <= 1 && Math.abs(g.y - (sh - 800) / 2) <= 1, JSON.stringify(g));
  assert.match(xprop(info.xid, 'WM_NAME'), /"VelmoraTorvane"/);
  assert.match(xprop(info.xid, '_NET_WM_ICON'), /Icon \(32 x 32\)/);
  assert.deepEqual(await app.eval('[innerWidth, innerHeight]'), [1200, 800]);
});

test('will not shrink below 900x600 and has no upper limit', async () => {
  const { xid } = await app.info();
  const hints = xprop(xid, 'WM_NORMAL_HINTS');
  assert.match(hints, /minimum size: 900 by 600/);
  assert.doesNotMatch(hints, /maximum size/);
  await app.resize(500, 400);
  // The window manager answers the request later: wait until the size has changed at all.
  const small = await settled(() => app.info(), (i) => i.width !== 1200 || i.height !== 800);
  assert.deepEqual([small.width, small.height], [900, 600]);
  await app.resize(1400, 900);
  const big = await app.waitFor(() => innerWidth === 1400 && [innerWidth, innerHeight]);
  assert.deepEqual(big, [1400, 900]);
  await app.resize(1200, 800);
  await settled(() => app.info(), (i) => i.width === 1200 && i.height === 800);
});

test('a second launch ends with 0 and brings the hidden window back', async () => {
  const hidden = await app.invoke('plugin:window|hide', { label: 'main' });
  assert.deepEqual(hidden, { ok: true, value: null });
  assert.equal((await app.info()).visible, false);
  const second = await app.second(['--some-file', '/tmp/x.mp4']);
  assert.equal(second.code, 0, second.stderr);
  // The running instance shows the window once the hand-over reached it; the window manager
  // maps it after that.
  const info = await settled(() => app.info(), (i) => i.visible && i.mapped);
  assert.equal(info.visible, true);
  assert.equal(info.mapped, true);
  assert.equal(info.uri, 'app://localhost/index.html', 'the arguments navigate nowhere');
  assert.equal((await settled(() => app.geometry(), (g) => g.mapState === 'IsViewable')).mapState, 'IsViewable');
  // One banner per launch, the second launch's before it handed over.
  const banners = app.debugLog().split('\n').filter((l) => l.endsWith('] === VelmoraTorvane 启动 ==='));
  assert.equal(banners.length, 2);
});

test('a second launch restores a minimised window and gives it the focus', async () => {
  // The shell tests run under a window manager (openbox): minimising really iconifies.
  await app.invoke('plugin:window|minimize', { label: 'main' });
  const before = await settled(() => app.info(), (i) => i.iconified);
  assert.equal(before.iconified, true);
  assert.equal((await settled(() => app.geometry(), (g) => g.mapState === 'IsUnMapped')).mapState, 'IsUnMapped');
  const second = await app.second();
  assert.equal(second.code, 0, second.stderr);
  const after = await settled(() => app.info(), (i) => !i.iconified && i.active);
  assert.deepEqual([after.iconified, after.visible, after.mapped, after.active], [false, true, true, true]);
  assert.equal((await settled(() => app.geometry(), (g) => g.mapState === 'IsViewable')).mapState, 'IsViewable');
});

// What read() gives once ok() holds for it (the window manager and the running instance apply
// changes on their own time), else its last value after `timeout`, for the assertions to show.
async function settled(read, ok, timeout = limit(30000)) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await read();
    if (ok(value) || Date.now() > end) return value;
    await new Promise((r) => setTimeout(r, 50));
  }
}

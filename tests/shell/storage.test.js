// The web view's own data: local storage survives a restart and lives outside $APPDATA.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { launch } from './driver.js';

function filesUnder(dir) {
  if (!fs.existsSync(dir)) return [];
  return fs.readdirSync(dir, { recursive: true }).map((f) => path.join(dir, String(f)));
}

test('local storage survives a restart, outside the data folder the fs grant covers', async () => {
  let app = await launch();
  await app.eval(() => { localStorage.setItem('qel_probe', JSON.stringify({ n: 42, t: '中文' })); return true; });
  app = await app.restart();
  try {
    assert.equal(await app.eval(() => localStorage.getItem('qel_probe')), '{"n":42,"t":"中文"}');
    const webview = path.join(app.dirs.state, 'com.velmora.app', 'webview');
    assert.ok(filesUnder(webview).some((f) => /localstorage/i.test(f)), 'storage under the state folder');
    assert.ok(!filesUnder(app.dirs.appData).some((f) => /localstorage|\.sqlite/i.test(f)), 'nothing under $APPDATA');
  } finally {
    await app.close();
  }
});

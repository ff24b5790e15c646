// The opener inside the real program: addresses go to the system's default handler through GIO
// as one argument, under the opener's URL rules; clicked links, window.open and navigation away
// from our origin take the same road. The "system handler" here is a desktop entry of the test
// that records its arguments.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { launch } from './driver.js';

let app;
let record;

function installHandler(dirs) {
  record = path.join(dirs.root, 'opened.jsonl');
  const script = path.join(dirs.root, 'handler.sh');
  fs.writeFileSync(script, `#!/bin/sh\nnode -e 'require("fs").appendFileSync(process.argv[1], JSON.stringify(process.argv.slice(2)) + "\\n")' '${record}' "$@"\n`, { mode: 0o755 });
  const apps = path.join(dirs.data, 'applications');
  fs.mkdirSync(apps, { recursive: true });
  fs.writeFileSync(path.join(apps, 'vt-test-handler.desktop'),
    `[Desktop Entry]\nType=Application\nName=Test handler\nExec=${script} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;x-scheme-handler/tel;\nNoDisplay=true\n`);
  fs.writeFileSync(path.join(dirs.config, 'mimeapps.list'),
    '[Default Applications]\n' + ['http', 'https', 'mailto', 'tel'].map((s) => `x-scheme-handler/${s}=vt-test-handler.desktop\n`).join(''));
}

function opened() {
  try {
    return fs.readFileSync(record, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
  } catch {
    return [];
  }
}

async function waitForOpened(count) {
  const end = Date.now() + 15000;
  while (opened().length < count) {
    if (Date.now() > end) throw new Error(`expected ${count} openings, saw ${JSON.stringify(opened())}`);
    await new Promise((r) => setTimeout(r, 100));
  }
  return opened();
}

before(async () => {
  app = await launch({ waitForLoad: false });
  installHandler(app.dirs);
  await app.waitForLoad();
});
after(async () => { if (app) await app.close(); });

test('open_url hands the whole address to the handler as one argument', async () => {
  const url = 'https://example.com/a%20b?x=1&y=$(id)';
  const r = await app.eval((u) => window.__VT__.opener.openUrl(u).then((v) => ({ ok: v }), (e) => ({ e })), url);
  assert.deepEqual(r, { ok: null });
  assert.deepEqual((await waitForOpened(1))[0], [url]);
  const mail = await app.invoke('plugin:opener|open_url', { url: 'mailto:help@example.com' });
  assert.deepEqual(mail, { ok: true, value: null });
  assert.deepEqual((await waitForOpened(2))[1], ['mailto:help@example.com']);
});

test('addresses outside the rules are refused and open nothing', async () => {
  const before = opened().length;
  for (const url of ['file:///etc/passwd', 'javascript:alert(1)', 'ftp://example.com/', 'app://localhost/index.html']) {
    const r = await app.invoke('plugin:opener|open_url', { url });
    assert.equal(r.ok, false, url);
    assert.equal(typeof r.error, 'string');
  }
  await new Promise((r) => setTimeout(r, 500));
  assert.equal(opened().length, before);
});

test('a link with target _blank, window.open and leaving the page all go to the handler', async () => {
  const start = opened().length;
  await app.eval(() => {
    const a = document.createElement('a');
    a.href = 'https://example.com/blank';
    a.target = '_blank';
    a.textContent = 'x';
    document.body.appendChild(a);
    a.click();
    return true;
  });
  await waitForOpened(start + 1);
  await app.eval(() => { window.open('https://example.com/popup'); return true; });
  await waitForOpened(start + 2);
  await app.eval(() => { window.__stay = 1; location.href = 'https://example.com/away'; return true; });
  const all = await waitForOpened(start + 3);
  assert.deepEqual(all.slice(start).map((a) => a[0]), [
    'https://example.com/blank', 'https://example.com/popup', 'https://example.com/away',
  ]);
  assert.deepEqual(await app.eval(() => [location.origin, window.__stay]), ['app://localhost', 1]);
});

test('a click that the page already handled is left alone', async () => {
  const start = opened().length;
  await app.eval(() => {
    const a = document.createElement('a');
    a.href = 'https://example.com/handled';
    a.target = '_blank';
    a.addEventListener('click', (e) => e.preventDefault());
    document.body.appendChild(a);
    a.click();
    return true;
  });
  await new Promise((r) => setTimeout(r, 700));
  assert.equal(opened().length, start);
});

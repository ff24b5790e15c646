// Downloads in the real window: what the page hands over (an anchor with "download" on a blob:
// address, an attachment answer) is saved into the user's download folder under a plain base
// name, numbered instead of overwriting, with the outcome in the debug log.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { useProgram } from './driver.js';

const s = useProgram({ installation: false });
let { app } = s;


const until = (fn, what, timeout = 20000) => app.until(fn, what, timeout);

// The page saves `bytes` under the suggested name the way the page code does: a Blob, an object
// address and an anchor with "download".
function saveFromPage(name, bytes) {
  return app.eval((n, b64) => {
    const raw = atob(b64);
    const data = new Uint8Array(raw.length);
    for (let i = 0; i < raw.length; i++) data[i] = raw.charCodeAt(i);
    const url = URL.createObjectURL(new Blob([data], { type: 'application/octet-stream' }));
    const a = document.createElement('a');
    a.href = url;
    a.download = n;
    document.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 5000);
    return true;
  }, name, Buffer.from(bytes).toString('base64'));
}

// Waits for the next "DOWNLOAD DONE" line after `seen` lines and returns its path.
async function nextSaved(seen, timeout = 20000) {
  const line = await until(() => {
    const done = app.debugLog().split('\n').filter((l) => / DOWNLOAD (DONE|FAILED|CANCELLED) /.test(l));
    return done.length > seen ? done[seen] : null;
  }, 'a download outcome', timeout);
  const m = / DOWNLOAD DONE (.*) \((\d+) bytes\)$/.exec(line);
  assert.ok(m, line);
  return { file: m[1], size: Number(m[2]) };
}

const outcomes = () => app.debugLog().split('\n').filter((l) => / DOWNLOAD (DONE|FAILED|CANCELLED) /.test(l)).length;

test('a blob download lands in ~/Downloads with exactly its bytes; the same name again is numbered', async () => {
  const folder = path.join(app.dirs.home, 'Downloads');
  const first = Buffer.from([0, 1, 2, 255, 254, 0x0a, 0x0d, 0x80, 0xc3, 0x28]);
  const second = Buffer.from('second copy');

  let seen = outcomes();
  await saveFromPage('setup.exe', first);
  const a = await nextSaved(seen++);
  assert.equal(a.file, path.join(folder, 'setup.exe'));
  assert.deepEqual(fs.readFileSync(a.file), first);
  assert.equal(a.size, first.length);

  await saveFromPage('setup.exe', second);
  const b = await nextSaved(seen++);
  assert.equal(b.file, path.join(folder, 'setup (1).exe'));
  assert.deepEqual(fs.readFileSync(b.file), second);
  assert.deepEqual(fs.readFileSync(a.file), first, 'the first file is untouched');
});

test('a suggested path never leaves the folder; an unusable name becomes "download"', async () => {
  const folder = path.join(app.dirs.home, 'Downloads');
  let seen = outcomes();
  for (const [name, expected] of [['../../escape.sh', 'escape.sh'], ['..', 'download'], ['/etc/passwd', 'passwd']]) {
    await saveFromPage(name, Buffer.from(name));
    const r = await nextSaved(seen++);
    assert.equal(r.file, path.join(folder, expected), name);
    assert.equal(fs.readFileSync(r.file, 'utf8'), name);
  }
  assert.equal(fs.existsSync(path.join(app.dirs.home, 'escape.sh')), false);
  assert.equal(fs.existsSync(path.join(app.dirs.root, 'escape.sh')), false);
});

test('answers the web view cannot show, and attachment answers, are saved from a frame', async () => {
  const folder = path.join(app.dirs.home, 'Downloads');
  let seen = outcomes();
  const cases = [
    // octet-stream: nothing the web view can show
    [s.origin + '/downloads/tool.bin?size=5000', 'tool.bin'],
    // an attachment answer whose file name tries to leave the folder
    [s.origin + '/downloads/x?size=7000&mode=chunked&attachment=' + encodeURIComponent('../../up.bin'), 'up.bin'],
  ];
  for (const [url, expected] of cases) {
    await app.eval((u) => {
      const frame = document.createElement('iframe');
      frame.style.display = 'none';
      frame.src = u;
      document.body.appendChild(frame);
      return true;
    }, url);
    // WebKit takes several seconds to begin the first download it takes over from a load.
    const r = await nextSaved(seen++, 90000);
    assert.equal(r.file, path.join(folder, expected), url);
    const bytes = Buffer.from(await (await fetch(url)).arrayBuffer());
    assert.deepEqual(fs.readFileSync(r.file), bytes);
  }
  assert.equal(await app.eval('location.href'), 'app://localhost/index.html');
});

test('the XDG download folder of the user is used when it is configured', async () => {
  const folder = path.join(app.dirs.home, 'Fetched files');
  fs.writeFileSync(path.join(app.dirs.config, 'user-dirs.dirs'), 'XDG_DOWNLOAD_DIR="$HOME/Fetched files"\n');
  app = await app.restart();
  const seen = outcomes();
  await saveFromPage('cover.png', Buffer.from('png bytes'));
  const r = await nextSaved(seen);
  assert.equal(r.file, path.join(folder, 'cover.png'));
  assert.equal(fs.readFileSync(r.file, 'utf8'), 'png bytes');
});

// Downloads in the real window: what the page hands over (an anchor with "download" on a blob:
// address, an attachment answer, an address for the shell to download itself) is saved into the
// user's download folder under a plain base name, numbered instead of overwriting, with the
// outcome in the debug log.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { recordOpenings, useProgram, limit } from './driver.js';
import { objectBytes } from '../standin/routes/objects.js';
import { installerBytes } from '../standin/routes/downloads.js';

const s = useProgram({ installation: false });
let { app } = s;


const until = (fn, what, timeout = limit(20000)) => app.until(fn, what, timeout);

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
async function nextSaved(seen, timeout = limit(20000)) {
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
  const b = await nextSaved(seen);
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

test('control characters in a suggested name are taken out, the download saved and logged', async () => {
  const folder = path.join(app.dirs.home, 'Downloads');
  let seen = outcomes();
  for (const [name, expected] of [
    ['line\nbreak.txt', 'linebreak.txt'],
    ['cut\0here.txt', 'cuthere.txt'],
    ['tab\tcr\rdel\x7fc1\x85.txt', 'tabcrdelc1.txt'],
    ['\nlead.txt', 'lead.txt'],
  ]) {
    await saveFromPage(name, Buffer.from(expected));
    const r = await nextSaved(seen++);
    assert.equal(r.file, path.join(folder, expected), JSON.stringify(name));
    assert.equal(fs.readFileSync(r.file, 'utf8'), expected);
    assert.ok(app.debugLog().includes('DOWNLOAD ' + r.file + '\n'), 'the destination is logged');
  }
  assert.equal(await app.eval('location.href'), 'app://localhost/index.html');
});

// Loads an address in a hidden frame of the page (an answer the web view does not show becomes
// one of its downloads).
const loadInFrame = (url) =>
  app.eval((u) => {
    const frame = document.createElement('iframe');
    frame.style.display = 'none';
    frame.src = u;
    document.body.appendChild(frame);
    return true;
  }, url);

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
    await loadInFrame(url);
    // WebKit takes several seconds to begin the first download it takes over from a load.
    const r = await nextSaved(seen++, limit(90000));
    assert.equal(r.file, path.join(folder, expected), url);
    const bytes = Buffer.from(await (await fetch(url)).arrayBuffer());
    assert.deepEqual(fs.readFileSync(r.file), bytes);
  }
  // A partial answer is not saved as if it were the file.
  const part = s.origin + '/downloads/x?status=206&attachment=part.bin';
  await loadInFrame(part);
  const line = await until(() => app.debugLog().split('\n').find((l) => l.includes(' DOWNLOAD FAILED ' + part + ' -> ')), 'the refusal');
  assert.match(line, / -> HTTP 206: the answer holds only part of the file$/);
  assert.equal(fs.existsSync(path.join(folder, 'part.bin')), false);
  assert.equal(await app.eval('location.href'), 'app://localhost/index.html');
});

// The toasts the page shows from now on.
const recordToasts = () =>
  app.eval(() => {
    window.__toasts = [];
    new MutationObserver(() => {
      for (const t of document.querySelectorAll('.toast-text')) {
        if (!t.__seen) {
          t.__seen = true;
          window.__toasts.push(t.textContent);
        }
      }
    }).observe(document.body, { childList: true, subtree: true });
    return true;
  });
const toasts = () => app.eval(() => window.__toasts.slice());

test('works and covers on an object store without CORS headers: the shell downloads them itself', async () => {
  const folder = path.join(app.dirs.home, 'Downloads');
  const rec = recordOpenings(app.dirs);
  await until(() => app.eval(() => !!(window.app && window.app.handleDownloadVideo)), 'the application object');
  await recordToasts();
  const clip = s.origin + '/objects/clip.mp4';
  // the page itself cannot read what this host serves
  const read = await app.eval((u) => fetch(u).then(() => 'read', () => 'refused'), clip);
  assert.equal(read, 'refused');

  const work = (url) => app.eval((u) => {
    window.app._currentPlayingWork = { id: 'w1', name: '作品', video_url: u };
    window.app.handleDownloadVideo();
    return true;
  }, url);
  let seen = outcomes();
  // [what the page is asked, the file it lands in, its bytes, the toast]
  const cases = [
    [() => work(clip + '?Expires=1&Signature=abc'), 'clip.mp4', objectBytes('clip.mp4'), '✅ 视频已保存到: '],
    [() => work(clip), 'clip (1).mp4', objectBytes('clip.mp4'), '✅ 视频已保存到: '],
    [() => app.eval((u) => window.app.downloadCoverImage(u, '春季 新品').then(() => true), s.origin + '/objects/cover.png'),
      '春季 新品.png', objectBytes('cover.png'), '封面图片已下载'],
  ];
  for (const [ask, name, bytes, toast] of cases) {
    await ask();
    const r = await nextSaved(seen++);
    assert.equal(r.file, path.join(folder, name), name);
    assert.deepEqual(fs.readFileSync(r.file), bytes, name);
    const shown = await until(async () => (await toasts()).find((t) => t.startsWith(toast)), toast);
    if (toast.startsWith('✅')) assert.equal(shown, toast + r.file);
    await app.eval(() => (window.__toasts = []));
  }

  // An answer that is no success: nothing is kept; the page says why and falls back to a link,
  // which goes to the system handler.
  const missing = s.origin + '/objects/gone.mp4';
  await work(missing);
  const line = await until(() => app.debugLog().split('\n').find((l) => l.includes('DOWNLOAD FAILED ' + missing)), 'the failure');
  assert.match(line, / -> HTTP 404$/);
  await until(async () => (await toasts()).includes('✅ 已触发浏览器下载'), 'the fallback');
  assert.deepEqual(await toasts(), ['正在下载视频...', '❌ 下载失败: HTTP 404', '正在尝试备用下载方式...', '✅ 已触发浏览器下载']);
  assert.deepEqual(await rec.waitForOpened(1), [[missing]]);
  assert.deepEqual(fs.readdirSync(folder).filter((f) => f.startsWith('gone')), []);
});

// shell:download_url's answer, or a failure of the test when the call is still pending after
// `bound` ms (a download that never ends).
function settled(url, name = '', bound = limit(20000)) {
  let timer;
  const pending = new Promise((resolve) => {
    timer = setTimeout(() => resolve({ pending: true }), bound);
  });
  return Promise.race([app.invoke('shell:download_url', { url, name }), pending]).then((r) => {
    clearTimeout(timer);
    assert.ok(!r.pending, `the download of ${url} is still pending`);
    return r;
  });
}

const failedLine = (url) => app.debugLog().split('\n').find((l) => l.includes(' DOWNLOAD FAILED ' + url + ' -> '));

test('a download by address ends at once for a redirect to any but a web address, a 204 and a 206; nothing is kept', async () => {
  const folder = path.join(app.dirs.home, 'Downloads');
  const before = fs.existsSync(folder) ? fs.readdirSync(folder) : [];
  const redirect = (to) => s.origin + '/downloads/moved.bin?status=302&location=' + encodeURIComponent(to);
  // [address, the reason given]
  const cases = [
    [redirect('file:///etc/passwd'), /redirects to file:\/\/\/etc\/passwd, which is not an http or https address$/],
    [redirect('ftp://127.0.0.1/x'), /redirects to ftp:\/\/127\.0\.0\.1\/x, which is not an http or https address$/],
    [redirect('data:text/plain,hi'), /redirects to data:text\/plain,hi, which is not an http or https address$/],
    [s.origin + '/downloads/empty.bin?status=204', /^HTTP 204: the answer holds no file$/],
    [s.origin + '/downloads/part.bin?status=206', /^HTTP 206: the answer holds only part of the file$/],
  ];
  for (const [url, reason] of cases) {
    const r = await settled(url, 'kept.bin');
    assert.equal(r.ok, false, url);
    assert.match(r.error, reason, url);
    if (reason.source.startsWith('redirects')) assert.ok(r.error.includes(url), r.error);
    const line = await until(() => failedLine(url), 'the failure of ' + url);
    assert.ok(line.endsWith(' -> ' + r.error) || line.includes('kept.bin -> ' + r.error), line);
  }
  // Many at once all end too.
  const many = await Promise.all(Array.from({ length: 20 }, (_, i) => settled(redirect('file:///etc/hostname?' + i))));
  assert.deepEqual(many.map((r) => r.ok), Array(20).fill(false));

  // A redirect to a web address is followed; the file is the one answered at its end.
  const moved = await settled(redirect(s.origin + '/downloads/there.bin?size=7000'), 'moved.bin');
  assert.equal(moved.ok, true, JSON.stringify(moved));
  assert.equal(moved.value.path, path.join(folder, 'moved.bin'));
  assert.deepEqual(fs.readFileSync(moved.value.path), installerBytes(7000));
  assert.deepEqual(fs.readdirSync(folder).sort(), [...before, 'moved.bin'].sort(), 'no file of the failed downloads');
});

test('names handed over or suggested lose leading dots, NUL and bidirectional formatting', async () => {
  const folder = path.join(app.dirs.home, 'Downloads');
  const bin = (n) => s.origin + '/downloads/' + n + '?size=300';
  // [address, name handed over, the file it lands in]
  const cases = [
    [bin('a.bin'), '.bash_aliases', 'bash_aliases'],
    [bin('a.bin'), 'clip.desktop\0.mp4', 'clip.desktop.mp4'],
    [bin('a.bin'), 'rlo\u202Egpj.exe', 'rlogpj.exe'],
    [bin('a.bin'), '\u2066.\u2069.pam_environment', 'pam_environment'],
    [bin('%2Eprofile'), '', 'profile'],
    [s.origin + '/downloads/x?size=300&attachment=' + encodeURIComponent('.xsessionrc'), '', 'xsessionrc'],
  ];
  for (const [url, name, expected] of cases) {
    const r = await settled(url, name);
    assert.equal(r.ok, true, JSON.stringify([name, r]));
    assert.equal(r.value.path, path.join(folder, expected), JSON.stringify(name));
    assert.deepEqual(fs.readFileSync(r.value.path), installerBytes(300));
  }
  assert.deepEqual(fs.readdirSync(folder).filter((f) => f.startsWith('.') || /desktop$|\u202E/.test(f)), []);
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

test('with the home folder for downloads, a media address ending in a dot name plants no hidden file', async () => {
  const home = app.dirs.home;
  fs.writeFileSync(path.join(app.dirs.config, 'user-dirs.dirs'), 'XDG_DOWNLOAD_DIR="$HOME/"\n');
  app = await app.restart();
  await until(() => app.eval(() => !!(window.app && window.app.handleDownloadVideo)), 'the application object');
  let seen = outcomes();
  // [the work's video address, the file it lands in]
  for (const [url, name] of [
    [s.origin + '/downloads/.bash_aliases', 'bash_aliases'],
    [s.origin + '/downloads/%2Eprofile?size=10', 'profile'],
  ]) {
    await app.eval((u) => {
      window.app._currentPlayingWork = { id: 'w1', name: '作品', video_url: u };
      window.app.handleDownloadVideo();
      return true;
    }, url);
    const r = await nextSaved(seen++);
    assert.equal(r.file, path.join(home, name), url);
  }
  // the page's own route too (a blob saved under a suggested name)
  await saveFromPage('.xsessionrc', Buffer.from('x'));
  const r = await nextSaved(seen);
  assert.equal(r.file, path.join(home, 'xsessionrc'));
  for (const hidden of ['.bash_aliases', '.profile', '.xsessionrc']) {
    assert.equal(fs.existsSync(path.join(home, hidden)), false, hidden);
  }
});

test('a download folder that cannot be made ends the download by address with the reason', async () => {
  fs.writeFileSync(path.join(app.dirs.home, 'plain file'), 'not a folder');
  fs.writeFileSync(path.join(app.dirs.config, 'user-dirs.dirs'), 'XDG_DOWNLOAD_DIR="$HOME/plain file/Downloads"\n');
  app = await app.restart();
  const url = s.origin + '/downloads/any.bin?size=10';
  const r = await settled(url, 'any.bin');
  assert.equal(r.ok, false);
  assert.match(r.error, /^download: cannot create the folder .*plain file\/Downloads: Not a directory$/);
  const line = await until(() => failedLine(url), 'the failure');
  assert.ok(line.endsWith(' -> ' + r.error), line);
});

test('closing the program during a download by address takes its half-written file away', async () => {
  const folder = path.join(app.dirs.home, 'Downloads');
  fs.rmSync(path.join(app.dirs.config, 'user-dirs.dirs'), { force: true });
  app = await app.restart();
  const url = s.origin + '/downloads/slow.bin?mode=trickle';
  app.invoke('shell:download_url', { url, name: 'slow.bin' }).catch(() => {});
  const file = path.join(folder, 'slow.bin');
  await until(() => app.debugLog().includes('DOWNLOAD ' + file + '\n'), 'the download under way');
  assert.equal(await app.close(), 0);
  assert.equal(fs.existsSync(file), false, 'no half-written file');
  assert.ok(app.debugLog().includes('DOWNLOAD FAILED ' + file + ' -> stopped: the program is closing\n'), app.debugLog());
});

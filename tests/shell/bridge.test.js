// The page inside the real program: our scheme, the global scripts, the invoke transport and
// its sender check, the capability decisions of built-in commands.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { useProgram, limit } from './driver.js';

const program = useProgram({ standin: false, recordOpenings: true });
const { app } = program;
let foreign;
let foreignOrigin;
const foreignHits = [];

before(async () => {
  // A page of another origin that tries every way into the bridge and reports to its parent.
  foreign = http.createServer((req, res) => {
    foreignHits.push(req.url);
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end(`<!DOCTYPE html><html><body><script>
      (async () => {
        const r = { bridge: typeof window.__VT_BRIDGE__, api: typeof window.__VT__ };
        const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vt;
        r.handler = typeof h;
        if (h) {
          for (const [name, message] of [
            ['bare', JSON.stringify({ cmd: 'list_secret_keys', args: {} })],
            ['guess', JSON.stringify({ secret: 'x'.repeat(64), cmd: 'get_secret', args: { key: 'a' } })],
            ['plugin', JSON.stringify({ cmd: 'plugin:path|resolve_directory', args: { directory: 'AppData' } })],
          ]) {
            try { r[name] = JSON.parse(await h.postMessage(message)); } catch (e) { r[name] = 'threw ' + e; }
          }
        }
        try { r.top = typeof window.top.__VT_BRIDGE__; } catch (e) { r.top = 'blocked'; }
        parent.postMessage(JSON.stringify(r), '*');
      })();
    </script></body></html>`);
  });
  await new Promise((resolve) => foreign.listen(0, '127.0.0.1', resolve));
  foreignOrigin = `http://127.0.0.1:${foreign.address().port}`;
});

after(() => {
  foreign.close();
});

describe('our origin', () => {
  test('the page and its modules come from app://localhost with their media types', async () => {
    const seen = await app.eval(async () => {
      const urls = [location.href];
      for (const el of document.querySelectorAll('script[src], link[rel=modulepreload], link[rel=stylesheet]')) {
        urls.push(el.src || el.href);
      }
      const out = [];
      for (const url of urls) {
        const r = await fetch(url);
        out.push({ url, status: r.status, type: r.headers.get('content-type') });
      }
      const entry = document.querySelector('script[type=module][src]');
      let imported = 'no entry module';
      if (entry) imported = await import(entry.src).then(() => 'ok', (e) => String(e));
      return { origin: location.origin, secure: window.isSecureContext, out, imported };
    });
    assert.equal(seen.origin, 'app://localhost');
    assert.equal(seen.secure, true);
    assert.equal(seen.imported, 'ok');
    const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };
    let modules = 0;
    for (const { url, status, type } of seen.out) {
      assert.ok(url.startsWith('app://localhost/'), url);
      assert.equal(status, 200, url);
      const expected = types[path.extname(new URL(url).pathname)];
      if (expected) assert.ok(type.startsWith(expected), `${url}: ${type}`);
      if (url.endsWith('.js')) modules++;
    }
    assert.ok(modules >= 2, 'the page loads its scripts from the scheme');
  });

  test('the installation settings script is served before the modules run', async () => {
    const r = await app.eval(async () => {
      const res = await fetch('/installation.js');
      return { type: res.headers.get('content-type'), global: typeof window.__VT_INSTALLATION__ };
    });
    assert.ok(r.type.startsWith('text/javascript'));
    assert.equal(r.global, 'object');
  });

  test('the global scripts are in place with every part of the interface', async () => {
    const shape = await app.eval(() => ({
      bridge: typeof window.__VT_BRIDGE__.invoke,
      bridgeCore: typeof window.__VT_BRIDGE__.core.invoke,
      core: typeof window.__VT__.core.invoke,
      parts: ['fs', 'opener', 'path', 'recorder', 'window'].filter((k) => typeof window.__VT__[k] === 'object'),
      frozen: Object.isFrozen(window.__VT_BRIDGE__),
    }));
    assert.deepEqual(shape, {
      bridge: 'function', bridgeCore: 'function', core: 'function',
      parts: ['fs', 'opener', 'path', 'recorder', 'window'], frozen: true,
    });
  });
});

describe('invoke', () => {
  const cases = [
    // [command, args, expected rejection]
    ['x', {}, 'Command x not found'],
    ['GET_SECRET', { key: 'a' }, 'Command GET_SECRET not found'],
    ['get_secret ', { key: 'a' }, 'Command get_secret  not found'],
    ['ai_tts', { args: { text: 'a', voice_id: 'b' } }, '语音合成功能开发中'],
    ['ai_clone_voice', { args: ['a'] }, 'invalid args `args` for command `ai_clone_voice`: invalid length 1, expected struct AiCloneVoiceArgs with 2 elements'],
    ['ai_clone_image', { args: { image_url: 'u', task_name: 't' }, extra: 1 }, '形象克隆功能开发中'],
    ['get_secret', {}, 'invalid args `key` for command `get_secret`: command get_secret missing required key key'],
    ['plugin:fs|write_file', { path: 'a', data: [] }, 'Command plugin:fs|write_file not allowed'],
    ['plugin:fs|remove', { path: 'a' }, 'Command plugin:fs|remove not allowed'],
    ['plugin:window|set_title', { label: 'main', value: 'x' }, 'Command plugin:window|set_title not allowed'],
    ['plugin:opener|open_path', { path: '/etc/passwd' }, 'Command plugin:opener|open_path not allowed'],
    ['plugin:opener|open_url', { url: 'file:///etc/passwd' }, 'Not allowed to open url file:///etc/passwd'],
    ['plugin:opener|open_url', { url: 'https://example.com/', with: 'firefox' }, 'open_url: opening with a named program is not allowed'],
    ['plugin:recorder|start', { config: {} }, '录音启动失败: 缺少输出路径'],
    ['plugin:recorder|start', { config: { outputPath: '/tmp/x' } }, 'forbidden path: /tmp/x (录音路径不在录音目录中)'],
    ['plugin:recorder|stop', {}, '当前没有录音'],
  ];
  for (const [cmd, args, error] of cases) {
    test(`${JSON.stringify(cmd)} rejects with a plain string`, async () => {
      assert.deepEqual(await app.invoke(cmd, args), { ok: false, error, type: 'string' });
    });
  }

  test('granted path and file commands work inside the data folder only', async () => {
    fs.mkdirSync(path.join(app.dirs.appData, 'recordings'), { recursive: true });
    fs.writeFileSync(path.join(app.dirs.appData, 'recordings', 'a.wav'), Buffer.from([0, 1, 2, 250, 255]));
    fs.writeFileSync(path.join(app.dirs.tmp, 'outside.txt'), 'no');
    fs.symlinkSync(path.join(app.dirs.tmp, 'outside.txt'), path.join(app.dirs.appData, 'link.txt'));
    const r = await app.eval(async (tmp) => {
      const api = window.__VT__;
      const settle = (p) => p.then((v) => ({ ok: v instanceof Uint8Array ? Array.from(v) : v }), (e) => ({ error: e }));
      const dir = await api.path.appDataDir();
      return {
        dir,
        joined: await api.path.join(dir, 'recordings', 'a.wav'),
        read: await settle(api.fs.readFile('recordings/a.wav', { baseDir: api.BaseDirectory.AppData })),
        absolute: await settle(api.fs.readFile(dir + '/recordings/a.wav')),
        outside: await settle(api.fs.readFile(tmp + '/outside.txt')),
        dotdot: await settle(api.fs.readFile('../../tmp/outside.txt', { baseDir: 'AppData' })),
        link: await settle(api.fs.readFile('link.txt', { baseDir: 'AppData' })),
      };
    }, app.dirs.tmp);
    assert.equal(r.dir, app.dirs.appData);
    assert.equal(r.joined, path.join(app.dirs.appData, 'recordings', 'a.wav'));
    assert.deepEqual(r.read, { ok: [0, 1, 2, 250, 255] });
    assert.deepEqual(r.absolute, { ok: [0, 1, 2, 250, 255] });
    for (const k of ['outside', 'dotdot', 'link']) {
      assert.equal(typeof r[k].error, 'string', k);
      assert.match(r[k].error, /forbidden path/, k);
    }
  });

  test('read_file reads regular files only, at once, and refuses very large ones', async () => {
    const dir = path.join(app.dirs.appData, 'recordings');
    fs.mkdirSync(dir, { recursive: true });
    const fifo = path.join(dir, 'pipe.wav');
    execFileSync('mkfifo', [fifo]);
    // sparse: the size is there without the bytes on disk
    fs.closeSync(fs.openSync(path.join(dir, 'huge.wav'), 'w'));
    fs.truncateSync(path.join(dir, 'huge.wav'), 64 * 1024 * 1024 + 1);
    const r = await app.eval(async () => {
      const api = window.__VT__;
      const settle = (p) => p.then((v) => ({ size: v.length }), (e) => ({ error: e }));
      const read = (name) => settle(api.fs.readFile('recordings/' + name, { baseDir: 'AppData' }));
      return { fifo: await read('pipe.wav'), huge: await read('huge.wav'), small: await read('a.wav') };
    });
    assert.deepEqual(r.fifo, { error: 'failed to read file recordings/pipe.wav: not a regular file' });
    assert.deepEqual(r.huge, { error: 'failed to read file recordings/huge.wav: larger than 64 MiB' });
    assert.deepEqual(r.small, { size: 5 }, 'a regular file beside them is read');
  });

  test('many calls in flight each get their own answer', async () => {
    const r = await app.eval(async () => {
      const calls = [];
      for (let i = 0; i < 50; i++) calls.push(window.__VT_BRIDGE__.invoke('nope' + i).catch((e) => e));
      return Promise.all(calls);
    });
    assert.deepEqual(r, Array.from({ length: 50 }, (_, i) => `Command nope${i} not found`));
  });
});

describe('other origins', () => {
  test('a cross-origin frame cannot invoke anything', async () => {
    const report = await app.eval((src, bound) => new Promise((resolve, reject) => {
      window.addEventListener('message', (e) => resolve(JSON.parse(e.data)), { once: true });
      const frame = document.createElement('iframe');
      frame.src = src;
      document.body.appendChild(frame);
      setTimeout(() => reject(new Error('the frame did not report')), bound);
    }), foreignOrigin + '/frame', limit(10000));
    assert.equal(report.bridge, 'undefined');
    assert.equal(report.api, 'undefined');
    assert.equal(report.top, 'blocked');
    for (const k of ['bare', 'guess', 'plugin']) {
      if (report.handler === 'undefined') break;
      assert.deepEqual(report[k], { ok: false, error: "invoke refused: not the application's own page" }, k);
    }
  });

  test('the main frame does not leave our origin', async () => {
    await app.eval(() => { window.__stay = 'here'; return true; });
    const start = program.openings.opened().length;
    await app.eval((url) => { location.href = url; return true; }, foreignOrigin + '/away');
    // The navigation was decided once the address reached the system's handler instead.
    const all = await program.openings.waitForOpened(start + 1);
    assert.deepEqual(all.slice(start), [[foreignOrigin + '/away']]);
    // The page must still be ours, and the same document (not reloaded).
    const r = await app.eval(() => ({ href: location.href, stay: window.__stay || null }));
    assert.ok(r.href.startsWith('app://localhost/'), r.href);
    assert.equal(r.stay, 'here');
  });

  test('leaving the page is decided before any request reaches the other server', async () => {
    const cases = [
      // [what, path, page action]
      ['location.replace', '/replace?secret=1', (u) => { location.replace(u); }],
      ['a same-window link', '/link', (u) => {
        const a = document.createElement('a');
        a.href = u;
        document.body.appendChild(a);
        a.click();
        a.remove();
      }],
      ['a GET form', '/form', (u) => {
        const f = document.createElement('form');
        f.method = 'get';
        f.action = u;
        f.innerHTML = '<input name="q" value="data">';
        document.body.appendChild(f);
        f.submit();
        f.remove();
      }],
      ['a sandboxed frame navigating the top', '/top', (u) => {
        const frame = document.createElement('iframe');
        frame.sandbox = 'allow-scripts allow-top-navigation';
        frame.srcdoc = `<script>top.location.href = ${JSON.stringify(u)};</scr` + 'ipt>';
        document.body.appendChild(frame);
      }],
    ];
    await app.eval(() => { window.__stay = 'still'; return true; });
    for (const [what, where, action] of cases) {
      const start = program.openings.opened().length;
      const url = foreignOrigin + where;
      await app.eval((src, u) => { (0, eval)(`(${src})`)(u); return true; }, action.toString(), url);
      const all = await program.openings.waitForOpened(start + 1);
      const expected = what === 'a GET form' ? url + '?q=data' : url;
      assert.deepEqual(all.slice(start), [[expected]], what);
    }
    // Barrier: a frame element naming the other server loads there, after all of them.
    const before = foreignHits.length;
    await app.eval((u) => {
      const frame = document.createElement('iframe');
      frame.src = u;
      document.body.appendChild(frame);
      return true;
    }, foreignOrigin + '/barrier');
    await app.until(() => (foreignHits.length > before ? true : null), 'the frame loaded');
    assert.deepEqual(foreignHits.filter((h) => !h.startsWith('/frame')), ['/barrier']);
    assert.deepEqual(await app.eval(() => [location.origin, window.__stay]), ['app://localhost', 'still']);
  });
});

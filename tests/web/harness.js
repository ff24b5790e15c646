// Page-test harness: node:test + playwright-core driving Debian's chromium against the loopback
// stand-in (tests/standin), which serves the page (web/) and plays the remote parties.
//
// Usage, one harness per test file:
//
//   import { test } from 'node:test';
//   import assert from 'node:assert/strict';
//   import { useHarness } from './harness.js';
//
//   const h = useHarness();                  // before(): stand-in + browser; after(): both closed;
//                                            // beforeEach(): stand-in reset (journal, scripts, state)
//   test('boots', async () => {
//     const app = await h.open({ mode: 'shell' });      // new browser context per call
//     await app.waitForLog('数字人工作台初始化完成');
//     assert.ok(app.invokes.some((i) => i.cmd === 'get_secret'));
//     await app.close();
//   });
//
// The harness object `h`:
//   h.origin                 'http://127.0.0.1:<port>' of the stand-in (page and remote parties)
//   h.standin                the in-process stand-in object (state, route(), journal, reset())
//   h.installation           the web installation settings the page gets (all pointing at h.origin)
//   h.journal(filter?)       the stand-in's journal of remote-party requests (page files excluded);
//                            filter: a path string, a RegExp on the path, or a function(entry)
//   h.clearJournal()
//   h.script(s)              scripted answers (object or array), as POST /__standin/script:
//                            { method?, path, status?, headers?, body?, json?, delayMs?, times?, drop? }
//   h.setState(obj)          merges into the stand-in's shared state
//   h.browser                the playwright Browser
//   h.artifact(name)         a path under tests/web/.output/ (or $VT_ARTIFACT_DIR) for screenshots
//
// h.open(options) -> app. Options (all optional):
//   mode         'browser' (default: no shell globals; the page and the backend share the stand-in's
//                origin) or 'shell': the shell's own injected scripts (src/shell/scripts: bridge,
//                fs, opener) run at document start over a fake message handler, so the page has
//                the real window.__VT_BRIDGE__ and window.__VT__ (core.invoke, path, recorder,
//                window, fs, opener); every invoke is answered here in node and recorded,
//                `http_request` is forwarded to the stand-in like the native proxy does, and the
//                secret commands use a fake secret map
//   path         page path, default '/index.html'; '/__blank.html' is an empty page at the same
//                origin (for testing modules by importing them: app.page.evaluate(() => import(...)))
//   viewport     { width, height }, default 1200 x 800
//   clock        true (default): Playwright's clock is installed before the page loads and flows
//                normally; app.pauseClock() stops it, app.tick(ms) runs timers forward.
//                false: the real clock.
//   installation settings merged over h.installation for this page (null values delete a key)
//   localStorage { name: text } written into the origin's local storage before the page loads
//   secrets      { key: value } initial content of the fake native secret map (shell mode)
//   answers      { command: answer } scripted invoke answers (shell mode), see app.answer()
//   goto         false: do not navigate (app.goto(path) later); default true
//   waitUntil    Playwright's goto waitUntil, default 'load'
//
// The app object:
//   app.page, app.context
//   app.logs                 [{ type, text }] console messages in arrival order
//   app.errors               uncaught page errors (Error objects from 'pageerror')
//   app.waitForLog(match, { timeout = 30000 })   resolves with the first log whose text includes
//                            the string (or matches the RegExp / predicate); rejects on timeout
//   app.logText()            all console text joined by newlines (for assertion messages)
//   app.invokes              [{ cmd, args }] every shell invoke, in call order (shell mode)
//   app.invokesOf(cmd)       the invokes of one command
//   app.answer(cmd, answer)  scripts the answer of a command from now on (null restores the default):
//                              { value }             resolves with value
//                              { error: 'text' }     rejects with the plain string
//                              { delayMs, value | error }
//                              { pending: true }     never answers
//                              function(args, app)   its return value (or promise) resolves;
//                                                    a thrown string (or Error message) rejects
//   app.defaultAnswer(cmd, args)  what the fake shell answers without a script (for an answer
//                            function that holds or inspects some calls and forwards the rest)
//   app.secrets              Map of the fake native secret store (shell mode), live
//   app.httpRequests         [{ url, method, headers, body }] http_request calls as forwarded
//   app.foreignRequests      URLs the page tried to reach outside the stand-in (all blocked)
//   app.waitFor(fn, arg, { timeout = 30000 })  polls fn(arg) in the page from node (real time, so
//                            it works while the page clock is paused) until it returns a truthy
//                            value, and resolves with that value
//   app.tick(ms)             page.clock.runFor(ms): advance the fake clock, firing timers
//   app.pauseClock()         stop the clock flowing (timers fire only on tick); the clock first
//                            jumps a few tens of milliseconds ahead
//   app.resumeClock()
//   app.goto(path)           navigates the page (same options as open)
//   app.evalModule(path, fn, arg)  imports the module (e.g. '/assets/core/store.js') in the page
//                            and runs fn(module, arg) there; returns its (serialisable) result
//   app.screenshot(name)     full-window PNG into h.artifact(name); returns the path
//   app.close()
//
// Built-in fake commands (shell mode, unless answered): get_secret, save_secret, delete_secret,
// list_secret_keys, get_sign_key, local_config_save, local_config_load, get_device_fingerprint,
// http_request. Anything else rejects with "Command <name> not found", like the real shell. The
// plugin calls of window.__VT__ arrive as the real shell's command names, e.g.
// 'plugin:opener|open_url' { url }, 'plugin:recorder|start' { config }, 'plugin:fs|read_file'
// { path, options } (which answers base64 text), 'plugin:path|join' { paths } (answer them with
// app.answer).

import { before, after, beforeEach } from 'node:test';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import http from 'node:http';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { createStandin } from '../standin/server.js';
import { standinInstallation, TEST_CLIENT_TOKEN, TEST_PUBLISH_KEY } from '../shell/driver.js';

const here = path.dirname(fileURLToPath(import.meta.url));
export const REPO_ROOT = path.resolve(here, '..', '..');
export const WEB_ROOT = path.join(REPO_ROOT, 'web');

export const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

export { TEST_CLIENT_TOKEN, TEST_PUBLISH_KEY };
export const TEST_FINGERPRINT = 'f'.repeat(64);

// The same installation as the shell tests use, without its native-only part.
function testInstallation(origin) {
  const { native, ...web } = standinInstallation(origin); // eslint-disable-line no-unused-vars
  return web;
}

/** Launches Debian's chromium the way every page test does. */
export async function launchBrowser() {
  // Playwright gives every launched browser a new empty --user-data-dir of its own (a temporary
  // profile it deletes on close); passing one in args is refused by launch().
  return chromium.launch({
    executablePath: process.env.VT_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_ARGS,
  });
}

function sortKeysDeep(v) {
  if (Array.isArray(v)) return v.map(sortKeysDeep);
  if (v && typeof v === 'object') {
    const out = {};
    for (const k of Object.keys(v).sort()) out[k] = sortKeysDeep(v[k]);
    return out;
  }
  return v;
}

/** Does what the native http_request command does, against loopback hosts only. */
function forwardHttpRequest(a, allowedHosts) {
  return new Promise((resolve, reject) => {
    if (!a || typeof a !== 'object' || typeof a.url !== 'string' || typeof a.apiKey !== 'string') {
      reject('invalid args `args` for command `http_request`: missing field `url`');
      return;
    }
    let url;
    try {
      url = new URL(a.url);
    } catch {
      reject('URL 格式错误：无法提取主机名');
      return;
    }
    if (!url.hostname) return reject('URL 格式错误：无法提取主机名');
    const host = url.hostname;
    const ok = allowedHosts.some((e) => host === e || host.endsWith('.' + e));
    if (!ok) return reject(`域名 ${host} 不在白名单中`);
    const method = (a.method ?? 'POST').toUpperCase();
    if (!['GET', 'PUT', 'POST', 'DELETE'].includes(method)) return reject(`不支持的HTTP方法: ${method}`);
    const raw = ['Host', url.host, 'User-Agent', 'VelmoraTorvane/1.0', 'Accept', 'application/json, */*'];
    if (method !== 'GET') raw.push('Content-Type', 'application/json');
    const headers = a.headers && typeof a.headers === 'object' && !Array.isArray(a.headers) ? a.headers : null;
    const hasAuth = headers && ('Authorization' in headers || 'authorization' in headers);
    if (a.apiKey !== '' && !hasAuth) raw.push('Authorization', 'Bearer ' + a.apiKey);
    if (headers) {
      for (const k of Object.keys(headers).sort()) if (typeof headers[k] === 'string') raw.push(k, headers[k]);
    }
    let payload = null;
    if (a.body !== undefined && a.body !== null) {
      payload = Buffer.from(JSON.stringify(sortKeysDeep(a.body)), 'utf8');
      if (method === 'GET') raw.push('Content-Type', 'application/json');
      raw.push('Content-Length', String(payload.length));
    }
    const req = http.request(
      { hostname: host, port: url.port || 80, path: url.pathname + url.search, method, headers: raw, timeout: 30000 },
      (res) => {
        const chunks = [];
        res.on('data', (c) => chunks.push(c));
        res.on('end', () => {
          resolve(
            JSON.stringify({
              body: Buffer.concat(chunks).toString('utf8'),
              status: res.statusCode,
              status_text: http.STATUS_CODES[res.statusCode] || 'Unknown',
            }),
          );
        });
        res.on('error', (e) => reject('读取响应失败: ' + e.message));
      },
    );
    req.on('timeout', () => req.destroy(new Error('operation timed out')));
    req.on('error', (e) => reject(`请求失败: error sending request for url (${a.url}): ${e.message}`));
    if (payload) req.write(payload);
    req.end();
  });
}

// Shell mode: the shell's own injected scripts (src/shell/scripts), run over a fake of the
// WebKit message handler they post to, so the page sees exactly the globals of the real shell.
const SHELL_SCRIPTS = ['bridge.js', 'fs.js', 'opener.js'].map((f) =>
  fs.readFileSync(path.join(REPO_ROOT, 'src', 'shell', 'scripts', f), 'utf8'),
);
const TEST_RUN_SECRET = 'harness-run-secret';

function fakeShellInitScript() {
  const handler = `(() => {
    const calls = [];
    window.__VT_TEST_INVOKES__ = calls;
    const post = (text) => {
      const message = JSON.parse(text);
      if (message.secret !== ${JSON.stringify(TEST_RUN_SECRET)}) return Promise.resolve(JSON.stringify({ ok: false, error: 'bad secret' }));
      calls.push({ cmd: message.cmd, args: message.args });
      return window.__vtTestInvoke(message.cmd, message.args).then((r) => JSON.stringify(r));
    };
    window.webkit = { messageHandlers: { vt: { postMessage: post } } };
  })();`;
  const scripts = SHELL_SCRIPTS.map((src) =>
    src.replaceAll('@@VT_RUN_SECRET@@', TEST_RUN_SECRET).replaceAll('@@VT_OPEN_LINKS@@', 'true'),
  );
  return [handler, ...scripts].join('\n;\n');
}

function errorText(e) {
  if (typeof e === 'string') return e;
  if (e && typeof e.message === 'string') return e.message;
  return String(e);
}

function matches(match, text) {
  if (typeof match === 'string') return text.includes(match);
  if (match instanceof RegExp) return match.test(text);
  return Boolean(match(text));
}

export function useHarness() {
  const h = {
    origin: null,
    standin: null,
    installation: null,
    browser: null,
    _server: null,
    _installFile: null,
    _apps: new Set(),
  };

  async function control(p, method, body) {
    const res = await fetch(h.origin + '/__standin/' + p, {
      method,
      headers: body !== undefined ? { 'Content-Type': 'application/json' } : undefined,
      body: body !== undefined ? JSON.stringify(body) : undefined,
    });
    return res.json();
  }

  h.journal = (filter) => {
    const all = h.standin.journal.slice();
    if (filter === undefined) return all;
    if (typeof filter === 'string') return all.filter((e) => e.path === filter);
    if (filter instanceof RegExp) return all.filter((e) => filter.test(e.path));
    return all.filter(filter);
  };
  h.clearJournal = () => control('journal', 'DELETE');
  h.script = (s) => control('script', 'POST', s);
  h.setState = (obj) => control('state', 'POST', obj);
  h.artifact = (name) => {
    const dir = process.env.VT_ARTIFACT_DIR || path.join(here, '.output');
    fs.mkdirSync(dir, { recursive: true });
    return path.join(dir, name);
  };

  before(async () => {
    const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'vt-web-'));
    h._installFile = path.join(tmp, 'installation.json');
    fs.writeFileSync(h._installFile, '{}');
    h._server = createStandin({ port: 0, host: '127.0.0.1', web: WEB_ROOT, installation: h._installFile });
    const port = await h._server.listen();
    h.standin = h._server.standin;
    h.origin = `http://127.0.0.1:${port}`;
    h.installation = testInstallation(h.origin);
    fs.writeFileSync(h._installFile, JSON.stringify(h.installation));
    h.browser = await launchBrowser();
  });

  beforeEach(() => {
    h.standin.reset();
  });

  after(async () => {
    for (const app of h._apps) await app.close().catch(() => {});
    if (h.browser) await h.browser.close().catch(() => {});
    if (h._server) await h._server.close();
  });

  h.open = async (options = {}) => {
    const opts = {
      mode: 'browser',
      path: '/index.html',
      viewport: { width: 1200, height: 800 },
      clock: true,
      goto: true,
      waitUntil: 'load',
      ...options,
    };
    const context = await h.browser.newContext({ viewport: opts.viewport, locale: 'zh-CN', serviceWorkers: 'block' });
    const page = await context.newPage();
    const app = {
      page,
      context,
      logs: [],
      errors: [],
      foreignRequests: [],
      invokes: [],
      httpRequests: [],
      secrets: new Map(Object.entries(opts.secrets || {})),
      _answers: new Map(Object.entries(opts.answers || {})),
      _logWaiters: new Set(),
    };
    h._apps.add(app);
    // Nothing but the stand-in may be reached.
    await context.route(
      (u) => !u.href.startsWith(h.origin + '/'),
      (route) => {
        app.foreignRequests.push(route.request().url());
        return route.abort('blockedbyclient');
      },
    );

    const installation = { ...h.installation };
    for (const [k, v] of Object.entries(opts.installation || {})) {
      if (v === null) delete installation[k];
      else installation[k] = v;
    }
    if (opts.installation) {
      await context.route(h.origin + '/installation.js', (route) =>
        route.fulfill({
          status: 200,
          contentType: 'text/javascript; charset=utf-8',
          body: `window.__VT_INSTALLATION__ = Object.freeze(${JSON.stringify(installation)});\n`,
        }),
      );
    }
    await context.route(h.origin + '/__blank.html', (route) =>
      route.fulfill({
        status: 200,
        contentType: 'text/html; charset=utf-8',
        body: '<!DOCTYPE html><html lang="zh-CN"><head><meta charset="UTF-8"><script src="/installation.js"></script></head><body></body></html>',
      }),
    );

    page.on('console', (msg) => {
      const entry = { type: msg.type(), text: msg.text() };
      app.logs.push(entry);
      for (const w of app._logWaiters) w(entry);
    });
    page.on('pageerror', (err) => app.errors.push(err));

    if (opts.mode === 'shell') {
      const allowed = ['localhost', '127.0.0.1'];
      await page.exposeBinding('__vtTestInvoke', async (_source, cmd, args) => {
        app.invokes.push({ cmd, args });
        try {
          return { ok: true, value: await answerInvoke(app, cmd, args, allowed) };
        } catch (e) {
          return { ok: false, error: errorText(e) };
        }
      });
      await page.addInitScript({ content: fakeShellInitScript() });
    }

    if (opts.clock) await page.clock.install();

    app.waitForLog = (match, { timeout = 30000 } = {}) =>
      new Promise((resolve, reject) => {
        const found = app.logs.find((e) => matches(match, e.text));
        if (found) return resolve(found);
        const timer = setTimeout(() => {
          app._logWaiters.delete(waiter);
          reject(new Error(`no console line matching ${String(match)} within ${timeout} ms; got:\n${app.logText()}`));
        }, timeout);
        const waiter = (entry) => {
          if (matches(match, entry.text)) {
            clearTimeout(timer);
            app._logWaiters.delete(waiter);
            resolve(entry);
          }
        };
        app._logWaiters.add(waiter);
      });
    app.logText = () => app.logs.map((e) => `[${e.type}] ${e.text}`).join('\n');
    app.invokesOf = (cmd) => app.invokes.filter((i) => i.cmd === cmd);
    app.answer = (cmd, answer) => {
      if (answer === null || answer === undefined) app._answers.delete(cmd);
      else app._answers.set(cmd, answer);
    };
    app.defaultAnswer = (cmd, args) => answerInvoke({ ...app, _answers: new Map() }, cmd, args, ['localhost', '127.0.0.1']);
    app.waitFor = async (fn, arg, { timeout = 30000 } = {}) => {
      const deadline = Date.now() + timeout;
      const source = fn.toString();
      for (;;) {
        const value = await page.evaluate(
          ({ source, arg }) => new Function('return (' + source + ')')()(arg), // eslint-disable-line no-new-func
          { source, arg },
        );
        if (value) return value;
        if (Date.now() > deadline) throw new Error('condition not met within ' + timeout + ' ms: ' + source);
        await new Promise((r) => setTimeout(r, 50));
      }
    };
    app.tick = (ms) => page.clock.runFor(ms);
    app.pauseClock = async () => {
      // pauseAt needs a moment ahead of the flowing clock: aim a little ahead, further on a miss.
      for (const ahead of [20, 100, 500]) {
        const now = await page.evaluate(() => Date.now());
        try {
          await page.clock.pauseAt(now + ahead);
          return;
        } catch (e) {
          if (!/past/.test(String(e && e.message))) throw e;
        }
      }
      throw new Error('could not pause the clock');
    };
    app.resumeClock = () => page.clock.resume();
    app.goto = (p, gotoOpts = {}) => page.goto(h.origin + p, { waitUntil: opts.waitUntil, ...gotoOpts });
    app.evalModule = (modulePath, fn, arg) =>
      page.evaluate(
        async ({ modulePath, fnSource, arg }) => {
          const mod = await import(modulePath);
          // eslint-disable-next-line no-new-func
          const f = new Function('return (' + fnSource + ')')();
          return f(mod, arg);
        },
        { modulePath, fnSource: fn.toString(), arg },
      );
    app.screenshot = async (name) => {
      const file = h.artifact(name);
      await page.screenshot({ path: file });
      return file;
    };
    app.close = async () => {
      h._apps.delete(app);
      await context.close().catch(() => {});
    };

    if (opts.localStorage) {
      await page.goto(h.origin + '/__blank.html');
      await page.evaluate((entries) => {
        for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
      }, opts.localStorage);
    }
    if (opts.goto) await app.goto(opts.path);
    return app;
  };

  return h;
}

async function answerInvoke(app, cmd, args, allowedHosts) {
  const scripted = app._answers.get(cmd);
  if (scripted !== undefined) {
    if (typeof scripted === 'function') return scripted(args, app);
    if (scripted.delayMs) await new Promise((r) => setTimeout(r, scripted.delayMs));
    if (scripted.pending) return new Promise(() => {});
    if ('error' in scripted) throw scripted.error;
    return scripted.value === undefined ? null : scripted.value;
  }
  const a = args || {};
  const needText = (k) => {
    if (!(k in a)) throw `invalid args \`${k}\` for command \`${cmd}\`: command ${cmd} missing required key ${k}`;
    if (typeof a[k] !== 'string') throw `invalid args \`${k}\` for command \`${cmd}\`: invalid type, expected a string`;
    return a[k];
  };
  switch (cmd) {
    case 'get_secret':
    case 'local_config_load':
      return app.secrets.get(needText('key')) ?? '';
    case 'save_secret':
    case 'local_config_save': {
      const k = needText('key');
      app.secrets.set(k, needText('value'));
      return null;
    }
    case 'delete_secret':
      app.secrets.delete(needText('key'));
      return null;
    case 'list_secret_keys':
      return [...app.secrets.keys()];
    case 'get_sign_key':
      if (!app.secrets.has('sign_key')) throw '签名密钥未设置，请先登录';
      return app.secrets.get('sign_key');
    case 'get_device_fingerprint':
      return TEST_FINGERPRINT;
    case 'http_request': {
      app.httpRequests.push({ ...(a.args || {}) });
      return forwardHttpRequest(a.args, allowedHosts);
    }
    default:
      throw `Command ${cmd} not found`;
  }
}

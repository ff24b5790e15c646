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
//                            { method?, path, status?, headers?, body?, json?, delayMs?, times?, drop?,
//                            loseAnswer? }
//   h.setState(obj)          merges into the stand-in's shared state
//   h.browser                the playwright Browser
//   h.artifact(name)         a path under tests/web/.output/ (or $VT_ARTIFACT_DIR) for screenshots
//
// h.open(options) -> app. Options (all optional):
//   mode         'browser' (default: no shell globals; the page and the backend share the stand-in's
//                origin) or 'shell': the shell's own injected scripts (src/shell/scripts: bridge,
//                fs, opener) run at document start over a fake message handler, so the page has
//                the real window.__VT_BRIDGE__ and window.__VT__ (core.invoke, path, recorder,
//                window, fs, opener); every invoke is recorded and, unless a test scripts its
//                answer, answered by the command host: a process built from the native library
//                (build/tests/vt-command-host, or $VT_COMMAND_HOST) that runs the program's own
//                dispatcher, secret store (secrets.enc under a temporary HOME of its own) and
//                proxy (real curl, the installation's allow-list)
//   path         page path, default '/index.html'; '/__blank.html' is an empty page at the same
//                origin (for testing modules by importing them: app.page.evaluate(() => import(...)))
//   viewport     { width, height }, default 1200 x 800
//   clock        true (default): Playwright's clock is installed before the page loads and flows
//                normally; app.pauseClock() stops it, app.tick(ms) runs timers forward.
//                false: the real clock.
//   installation settings merged over h.installation for this page (null values delete a key);
//                in shell mode the command host reads the same settings (plus the native part)
//   localStorage { name: text } written into the origin's local storage before the page loads
//   secrets      { key: value } written into the native secret store before the page loads
//                (shell mode)
//   answers      { command: answer } scripted invoke answers (shell mode), see app.answer()
//   goto         false: do not navigate (app.goto(path) later); default true
//   waitUntil    Playwright's goto waitUntil, default 'load'
//
// The app object:
//   app.page, app.context
//   app.logs                 [{ type, text }] console messages in arrival order
//   app.errors               uncaught page errors (Error objects from 'pageerror')
//   app.waitForLog(match, { timeout = limit(30000) })   resolves with the first log whose text includes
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
//   app.defaultAnswer(cmd, args)  what the program answers without a script (for an answer
//                            function that holds or inspects some calls and forwards the rest)
//   app.secrets              Map mirroring the native secret store (shell mode): read back after
//                            every change the page makes; set/delete/clear write to the native
//                            store first (in order with the page's later invokes)
//   app.httpRequests         [{ url, method, headers, body }] http_request calls as forwarded
//   app.foreignRequests      URLs the page tried to reach outside the stand-in (all blocked)
//   app.waitFor(fn, arg, { timeout = limit(30000) })  polls fn(arg) in the page from node (real time, so
//                            it works while the page clock is paused) until it returns a truthy
//                            value, and resolves with that value
//   app.tick(ms)             page.clock.runFor(ms): advance the fake clock, firing timers
//   app.pauseClock()         stop the clock flowing (timers fire only on tick); the clock first
//                            jumps a few tens of milliseconds ahead
//   app.timers()             the fake clock's pending timers: [{ type: 'Timeout' | 'Interval' | ...,
//                            delay, dueIn }] (dueIn: milliseconds of page time until it fires)
//   app.resumeClock()
//   app.goto(path)           navigates the page (same options as open)
//   app.evalModule(path, fn, arg)  imports the module (e.g. '/assets/services/store.js') in the page
//                            and runs fn(module, arg) there; returns its (serialisable) result
//   app.recordToasts()       from now on every toast shown is kept in the page, in order (toasts
//                            leave the page on their own): window.__toasts, [{ type, text, top }]
//                            (top: shown in the top container); a second call empties the record
//   app.toasts()             that record
//   app.recordPlayers()      from now on every Audio player the page makes is kept in the page:
//                            window.__players, in the order they were made
//   app.screenshot(name)     full-window PNG into h.artifact(name); returns the path
//   app.close()
//
// Commands without a script (shell mode): the application's own commands (get_secret,
// save_secret, delete_secret, list_secret_keys, get_sign_key, local_config_save,
// local_config_load, get_device_fingerprint, http_request, task_get_detail) run in the command
// host; anything else rejects with "Command <name> not found", which is also what plugin
// commands get, since the command host has no window and no plugins. The plugin calls of
// window.__VT__ arrive as the real shell's command names, e.g. 'plugin:opener|open_url'
// { url }, 'plugin:recorder|start' { config }, 'plugin:fs|read_file' { path, options } (which
// answers base64 text), 'plugin:path|join' { paths } (answer them with app.answer).

import { before, after, beforeEach } from 'node:test';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawn } from 'node:child_process';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { createStandin } from '../standin/server.js';
import { limit } from '../support/limits.js';
export { limit };
import { standinInstallation, TEST_CLIENT_TOKEN, TEST_PUBLISH_KEY } from '../standin/installation.js';

const here = path.dirname(fileURLToPath(import.meta.url));
export const REPO_ROOT = path.resolve(here, '..', '..');
export const WEB_ROOT = path.join(REPO_ROOT, 'web');

const HEADLESS_SHELL = '/usr/bin/chromium-headless-shell';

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

// The same installation as the shell tests use, without its native-only part.
function testInstallation(origin) {
  const { native, ...web } = standinInstallation(origin);
  return web;
}

function commandHostBinary() {
  return process.env.VT_COMMAND_HOST || path.join(REPO_ROOT, 'build', 'tests', 'vt-command-host');
}

// The program's own commands without a window (tests/web/command_host.cpp): the native
// dispatcher, secret store and proxy, under a temporary HOME and installation of its own.
class CommandHost {
  constructor(installation) {
    this.root = fs.mkdtempSync(path.join(os.tmpdir(), 'vt-host-'));
    const dir = (name) => {
      const d = path.join(this.root, name);
      fs.mkdirSync(d, { recursive: true, mode: 0o700 });
      return d;
    };
    const installFile = path.join(this.root, 'installation.json');
    fs.writeFileSync(installFile, JSON.stringify(installation));
    const env = { ...process.env };
    for (const k of Object.keys(env)) if (k.startsWith('VT_') || k.startsWith('XDG_')) delete env[k];
    Object.assign(env, {
      HOME: dir('home'),
      XDG_DATA_HOME: dir('data'),
      XDG_CONFIG_HOME: dir('config'),
      XDG_CACHE_HOME: dir('cache'),
      XDG_STATE_HOME: dir('state'),
      XDG_RUNTIME_DIR: dir('run'),
      TMPDIR: dir('tmp'),
      VT_INSTALLATION: installFile,
    });
    this.stderr = '';
    this._pending = new Map();
    this._next = 1;
    const binary = commandHostBinary();
    if (!fs.existsSync(binary)) throw new Error(`${binary} is missing: build the project first`);
    this.child = spawn(binary, [], { env, stdio: ['pipe', 'pipe', 'pipe'] });
    this.child.stderr.on('data', (d) => { this.stderr += d; });
    this.exited = new Promise((resolve) => this.child.on('exit', (code, signal) => resolve({ code, signal })));
    this.exited.then((e) => {
      for (const p of this._pending.values()) p({ ok: false, error: `command host ended (${JSON.stringify(e)}): ${this.stderr}` });
      this._pending.clear();
    });
    readline.createInterface({ input: this.child.stdout }).on('line', (line) => {
      const answer = JSON.parse(line);
      const resolve = this._pending.get(answer.id);
      if (!resolve) return;
      this._pending.delete(answer.id);
      resolve(answer);
    });
  }

  /** Resolves with { ok: true, value } or { ok: false, error }. Invokes reach the host in call order. */
  invoke(cmd, args) {
    const id = this._next++;
    return new Promise((resolve) => {
      this._pending.set(id, resolve);
      this.child.stdin.write(JSON.stringify({ id, cmd, args }) + '\n');
    });
  }

  /** The value, or a rejection with the plain message text. */
  async call(cmd, args) {
    const r = await this.invoke(cmd, args);
    if (!r.ok) throw r.error;
    return r.value;
  }

  /** Every key and value of the native secret store. */
  async secrets() {
    const keys = await this.call('list_secret_keys', {});
    const values = await Promise.all(keys.map((key) => this.call('get_secret', { key })));
    return keys.map((k, i) => [k, values[i]]);
  }

  async close() {
    this.child.stdin.end();
    await this.exited;
    fs.rmSync(this.root, { recursive: true, force: true });
  }
}

// The secret store as the tests see it: a Map that mirrors the native store. The tests' own
// writes go to the native store first (in order with the page's invokes); after every change
// the page makes, the mirror is read back from the native store.
const SECRET_CHANGES = new Set(['save_secret', 'delete_secret', 'local_config_save']);

class NativeSecrets extends Map {
  attach(host) {
    this._host = host;
    this._writes = 0;
    this._done = Promise.resolve();
  }

  set(key, value) {
    super.set(key, value);
    if (this._host) this._write('save_secret', { key, value });
    return this;
  }

  delete(key) {
    const had = super.delete(key);
    if (this._host) this._write('delete_secret', { key });
    return had;
  }

  clear() {
    for (const key of [...this.keys()]) this.delete(key);
  }

  _write(cmd, args) {
    this._writes++;
    const sent = this._host.call(cmd, args).catch((e) => {
      throw new Error(`the native store refused ${cmd} ${JSON.stringify(args.key)}: ${e}`);
    });
    this._done = this._done.then(() => sent);
  }

  /** Waits for the tests' own writes, then reads the native store back into the mirror. */
  async reload() {
    for (;;) {
      const writes = this._writes;
      await this._done;
      const entries = await this._host.secrets();
      if (writes !== this._writes) continue; // a write of the test came in between: read again
      super.clear();
      for (const [k, v] of entries) super.set(k, v);
      return;
    }
  }
}

/** Launches Debian's chromium the way every page test does ($VT_CHROMIUM: its headless shell where installed). */
export async function launchBrowser() {
  // Playwright gives every launched browser a new empty --user-data-dir of its own (a temporary
  // profile it deletes on close); passing one in args is refused by launch().
  return chromium.launch({
    executablePath: process.env.VT_CHROMIUM || (fs.existsSync(HEADLESS_SHELL) ? HEADLESS_SHELL : '/usr/bin/chromium'),
    headless: true,
    args: CHROMIUM_ARGS,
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

const DEFAULT_VIEWPORT = Object.freeze({ width: 1200, height: 800 });

export function useHarness() {
  const h = {
    origin: null,
    standin: null,
    installation: null,
    browser: null,
    _server: null,
    _installFile: null,
    _apps: new Set(),
    _spare: null,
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
    const spare = h._spare && (await h._spare);
    if (spare) await spare.context.close().catch(() => {});
    if (h.browser) await h.browser.close().catch(() => {});
    if (h._server) await h._server.close();
  });

  // A new page costs a renderer process, which takes seconds to start on a busy machine. Each
  // open() therefore makes the next one's context and page (in the default viewport) while its own
  // test runs; the page waits on about:blank, and everything else (routes, the shell scripts, the
  // clock, storage) is set up on it only when it is taken, exactly as on a page made at that moment.
  const newPage = async (viewport) => {
    const context = await h.browser.newContext({ viewport, locale: 'zh-CN', serviceWorkers: 'block' });
    // Playwright's own waits (actions, navigations) get the same scaled bound as the harness's.
    context.setDefaultTimeout(limit(30000));
    return { context, page: await context.newPage() };
  };
  const isDefaultViewport = (v) => v && v.width === DEFAULT_VIEWPORT.width && v.height === DEFAULT_VIEWPORT.height && Object.keys(v).length === 2;
  const takePage = async (viewport) => {
    const spare = h._spare;
    h._spare = null;
    const ready = spare && (await spare);
    if (ready && isDefaultViewport(viewport) && !ready.page.isClosed()) return ready;
    if (ready) await ready.context.close().catch(() => {});
    return newPage(viewport);
  };
  const makeSpare = () => {
    if (h._spare) return;
    h._spare = newPage(DEFAULT_VIEWPORT).catch(() => null);
  };

  h.open = async (options = {}) => {
    const opts = {
      mode: 'browser',
      path: '/index.html',
      viewport: DEFAULT_VIEWPORT,
      clock: true,
      goto: true,
      waitUntil: 'load',
      ...options,
    };
    const { context, page } = await takePage(opts.viewport);
    const app = {
      page,
      context,
      logs: [],
      errors: [],
      foreignRequests: [],
      invokes: [],
      httpRequests: [],
      secrets: new NativeSecrets(),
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
      // One installation file for the page and the native side, as the program has.
      app._host = new CommandHost({ ...installation, native: standinInstallation(h.origin).native });
      app.secrets.attach(app._host);
      for (const [k, v] of Object.entries(opts.secrets || {})) app.secrets.set(k, v);
      await app.secrets.reload();
      await page.exposeBinding('__vtTestInvoke', async (_source, cmd, args) => {
        app.invokes.push({ cmd, args });
        try {
          return { ok: true, value: await answerInvoke(app, cmd, args) };
        } catch (e) {
          return { ok: false, error: errorText(e) };
        }
      });
      await page.addInitScript({ content: fakeShellInitScript() });
    }

    if (opts.clock) await page.clock.install();

    app.waitForLog = (match, { timeout = limit(30000) } = {}) =>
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
    app.defaultAnswer = (cmd, args) => nativeAnswer(app, cmd, args);
    app.waitFor = async (fn, arg, { timeout = limit(30000) } = {}) => {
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
    app.timers = () =>
      page.evaluate(() => {
        const clock = globalThis.__pwClock && globalThis.__pwClock.controller;
        if (!clock) return [];
        const now = clock._now.ticks;
        return [...clock._timers.values()].map((t) => ({ type: t.type, delay: t.delay, dueIn: t.callAt - now }));
      });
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
    app.recordToasts = () =>
      page.evaluate(() => {
        if (window.__toasts) {
          window.__toasts.length = 0;
          return;
        }
        window.__toasts = [];
        const record = (item) =>
          window.__toasts.push({
            type: [...item.classList].find((c) => c !== 'toast-item'),
            text: item.querySelector('.toast-text').textContent,
            top: !!item.closest('.toast-container--top'),
          });
        new MutationObserver((changes) => {
          for (const c of changes) {
            // Each toast is appended to its container on its own (after the container).
            for (const n of c.addedNodes) if (n.nodeType === 1 && n.classList.contains('toast-item')) record(n);
          }
        }).observe(document.body, { childList: true, subtree: true });
      });
    app.toasts = () => page.evaluate(() => window.__toasts);
    app.recordPlayers = () =>
      page.evaluate(() => {
        window.__players = [];
        const Audio = window.Audio;
        window.Audio = function (...args) {
          const player = new Audio(...args);
          window.__players.push(player);
          return player;
        };
        window.Audio.prototype = Audio.prototype;
      });
    app.screenshot = async (name) => {
      const file = h.artifact(name);
      await page.screenshot({ path: file });
      return file;
    };
    app.close = async () => {
      h._apps.delete(app);
      await context.close().catch(() => {});
      if (app._host) await app._host.close();
    };

    if (opts.localStorage) {
      await page.goto(h.origin + '/__blank.html');
      await page.evaluate((entries) => {
        for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
      }, opts.localStorage);
    }
    if (opts.goto) await app.goto(opts.path);
    makeSpare();
    return app;
  };

  return h;
}

async function answerInvoke(app, cmd, args) {
  const scripted = app._answers.get(cmd);
  if (scripted !== undefined) {
    if (typeof scripted === 'function') return scripted(args, app);
    if (scripted.delayMs) await new Promise((r) => setTimeout(r, scripted.delayMs));
    if (scripted.pending) return new Promise(() => {});
    if ('error' in scripted) throw scripted.error;
    return scripted.value === undefined ? null : scripted.value;
  }
  return nativeAnswer(app, cmd, args);
}

// What the program answers: the command host runs every command; plugin commands (opener,
// recorder, window, fs, path) are not part of it and are declined like unknown names unless a
// test answers them.
async function nativeAnswer(app, cmd, args) {
  if (cmd === 'http_request') app.httpRequests.push({ ...((args && args.args) || {}) });
  const r = await app._host.invoke(cmd, args);
  if (r.ok && SECRET_CHANGES.has(cmd)) await app.secrets.reload();
  if (!r.ok) throw r.error;
  return r.value;
}

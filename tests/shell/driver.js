// Driver for tests of the built program itself: a real WebKitGTK window under X.
//
//   import { launch, startStandin, standinInstallation } from '../shell/driver.js';
//
//   const app = await launch(options)     starts build/velmora-torvane and waits until the page
//                                         has loaded (options below)
//   await app.eval('document.title')      evaluates an expression in the page's top frame (main
//                                         script world) and returns its JSON value; promises
//                                         are awaited; a thrown error rejects
//   await app.eval(fn, ...args)           calls fn(...args) in the page (fn is serialised with
//                                         toString, args with JSON)
//   await app.click(selector)             clicks the first element that matches (el.click());
//                                         rejects when there is none
//   await app.setValue(selector, value, event = 'input')
//                                         sets a control's value and dispatches the event
//   await app.invoke(cmd, args)           the page's own __VT_BRIDGE__.invoke; resolves with
//                                         { ok: true, value } or { ok: false, error }
//   await app.waitFor(exprOrFn, { timeout = limit(15000), interval = 100, progress })
//                                         polls until the value is truthy and returns it; a
//                                         poll's answer counts within the same timeout.
//                                         progress (an expression): while its value keeps
//                                         changing the page is still advancing; the wait then
//                                         fails only after `timeout` ms without a change (and
//                                         after four times `timeout` in all)
//   await app.booted(timeout = limit(30000)) waits until the boot has logged its end and made its
//                                         own navigation to home, as long as the page keeps
//                                         logging (a start on a loaded machine is slow, not stuck)
//   await app.until(fn, what, timeout = limit(30000))
//                                         waits in node for something outside the page (a file,
//                                         a line of the debug log, the stand-in's state): polls
//                                         fn until it is truthy and returns its value; the
//                                         timeout error names `what` and holds the program's
//                                         debug log and standard error
//   await app.keys(...names)              real key presses into the window (xdotool names:
//                                         'Tab', 'ctrl+n', 'Escape'), in order; only with the
//                                         launch option privateDisplay (keys go to the focused
//                                         window, and a shared display has other tests' windows)
//   await app.info()                      { xid, title, uri, visible, mapped, iconified, active,
//                                           width, height, viewWidth, viewHeight } from GTK
//   await app.geometry()                  { x, y, width, height, mapState } from xwininfo
//   await app.resize(w, h)                asks GTK to resize the window (limits apply)
//   await app.screenshot(file)            PNG of the window (ImageMagick import)
//   await app.close()                     closes the window; resolves with the exit code;
//                                         rejects at once when the program had ended by itself
//   await app.kill()                      SIGKILL, for a process that does not end
//   const again = await app.restart(opts) closes and starts the program again with the same
//                                         HOME and XDG folders (local storage, secrets.enc)
//   await app.second(args)                a second launch with the same folders (no probe):
//                                         { code, stdout, stderr }
//   app.debugLog()                        the text of velmora_debug.log ('' when absent)
//   app.dirs                              { root, home, data, config, cache, state, runtime,
//                                           tmp, appData, appConfig }
//   app.stdout, app.stderr                what the program wrote so far
//   app.pid, app.exited                   process id; a promise of { code, signal }
//   app.events, app.startedAt             probe events ({ event, ..., at: hrtime ns }): 'hello'
//                                         (marks: { main, context, gtk, window }, the start-up
//                                         steps), 'shown' (window mapped), 'started' and
//                                         'committed' (a page's load), 'script' (a page's first
//                                         script ran); each carries t, the program's monotonic
//                                         clock in us (the clock of process.hrtime too);
//                                         startedAt: hrtime ns just before the spawn
//
// A launch that fails rejects with an Error; when the program itself ended first, error.exit is
// its { code, signal } (a launch that handed over to a running instance ends with code 0).
//
// Nothing waits forever: every probe request (eval, click, info, ...) rejects when no answer
// came within options.requestTimeout, and once the program has ended (or its probe connection
// closed) every pending and later request rejects at once, naming how it ended.
//
// options: { binary (default $VT_BINARY or build/velmora-torvane), installation (an object
//   written as the installation file; default {}), dirs (reuse folders of an earlier launch),
//   env (extra environment), waitForLoad (default true), timeout (ms, default limit(30000)),
//   requestTimeout (ms a probe request may take, default limit(60000)), privateDisplay (true:
//   an Xvfb with openbox of this test process's own even when DISPLAY is set; for app.keys) }
//
// Every default bound here is limit(ms) of tests/support/limits.js: the ms of a quiet machine
// times VT_WAIT_SCALE; a test that names its own bound writes it the same way. A bound passed
// as an option is used as it is.
//
// How it reaches the page: the program has a test probe that is off unless the environment
// variable VT_TEST_PROBE names a Unix socket. The driver listens there; the program connects to
// it (it never listens itself), checks that the driver runs as the same user and answers
// requests on that connection only. Normal runs never set the variable.
//
// Display: the current DISPLAY (scripts/test starts Xvfb with openbox and exports it); when
// DISPLAY is unset the driver starts one Xvfb of its own for the test process, with openbox as
// its window manager (tests/shell/openbox.xml: undecorated windows, so minimising, focus and
// stacking behave as on a desktop), and stops both at exit.
//
// makeDirs() gives a fresh set of folders (for several launches that share them: { dirs });
// childEnv(dirs) the environment a launch gets with them (for another program run alike).
// recordOpenings(dirs) makes a recording program the system's URL handler (see below).
//
// startStandin() starts the loopback stand-in of the remote parties in this process:
//   const s = await startStandin(); s.origin, s.standin (state, journal), s.close()
// standinInstallation(origin) gives installation settings pointing every party at it.
// startSignedOutRoad(app) waits for the home page and keeps the signed-out task-list loader
// from emptying the lists (for road tests that do not sign in).

import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { after, before } from 'node:test';
import { fileURLToPath } from 'node:url';

import { until } from '../support/until.js';
import { limit } from '../support/limits.js';
export { limit };

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');
export const OPENBOX_CONFIG = path.join(here, 'openbox.xml');

// The installation settings pointing every party at the stand-in live with the stand-in.
import { standinInstallation } from '../standin/installation.js';
export { standinInstallation, TEST_CLIENT_TOKEN, TEST_PUBLISH_KEY } from '../standin/installation.js';

export async function startStandin(options = {}) {
  const { createStandin } = await import(path.join(root, 'tests/standin/server.js'));
  const server = createStandin({ port: 0, host: '127.0.0.1', ...options });
  const port = await server.listen();
  return { origin: `http://127.0.0.1:${port}`, port, standin: server.standin, close: () => server.close() };
}

function defaultBinary() {
  if (process.env.VT_BINARY) return process.env.VT_BINARY;
  return path.join(root, 'build', 'velmora-torvane');
}

// ---- display ------------------------------------------------------------------------------

let ownDisplay = null; // the promise of the display this process started

function ensureDisplay(privateDisplay = false) {
  if (ownDisplay) return ownDisplay;
  if (process.env.DISPLAY && !privateDisplay) return Promise.resolve(process.env.DISPLAY);
  ownDisplay = startDisplay().then(({ display }) => {
    process.env.DISPLAY = display;
    return display;
  });
  return ownDisplay;
}

// The window manager the driver starts on a display of its own: openbox, in the configuration of
// the tests. A command line given instead must end in an openbox (it may exec one).
export const WINDOW_MANAGER = ['openbox', '--config-file', OPENBOX_CONFIG];
// How often a manager that ends during its own start is started: on a loaded machine with many
// displays starting at once one can fail to open its display, and that is no behaviour any test
// looks at. A test itself is never run again.
const WM_STARTS = 3;

// Starts an X server (Xvfb, which picks a free display number itself and says which) with a
// window manager on it, and resolves once that manager manages that display:
// { display, stop() }. Options: { manager (command line, default WINDOW_MANAGER), starts }.
export async function startDisplay({ manager = WINDOW_MANAGER, starts = WM_STARTS } = {}) {
  // -noreset: without it the server resets whenever its last client leaves (the first readiness
  // probe, while the manager is still loading), and a manager connecting during the reset fails
  // to open the display.
  const server = spawn('Xvfb', ['-displayfd', '3', '-noreset', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  const number = await new Promise((resolve, reject) => {
    let text = '';
    server.stdio[3].on('data', (d) => {
      text += d.toString();
      if (text.includes('\n')) resolve(text.trim());
    });
    server.once('error', (e) => reject(new Error(`Xvfb did not start (${e.message}): run scripts/setup`)));
    server.once('exit', (code) => reject(new Error(`Xvfb ended (${code})`)));
  });
  server.unref();
  server.stdio[3].destroy();
  const display = ':' + number;
  let wm = null;
  const stop = () => {
    for (const p of [wm, server]) {
      try { p?.kill(); } catch { /* already gone */ }
    }
  };
  process.on('exit', stop);
  try {
    for (let start = 1; ; start++) {
      wm = spawn(manager[0], manager.slice(1), { env: { ...process.env, DISPLAY: display }, stdio: ['ignore', 'ignore', 'pipe'] });
      wm.unref();
      try {
        await windowManagerReady(display, wm);
        return { display, stop };
      } catch (e) {
        if (!e.endedInStart || start >= starts) throw new Error(`${e.message}${start > 1 ? ` (started ${start} times)` : ''}`, { cause: e });
      }
    }
  } catch (e) {
    stop();
    process.off('exit', stop);
    throw e;
  }
}

// Resolves once `wm` manages `display`: the display's root window names the supporting window of
// a manager (EWMH) and the process of that openbox is `wm`, not one that ended before it. Rejects
// with endedInStart set when `wm` ended first.
async function windowManagerReady(display, wm) {
  let failed = null;
  let said = '';
  wm.stderr.on('data', (d) => { said = (said + d).slice(-400); });
  wm.stderr.unref?.();
  wm.once('error', (e) => { failed = new Error(`openbox did not start (${e.message}): run scripts/setup`); });
  // 'close': after its last words on stderr were read.
  wm.once('close', (code, signal) => {
    failed ||= Object.assign(new Error(`openbox ended (${signal || code})${said.trim() ? ': ' + said.trim() : ''}`), { endedInStart: true });
  });
  const end = Date.now() + limit(30000);
  for (;;) {
    if (failed) throw failed;
    const out = spawnSync('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK', '_OPENBOX_PID'], { env: { ...process.env, DISPLAY: display }, encoding: 'utf8' });
    const pid = /_OPENBOX_PID\(CARDINAL\) = (\d+)/.exec(out.stdout || '');
    if (/window id/.test(out.stdout || '') && pid && Number(pid[1]) === wm.pid) return;
    if (Date.now() > end) throw new Error('the window manager did not start');
    await sleep(50);
  }
}

// ---- folders -------------------------------------------------------------------------------

export function makeDirs() {
  // Short base path: the probe socket's path must fit in sun_path.
  const base = fs.mkdtempSync(path.join('/tmp', 'vt-shell-'));
  const d = {
    root: base,
    home: path.join(base, 'home'),
    data: path.join(base, 'data'),
    config: path.join(base, 'config'),
    cache: path.join(base, 'cache'),
    state: path.join(base, 'state'),
    runtime: path.join(base, 'run'),
    tmp: path.join(base, 'tmp'),
  };
  for (const [k, v] of Object.entries(d)) if (k !== 'root') fs.mkdirSync(v, { recursive: true, mode: 0o700 });
  d.appData = path.join(d.data, 'com.velmora.app');
  d.appConfig = path.join(d.config, 'com.velmora.app');
  return d;
}

// GStreamer keeps its plugin registry in the cache folder. Each launch has a cache folder of its
// own, so each program would scan every plugin again at its first media element (half a second
// on a quiet machine, 15 s and more on a loaded one, with the web process's main thread held).
// Every launch shares one registry instead, as the programs of one user share their cache.
const GST_REGISTRY = process.env.GST_REGISTRY || path.join(os.tmpdir(), `vt-tests-gst-registry-${process.getuid()}.bin`);

export function childEnv(dirs, extra) {
  const env = { ...process.env, GST_REGISTRY };
  for (const k of Object.keys(env)) if (k.startsWith('VT_') || k.startsWith('XDG_')) delete env[k];
  Object.assign(env, {
    HOME: dirs.home,
    XDG_DATA_HOME: dirs.data,
    XDG_CONFIG_HOME: dirs.config,
    XDG_CACHE_HOME: dirs.cache,
    XDG_STATE_HOME: dirs.state,
    XDG_RUNTIME_DIR: dirs.runtime,
    TMPDIR: dirs.tmp,
    VT_INSTALLATION: path.join(dirs.root, 'installation.json'),
    NO_AT_BRIDGE: '1',
    GTK_A11Y: 'none',
  });
  return Object.assign(env, extra || {});
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const describeExit = ({ code, signal, error }) =>
  error ? `it could not run: ${error.message}` : signal ? `signal ${signal}` : `exit code ${code}`;

// Settles like `promise`, or rejects with `message` after `ms`; the timer is cleared as soon as
// the race is decided, so a decided race never keeps node running.
function within(promise, ms, message) {
  let timer;
  const limit = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(message)), ms);
  });
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}

// Programs still running when this process is ended by a signal (a benchmark or a test file
// stopped from outside) end with it: the signal skips every finally block and after() hook
// that would have closed them. The signal is raised again once they are killed, so this
// process ends as it would have.
const running = new Set();
let endOnSignal = false;
function endWithThisProcess(child) {
  running.add(child);
  child.once('exit', () => running.delete(child));
  if (endOnSignal) return;
  endOnSignal = true;
  for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) {
    process.once(signal, () => {
      for (const c of running) c.kill('SIGKILL');
      process.kill(process.pid, signal);
    });
  }
}

// Starts a process whose standard output and error go to files (WebKit's helper processes
// inherit them and keep pipes open for seconds after the program ended; files keep nothing
// waiting). Returns { child, exited, stdout(), stderr() }, exited a promise of { code, signal }.
let outputCount = 0;
function spawnLogged(binary, args, env, dir) {
  const stem = path.join(dir, `out-${process.pid}-${++outputCount}`);
  const files = { stdout: stem + '.stdout', stderr: stem + '.stderr' };
  const fds = [fs.openSync(files.stdout, 'w'), fs.openSync(files.stderr, 'w')];
  let child;
  try {
    child = spawn(binary, args, { env, stdio: ['ignore', fds[0], fds[1]] });
  } finally {
    for (const fd of fds) fs.closeSync(fd);
  }
  if (child.pid) endWithThisProcess(child);
  const read = (file) => () => {
    try { return fs.readFileSync(file, 'utf8'); } catch { return ''; }
  };
  const exited = new Promise((resolve) => {
    child.on('exit', (code, signal) => resolve({ code, signal }));
    child.on('error', (error) => resolve({ code: null, signal: null, error }));
  });
  return { child, exited, stdout: read(files.stdout), stderr: read(files.stderr) };
}

// Resolves once nothing accepts connections on the Unix socket at `file` any more.
async function socketGone(file, timeout) {
  const end = Date.now() + timeout;
  for (;;) {
    const accepted = await new Promise((resolve) => {
      const c = net.connect(file);
      c.once('connect', () => { c.destroy(); resolve(true); });
      c.once('error', () => resolve(false));
    });
    if (!accepted) return;
    if (Date.now() > end) throw new Error(`${file} still accepts connections`);
    await sleep(20);
  }
}

// ---- the running program ---------------------------------------------------------------------

let probeCount = 0;

class ShellApp {
  constructor(options, dirs) {
    this.options = options;
    this.dirs = dirs;
    this._output = { stdout: () => '', stderr: () => '' };
    this._pending = new Map();
    this._next = 1;
    this._loads = [];
    this._loadWaiters = [];
    this._gone = null; // why the program can no longer answer, once it cannot
    this._stopping = false; // close() or kill() was asked
    this.events = [];
  }

  get stdout() { return this._output.stdout(); }

  get stderr() { return this._output.stderr(); }

  async _start() {
    const o = this.options;
    await ensureDisplay(o.privateDisplay);
    fs.writeFileSync(path.join(this.dirs.root, 'installation.json'), JSON.stringify(o.installation || {}));
    this._socketPath = path.join(this.dirs.root, `probe-${process.pid}-${++probeCount}.sock`);
    this._server = net.createServer();
    const connected = new Promise((resolve) => this._server.once('connection', resolve));
    await new Promise((resolve, reject) => {
      this._server.once('error', reject);
      this._server.listen(this._socketPath, resolve);
    });
    const env = childEnv(this.dirs, { VT_TEST_PROBE: this._socketPath, ...(o.env || {}) });
    this.startedAt = process.hrtime.bigint();
    const started = spawnLogged(o.binary || defaultBinary(), o.args || [], env, this.dirs.root);
    this._output = started;
    this.proc = started.child;
    this.pid = this.proc.pid;
    this.exited = started.exited;
    this.exited.then((e) => {
      this._lost(`the program ended (${describeExit(e)})`);
      this._server.close();
    });
    const timeout = o.timeout || limit(30000);
    const socket = await within(
      Promise.race([
        connected,
        this.exited.then((e) => {
          const error = new Error(`the program ended before the probe connected: ${JSON.stringify(e)}\n${this.stderr}`);
          error.exit = e;
          throw error;
        }),
      ]),
      timeout,
      'the probe did not connect',
    );
    this._socket = socket;
    // A reset or a write after the program ended fails (readline passes the socket's errors
    // on); 'close' follows and says why nothing answers.
    socket.on('error', () => {});
    socket.on('close', () => {
      within(this.exited, limit(2000), 'probe closed').then(
        (e) => this._lost(`the program ended (${describeExit(e)})`),
        () => this._lost('the probe connection closed while the program runs'),
      );
    });
    const lines = readline.createInterface({ input: socket });
    lines.on('line', (line) => this._onLine(line));
    lines.on('error', () => {});
    if (o.waitForLoad !== false) await this.waitForLoad(timeout);
    return this;
  }

  _onLine(line) {
    let msg;
    try { msg = JSON.parse(line); } catch { return; }
    if (msg.event === 'load') {
      this._loads.push(msg.uri);
      for (const w of this._loadWaiters.splice(0)) w.resolve(msg.uri);
      return;
    }
    if (msg.event) {
      this.events.push({ ...msg, at: process.hrtime.bigint() });
      return;
    }
    const pending = this._pending.get(msg.id);
    if (!pending) return;
    this._pending.delete(msg.id);
    if (msg.ok) pending.resolve(msg.value);
    else pending.reject(new Error(msg.error));
  }

  // The program can no longer answer: every pending request fails now, every later one at once.
  _lost(reason) {
    if (this._gone) return;
    this._gone = reason;
    for (const { reject } of [...this._pending.values(), ...this._loadWaiters.splice(0)]) reject(this._goneError());
    this._pending.clear();
  }

  _goneError() {
    const stderr = this.stderr.trim();
    return new Error(this._gone + (stderr ? `; its standard error ends:\n${stderr.slice(-2000)}` : ''));
  }

  _request(op, fields = {}, timeout = this.options.requestTimeout || limit(60000)) {
    if (this._gone) return Promise.reject(this._goneError());
    if (!this._socket) return Promise.reject(new Error('not connected'));
    const id = this._next++;
    const answer = new Promise((resolve, reject) => {
      this._pending.set(id, { resolve, reject });
      this._socket.write(JSON.stringify({ id, op, ...fields }) + '\n');
    });
    return within(answer, timeout, `no answer to the probe's ${op} request within ${timeout} ms`)
      .finally(() => this._pending.delete(id));
  }

  /**
   * Resolves with the URI once the page has finished loading (at least once). On a loaded machine
   * a start can take longer than any fixed limit while it advances all along, so the limit
   * follows the program: it fails once `timeout` ms pass without progress (a probe event such as
   * the window shown, the load started or committed, the first script; or another resource the
   * page has fetched), and in any case after four times `timeout`.
   */
  async waitForLoad(timeout = limit(30000)) {
    if (this._loads.length) return this._loads[this._loads.length - 1];
    if (this._gone) throw this._goneError();
    let done = false;
    const loaded = new Promise((resolve, reject) => this._loadWaiters.push({ resolve, reject })).finally(() => {
      done = true;
    });
    const start = Date.now();
    let mark = null;
    let moved = start;
    const progress = async () => {
      let resources = -1;
      try {
        resources = await this._eval('performance.getEntriesByType("resource").length', [], limit(5000));
      } catch {
        // no answer yet (the web process is still starting, or busy): no progress seen
      }
      return `${this.events.length}/${resources}`;
    };
    const watch = async () => {
      while (!done) {
        const now = Date.now();
        if (now - moved > timeout || now - start > 4 * timeout) {
          const seen = this.events.map((e) => e.event).join(', ') || 'none';
          throw new Error(`the page did not load (no progress for ${now - moved} ms, ${now - start} ms in all; probe events: ${seen})`);
        }
        const next = await progress();
        if (next !== mark) {
          mark = next;
          moved = Date.now();
        }
        await Promise.race([loaded.catch(() => {}), sleep(500)]);
      }
    };
    return Promise.race([loaded, watch()]);
  }

  /** How many loads of the main frame have finished so far. */
  loadCount() { return this._loads.length; }

  /** Resolves with the URI once `count` loads have finished in all. */
  waitForLoadCount(count, timeout = limit(30000)) {
    if (this._loads.length >= count) return Promise.resolve(this._loads[count - 1]);
    if (this._gone) return Promise.reject(this._goneError());
    const reached = new Promise((resolve, reject) => {
      const check = { resolve: () => (this._loads.length >= count ? resolve(this._loads[count - 1]) : this._loadWaiters.push(check)), reject };
      this._loadWaiters.push(check);
    });
    return within(reached, timeout, `the page did not finish ${count} loads`);
  }

  eval(code, ...args) {
    return this._eval(code, args);
  }

  _eval(code, args, timeout) {
    const script = typeof code === 'function'
      ? `return (${code.toString()}).apply(null, ${JSON.stringify(args)});`
      : `return (${code});`;
    return this._request('eval', { script }, timeout);
  }

  /** Clicks the first element matching the selector; rejects when there is none. */
  click(selector) {
    return this.eval((sel) => {
      const el = document.querySelector(sel);
      if (!el) throw new Error('no element ' + sel);
      el.click();
      return true;
    }, selector);
  }

  /** Sets the value of a form control and reports it as the user's input (or change) event. */
  setValue(selector, value, event = 'input') {
    return this.eval((sel, v, ev) => {
      const el = document.querySelector(sel);
      if (!el) throw new Error('no element ' + sel);
      el.value = v;
      el.dispatchEvent(new Event(ev, { bubbles: true }));
      return true;
    }, selector, value, event);
  }

  invoke(cmd, args) {
    return this.eval(
      (c, a) => window.__VT_BRIDGE__.invoke(c, a).then(
        (value) => ({ ok: true, value: value === undefined ? null : value }),
        (error) => ({ ok: false, error, type: typeof error }),
      ),
      cmd,
      args === undefined ? {} : args,
    );
  }

  async waitFor(code, { timeout = limit(15000), interval = 100, progress } = {}) {
    const start = Date.now();
    let end = start + timeout;
    const cap = start + (progress ? 4 * timeout : timeout);
    let last;
    let mark;
    for (;;) {
      try {
        last = await this._eval(code, [], Math.max(end - Date.now(), interval));
        if (last) return last;
      } catch (e) {
        if (this._gone) throw e;
        last = e;
      }
      if (progress) {
        const next = await this._eval(progress, [], Math.max(end - Date.now(), interval)).then(JSON.stringify, () => mark);
        if (next !== mark) {
          mark = next;
          end = Math.min(Date.now() + timeout, cap);
        }
      }
      if (Date.now() > end) {
        const how = progress ? `${timeout} ms without progress (${Date.now() - start} ms in all)` : `${timeout} ms`;
        throw new Error(`condition not met within ${how}: ${code} (last: ${last})`);
      }
      await sleep(interval);
    }
  }

  booted(timeout = limit(30000)) {
    return this.waitFor(
      () => (window.__vtProbeConsole || []).some((l) => l.includes('数字人工作台初始化完成')) && !!window.app && window.app.currentPage === 'home',
      { timeout, progress: '(window.__vtProbeConsole || []).length' },
    );
  }

  until(fn, what, timeout = limit(30000)) {
    return until(fn, { what, timeout, explain: () => this.debugLog() + '\n' + this.stderr });
  }

  info() { return this._request('info'); }

  // Real key presses (XTEST) into this window; they go to the focused window of the display, so
  // only a display of this process's own may take them (launch option privateDisplay).
  async keys(...names) {
    if (!ownDisplay) throw new Error('key presses need a display of the test process\'s own: launch with privateDisplay: true');
    const { xid } = await this.info();
    const r = spawnSync('xdotool', ['windowactivate', '--sync', String(xid), 'key', '--clearmodifiers', ...names], {
      encoding: 'utf8',
      timeout: limit(10000),
    });
    if (r.status !== 0) throw new Error(`xdotool key ${names.join(' ')} failed: ${r.stderr || r.error}`);
  }

  resize(width, height) { return this._request('resize', { width, height }); }

  async geometry() {
    const { xid } = await this.info();
    const out = spawnSync('xwininfo', ['-id', String(xid)], { encoding: 'utf8' }).stdout;
    const num = (label) => Number((out.match(new RegExp(label + ':\\s*(-?\\d+)')) || [])[1]);
    return {
      x: num('Absolute upper-left X'),
      y: num('Absolute upper-left Y'),
      width: num('Width'),
      height: num('Height'),
      mapState: (out.match(/Map State:\s*(\w+)/) || [])[1],
    };
  }

  async screenshot(file) {
    const { xid } = await this.info();
    fs.mkdirSync(path.dirname(file), { recursive: true });
    const r = spawnSync('import', ['-window', String(xid), file], { encoding: 'utf8' });
    if (r.status !== 0) throw new Error('screenshot failed: ' + r.stderr);
    return file;
  }

  async close(timeout = limit(15000)) {
    if (this._gone && !this._stopping) {
      // Ended by itself (or its probe went away): a fault of the run, reported as one.
      if (this.proc.exitCode === null && this.proc.signalCode === null) this.proc.kill('SIGKILL');
      await within(this.exited, timeout, 'the program did not end after SIGKILL').catch(() => {});
      throw new Error(`close() found nothing to close: ${this._goneError().message}`);
    }
    this._stopping = true;
    if (this.proc.exitCode === null && this.proc.signalCode === null) {
      this._request('close').catch(() => {});
    }
    let result;
    try {
      result = await within(this.exited, timeout, 'the program did not end after its window closed');
    } catch (e) {
      this.proc.kill('SIGKILL');
      throw e;
    }
    // Closing its window never ends the program by a signal: one that did was ending already
    // (its end not seen yet when close() began) or crashed on the way out.
    if (result.signal && !this._killed) throw new Error(`close(): the program ended (${describeExit(result)}), not by closing its window`);
    return result.code;
  }

  async kill() {
    this._stopping = true;
    this._killed = true;
    this.proc.kill('SIGKILL');
    return this.exited;
  }

  async restart(options = {}) {
    await this.close();
    // The next instance starts once this one no longer answers on its single-instance socket.
    await socketGone(path.join(this.dirs.runtime, 'com.velmora.app', 'instance.sock'), limit(15000));
    const next = await launch({ ...this.options, ...options, dirs: this.dirs });
    if (this._track) this._track(next); // a program of useProgram(): closed in its after() too
    return next;
  }

  second(args = [], { timeout = limit(30000), env } = {}) {
    const binary = this.options.binary || defaultBinary();
    return runLogged(binary, args, childEnv(this.dirs, env), this.dirs.root, timeout, 'second launch did not end');
  }

  debugLog() {
    try { return fs.readFileSync(path.join(this.dirs.tmp, 'velmora_debug.log'), 'utf8'); } catch { return ''; }
  }
}

/**
 * Makes a recording program the system's handler for http, https, mailto and tel addresses in
 * these folders (a desktop entry and mimeapps.list under the XDG folders): what the program
 * opens "externally" lands in a file instead. Install it before the program first opens
 * something (launch with waitForLoad: false, install, then app.waitForLoad()).
 *   const rec = recordOpenings(app.dirs); rec.opened() -> [[arg, ...], ...];
 *   await rec.waitForOpened(n) -> the list once it has n entries
 */
export function recordOpenings(dirs) {
  const record = path.join(dirs.root, 'opened.jsonl');
  const script = path.join(dirs.root, 'handler.sh');
  fs.writeFileSync(script, `#!/bin/sh\nnode -e 'require("fs").appendFileSync(process.argv[1], JSON.stringify(process.argv.slice(2)) + "\\n")' '${record}' "$@"\n`, { mode: 0o755 });
  const apps = path.join(dirs.data, 'applications');
  fs.mkdirSync(apps, { recursive: true });
  fs.writeFileSync(path.join(apps, 'vt-test-handler.desktop'),
    `[Desktop Entry]\nType=Application\nName=Test handler\nExec=${script} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;x-scheme-handler/tel;\nNoDisplay=true\n`);
  fs.writeFileSync(path.join(dirs.config, 'mimeapps.list'),
    '[Default Applications]\n' + ['http', 'https', 'mailto', 'tel'].map((s) => `x-scheme-handler/${s}=vt-test-handler.desktop\n`).join(''));
  const opened = () => {
    try {
      return fs.readFileSync(record, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
    } catch {
      return [];
    }
  };
  const waitForOpened = async (count, timeout = limit(15000)) => {
    const end = Date.now() + timeout;
    while (opened().length < count) {
      if (Date.now() > end) throw new Error(`expected ${count} openings, saw ${JSON.stringify(opened())}`);
      await sleep(50);
    }
    return opened();
  };
  return { opened, waitForOpened };
}

// The start of a road that runs signed out: waits for the application on its home page and
// keeps the task-list loader from emptying the lists at every page change (signed out, it
// does; signing in is not part of these roads).
export async function startSignedOutRoad(app) {
  await app.waitFor('!!window.app && window.app.currentPage === "home"', { timeout: limit(30000), progress: '(window.__vtProbeConsole || []).length' });
  await app.eval(() => {
    window.app.loadTasksFromBackend = async () => {};
    return true;
  });
}

export async function launch(options = {}) {
  return startApp(new ShellApp(options, options.dirs || makeDirs()));
}

async function startApp(app) {
  try {
    return await app._start();
  } catch (e) {
    // A start that failed half-way leaves nothing running behind it.
    if (app.proc && app.proc.exitCode === null && app.proc.signalCode === null) app.proc.kill('SIGKILL');
    if (app._socket) app._socket.destroy();
    if (app._server) app._server.close();
    throw e;
  }
}

/**
 * The stand-in and the program for one test file, started in before() and stopped in after():
 *
 *   const { app, standin, origin } = useProgram(options);
 *
 *   app            the program, started with the stand-in's installation before the first test
 *                  (the object exists at once; it answers once before() has run)
 *   standin        the in-process stand-in (state, journal, reset()); origin its address
 *   installation(extra)  the stand-in's installation with `extra` merged over it ("native" key
 *                  by key)
 *   await launch(options)  one more start (default installation: the stand-in's); whatever is
 *                  still running of it (or of its restarts) is closed in after()
 *
 * options: standin (false: none; the program gets installation {} unless given one), launch
 *   (false: no program in before()), installation (object, or function(origin), merged over
 *   the stand-in's; false: none, {}), setup(program) (awaited before the launch, e.g. to seed the stand-in's
 *   state), recordOpenings (true: the recording URL handler of recordOpenings() is installed
 *   before the page loads, as `openings`), anything else is passed to launch().
 * after() closes every program it started (a program that ended by itself fails the file) and
 * then the stand-in.
 */
export function useProgram(options = {}) {
  const { standin: withStandin = true, launch: launchFirst = true, installation, setup, recordOpenings: record = false, ...launchOptions } = options;
  const started = [];
  const track = (app) => {
    app._track = track;
    started.push(app);
  };
  const p = {
    app: launchFirst ? new ShellApp(launchOptions, launchOptions.dirs || makeDirs()) : null,
    standin: null,
    origin: null,
    port: null,
    openings: null,
    installation(extra = {}) {
      const base = withStandin ? standinInstallation(p.origin) : {};
      return { ...base, ...extra, ...(base.native || extra.native ? { native: { ...base.native, ...extra.native } } : {}) };
    },
    async launch(opts = {}) {
      const app = await launch({ installation: p.installation(), ...opts });
      track(app);
      return app;
    },
  };
  let server = null;
  before(async () => {
    if (withStandin) {
      server = await startStandin();
      Object.assign(p, { standin: server.standin, origin: server.origin, port: server.port });
    }
    if (setup) await setup(p);
    if (!p.app) return;
    p.app.options.installation = installation === false ? {} : p.installation(typeof installation === 'function' ? installation(p.origin) : installation);
    if (record) p.app.options.waitForLoad = false;
    await startApp(p.app);
    track(p.app);
    if (record) {
      p.openings = recordOpenings(p.app.dirs);
      await p.app.waitForLoad(launchOptions.timeout);
    }
  });
  after(async () => {
    const failures = [];
    for (const app of started) {
      if (app._stopping) continue; // closed (or killed) by its test
      await app.close().catch((e) => failures.push(e));
    }
    if (server) await server.close();
    if (failures.length) throw failures[0];
  });
  return p;
}

/** Runs the program once without a probe (start-up failures): { code, stdout, stderr }. */
export function runOnce({ binary, env, dirs, installation, timeout = limit(30000) } = {}) {
  const d = dirs || makeDirs();
  fs.writeFileSync(path.join(d.root, 'installation.json'), JSON.stringify(installation || {}));
  return runLogged(binary || defaultBinary(), [], childEnv(d, env), d.root, timeout, 'the program did not end').then((r) => {
    let log = '';
    try { log = fs.readFileSync(path.join(d.tmp, 'velmora_debug.log'), 'utf8'); } catch { /* none */ }
    return { ...r, log, dirs: d };
  });
}

// Runs a process to its end: { code, signal, stdout, stderr }; SIGKILL and a rejection after
// `timeout` ms.
async function runLogged(binary, args, env, dir, timeout, message) {
  const run = spawnLogged(binary, args, env, dir);
  try {
    const { code, signal } = await within(run.exited, timeout, message);
    return { code, signal, stdout: run.stdout(), stderr: run.stderr() };
  } catch (e) {
    run.child.kill('SIGKILL');
    throw e;
  }
}

#!/usr/bin/env node
// One loopback server that plays every remote party of the application (product backend, AI
// platform, publish-page service, DeepSeek, media host), for tests and for scripts/run.
//
//   node tests/standin/server.js [--port N] [--host 127.0.0.1] [--web DIR] [--installation FILE]
//                                [--state-dir DIR]
//
// Prints "STANDIN_PORT=<port>" on standard output once it listens (--port 0 picks a free port).
// --web serves the files of DIR for GET requests no route takes (browser mode: the page and the
// backend share one origin); --installation serves /installation.js from that JSON file (every
// setting except "native", as window.__VT_INSTALLATION__). --state-dir keeps what the parties
// hold (standin.state as DIR/state.json, uploaded files below DIR/uploads) across restarts: it is
// loaded at start and written after every request (scripts/run uses it; tests never do, so each
// test's stand-in starts empty).
//
// Route modules: every tests/standin/routes/*.js exports `default function register(standin)`.
//   standin.route(method, pattern, handler)   method 'GET' | 'POST' | ... | '*'
//       pattern: '/api/client/tasks/:id' (':name' takes one segment) or a RegExp (groups -> params)
//       handler(ctx) -> may return a value: undefined (handler answered itself), an object/array
//       (sent as JSON 200), or { status, headers, body } (body: string | Buffer | object).
//       ctx: { req, res, method, path, query (URLSearchParams), params, headers (lower-case),
//              rawHeaders, body (Buffer), text (string), json (parsed body or undefined),
//              origin (this server's http://host:port), standin,
//              send(status, body, headers), sendJson(status, value, headers) }
//   standin.state       an object the route modules share; emptied by reset
//   standin.onReset(fn) called on reset, so a module can re-seed its state
//   standin.stateDir    the --state-dir folder, or null (state in memory only)
//
// Control API (never journaled):
//   POST   /__standin/script  { method?, path, status?, headers?, body?, bodyBase64?, json?,
//                               delayMs?, times? (default 1; 0 = for ever), drop? (close socket),
//                               loseAnswer? (the route handles the request, then the socket is
//                               closed instead of answering: a reply lost on the way back) }
//          the next matching request(s) get this answer instead of the route's (path: exact path
//          or a pattern with ':name' segments; a delay without status/body only delays the route)
//   GET    /__standin/journal   [ { seq, method, path, query, rawHeaders, headers, body,
//                                  bodyBase64, time } ]       (body as UTF-8 text)
//   DELETE /__standin/journal   clears the journal
//   POST   /__standin/reset     clears the journal, the scripts and the modules' state
//   POST   /__standin/state     merges a JSON object into standin.state; GET returns it
//   GET    /__standin/concurrency  { inFlight, peak }: requests being answered now, and the most
//                               at one time since the last reset (control requests not counted)

import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));

function parseArgs(argv) {
  const out = { port: 0, host: '127.0.0.1', web: null, installation: null, stateDir: null };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const next = () => argv[++i];
    if (a === '--port') out.port = Number(next());
    else if (a === '--host') out.host = next();
    else if (a === '--web') out.web = path.resolve(next());
    else if (a === '--installation') out.installation = path.resolve(next());
    else if (a === '--state-dir') out.stateDir = path.resolve(next());
  }
  return out;
}

const MEDIA_TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml', '.json': 'application/json', '.png': 'image/png',
  '.jpg': 'image/jpeg', '.jpeg': 'image/jpeg', '.webp': 'image/webp', '.mp4': 'video/mp4',
  '.mp3': 'audio/mpeg', '.wav': 'audio/wav', '.txt': 'text/plain; charset=utf-8',
};

function compilePattern(pattern) {
  if (pattern instanceof RegExp) return { match: (p) => { const m = pattern.exec(p); return m ? { ...m.groups, ...m.slice(1) } : null; } };
  const names = [];
  const rx = new RegExp('^' + pattern.split('/').map((seg) => {
    if (seg.startsWith(':')) { names.push(seg.slice(1)); return '([^/]+)'; }
    return seg.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  }).join('/') + '$');
  return {
    match: (p) => {
      const m = rx.exec(p);
      if (!m) return null;
      const params = {};
      names.forEach((n, i) => { params[n] = decodeURIComponent(m[i + 1]); });
      return params;
    },
  };
}

export function createStandin(options = {}) {
  const opts = { port: 0, host: '127.0.0.1', web: null, installation: null, stateDir: null, ...options };
  const routes = [];
  let scripts = [];
  let journal = [];
  let seq = 0;
  let inFlight = 0;
  let peak = 0;
  const resetHooks = [];

  const standin = {
    state: {},
    stateDir: opts.stateDir,
    route(method, pattern, handler) {
      routes.push({ method: method.toUpperCase(), pattern: compilePattern(pattern), handler });
    },
    onReset(fn) { resetHooks.push(fn); },
    reset() {
      journal = [];
      peak = inFlight;
      scripts = [];
      for (const k of Object.keys(standin.state)) delete standin.state[k];
      for (const fn of resetHooks) fn();
    },
    get journal() { return journal; },
    get concurrency() { return { inFlight, peak }; },
  };

  // The kept state: read once at start, written whole (through a temporary file) after changes.
  const stateFile = opts.stateDir && path.join(opts.stateDir, 'state.json');
  function loadState() {
    if (!stateFile) return;
    fs.mkdirSync(opts.stateDir, { recursive: true });
    let text;
    try {
      text = fs.readFileSync(stateFile, 'utf8');
    } catch {
      return; // nothing kept yet
    }
    try {
      Object.assign(standin.state, JSON.parse(text));
    } catch (err) {
      // A damaged file is set aside, not lost, and the stand-in starts empty.
      const aside = stateFile + '.damaged-' + Date.now();
      fs.renameSync(stateFile, aside);
      console.error(`[standin] ${stateFile} is not JSON (${err.message}); moved to ${aside}`);
    }
  }
  function saveState() {
    if (!stateFile) return;
    const tmp = stateFile + '.tmp';
    fs.writeFileSync(tmp, JSON.stringify(standin.state));
    fs.renameSync(tmp, stateFile);
  }

  function corsHeaders(req) {
    const origin = req.headers.origin;
    return {
      'Access-Control-Allow-Origin': origin || '*',
      'Access-Control-Allow-Credentials': origin ? 'true' : undefined,
      'Access-Control-Expose-Headers': '*',
      Vary: 'Origin',
    };
  }

  function clean(headers) {
    const out = {};
    for (const [k, v] of Object.entries(headers)) if (v !== undefined) out[k] = v;
    return out;
  }

  function send(req, res, status, body, headers = {}) {
    if (res.headersSent || res.destroyed) return;
    let payload = body;
    const h = { ...corsHeaders(req), ...headers };
    if (payload === undefined || payload === null) payload = '';
    else if (!(typeof payload === 'string') && !Buffer.isBuffer(payload)) {
      payload = JSON.stringify(payload);
      if (!Object.keys(h).some((k) => k.toLowerCase() === 'content-type')) h['Content-Type'] = 'application/json; charset=utf-8';
    }
    res.writeHead(status, clean(h));
    res.end(payload);
  }

  function takeScript(method, p) {
    for (let i = 0; i < scripts.length; i++) {
      const s = scripts[i];
      if (s.method && s.method !== '*' && s.method.toUpperCase() !== method) continue;
      if (!s.compiled.match(p)) continue;
      if (s.times > 0) {
        s.times -= 1;
        if (s.times === 0) scripts.splice(i, 1);
      }
      return s;
    }
    return null;
  }

  function installationScript() {
    let settings;
    try {
      settings = JSON.parse(fs.readFileSync(opts.installation, 'utf8'));
    } catch { settings = {}; }
    const web = {};
    for (const [k, v] of Object.entries(settings)) if (k !== 'native' && !k.startsWith('_')) web[k] = v;
    return `window.__VT_INSTALLATION__ = Object.freeze(${JSON.stringify(web)});\n`;
  }

  function serveStatic(req, res, p) {
    if (!opts.web) return false;
    const rel = p === '/' ? 'index.html' : decodeURIComponent(p).replace(/^\/+/, '');
    const file = path.resolve(opts.web, rel);
    if (!file.startsWith(opts.web + path.sep) && file !== opts.web) return false;
    let st;
    try { st = fs.statSync(file); } catch { return false; }
    if (!st.isFile()) return false;
    const type = MEDIA_TYPES[path.extname(file).toLowerCase()] || 'application/octet-stream';
    send(req, res, 200, fs.readFileSync(file), { 'Content-Type': type, 'Cache-Control': 'no-store' });
    return true;
  }

  async function handle(req, res, body) {
    const url = new URL(req.url, 'http://standin');
    const p = url.pathname;
    const method = req.method.toUpperCase();

    if (method === 'OPTIONS') {
      send(req, res, 204, '', {
        'Access-Control-Allow-Methods': 'GET, POST, PUT, PATCH, DELETE, OPTIONS',
        'Access-Control-Allow-Headers': req.headers['access-control-request-headers'] || 'Authorization, Content-Type, X-Client-Version',
        'Access-Control-Max-Age': '600',
      });
      return;
    }

    if (p.startsWith('/__standin/')) {
      const what = p.slice('/__standin/'.length);
      const parsed = body.length ? JSON.parse(body.toString('utf8')) : {};
      if (what === 'journal' && method === 'GET') return send(req, res, 200, journal);
      if (what === 'journal' && method === 'DELETE') { journal = []; return send(req, res, 200, { ok: true }); }
      if (what === 'reset') { standin.reset(); saveState(); return send(req, res, 200, { ok: true }); }
      if (what === 'state' && method === 'GET') return send(req, res, 200, standin.state);
      if (what === 'concurrency' && method === 'GET') return send(req, res, 200, standin.concurrency);
      if (what === 'state') { Object.assign(standin.state, parsed); saveState(); return send(req, res, 200, standin.state); }
      if (what === 'script') {
        const list = Array.isArray(parsed) ? parsed : [parsed];
        for (const s of list) scripts.push({ times: 1, ...s, compiled: compilePattern(s.path) });
        return send(req, res, 200, { ok: true, scripts: scripts.length });
      }
      return send(req, res, 404, { error: 'unknown control route' });
    }

    const entry = {
      seq: ++seq, method, path: p, query: url.search.slice(1), rawHeaders: req.rawHeaders,
      headers: req.headers, body: body.toString('utf8'), bodyBase64: body.toString('base64'),
      time: Date.now(),
    };
    journal.push(entry);
    const servedStatic = () => { journal = journal.filter((e) => e !== entry); return true; };

    if (p === '/installation.js' && opts.installation) {
      servedStatic();
      return send(req, res, 200, installationScript(), { 'Content-Type': 'text/javascript; charset=utf-8', 'Cache-Control': 'no-store' });
    }

    const script = takeScript(method, p);
    const loseAnswer = !!(script && script.loseAnswer);
    if (script) {
      if (script.delayMs) await new Promise((r) => setTimeout(r, script.delayMs));
      if (script.drop) { req.socket.destroy(); return; }
      const answers = script.status !== undefined || script.body !== undefined || script.json !== undefined || script.bodyBase64 !== undefined;
      if (answers) {
        const payload = script.bodyBase64 !== undefined ? Buffer.from(script.bodyBase64, 'base64')
          : script.json !== undefined ? script.json : script.body;
        return send(req, res, script.status ?? 200, payload, script.headers || {});
      }
    }

    for (const r of routes) {
      if (r.method !== '*' && r.method !== method) continue;
      const params = r.pattern.match(p);
      if (!params) continue;
      let json;
      const text = body.toString('utf8');
      try { json = text ? JSON.parse(text) : undefined; } catch { json = undefined; }
      const ctx = {
        req, res, method, path: p, query: url.searchParams, params, headers: req.headers,
        rawHeaders: req.rawHeaders, body, text, json, standin,
        origin: `http://${req.headers.host}`,
        send: (status, b, h) => (loseAnswer ? req.socket.destroy() : send(req, res, status, b, h)),
        sendJson: (status, v, h) => (loseAnswer ? req.socket.destroy() : send(req, res, status, v, h)),
      };
      let out;
      try {
        out = await r.handler(ctx);
      } finally {
        saveState();
      }
      if (out === undefined) return;
      if (loseAnswer) return void req.socket.destroy();
      if (out && typeof out === 'object' && 'status' in out && ('body' in out || 'headers' in out)) {
        return send(req, res, out.status, out.body, out.headers || {});
      }
      return send(req, res, 200, out);
    }

    // Files of the page are not journaled: tests read the journal for the remote parties' traffic.
    if (method === 'GET' && serveStatic(req, res, p)) return void servedStatic();
    if (method === 'GET' && opts.web && !path.extname(p) && !p.startsWith('/api/')) {
      // browser mode: unknown page paths get the page itself
      if (serveStatic(req, res, '/')) return void servedStatic();
    }
    send(req, res, 404, { error: 'not found', path: p });
  }

  const server = http.createServer((req, res) => {
    if (!req.url.startsWith('/__standin/')) {
      peak = Math.max(peak, ++inFlight);
      res.once('close', () => { inFlight--; });
    }
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      handle(req, res, Buffer.concat(chunks)).catch((err) => {
        console.error('[standin]', err);
        send(req, res, 500, { error: String(err && err.message || err) });
      });
    });
  });
  server.keepAliveTimeout = 5000;

  async function loadRoutes() {
    const dir = path.join(here, 'routes');
    const files = fs.existsSync(dir) ? fs.readdirSync(dir).filter((f) => f.endsWith('.js')).sort() : [];
    for (const f of files) {
      const mod = await import(pathToFileURL(path.join(dir, f)).href);
      if (typeof mod.default === 'function') await mod.default(standin);
    }
  }

  return {
    standin,
    async listen() {
      await loadRoutes();
      loadState();
      await new Promise((resolve) => server.listen(opts.port, opts.host, resolve));
      return server.address().port;
    },
    close() { return new Promise((resolve) => { server.closeAllConnections?.(); server.close(() => resolve()); }); },
  };
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const opts = parseArgs(process.argv.slice(2));
  const s = createStandin(opts);
  const port = await s.listen();
  process.stdout.write(`STANDIN_PORT=${port}\n`);
  const stop = () => s.close().then(() => process.exit(0));
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
}

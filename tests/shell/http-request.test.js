// http_request in the real window: the refusals and failures the page gets, from the same table
// as the page tests in shell mode (tests/web/http-request-cases.js), against the stand-in; and
// answers above the size the script message carries (1 MiB), which the page fetches apart.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { test } from 'node:test';

import { httpRequestCases } from '../web/http-request-cases.js';
import { useProgram } from './driver.js';

const s = useProgram();
const { app } = s;

test('refusals and failures reach the page as plain texts', async () => {
  for (const c of httpRequestCases(s.origin)) {
    s.standin.reset();
    assert.deepEqual(await app.invoke('http_request', { args: c.args }), { ok: false, error: c.error, type: 'string' }, c.what);
    // The page's own start-up requests to the backend may arrive meanwhile: count the cases'.
    assert.equal(s.standin.journal.filter((e) => e.path.startsWith('/http/')).length, c.sent, c.what);
  }
});

// Every byte value (ill-formed UTF-8 among them), quotes, backslashes, controls and text beyond
// ASCII, repeated to `n` bytes (the last repetition cut anywhere, inside a character too).
const PATTERN = Buffer.concat([Buffer.from(Array.from({ length: 256 }, (_, i) => i)), Buffer.from('中文😀"\\</script>\u2028 end', 'utf8')]);
function patternBytes(n) {
  const out = Buffer.alloc(n);
  for (let at = 0; at < n; at += PATTERN.length) PATTERN.copy(out, at, 0, Math.min(PATTERN.length, n - at));
  return out;
}

let routes = false;
function addRoutes() {
  if (routes) return;
  routes = true;
  s.standin.route('GET', '/large/pattern', (ctx) => ({
    status: Number(ctx.query.get('status')) || 200,
    headers: { 'Content-Type': 'application/octet-stream' },
    body: patternBytes(Number(ctx.query.get('bytes'))),
  }));
}

// The held answers the page fetched so far, by the program's debug log: their tokens.
const fetchedTokens = () => [...app.debugLog().matchAll(/ANSWER FETCHED ([0-9a-f]+) \d+ bytes/g)].map((m) => m[1]);

// Runs in the page: the answer's length and its SHA-256 as UTF-8.
async function largeCall(url) {
  const value = await window.__VT_BRIDGE__.invoke('http_request', { args: { url, method: 'GET', apiKey: '' } });
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', new TextEncoder().encode(value)));
  return { type: typeof value, length: value.length, sha: Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('') };
}

test('a large answer reaches the page exactly as a small one does', async () => {
  addRoutes();
  const cases = [
    { what: 'below the size carried in the reply', bytes: 200 << 10, status: 200, statusText: 'OK', fetched: 0 },
    { what: 'a body under it whose answer, escaped, is over it', bytes: (1 << 20) - 1000, status: 200, statusText: 'OK', fetched: 1 },
    { what: 'three times it, cut inside a character', bytes: (3 << 20) + 259, status: 200, statusText: 'OK', fetched: 1 },
    { what: 'a failure status', bytes: 2 << 20, status: 404, statusText: 'Not Found', fetched: 1 },
  ];
  for (const c of cases) {
    const body = patternBytes(c.bytes).toString('utf8');
    const expected = JSON.stringify({ body, status: c.status, status_text: c.statusText });
    const before = fetchedTokens().length;
    const got = await app.eval(largeCall, `${s.origin}/large/pattern?bytes=${c.bytes}&status=${c.status}`);
    // The program logs a fetch as it answers it, before the page has the text.
    assert.deepEqual(
      { ...got, fetched: fetchedTokens().length - before },
      { type: 'string', length: expected.length, sha: crypto.createHash('sha256').update(expected, 'utf8').digest('hex'), fetched: c.fetched },
      c.what,
    );
  }
});

test('a held answer is answered once, to its own token only', async () => {
  addRoutes();
  const before = fetchedTokens().length;
  const first = await app.eval(largeCall, `${s.origin}/large/pattern?bytes=${2 << 20}`);
  assert.ok(first.length > 2 << 20, JSON.stringify(first));
  const tokens = fetchedTokens().slice(before);
  assert.equal(tokens.length, 1, tokens.join());
  const [token] = tokens;
  const other = token.replace(/.$/, (d) => (d === '0' ? '1' : '0'));
  const again = await app.eval(async (addresses) => Promise.all(addresses.map(async (address) => {
    const r = await fetch(address, { cache: 'no-store' });
    return { status: r.status, length: (await r.text()).length };
  })), ['app://localhost/.answer/' + token, 'app://localhost/.answer/' + other]);
  assert.deepEqual(again, [{ status: 404, length: 0 }, { status: 404, length: 0 }]);
});

test('a large answer whose page has left is dropped, not held', async () => {
  let open;
  const gate = new Promise((resolve) => { open = resolve; });
  let asked;
  const arrived = new Promise((resolve) => { asked = resolve; });
  s.standin.route('GET', '/large/gated', async () => {
    asked();
    await gate;
    return { status: 200, headers: { 'Content-Type': 'text/plain' }, body: patternBytes(2 << 20) };
  });
  const dropped = () => (app.debugLog().match(/ANSWER DROPPED \d+ bytes, its page has left/g) || []).length;
  const before = dropped();
  await app.eval((url) => {
    window.__VT_BRIDGE__.invoke('http_request', { args: { url, method: 'GET', apiKey: '' } });
  }, `${s.origin}/large/gated`);
  await arrived;
  const loads = app.loadCount();
  await app.eval(() => { setTimeout(() => location.reload(), 0); });
  await app.waitForLoadCount(loads + 1);
  open();
  await app.until(() => dropped() > before, 'the answer dropped once its page had left');
});

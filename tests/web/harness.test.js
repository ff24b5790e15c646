// The page-test harness itself: both modes, the fake bridge's recording and forwarding, scripted
// answers and the controllable clock.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useHarness, TEST_CLIENT_TOKEN } from './harness.js';

const h = useHarness();

test('browser mode has no shell globals and gets the installation settings', async () => {
  const app = await h.open({ path: '/__blank.html' });
  const seen = await app.page.evaluate(() => ({
    bridge: typeof window.__VT_BRIDGE__,
    pub: typeof window.__VT__,
    token: window.__VT_INSTALLATION__ && window.__VT_INSTALLATION__.client_token,
    backend: window.__VT_INSTALLATION__ && window.__VT_INSTALLATION__.backend_url,
    native: window.__VT_INSTALLATION__ && 'native' in window.__VT_INSTALLATION__,
  }));
  assert.deepEqual(seen, { bridge: 'undefined', pub: 'undefined', token: TEST_CLIENT_TOKEN, backend: h.origin, native: false });
  await app.close();
});

test('shell mode records invokes, forwards http_request and keeps a fake secret map', async () => {
  const app = await h.open({ mode: 'shell', path: '/__blank.html', secrets: { a: '1' } });
  const out = await app.page.evaluate(async (origin) => {
    const inv = window.__VT__.core.invoke;
    const got = await inv('get_secret', { key: 'a' });
    await window.__VT_BRIDGE__.invoke('save_secret', { key: 'b', value: '2' });
    const http = JSON.parse(
      await inv('http_request', { args: { url: origin + '/__health', method: 'get', apiKey: 'k1', headers: { 'X-Client-Version': '1.0.0' } } }),
    );
    let unknown;
    try {
      await inv('no_such_command', {});
    } catch (e) {
      unknown = { type: typeof e, e };
    }
    let refused;
    try {
      await inv('http_request', { args: { url: 'https://example.invalid/x', apiKey: '' } });
    } catch (e) {
      refused = e;
    }
    return { got, http, unknown, refused };
  }, h.origin);
  assert.equal(out.got, '1');
  assert.equal(app.secrets.get('b'), '2');
  assert.deepEqual(out.http, { body: '{"ok":true}', status: 200, status_text: 'OK' });
  assert.deepEqual(out.unknown, { type: 'string', e: 'Command no_such_command not found' });
  assert.equal(out.refused, '域名 example.invalid 不在白名单中; the request was not sent');
  assert.deepEqual(app.invokes.map((i) => i.cmd), ['get_secret', 'save_secret', 'http_request', 'no_such_command', 'http_request']);
  const [req] = h.journal('/__health');
  assert.equal(req.method, 'GET');
  assert.equal(req.headers.authorization, 'Bearer k1');
  assert.equal(req.headers['x-client-version'], '1.0.0');
  await app.close();
});

test('scripted answers resolve, reject with plain strings, or run a function', async () => {
  const app = await h.open({
    mode: 'shell',
    path: '/__blank.html',
    answers: { get_secret: { error: '读取失败: x' }, 'plugin:opener|open_url': (args) => args.url + '!' },
  });
  const out = await app.page.evaluate(async () => {
    const r = {};
    try {
      await window.__VT__.core.invoke('get_secret', { key: 'a' });
    } catch (e) {
      r.err = e;
    }
    r.opened = await window.__VT__.opener.openUrl('https://a.example/');
    return r;
  });
  assert.deepEqual(out, { err: '读取失败: x', opened: 'https://a.example/!' });
  app.answer('get_secret', { value: 'v' });
  assert.equal(await app.page.evaluate(() => window.__VT__.core.invoke('get_secret', { key: 'a' })), 'v');
  await app.close();
});

test('the clock can be paused and run forward', async () => {
  const app = await h.open({ path: '/__blank.html' });
  await app.pauseClock();
  await app.page.evaluate(() => {
    window.fired = [];
    setTimeout(() => window.fired.push(1000), 1000);
    setTimeout(() => window.fired.push(5000), 5000);
  });
  await app.tick(999);
  assert.deepEqual(await app.page.evaluate(() => window.fired), []);
  await app.tick(1);
  assert.deepEqual(await app.page.evaluate(() => window.fired), [1000]);
  await app.tick(4000);
  assert.deepEqual(await app.page.evaluate(() => window.fired), [1000, 5000]);
  await app.close();
});

test('requests to anything but the stand-in never leave the browser', async () => {
  const app = await h.open({ path: '/__blank.html' });
  const r = await app.page.evaluate(() => fetch('http://192.0.2.1/x').then(() => 'reached', () => 'blocked'));
  assert.equal(r, 'blocked');
  await app.close();
});

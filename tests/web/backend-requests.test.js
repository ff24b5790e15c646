// Backend request helpers: which credential each request carries, the browser fallback after a
// native failure, backendJson's status rules (401, 426, other failures, empty bodies) in both
// modes, and the stored session token.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useHarness, TEST_CLIENT_TOKEN, limit } from './harness.js';
import { call, countEvents, eventCount } from './backend-common.js';

const h = useHarness();
const BLANK = '/__blank.html';

// Waits (in real time) until the native store holds these values.
async function waitForSecrets(app, expected, timeout = limit(15000)) {
  const end = Date.now() + timeout;
  const seen = () => Object.fromEntries(Object.keys(expected).map((k) => [k, app.secrets.get(k)]));
  while (JSON.stringify(seen()) !== JSON.stringify(expected)) {
    if (Date.now() > end) assert.deepEqual(seen(), expected, 'the native store');
    await new Promise((r) => setTimeout(r, 20));
  }
}

test('legacy helpers hand the session token to the proxy only between setAuth and clearAuth', async () => {
  const app = await h.open({ mode: 'shell', path: BLANK });
  const keysPath = '/api/client/keys';
  const apiKeys = [];
  const lastKey = () => app.httpRequests.at(-1).apiKey;

  assert.equal((await call(app, 'api.legacyGet', keysPath)).value.status, 200);
  apiKeys.push(lastKey());
  await call(app, 'api.setAuth', 'session-1', 'sign-1', 7);
  await call(app, 'api.legacyPost', '/api/client/keys-post-probe', { a: 1 });
  apiKeys.push(lastKey());
  await call(app, 'backendJson', keysPath);
  apiKeys.push(lastKey());
  await call(app, 'api.clearAuth');
  await call(app, 'api.legacyGet', keysPath);
  apiKeys.push(lastKey());
  assert.deepEqual(apiKeys, [TEST_CLIENT_TOKEN, 'session-1', '', TEST_CLIENT_TOKEN]);

  // What reached the backend: the bearer the proxy made, and backendJson's own client-token header.
  const auths = h.journal((e) => e.path.startsWith('/api/client/keys')).map((e) => e.headers.authorization);
  assert.deepEqual(auths, [
    'Bearer ' + TEST_CLIENT_TOKEN,
    'Bearer session-1',
    'Bearer ' + TEST_CLIENT_TOKEN,
    'Bearer ' + TEST_CLIENT_TOKEN,
  ]);
  for (const e of h.journal()) assert.equal(e.headers['x-client-version'], '1.0.0');

  // setAuth stored the session natively (its saves are not awaited: wait for them); clearAuth
  // left the stored copies alone.
  await waitForSecrets(app, { session_token: 'session-1', sign_key: 'sign-1' });
  await app.close();
});

test('setAuth without a signing key stores only the token; outside the shell it stores nothing', async () => {
  const shell = await h.open({ mode: 'shell', path: BLANK });
  await call(shell, 'api.setAuth', 'tok', '', 3);
  // The saves are not awaited: wait for the token's, then let a later invoke of the page pass
  // as a barrier; a save of a signing key would have been posted before it.
  await waitForSecrets(shell, { session_token: 'tok' });
  await shell.page.evaluate(() => window.__VT__.core.invoke('list_secret_keys', {}));
  assert.deepEqual(
    shell.invokesOf('local_config_save').map((i) => i.args.key),
    ['session_token'],
  );
  await shell.close();

  h.standin.reset();
  const browser = await h.open({ path: BLANK });
  await call(browser, 'api.legacyGet', '/api/client/keys'); // the lookup has failed now
  await call(browser, 'api.setAuth', 'tok', 'sk', 3);
  await call(browser, 'api.legacyGet', '/api/client/keys');
  // The browser request identifies the client, never the session.
  assert.deepEqual(
    h.journal('/api/client/keys').map((e) => e.headers.authorization),
    ['Bearer ' + TEST_CLIENT_TOKEN, 'Bearer ' + TEST_CLIENT_TOKEN],
  );
  await browser.close();
});

test('a native rejection makes legacyGet repeat the request once through the browser, whatever it says', async () => {
  const app = await h.open({ mode: 'shell', path: BLANK });
  await call(app, 'api.setAuth', 'session-2', '', 1);
  app.answer('http_request', { error: SENT_TIMEOUT });
  await h.setState({ keys: { k: 'v' } });

  const got = await call(app, 'api.legacyGet', '/api/client/keys');
  assert.deepEqual(got.value, { ok: true, status: 200, statusText: 'OK', body: '{"data":{"k":"v"}}' });
  assert.equal(app.invokesOf('http_request').length, 1);
  assert.deepEqual(h.journal('/api/client/keys').map((e) => [e.method, e.headers.authorization]), [['GET', 'Bearer ' + TEST_CLIENT_TOKEN]]);
  assert.equal(app.logs.filter((l) => l.type === 'warning' && l.text.startsWith('[API]')).length, 1);
  await app.close();
});

const SENT_TIMEOUT =
  '请求失败: error sending request for url (x): operation timeout: Operation timed out after 30000 milliseconds with 0 bytes received; the request was sent';
const NOT_SENT_QUEUE =
  '请求失败: no connection became free within 120 s (all 64 in use); the request was not sent (queue timeout)';

// legacyPost after a failed native call: [name, the native answer, repeated through the browser].
// Only a request that provably never left may be sent again; anything else rejects as it came.
const POST_FAILURES = [
  ['never left (the wait for a connection ran out)', { error: NOT_SENT_QUEUE }, true],
  ['refused before sending', { error: '域名 elsewhere.example 不在白名单中; the request was not sent' }, true],
  ['timed out once sent', { error: SENT_TIMEOUT }, false],
  ['a failure that does not say', { error: '请求失败: connection reset' }, false],
  ['an unreadable result', { value: 'not json' }, false],
];

test('legacyPost repeats a request through the browser only when the native one never left', async () => {
  const app = await h.open({ mode: 'shell', path: BLANK });
  await call(app, 'api.setAuth', 'session-2', '', 1);
  for (const [name, answer, repeated] of POST_FAILURES) {
    h.standin.reset();
    app.answer('http_request', answer);
    const posted = await call(app, 'api.legacyPost', '/api/client/tasks', { task_id: 't1' }, { Authorization: 'Bearer caller' });
    const seen = h.journal('/api/client/tasks').map((e) => [e.method, e.headers.authorization, e.body]);
    if (repeated) {
      assert.equal(posted.value && posted.value.status, 200, name);
      assert.deepEqual(seen, [['POST', 'Bearer caller', '{"task_id":"t1"}']], name);
    } else {
      assert.equal(posted.ok, false, name);
      if (answer.error) assert.deepEqual([posted.error, posted.name], [answer.error, 'Error'], name);
      assert.deepEqual(seen, [], name);
    }
  }
  assert.equal(app.invokesOf('http_request').length, POST_FAILURES.length);
  await app.close();
});

test('through the real proxy: a POST whose answer was lost is not sent again; one refused before sending is', async () => {
  const app = await h.open({ mode: 'shell', path: BLANK });
  await call(app, 'api.setAuth', 'session-3', '', 1);
  // Every connection to this path is closed once the request has arrived.
  await h.script({ method: 'POST', path: '/api/client/copywriter/rewrite', drop: true, times: 0 });
  const lost = await call(app, 'api.legacyPost', '/api/client/copywriter/rewrite', { text: 'a' });
  assert.equal(lost.ok, false);
  assert.match(lost.error, /^请求失败: .*; the request was sent$/);
  const arrived = h.journal('/api/client/copywriter/rewrite');
  assert.ok(arrived.length >= 1);
  assert.deepEqual(new Set(arrived.map((e) => e.headers.authorization)), new Set(['Bearer session-3']), 'only the native request arrived');

  // A host off the allow-list never leaves natively; the browser is tried (and blocked here).
  const foreign = 'http://elsewhere.example/api/client/probe';
  const refused = await call(app, 'api.legacyPost', foreign, { a: 1 });
  assert.deepEqual([refused.ok, refused.name], [false, 'TypeError']);
  assert.ok(app.foreignRequests.includes(foreign), app.foreignRequests.join(' '));
  await app.close();
});

test('a proxy result with an empty body reads as an empty object', async () => {
  const app = await h.open({ mode: 'shell', path: BLANK });
  await h.script({ path: '/api/announcement', status: 200, body: '' });
  const out = await app.evalModule('/assets/services/app-core.js', async (m) => {
    const res = await m.api.legacyGet('/api/announcement');
    return { ok: res.ok, json: await res.json() };
  });
  assert.deepEqual(out, { ok: true, json: {} });
  await app.close();
});

const TOKEN_MISMATCH = '客户端认证令牌不匹配 — 请确认后端 CLIENT_TOKEN 配置正确，或重启后端以自动生成新令牌';

// backendJson's answers, in both modes: [name, method, scripted answer, expected outcome, events].
const STATUS_CASES = [
  ['JSON answer', 'GET', { json: { data: [1] } }, { ok: true, value: { data: [1] } }, 0],
  ['401', 'GET', { status: 401, json: { error: 'x' } }, { ok: false, error: TOKEN_MISMATCH }, 0],
  ['426', 'POST', { status: 426, json: { error: 'old' } }, { ok: false, error: 'VERSION_MISMATCH' }, 1],
  ['426 on PUT', 'PUT', { status: 426, body: '' }, { ok: false, error: 'VERSION_MISMATCH' }, 1],
  ['500', 'GET', { status: 500, body: 'boom' }, { ok: false, error: '后端请求失败: HTTP 500' }, 0],
  ['204 without a body', 'POST', { status: 204, body: '' }, { ok: false, name: 'SyntaxError' }, 0],
  ['200 that is not JSON', 'GET', { status: 200, body: '<html>' }, { ok: false, name: 'SyntaxError' }, 0],
];

for (const mode of ['shell', 'browser']) {
  test(`backendJson status rules (${mode} mode)`, async () => {
    const app = await h.open({ mode, path: BLANK });
    await countEvents(app, 'qel:version-mismatch');
    for (const [name, method, answer, expected, events] of STATUS_CASES) {
      h.standin.reset();
      await h.script({ method, path: '/api/client/probe', ...answer });
      await countEvents(app, 'qel:version-mismatch');
      const got = await call(app, 'backendJson', '/api/client/probe', { method, data: { a: 1 } });
      assert.equal(got.ok, expected.ok, name);
      if (expected.ok) assert.deepEqual(got.value, expected.value, name);
      if (expected.error) assert.equal(got.error, expected.error, name);
      if (expected.name) assert.equal(got.name, expected.name, name);
      assert.equal(await eventCount(app, 'qel:version-mismatch'), events, name);
      const [req] = h.journal('/api/client/probe');
      assert.equal(req.method, method, name);
      assert.equal(req.headers.authorization, 'Bearer ' + TEST_CLIENT_TOKEN, name);
      assert.equal(req.headers['x-client-version'], '1.0.0', name);
    }
    await app.close();
  });
}

test('backendJson in the browser: DELETE failures have their own text; the first call needs no earlier lookup', async () => {
  const app = await h.open({ path: BLANK });
  // The very first backend call of the page takes the browser route instead of failing.
  const first = await call(app, 'backendJson', '/api/config/public');
  assert.equal(first.ok, true, JSON.stringify(first));
  await h.script({ method: 'DELETE', path: '/api/client/tasks/:id', status: 500, body: '' });
  const del = await call(app, 'backendJson', '/api/client/tasks/x', { method: 'DELETE' });
  assert.deepEqual(del, { ok: false, error: '删除失败: HTTP 500', name: 'Error' });
  await app.close();
});

test('a native rejection of backendJson reaches the caller as it is', async () => {
  const app = await h.open({ mode: 'shell', path: BLANK });
  app.answer('http_request', { error: '请求失败: boom' });
  const got = await call(app, 'backendJson', '/api/config/public');
  assert.deepEqual(got, { ok: false, error: '请求失败: boom', name: 'string' });
  assert.equal(h.journal('/api/config/public').length, 0);
  await app.close();
});

test('_getStoredToken: memory, then the native store, then a token left in qel_user', async () => {
  const user = JSON.stringify({ user_id: 5, nickname: 'n', token: 'legacy-tok' });
  const app = await h.open({ mode: 'shell', path: BLANK, localStorage: { qel_user: user } });

  app.secrets.set('session_token', 'stored');
  assert.equal((await call(app, 'api._getStoredToken')).value, 'stored');
  await call(app, 'api.legacyGet', '/api/client/keys');
  assert.equal(app.httpRequests.at(-1).apiKey, 'stored');

  await app.page.reload(); // forgets the token in memory
  app.secrets.clear();
  assert.equal((await call(app, 'api._getStoredToken')).value, 'legacy-tok');
  assert.equal(app.secrets.get('session_token'), 'legacy-tok');
  const left = await app.page.evaluate(() => JSON.parse(localStorage.getItem('qel_user')));
  assert.deepEqual(left, { user_id: 5, nickname: 'n' });

  await app.page.evaluate(() => localStorage.setItem('qel_user', '{broken'));
  await app.page.reload();
  app.secrets.clear();
  assert.equal((await call(app, 'api._getStoredToken')).value, null);
  await app.close();

  const browser = await h.open({ path: BLANK, localStorage: { qel_user: user } });
  assert.equal((await call(browser, 'api._getStoredToken')).value, 'legacy-tok');
  assert.equal(await browser.page.evaluate(() => localStorage.getItem('qel_user').includes('token')), false);
  await browser.close();
});

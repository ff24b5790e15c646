// AI platform client: the retry schedule on a fake clock, what is not retried, the answer rules
// through the native proxy and through the backend's relay, the request members, the connectivity
// check.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useHarness, TEST_CLIENT_TOKEN } from './harness.js';
import { call, start, outcome } from './backend-common.js';

const h = useHarness();
const BLANK = '/__blank.html';

const okResult = (body) => JSON.stringify({ body, status: 200, status_text: 'OK' });

test('network failures before sending are retried after 1 s and then 2 s; the third attempt succeeds', async () => {
  const app = await h.open({ mode: 'shell', path: BLANK });
  let attempts = 0;
  app.answer('http_request', () => {
    attempts += 1;
    if (attempts < 3) throw '请求失败: error sending request: connection refused; the request was not sent';
    return okResult('{"errno":0,"data":{"task_id":"t-9"}}');
  });
  await app.pauseClock();
  await start(app, 'job', 'createLipsyncTask', { video_url: 'v', audio_url: 'a' });
  await app.waitForLog('[API] [1] 网络错误，重试中... (2次剩余)');
  await app.tick(999);
  assert.equal(attempts, 1);
  await app.tick(1);
  await app.waitForLog('[API] [2] 网络错误，重试中... (1次剩余)');
  assert.equal(attempts, 2);
  await app.tick(1999);
  assert.equal(attempts, 2);
  await app.tick(1);
  await app.waitForLog('[API] [3] ✅ 解析成功: errno=0');
  assert.equal(attempts, 3);
  assert.deepEqual(await outcome(app, 'job'), { done: true, ok: true, value: { task_id: 't-9' } });
  await app.close();
});

// [name, function, args, proxy rejection, attempts]: refusals and task-detail queries are not retried.
const NO_RETRY = [
  ['allow-list refusal', 'createTtsTask', [{ text: 'x' }], '域名 evil.example 不在白名单中', 1],
  ['unsupported method', 'createCloneVoiceTask', [{ audio_url: 'a' }], '不支持的HTTP方法: PATCH', 1],
  ['task detail, network failure', 'getTaskDetail', ['tts', 't1'], '请求失败: timeout', 1],
];

test('refusals and task-detail queries get one attempt and reject with the proxy text unchanged', async () => {
  const app = await h.open({ mode: 'shell', path: BLANK });
  for (const [name, fn, args, rejection, attempts] of NO_RETRY) {
    const before = app.invokesOf('http_request').length;
    app.answer('http_request', { error: rejection });
    const got = await call(app, fn, ...args);
    assert.deepEqual(got, { ok: false, error: rejection, name: 'string' }, name);
    assert.equal(app.invokesOf('http_request').length - before, attempts, name);
  }
  await app.close();
});

test('a call that makes no job still retries an HTTP 504 whose body says timeout', async () => {
  const app = await h.open({ mode: 'shell', path: BLANK });
  const job = await call(app, 'createTtsTask', { text: 'hi', voice_type: 'public', voice_id: 'v1' });
  await h.script({ path: '/api/v1/getTaskDetail', status: 504, body: 'upstream timeout', times: 1 });
  await app.pauseClock();
  await start(app, 'query', 'aiApi', '/api/v1/getTaskDetail', { data: { type: 'tts', task_id: job.value.task_id }, retries: 2 });
  await app.waitForLog('[API] [1] 网络错误，重试中...');
  await app.tick(1000);
  await app.waitForLog('[API] [2] ✅ 解析成功: errno=0');
  assert.equal((await outcome(app, 'query')).ok, true);
  assert.equal(h.journal('/api/v1/getTaskDetail').length, 2);
  await app.close();
});

const JOB_CALLS = [
  ['createTtsTask', '/api/v1/tts', { text: 'hi', voice_type: 'public', voice_id: 'v1' }],
  ['createLipsyncTask', '/api/v1/lipsync', { video_url: 'v', audio_url: 'a' }],
  ['createCloneVoiceTask', '/api/v1/cloneVoice', { audio_url: 'a' }],
];
// A job call whose request may have reached the platform is made once: [name, mode, the stand-in's
// script for the job path (or the relay), the rejection]. The platform then holds at most one job.
const ONCE_SENT = [
  ['the answer lost after the platform took the job', 'shell', { loseAnswer: true, times: 1 },
    /^请求失败: .*; the request was sent$/, 1],
  ['an HTTP 504 that says timeout', 'shell', { status: 504, body: 'upstream timeout', times: 1 },
    /^HTTP 504: Gateway Timeout - upstream timeout$/, 0],
  ['the relay unreachable (the browser cannot tell whether it left)', 'browser', { relay: true, drop: true, times: 0 },
    /^Failed to fetch$/, 0],
];

for (const [name, mode, script, rejection, jobs] of ONCE_SENT) {
  test(`job calls are not made again when ${name}`, async () => {
    const app = await h.open({ mode, path: BLANK });
    for (const [fn, path, params] of JOB_CALLS) {
      h.standin.reset();
      const target = script.relay ? '/api/client/workai/proxy' : path;
      const { relay: _relay, ...rest } = script;
      await h.script({ method: 'POST', path: target, ...rest });
      const logged = app.logs.length;
      await start(app, fn, fn, params);
      // A repeat would come 1 s later: wait until the call has ended (the clock flows).
      const got = await app.waitFor((k) => window.__pending[k].done && window.__pending[k], fn);
      assert.equal(Object.keys(h.standin.state.aiTasks || {}).length, jobs, `${fn}: jobs on the platform`);
      assert.equal(got.ok, false, fn);
      assert.match(got.error, rejection, fn);
      const attempts = app.logs.slice(logged).filter((l) => /^\[API\] \[\d\/3\] (invoke http_request|qel-server proxy)/.test(l.text));
      assert.equal(attempts.length, 1, `${fn}: one attempt`);
      if (mode === 'shell') assert.equal(h.journal(target).length, 1, `${fn}: one request`);
      assert.ok(!app.logText().includes('网络错误，重试中'), fn);
    }
    await app.close();
  });
}

const LONG = 'x'.repeat(300);

// Platform answers read by getTaskDetail (one attempt): [name, scripted answer, shell outcome,
// relay outcome]; an outcome is { value } or { error }.
const ANSWERS = [
  ['500 with a long body', { status: 500, body: LONG },
    { error: 'HTTP 500: Internal Server Error - ' + 'x'.repeat(200) },
    { error: 'HTTP 500: Internal Server Error - ' + 'x'.repeat(200) }],
  ['404 without a body', { status: 404, body: '' }, { error: 'HTTP 404: Not Found' }, { error: 'HTTP 404: Not Found' }],
  ['errno with a message', { json: { errno: 3, message: '任务不存在' } }, { error: '任务不存在' }, { error: '任务不存在' }],
  ['errno without a message', { json: { errno: 3 } }, { error: '服务器返回错误' }, { error: 'Upstream returned an error' }],
  ['no errno', { json: { data: { status: 1 } } }, { value: { status: 1 } }, { value: { status: 1 } }],
  ['blank 200', { status: 200, body: '  ' }, { value: {} }, { value: {} }],
  ['not JSON', { status: 200, body: '<html>' + LONG }, { error: '服务器返回了无法解析的数据: ' + ('<html>' + LONG).slice(0, 100) },
    { error: 'Invalid upstream JSON: ' + ('<html>' + LONG).slice(0, 100) }],
];

for (const mode of ['shell', 'browser']) {
  test(`platform answer rules (${mode} mode: ${mode === 'shell' ? 'native proxy' : 'backend relay'})`, async () => {
    const app = await h.open({ mode, path: BLANK });
    await call(app, 'setApiKey', 'pk-1');
    for (const [name, answer, shellOut, relayOut] of ANSWERS) {
      h.standin.reset();
      await h.script({ path: '/api/v1/getTaskDetail', ...answer });
      const expected = mode === 'shell' ? shellOut : relayOut;
      const got = await call(app, 'getTaskDetail', 'lipsync', 'task-1');
      if ('value' in expected) assert.deepEqual(got, { ok: true, value: expected.value }, name);
      else assert.deepEqual([got.ok, got.error], [false, expected.error], name);
      const [platform] = h.journal('/api/v1/getTaskDetail');
      assert.deepEqual(JSON.parse(platform.body), { type: 'lipsync', task_id: 'task-1' }, name);
      assert.equal(platform.headers.authorization, 'Bearer pk-1', name);
      if (mode === 'browser') {
        const [relay] = h.journal('/api/client/workai/proxy');
        assert.equal(relay.headers.authorization, 'Bearer ' + TEST_CLIENT_TOKEN, name);
        assert.deepEqual(JSON.parse(relay.body), {
          url: h.origin + '/api/v1/getTaskDetail',
          method: 'POST',
          body: { type: 'lipsync', task_id: 'task-1' },
          api_key: 'pk-1',
          user_id: 0,
        }, name);
      }
    }
    await app.close();
  });
}

test('relay failures: the relay error text, else its HTTP status', async () => {
  const app = await h.open({ path: BLANK });
  const cases = [
    [{ status: 502, json: { error: 'upstream down' } }, 'upstream down'],
    [{ status: 500, body: 'oops' }, 'qel-server proxy HTTP 500'],
    [{ status: 200, json: { status_code: 503, status_text: 'Service Unavailable', body: '' } }, 'HTTP 503: Service Unavailable'],
  ];
  for (const [relayFail, message] of cases) {
    await h.setState({ relayFail });
    const got = await call(app, 'getTaskDetail', 'tts', 't');
    assert.deepEqual([got.ok, got.error], [false, message]);
  }
  await app.close();
});

test('job requests take their defaults and the signed-in user id', async () => {
  const cases = [
    ['text user id', JSON.stringify({ user_id: '42', nickname: 'n' }), 42],
    ['id member', JSON.stringify({ id: 8 }), 8],
    ['unparsable', '{nope', 0],
    ['nobody', null, 0],
  ];
  const app = await h.open({ mode: 'shell', path: BLANK });
  for (const [name, user, expectedId] of cases) {
    h.standin.reset();
    await app.page.evaluate((u) => (u === null ? localStorage.removeItem('qel_user') : localStorage.setItem('qel_user', u)), user);
    const got = await call(app, 'createTtsTask', { text: '你好', voice_type: 'custom', voice_id: 'v', speed: 0 });
    assert.equal(got.ok, true, name);
    const [req] = h.journal('/api/v1/tts');
    assert.deepEqual(JSON.parse(req.body), {
      user_id: expectedId, text: '你好', voice_type: 'custom', voice_id: 'v', lang: 'zh-cn', speed: 1, volume: 1, notify: '',
    }, name);
    // No platform key set yet: the proxy sends no bearer at all.
    assert.equal(req.headers.authorization, undefined, name);
  }
  await app.close();
});

test('connectivity check: 2xx and 3xx succeed, others report the status, failures map to texts', async () => {
  const app = await h.open({ mode: 'shell', path: BLANK });
  await h.script({ method: 'GET', path: '/', status: 301, body: '', headers: { Location: '/x' } });
  const moved = await call(app, 'checkApiConnectivity');
  assert.equal(moved.value.success, true);
  assert.equal(moved.value.message, '连接正常');
  assert.equal(typeof moved.value.latency, 'number');

  await h.script({ method: 'GET', path: '/', status: 404, body: '' });
  assert.deepEqual((await call(app, 'checkApiConnectivity')).value, { success: false, message: '服务器返回异常状态: HTTP 404' });

  app.answer('http_request', { error: '请求失败: error sending request: dns error: failed to lookup' });
  const down = (await call(app, 'checkApiConnectivity')).value;
  assert.deepEqual([down.success, down.message], [false, '无法连接到API服务器，请检查网络设置']);

  assert.deepEqual((await call(app, 'checkApiConnectivity', true)).value, { success: true, message: '已跳过预检' });
  await app.close();
});

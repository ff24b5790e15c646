// Public configuration, runtime configuration and key distribution: distributed keys never
// overwrite a secret the user holds, the 426 answer, the region-derived storage endpoint, and the
// degraded start with the backend out of reach.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useHarness } from './harness.js';
import { call, countEvents, eventCount } from './backend-common.js';

const h = useHarness();
const BLANK = '/__blank.html';

test('distributed keys fill only empty secrets; empty values and failing names are skipped', async () => {
  const app = await h.open({
    mode: 'shell',
    path: BLANK,
    secrets: { platform_api_key: 'mine' },
  });
  await h.setState({
    keys: { platform_api_key: 'theirs', deepseek_api_key: 'ds-key', oss_bucket: '', oss_region: 'cn-x', broken: 'b' },
  });
  app.answer('get_secret', (args, a) => {
    if (args.key === 'broken') throw '读取密钥文件失败: x';
    return a.secrets.get(args.key) ?? '';
  });
  const got = await call(app, 'syncSecretsFromBackend');
  assert.deepEqual(got, { ok: true, value: true });
  assert.deepEqual(Object.fromEntries(app.secrets), {
    platform_api_key: 'mine',
    deepseek_api_key: 'ds-key',
    oss_region: 'cn-x',
  });
  assert.ok(app.logs.some((l) => l.text === '[Secrets] ✅ 从后端同步了 2 个密钥到本地'), app.logText());
  // No value of a key reaches the console.
  assert.ok(!/ds-key|theirs|cn-x/.test(app.logText()));
  await app.close();
});

test('a legacy clear-text copy of a distributed key is moved into the native store, not left in local storage', async () => {
  const app = await h.open({
    mode: 'shell',
    path: BLANK,
    localStorage: { secret_platform_api_key: 'old-mine' },
  });
  await h.setState({ keys: { platform_api_key: 'theirs', deepseek_api_key: 'ds-key' } });
  assert.deepEqual(await call(app, 'syncSecretsFromBackend'), { ok: true, value: true });
  // The user's own (old) value wins over the distributed one, and only the native store has it.
  assert.deepEqual(Object.fromEntries(app.secrets), { platform_api_key: 'old-mine', deepseek_api_key: 'ds-key' });
  assert.deepEqual(await app.page.evaluate(() => Object.keys(localStorage)), []);
  assert.ok(app.logs.some((l) => l.text === '[Secrets] ✅ 从后端同步了 1 个密钥到本地'), app.logText());
  assert.ok(!/old-mine|theirs|ds-key/.test(app.logText()));
  await app.close();
});

test('a 426 key answer raises one version-mismatch event and the sync keeps the local keys', async () => {
  const app = await h.open({ mode: 'shell', path: BLANK, secrets: { platform_api_key: 'mine' } });
  await countEvents(app, 'qel:version-mismatch');
  await h.setState({ requiredVersion: '2.0.0', keys: { platform_api_key: 'theirs' } });
  assert.deepEqual(await call(app, 'syncSecretsFromBackend'), { ok: true, value: false });
  assert.equal(await eventCount(app, 'qel:version-mismatch'), 1);
  assert.ok(app.logs.some((l) => l.text === '[Secrets] 后端无数据，使用本地密钥'));
  assert.equal(app.secrets.get('platform_api_key'), 'mine');
  assert.equal(app.invokesOf('save_secret').length, 0);
  await app.close();
});

test('outside the shell the keys are fetched but nothing is stored', async () => {
  const app = await h.open({ path: BLANK });
  await h.setState({ keys: { platform_api_key: 'theirs' } });
  assert.deepEqual(await call(app, 'syncSecretsFromBackend'), { ok: true, value: true });
  assert.ok(app.logs.some((l) => l.text === '[Secrets] ✅ 从后端同步了 0 个密钥到本地'));
  assert.equal(await app.page.evaluate(() => Object.keys(localStorage).length), 0);
  await app.close();
});

function runtimeState(app) {
  return app.evalModule('/assets/services/app-core.js', (m) => ({
    baseURL: m.aiPlatformConfig.baseURL,
    region: m.ossClientConfig.region,
    bucket: m.ossClientConfig.bucket,
    endpoint: m.ossClientConfig.endpoint,
  }));
}

const DOMAIN = 'aliyuncs.test';
// [name, public configuration, expected storage settings]
const RUNTIME_CASES = [
  ['region only', { oss_region: 'cn-beijing', oss_bucket: 'b1' },
    { region: 'cn-beijing', bucket: 'b1', endpoint: `https://oss-cn-beijing.${DOMAIN}` }],
  ['region with its oss- prefix', { oss_region: 'oss-cn-shenzhen' },
    { region: 'oss-cn-shenzhen', bucket: 'test-bucket', endpoint: `https://oss-cn-shenzhen.${DOMAIN}` }],
  ['region and endpoint', { oss_region: 'cn-beijing', oss_endpoint: 'https://cdn.example/oss' },
    { region: 'cn-beijing', bucket: 'test-bucket', endpoint: 'https://cdn.example/oss' }],
  ['nothing', { oss_region: '', oss_bucket: '', oss_endpoint: '', api_base_url: '' },
    { region: 'oss-cn-hangzhou', bucket: 'test-bucket', endpoint: 'oss-cn-hangzhou.test.invalid' }],
];

for (const mode of ['shell', 'browser']) {
  test(`runtime configuration sets the AI base URL and the storage settings (${mode} mode)`, async () => {
    const hosts = ['127.0.0.1', '127.0.0.1', '127.0.0.1', '127.0.0.1', DOMAIN, '127.0.0.1'];
    const app = await h.open({ mode, path: BLANK, installation: { proxy_allowed_hosts: hosts } });
    for (const [name, config, expected] of RUNTIME_CASES) {
      await app.page.reload(); // fresh module state for each case
      const blank = { api_base_url: 'http://ai.example:1', oss_bucket: '', oss_region: '', oss_endpoint: '' };
      await h.setState({ publicConfig: { ...blank, ...config } });
      assert.equal((await call(app, 'loadRuntimeConfig')).ok, true, name);
      const baseURL = config.api_base_url === '' ? h.origin : 'http://ai.example:1';
      assert.deepEqual(await runtimeState(app), { baseURL, ...expected }, name);
    }
    await app.close();
  });
}

test('storage settings the user saved stay when the runtime configuration arrives after them', async () => {
  const hosts = ['127.0.0.1', '127.0.0.1', '127.0.0.1', '127.0.0.1', DOMAIN, '127.0.0.1'];
  const app = await h.open({ mode: 'shell', path: BLANK, installation: { proxy_allowed_hosts: hosts } });
  await h.setState({ publicConfig: { api_base_url: 'http://ai.example:1', oss_bucket: 'theirs', oss_region: 'cn-beijing', oss_endpoint: '' } });
  await call(app, 'configureOss', 'id', 'secret', 'oss-cn-shanghai', 'mine', 'https://mine.example');
  assert.equal((await call(app, 'loadRuntimeConfig')).ok, true);
  assert.deepEqual(await runtimeState(app), {
    baseURL: 'http://ai.example:1',
    region: 'oss-cn-shanghai',
    bucket: 'mine',
    endpoint: 'https://mine.example',
  });
  await app.close();
});

test('public configuration: no Authorization on the native request, an answer without data kept whole', async () => {
  const app = await h.open({ mode: 'shell', path: BLANK });
  await h.setState({ publicConfigBare: true, publicConfig: { help_link: 'https://help.example/x' } });
  assert.deepEqual(await call(app, 'loadPublicConfig'), { ok: true, value: true });
  const kept = await app.page.evaluate(() => window.__qel_public_config);
  assert.equal(kept.help_link, 'https://help.example/x');
  const [req] = h.journal('/api/config/public');
  assert.equal(req.headers.authorization, undefined);
  assert.equal(app.httpRequests[0].apiKey, '');

  // getPublicConfig is the backendJson form: the whole answer, with the client token.
  const whole = await call(app, 'getPublicConfig');
  assert.equal(whole.value.help_link, 'https://help.example/x');
  await app.close();
});

test('with the backend out of reach the start-up calls degrade to the defaults', async () => {
  const app = await h.open({ mode: 'shell', path: BLANK, secrets: { platform_api_key: 'mine' } });
  const before = await runtimeState(app);
  app.answer('http_request', { error: '请求失败: error sending request: connection refused' });
  await h.script([
    { path: '/api/client/keys', drop: true, times: 0 },
    { path: '/api/config/public', drop: true, times: 0 },
  ]);
  assert.deepEqual(await call(app, 'syncSecretsFromBackend'), { ok: true, value: false });
  assert.deepEqual(await call(app, 'loadPublicConfig'), { ok: true, value: false });
  assert.deepEqual(await call(app, 'loadRuntimeConfig'), { ok: true, value: null });
  assert.deepEqual(await runtimeState(app), before);
  assert.equal(await app.page.evaluate(() => window.__qel_public_config), undefined);
  assert.deepEqual(Object.fromEntries(app.secrets), { platform_api_key: 'mine' });
  assert.ok(app.logs.some((l) => l.text.startsWith('[Config] 获取公开配置失败（不影响使用）:')));
  await app.close();
});


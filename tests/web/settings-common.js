// Shared by the settings-page tests: the three panels (their inputs, buttons, status lines, texts
// and what a save stores), the stand-in's answer shapes with what the page makes of them, and
// helpers that drive one flow to its end.
import assert from 'node:assert/strict';

export const BALANCE = 128.5;

export const PANELS = {
  platform: {
    inputs: { settingsPlatformApiKey: 'pk-good' },
    save: 'savePlatformApiConfigBtn',
    test: 'testPlatformApiBtn',
    status: 'platformApiSaveStatus',
    badge: 'platformApiBadge',
    path: '/api/client/settings/test-platform-api',
    stored: { platform_api_key: 'pk-good' },
    required: { save: '请输入 API Key', test: '请先输入 API Key' },
    saved: (b) => (b === undefined ? '✅ 校验通过，已保存' : `✅ 校验通过，已保存，余额：${b}`),
    tested: (b) => (b === undefined ? '✅ 连接成功' : `✅ 有效，余额：${b}`),
    http: '平台 API 校验失败',
    inForce: { apiKey: 'pk-good' },
  },
  deepseek: {
    inputs: { settingsDeepseekApiKey: 'sk-good', settingsDeepseekBaseUrl: '', settingsDeepseekMaxTokens: '4096' },
    save: 'saveDeepseekConfigBtn',
    test: 'testDeepseekBtn',
    status: 'deepseekSaveStatus',
    badge: 'deepseekBadge',
    path: '/api/client/settings/test-deepseek',
    // an empty base URL is stored as the default one (the stand-in's origin here)
    stored: (origin) => ({
      deepseek_api_key: 'sk-good',
      deepseek_base_url: origin,
      deepseek_default_model: 'deepseek-chat',
      deepseek_temperature: '0.7',
      deepseek_max_tokens: '4096',
    }),
    required: { save: '请输入 API Key', test: '请先输入 DeepSeek API Key' },
    saved: () => '✅ 校验通过，配置已保存',
    tested: () => '✅ 连接成功',
    http: 'DeepSeek 校验失败',
    inForce: (origin) => ({ deepseek: { apiKey: 'sk-good', baseUrl: origin, model: 'deepseek-chat', temperature: 0.7, maxTokens: 4096 } }),
  },
  oss: {
    inputs: { settingsOssAkId: 'LTAI-good', settingsOssAkSk: 'oss-secret', settingsOssRegion: '', settingsOssBucket: 'my-bucket' },
    save: 'saveOssConfigBtn',
    test: 'testOssBtn',
    status: 'ossSaveStatus',
    badge: 'ossBadge',
    path: '/api/client/settings/test-oss',
    stored: {
      oss_access_key_id: 'LTAI-good',
      oss_access_key_secret: 'oss-secret',
      oss_region: 'oss-cn-hangzhou',
      oss_bucket: 'my-bucket',
      oss_endpoint: 'oss-cn-hangzhou.test.invalid',
    },
    required: { save: '请填写完整的 AccessKey 信息', test: '请先填写 AccessKey ID 和 Secret' },
    missing: { settingsOssAkSk: '' }, // the ID alone is not enough
    saved: () => '✅ OSS 校验通过，配置已保存',
    tested: () => '✅ OSS 连接成功',
    http: 'OSS 校验失败',
    inForce: {
      oss: {
        accessKeyId: 'LTAI-good',
        accessKeySecret: 'oss-secret',
        region: 'oss-cn-hangzhou',
        bucket: 'my-bucket',
        endpoint: 'oss-cn-hangzhou.test.invalid',
      },
    },
  },
};

// The answer shapes of the stand-in and what the page makes of them.
export const PASSING = [
  ['balance-top', BALANCE],
  ['balance-data', BALANCE],
  ['balance-nested', BALANCE],
  ['balance-zero', 0],
  ['balance-null', undefined],
  ['no-balance', undefined],
];
export const FAILING = [
  ['error-2xx', () => '❌ 凭证无效（测试服务）'],
  ['error-4xx', () => '❌ 凭证校验未通过（测试服务）'],
  ['msg-4xx', () => '❌ 无权访问该资源（测试服务）'],
  ['bare-500', (p) => `❌ ${p.http}：HTTP 500`],
  ['non-json', () => /^❌ .*JSON/],
  ['empty-body', () => /^❌ .*JSON/],
];

// The clock is paused once the page is up: the 3-second clear of one case's success line must not
// fire into the next case (the clear is a plain timer that takes any newer line with it).
export async function openSettings(h, options) {
  const app = await h.open(options);
  await app.waitForLog('[Settings] 系统配置已全部加载');
  await app.page.click('.menu-item[data-page="settings"]');
  await app.waitFor(() => document.getElementById('settingsPage').classList.contains('active'));
  await app.pauseClock();
  return app;
}

export async function showPanel(app, name) {
  await app.page.click(`.settings-nav-item[data-setting-tab="${name}"]`);
  await app.waitFor((n) => document.querySelector(`[data-setting-panel="${n}"]`).classList.contains('active'), name);
}

export const fill = (app, values) =>
  app.page.evaluate((v) => {
    for (const [id, value] of Object.entries(v)) document.getElementById(id).value = value;
  }, values);

export function lineOf(app, id) {
  return app.page.evaluate((i) => {
    const el = document.getElementById(i);
    return { text: el.textContent, type: el.className, display: el.style.display };
  }, id);
}

// Clicks a button and waits until its flow has ended: a status line is shown and the button is
// usable again.
export async function runFlow(app, panel, button) {
  await app.page.evaluate((id) => {
    document.getElementById(id).textContent = '';
  }, panel.status);
  await app.page.click('#' + panel[button]);
  await app.waitFor(
    ({ status, btn }) => document.getElementById(status).textContent !== '' && !document.getElementById(btn).disabled,
    { status: panel.status, btn: panel[button] },
  );
  return lineOf(app, panel.status);
}

export const labels = (app, panel) =>
  app.page.evaluate((ids) => ids.map((id) => document.getElementById(id).textContent), [panel.save, panel.test]);

export const badges = (app) =>
  app.page.evaluate(() =>
    ['platformApiBadge', 'deepseekBadge', 'ossBadge', 'settingsGlobalStatus'].map((id) => {
      const el = document.getElementById(id);
      return el.textContent + (el.classList.contains('configured') ? '+' : '');
    }),
  );

export function assertLine(line, text, type, what) {
  if (text instanceof RegExp) assert.match(line.text, text, what);
  else assert.equal(line.text, text, what);
  assert.equal(line.type, 'set-save-status ' + type, what);
  assert.equal(line.display, 'block', what);
}

export const storedOf = (panel, origin) => (typeof panel.stored === 'function' ? panel.stored(origin) : panel.stored);

export const inForceOf = (panel, origin) => (typeof panel.inForce === 'function' ? panel.inForce(origin) : panel.inForce);

// What the clients and the model registry hold now, in the shape of a panel's `inForce`.
export const valuesInForce = (app, panel) =>
  app.page.evaluate(async (names) => {
    const core = await import('/assets/services/app-core.js');
    const ds = window.aiModelManager.getModelConfig('deepseek');
    const all = {
      apiKey: core.getApiKey(),
      deepseek: { apiKey: ds.apiKey, baseUrl: ds.baseUrl, model: ds.model, temperature: ds.temperature, maxTokens: ds.maxTokens },
      oss: (({ accessKeyId, accessKeySecret, region, bucket, endpoint }) => ({ accessKeyId, accessKeySecret, region, bucket, endpoint }))(
        core.ossClientConfig,
      ),
    };
    return Object.fromEntries(names.map((n) => [n, all[n]]));
  }, Object.keys(panel.inForce instanceof Function ? panel.inForce('') : panel.inForce));

// Puts other values into the clients and the registry, so that a flow under test must apply its own.
export const staleClients = (app) =>
  app.page.evaluate(async () => {
    const core = await import('/assets/services/app-core.js');
    core.setApiKey('stale-key');
    core.configureOss('stale-id', 'stale-secret', 'stale-region', 'stale-bucket', 'stale-endpoint');
    window.aiModelManager.updateModelConfig('deepseek', { apiKey: 'stale', baseUrl: 'stale', model: 'stale', temperature: 0, maxTokens: 1 });
  });

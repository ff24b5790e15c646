// The settings page's test buttons in a real page (browser and shell mode): every answer shape of
// the stand-in's settings tests, the platform key applied only after a passed test; a save outside
// the shell; the start-up load (defaults, partial and full configurations); the navigation.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useHarness } from './harness.js';
import {
  BALANCE, PANELS, PASSING, FAILING, openSettings, showPanel, fill, runFlow, labels, badges, assertLine, inForceOf, valuesInForce,
} from './settings-common.js';

const h = useHarness();
for (const mode of ['browser', 'shell']) {
  test(`test flows (${mode}): required input, every answer shape, labels; nothing is stored`, async () => {
    const app = await openSettings(h, { mode });
    await h.setState({ settingsBalance: BALANCE });
    for (const [name, panel] of Object.entries(PANELS)) {
      await showPanel(app, name);
      const reset = async (shape) => {
        await h.setState({ settingsTest: shape ? { [name]: shape } : {} });
        await fill(app, panel.inputs);
      };
      await reset(null);
      await fill(app, panel.missing || Object.fromEntries([[Object.keys(panel.inputs)[0], '']]));
      assertLine(await runFlow(app, panel, 'test'), panel.required.test, 'error', `${name} missing input`);
      for (const [shape, balance] of PASSING) {
        await reset(shape);
        assertLine(await runFlow(app, panel, 'test'), panel.tested(balance), 'success', `${name} ${shape}`);
      }
      for (const [shape, expected] of FAILING) {
        await reset(shape);
        assertLine(await runFlow(app, panel, 'test'), expected(panel), 'error', `${name} ${shape}`);
      }
      assert.deepEqual(await labels(app, panel), ['保存配置', '测试连接'], name);
      assert.equal(h.journal(panel.path).length, PASSING.length + FAILING.length, name);
    }
    if (mode === 'shell') assert.equal(app.invokesOf('save_secret').length, 0);
    assert.deepEqual(await badges(app), ['未配置', '未配置', '未配置', '尚未配置']);
    await app.close();
  });
}

test('platform test: a typed key replaces the working key only after it passed', async () => {
  const app = await openSettings(h, { mode: 'shell', secrets: { platform_api_key: 'pk-working' } });
  const apiKey = () => app.evalModule('/assets/services/ai-platform.js', (m) => m.getApiKey());
  assert.equal(await apiKey(), 'pk-working');
  const panel = PANELS.platform;
  await fill(app, { settingsPlatformApiKey: 'bad-typo' });
  assertLine(await runFlow(app, panel, 'test'), '❌ 凭证校验未通过（测试服务）', 'error', 'typo');
  assert.equal(await apiKey(), 'pk-working', 'a failed test leaves the working key');
  await fill(app, { settingsPlatformApiKey: '  pk-new ' });
  assertLine(await runFlow(app, panel, 'test'), `✅ 有效，余额：128.5`, 'success', 'new key');
  assert.equal(await apiKey(), 'pk-new');
  assert.deepEqual(Object.fromEntries(app.secrets), { platform_api_key: 'pk-working' }, 'a test stores nothing');
  await app.close();
});

test('browser mode: a save that passed its test cannot be stored and says so', async () => {
  const app = await openSettings(h, {});
  for (const [name, panel] of Object.entries(PANELS)) {
    await showPanel(app, name);
    await fill(app, panel.inputs);
    assertLine(await runFlow(app, panel, 'save'), '❌ 保存失败：本地密钥库写入失败', 'error', name);
    assert.equal(h.journal(panel.path).length, 1, name);
    // unsaved, but in force for this session: the test button and the save now agree
    assert.deepEqual(await valuesInForce(app, panel), inForceOf(panel, h.origin), name);
  }
  const storage = await app.page.evaluate(() => JSON.stringify(localStorage));
  assert.ok(!/sk-good|pk-good|oss-secret/.test(storage), storage);
  assert.deepEqual(await badges(app), ['未配置', '未配置', '未配置', '尚未配置']);
  await app.close();
});

// ---- start-up load ---------------------------------------------------------------------------------

const loaded = (app) =>
  app.page.evaluate(async () => {
    const core = await import('/assets/services/app-core.js');
    const value = (id) => document.getElementById(id).value;
    const ds = window.aiModelManager.getModelConfig('deepseek');
    return {
      inputs: [
        'settingsPlatformApiKey',
        'settingsDeepseekApiKey',
        'settingsDeepseekBaseUrl',
        'settingsDeepseekModel',
        'settingsDeepseekTemp',
        'settingsDeepseekMaxTokens',
        'settingsOssAkId',
        'settingsOssAkSk',
        'settingsOssRegion',
        'settingsOssBucket',
        'settingsOssEndpoint',
      ].map(value),
      tempShown: document.getElementById('settingsDeepseekTempValue').textContent,
      apiKey: core.getApiKey(),
      ossId: core.ossClientConfig.accessKeyId,
      registry: { model: ds.model, temperature: ds.temperature, maxTokens: ds.maxTokens },
    };
  });

const LOAD_CASES = [
  {
    name: 'nothing stored: defaults and "尚未配置"',
    secrets: {},
    badges: ['未配置', '未配置', '未配置', '尚未配置'],
    inputs: (o) => ['', '', o, 'deepseek-chat', '0.7', '2000', '', '', 'oss-cn-hangzhou', 'test-bucket', 'oss-cn-hangzhou.test.invalid'],
    tempShown: '0.7',
    apiKey: '',
    ossId: '',
    registry: { model: 'deepseek-chat', temperature: 0.7, maxTokens: 2000 },
    ossActivated: false,
  },
  {
    name: 'platform and DeepSeek configured, OSS with its ID only',
    secrets: {
      platform_api_key: 'pk-stored',
      deepseek_api_key: 'sk-stored',
      deepseek_base_url: 'https://ds.example.invalid',
      deepseek_default_model: 'deepseek-reasoner',
      deepseek_temperature: '1.3',
      deepseek_max_tokens: '4096',
      oss_access_key_id: 'LTAI-only',
    },
    badges: ['已配置+', '已配置+', '未配置', '2/3 已配置'],
    inputs: () => [
      'pk-stored',
      'sk-stored',
      'https://ds.example.invalid',
      'deepseek-reasoner',
      '1.3',
      '4096',
      'LTAI-only',
      '',
      'oss-cn-hangzhou',
      'test-bucket',
      'oss-cn-hangzhou.test.invalid',
    ],
    tempShown: '1.3',
    apiKey: 'pk-stored',
    ossId: '',
    registry: { model: 'deepseek-reasoner', temperature: 1.3, maxTokens: 4096 },
    ossActivated: false,
  },
  {
    name: 'all three configured; unreadable numbers take their defaults',
    secrets: {
      platform_api_key: 'pk-stored',
      deepseek_api_key: 'sk-stored',
      deepseek_temperature: 'warm',
      deepseek_max_tokens: 'many',
      oss_access_key_id: 'LTAI-full',
      oss_access_key_secret: 'oss-stored',
      oss_region: 'oss-cn-beijing',
      oss_bucket: 'b2',
      oss_endpoint: 'https://oss-cn-beijing.example.invalid',
    },
    badges: ['已配置+', '已配置+', '已配置+', '全部已配置'],
    inputs: (o) => [
      'pk-stored',
      'sk-stored',
      o,
      'deepseek-chat',
      '0.7',
      '2000',
      'LTAI-full',
      'oss-stored',
      'oss-cn-beijing',
      'b2',
      'https://oss-cn-beijing.example.invalid',
    ],
    tempShown: '0.7',
    apiKey: 'pk-stored',
    ossId: 'LTAI-full',
    registry: { model: 'deepseek-chat', temperature: 0.7, maxTokens: 2000 },
    ossActivated: true,
  },
];

for (const c of LOAD_CASES) {
  test(`load: ${c.name}`, async () => {
    const app = await openSettings(h, { mode: 'shell', secrets: c.secrets });
    assert.deepEqual(await badges(app), c.badges);
    const got = await loaded(app);
    assert.deepEqual(got.inputs, c.inputs(h.origin));
    assert.equal(got.tempShown, c.tempShown);
    assert.equal(got.apiKey, c.apiKey);
    assert.equal(got.ossId, c.ossId);
    assert.deepEqual(got.registry, c.registry);
    assert.equal(app.logs.some((l) => l.text.startsWith('[Settings] OSS客户端已自动激活')), c.ossActivated);
    // the reads run one after another, in the documented order
    const reads = app.invokesOf('get_secret').map((i) => i.args.key);
    const first = (k) => reads.indexOf(k);
    assert.ok(first('platform_api_key') < first('deepseek_api_key'));
    assert.ok(first('deepseek_base_url') < first('oss_access_key_id'));
    assert.ok(first('oss_endpoint') < first('deepseek_default_model'));
    assert.ok(!/sk-stored|pk-stored|oss-stored/.test(app.logText()), 'no stored value on the console');
    await app.close();
  });
}

test('load in browser mode: nothing can be read, the panels show their defaults', async () => {
  const app = await openSettings(h, {});
  assert.deepEqual(await badges(app), ['未配置', '未配置', '未配置', '尚未配置']);
  assert.deepEqual((await loaded(app)).inputs, LOAD_CASES[0].inputs(h.origin));
  await app.close();
});

test('navigation: a tab shows its panel alone; the eye buttons show and hide the secret', async () => {
  const app = await openSettings(h, {});
  const active = () =>
    app.page.evaluate(() => ({
      tabs: [...document.querySelectorAll('.settings-nav-item.active')].map((b) => b.dataset.settingTab),
      panels: [...document.querySelectorAll('.settings-panel.active')].map((p) => p.dataset.settingPanel),
    }));
  assert.deepEqual(await active(), { tabs: ['platform'], panels: ['platform'] });
  for (const tab of ['oss', 'deepseek', 'platform']) {
    await showPanel(app, tab);
    assert.deepEqual(await active(), { tabs: [tab], panels: [tab] });
  }
  await showPanel(app, 'deepseek');
  const type = () => app.page.evaluate(() => document.getElementById('settingsDeepseekApiKey').type);
  await app.page.click('#toggleSettingsDeepseekPwd');
  assert.equal(await type(), 'text');
  await app.page.click('#toggleSettingsDeepseekPwd');
  assert.equal(await type(), 'password');
  // the range shows its value as it moves
  await app.page.fill('#settingsDeepseekTemp', '1.5');
  assert.equal(await app.page.textContent('#settingsDeepseekTempValue'), '1.5');
  await app.close();
});

test('platform test: base_url is the public configuration\'s api_base_url, else the built-in address', async () => {
  const builtIn = 'https://platform.builtin.invalid';
  // [case, answer of the public configuration, expected base_url]
  const cases = [
    ['public configuration with its own address', { json: { data: { api_base_url: 'https://platform.public.invalid' } } }, 'https://platform.public.invalid'],
    ['public configuration without api_base_url', { json: { data: { api_base_url: '' } } }, builtIn],
    ['no public configuration (the feed fails)', { status: 500, json: { error: 'down' } }, builtIn],
  ];
  for (const [name, answer, expected] of cases) {
    await h.script({ method: 'GET', path: '/api/config/public', times: 0, ...answer });
    await h.clearJournal();
    const app = await h.open({ mode: 'shell', installation: { ai_platform_base_url: builtIn } });
    await app.waitForLog(/^\[Config\] (公开配置已加载|获取公开配置失败)/);
    await app.waitForLog('[Settings] 系统配置已全部加载');
    await app.page.click('.menu-item[data-page="settings"]');
    await fill(app, { settingsPlatformApiKey: 'pk-good' });
    await runFlow(app, PANELS.platform, 'test');
    const bodies = h.journal(PANELS.platform.path).map((e) => JSON.parse(e.body));
    assert.deepEqual(bodies, [{ api_key: 'pk-good', base_url: expected }], name);
    await app.close();
    await h.standin.reset();
  }
});

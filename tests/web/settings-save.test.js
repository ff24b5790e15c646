// Saving the settings page's three panels in a real page: every answer shape of the stand-in's
// settings tests, what reaches the native store (nothing on failure, a refused write shown as
// such), the badges read back from the store, the labels given back, the request bodies, what the
// clients and the model registry get, and the 3-second clear on the fake clock.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useHarness } from './harness.js';
import {
  BALANCE, PANELS, PASSING, FAILING, openSettings, showPanel, fill, lineOf, runFlow, labels, badges, assertLine, storedOf,
} from './settings-common.js';

const h = useHarness();

for (const [name, panel] of Object.entries(PANELS)) {
  test(`save ${name}: required input, every answer shape, a failing store, labels and badges`, async () => {
    const app = await openSettings(h, { mode: 'shell' });
    await showPanel(app, name);
    await h.setState({ settingsBalance: BALANCE });
    const badgeIndex = { platform: 0, deepseek: 1, oss: 2 }[name];
    const reset = async (shape) => {
      app.secrets.clear();
      app.answer('save_secret', null);
      await h.setState({ settingsTest: shape ? { [name]: shape } : {} });
      await h.clearJournal();
      await fill(app, panel.inputs);
    };

    // missing input: nothing is sent, nothing stored
    await reset(null);
    const emptied = panel.missing || Object.fromEntries(Object.keys(panel.inputs).slice(0, 1).map((k) => [k, '  ']));
    await fill(app, emptied);
    assertLine(await runFlow(app, panel, 'save'), panel.required.save, 'error', 'missing input');
    assert.equal(h.journal(panel.path).length, 0);
    assert.equal(app.secrets.size, 0);

    for (const [shape, balance] of PASSING) {
      await reset(shape);
      const line = await runFlow(app, panel, 'save');
      assertLine(line, panel.saved(balance), 'success', shape);
      assert.deepEqual(Object.fromEntries(app.secrets), storedOf(panel, h.origin), shape);
      assert.equal(h.journal(panel.path).length, 1, shape);
      assert.deepEqual(await labels(app, panel), ['保存配置', '测试连接'], shape);
      const b = await badges(app);
      assert.equal(b[badgeIndex], '已配置+', shape);
      assert.equal(b[3], '1/3 已配置', shape);
    }

    for (const [shape, expected] of FAILING) {
      await reset(shape);
      assertLine(await runFlow(app, panel, 'save'), expected(panel), 'error', shape);
      assert.equal(app.secrets.size, 0, `${shape}: a failed test stores nothing`);
      assert.deepEqual(await labels(app, panel), ['保存配置', '测试连接'], shape);
    }

    // the store refuses every write: an error line, never the success line, badges from the store
    await reset('balance-data');
    app.answer('save_secret', { error: '解密失败：密钥不匹配或数据已损坏' });
    assertLine(await runFlow(app, panel, 'save'), '❌ 保存失败：本地密钥库写入失败', 'error', 'failing store');
    assert.equal((await badges(app))[badgeIndex], '未配置');

    // the store refuses the second write: the first value is in, the badge says what the store holds
    const keys = Object.keys(storedOf(panel, h.origin));
    if (keys.length > 1) {
      await reset('balance-data');
      let writes = 0;
      app.answer('save_secret', (args, a) => {
        writes += 1;
        if (writes === 2) throw '写入密钥文件失败: disk full';
        a.secrets.set(args.key, args.value);
        return null;
      });
      assertLine(await runFlow(app, panel, 'save'), '❌ 保存失败：本地密钥库写入失败', 'error', 'second write refused');
      assert.deepEqual([...app.secrets.keys()], [keys[0]]);
      assert.deepEqual(await labels(app, panel), ['保存配置', '测试连接']);
      assert.equal((await badges(app))[badgeIndex], name === 'deepseek' ? '已配置+' : '未配置');
    }

    assert.deepEqual(app.errors, []);
    await app.close();
  });
}

test('save: the request bodies, and what the clients and the registry get', async () => {
  const app = await openSettings(h, { mode: 'shell' });
  await app.waitFor(() => window.__qel_public_config && window.__qel_public_config.api_base_url);
  for (const [name, panel] of Object.entries(PANELS)) {
    await showPanel(app, name);
    await fill(app, panel.inputs);
    await runFlow(app, panel, 'save');
  }
  const bodies = Object.values(PANELS).map((p) => JSON.parse(h.journal(p.path)[0].body));
  assert.deepEqual(bodies, [
    { api_key: 'pk-good', base_url: h.origin },
    { api_key: 'sk-good', base_url: h.origin },
    {
      access_key_id: 'LTAI-good',
      access_key_secret: 'oss-secret',
      bucket: 'my-bucket',
      endpoint: 'oss-cn-hangzhou.test.invalid',
      region: 'oss-cn-hangzhou',
    },
  ]);
  const state = await app.page.evaluate(async () => {
    const core = await import('/assets/app-core.js');
    const ds = window.aiModelManager.getModelConfig('deepseek');
    return {
      apiKey: core.getApiKey(),
      oss: { ...core.ossClientConfig },
      deepseek: { apiKey: ds.apiKey, baseUrl: ds.baseUrl, model: ds.model, temperature: ds.temperature, maxTokens: ds.maxTokens },
      configured: window.aiModelManager.isModelConfigured('deepseek'),
      stored: localStorage.getItem('qel_aiModels'),
    };
  });
  assert.equal(state.apiKey, 'pk-good');
  assert.equal(state.oss.accessKeyId, 'LTAI-good');
  assert.equal(state.oss.bucket, 'my-bucket');
  assert.deepEqual(state.deepseek, { apiKey: 'sk-good', baseUrl: h.origin, model: 'deepseek-chat', temperature: 0.7, maxTokens: 4096 });
  assert.equal(state.configured, true);
  assert.ok(!/sk-good|pk-good|oss-secret/.test(state.stored), 'no credential in local storage');
  assert.deepEqual(await badges(app), ['已配置+', '已配置+', '已配置+', '全部已配置']);
  assert.ok(!/sk-good|pk-good|oss-secret/.test(app.logText()), 'no credential on the console');
  await app.close();
});

test('a success line is cleared after 3 seconds on the clock; the next line shows again', async () => {
  const app = await openSettings(h, { mode: 'shell' });
  for (const [name, panel] of Object.entries(PANELS)) {
    await showPanel(app, name);
    await fill(app, panel.inputs);
    const line = await runFlow(app, panel, 'save');
    assert.equal(line.type, 'set-save-status success', name);
    await app.tick(2999);
    assert.equal((await lineOf(app, panel.status)).text, line.text, name);
    await app.tick(1);
    assert.deepEqual(await lineOf(app, panel.status), { text: '', type: line.type, display: 'none' }, name);
    // test results stay
    assertLine(await runFlow(app, panel, 'test'), panel.tested(BALANCE), 'success', name);
    await app.tick(10000);
    assert.equal((await lineOf(app, panel.status)).display, 'block', name);
  }
  await app.close();
});


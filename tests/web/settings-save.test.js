// Saving the settings page's three panels in a real page: every answer shape of the stand-in's
// settings tests, what reaches the native store (nothing on failure, a refused write shown as
// such), the badges read back from the store, the labels given back, the request bodies, what the
// clients and the model registry get, and the 3-second clear on the fake clock.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useHarness } from './harness.js';
import {
  BALANCE, PANELS, PASSING, FAILING, openSettings, showPanel, fill, lineOf, runFlow, labels, badges, assertLine, storedOf,
  inForceOf, valuesInForce, staleClients,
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

    // the store refuses every write: an error line, never the success line, badges from the store;
    // the values that passed their test are in force for the session all the same
    await reset('balance-data');
    await staleClients(app);
    app.answer('save_secret', { error: '解密失败：密钥不匹配或数据已损坏' });
    assertLine(await runFlow(app, panel, 'save'), '❌ 保存失败：本地密钥库写入失败', 'error', 'failing store');
    assert.equal((await badges(app))[badgeIndex], '未配置');
    assert.deepEqual(await valuesInForce(app, panel), inForceOf(panel, h.origin), 'failing store: values in force');

    // the store refuses the second write: the first value is in, the badge says what the store holds
    const keys = Object.keys(storedOf(panel, h.origin));
    if (keys.length > 1) {
      await reset('balance-data');
      let writes = 0;
      app.answer('save_secret', (args, a) => {
        writes += 1;
        if (writes === 2) throw '写入密钥文件失败: disk full';
        return a.defaultAnswer('save_secret', args);
      });
      await staleClients(app);
      assertLine(await runFlow(app, panel, 'save'), '❌ 保存失败：本地密钥库写入失败', 'error', 'second write refused');
      assert.deepEqual([...app.secrets.keys()], [keys[0]]);
      assert.deepEqual(await valuesInForce(app, panel), inForceOf(panel, h.origin), 'second write refused: values in force');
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
    const core = await import('/assets/services/app-core.js');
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


test('storage-settings dialog: filled at start, opened with the panel\'s values, saved through the storage flow', async () => {
  const app = await openSettings(h, { mode: 'shell' });
  assert.deepEqual(app.logs.filter((l) => l.text.startsWith('[TemplateLoader] 未找到模板')).map((l) => l.text), []);
  const dialog = () =>
    app.page.evaluate(() => ({
      shown: getComputedStyle(document.getElementById('ossConfigModal')).display !== 'none',
      values: ['ossModalAkId', 'ossModalAkSk', 'ossModalRegion', 'ossModalBucket', 'ossModalEndpoint'].map((id) => document.getElementById(id).value),
      button: document.getElementById('saveOssModalBtn').textContent,
    }));
  const panel = { ...PANELS.oss, save: 'saveOssModalBtn', status: 'ossModalStatus' };
  assert.equal((await dialog()).shown, false, 'nothing opens it at start');

  await showPanel(app, 'oss');
  await fill(app, PANELS.oss.inputs);
  await app.page.evaluate(() => window.app.openOssConfigModal());
  assert.deepEqual(await dialog(), { shown: true, values: ['LTAI-good', 'oss-secret', '', 'my-bucket', 'oss-cn-hangzhou.test.invalid'], button: '保存OSS密钥' });

  // [case, dialog values, test answer, line, stored]
  const cases = [
    ['missing secret', { ossModalAkSk: ' ' }, null, ['请填写完整的 AccessKey 信息', 'error'], {}],
    ['refused by the backend', { ossModalAkSk: 'bad' }, 'error-4xx', ['❌ 凭证校验未通过（测试服务）', 'error'], {}],
    ['passed', { ossModalAkSk: 'oss-secret', ossModalBucket: 'modal-bucket' }, 'no-balance', ['✅ OSS 校验通过，配置已保存', 'success'],
      { ...PANELS.oss.stored, oss_bucket: 'modal-bucket' }],
  ];
  for (const [name, values, shape, [text, type], stored] of cases) {
    await h.setState({ settingsTest: shape ? { oss: shape } : {} });
    await fill(app, values);
    assertLine(await runFlow(app, panel, 'save'), text, type, name);
    assert.deepEqual(Object.fromEntries(app.secrets), stored, name);
    assert.equal((await dialog()).button, '保存OSS密钥', name);
  }
  const after = await app.page.evaluate(async () => {
    const core = await import('/assets/services/app-core.js');
    return [core.ossClientConfig.bucket, document.getElementById('settingsOssBucket').value, document.getElementById('ossBadge').textContent];
  });
  assert.deepEqual(after, ['modal-bucket', 'modal-bucket', '已配置'], 'the client, the panel and the badge follow the saved values');

  // closed by its close button and by a click on the backdrop, not by a click inside
  await app.page.click('#closeOssModalBtn');
  assert.equal((await dialog()).shown, false);
  await app.page.evaluate(() => window.app.openOssConfigModal());
  await app.page.click('#ossModalAkId');
  assert.equal((await dialog()).shown, true);
  await app.page.click('#ossConfigModal', { position: { x: 10, y: 700 } });
  assert.equal((await dialog()).shown, false);
  assert.deepEqual(app.errors, []);
  await app.close();
});

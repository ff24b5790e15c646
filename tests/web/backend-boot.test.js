// The page's own boot, in both modes: distributed keys reach the secret store (a held one is
// kept) and both configurations are loaded from the backend.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useHarness, limit } from './harness.js';

const h = useHarness();

function runtimeState(app) {
  return app.evalModule('/assets/services/app-core.js', (m) => ({
    baseURL: m.aiPlatformConfig.baseURL,
    region: m.ossClientConfig.region,
    bucket: m.ossClientConfig.bucket,
  }));
}

for (const mode of ['shell', 'browser']) {
  test(`the page's boot loads keys and both configurations from the backend (${mode} mode)`, async () => {
    await h.setState({
      keys: { platform_api_key: 'distributed', deepseek_api_key: 'ds' },
      publicConfig: { api_base_url: h.origin + '/ai', oss_region: 'cn-beijing', oss_bucket: 'boot-bucket', help_link: 'https://help/boot' },
    });
    const app = await h.open({ mode, secrets: { deepseek_api_key: 'mine' } });
    await app.waitForLog('✅ 数字人工作台初始化完成', { timeout: limit(20000) });
    await app.waitForLog('[ApiClient] 运行时配置已加载');
    await app.page.waitForFunction(() => window.__qel_public_config);
    assert.equal(await app.page.evaluate(() => window.__qel_public_config.help_link), 'https://help/boot');
    const runtime = await runtimeState(app);
    assert.deepEqual([runtime.baseURL, runtime.bucket, runtime.region], [h.origin + '/ai', 'boot-bucket', 'cn-beijing']);
    assert.equal(h.journal('/api/client/keys').length, 1);
    if (mode === 'shell') {
      assert.equal(app.secrets.get('platform_api_key'), 'distributed');
      assert.equal(app.secrets.get('deepseek_api_key'), 'mine');
      assert.ok(app.httpRequests.some((r) => r.url === h.origin + '/api/client/keys'));
    }
    assert.deepEqual(app.errors, []);
    await app.close();
  });
}

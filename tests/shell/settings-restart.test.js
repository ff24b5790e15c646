// The settings page in the real program: the three panels are saved against the stand-in's
// settings tests, the values land encrypted in secrets.enc, and after a restart every value is back
// in its panel, read from the native store, and in force for the clients and the model registry.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { launch, startStandin, standinInstallation, limit } from './driver.js';

const VALUES = {
  settingsPlatformApiKey: 'pk-real-窗口',
  settingsDeepseekApiKey: 'sk-real-deepseek',
  settingsDeepseekBaseUrl: '', // filled with the stand-in's origin below
  settingsDeepseekModel: 'deepseek-reasoner',
  settingsDeepseekMaxTokens: '3000',
  settingsDeepseekTemp: '1.2',
  settingsOssAkId: 'LTAI-real',
  settingsOssAkSk: 'oss-real-secret',
  settingsOssRegion: 'oss-cn-shanghai',
  settingsOssBucket: 'real-bucket',
  settingsOssEndpoint: 'https://oss-cn-shanghai.example.invalid',
};

const PANELS = [
  { tab: 'platform', save: 'savePlatformApiConfigBtn', status: 'platformApiSaveStatus', line: '✅ 校验通过，已保存，余额：128.5' },
  { tab: 'deepseek', save: 'saveDeepseekConfigBtn', status: 'deepseekSaveStatus', line: '✅ 校验通过，配置已保存' },
  { tab: 'oss', save: 'saveOssConfigBtn', status: 'ossSaveStatus', line: '✅ OSS 校验通过，配置已保存' },
];

// The settings are loaded and the start-up has navigated to the home page (a page chosen before
// that is left again).
const settingsLoaded = () =>
  (window.__vtProbeConsole || []).some((l) => l.includes('[Settings] 系统配置已全部加载')) && window.app.currentPage === 'home';

function panelValues(app) {
  return app.eval((ids) => Object.fromEntries(ids.map((id) => [id, document.getElementById(id).value])), Object.keys(VALUES));
}

test('saved settings land in secrets.enc and are back in force after a restart', async () => {
  const stand = await startStandin();
  const values = { ...VALUES, settingsDeepseekBaseUrl: stand.origin + '/deepseek' };
  let app = await launch({ installation: standinInstallation(stand.origin) });
  try {
    await app.waitFor(settingsLoaded, { timeout: limit(30000) });
    assert.equal(await app.eval(() => document.getElementById('settingsGlobalStatus').textContent), '尚未配置');
    await app.eval(() => window.app.navigateTo('settings'));

    for (const panel of PANELS) {
      await app.eval(
        (tab, v) => {
          document.querySelector(`.settings-nav-item[data-setting-tab="${tab}"]`).click();
          for (const [id, value] of Object.entries(v)) document.getElementById(id).value = value;
        },
        panel.tab,
        values,
      );
      await app.eval((id) => document.getElementById(id).click(), panel.save);
      const line = await app.waitFor(
        `(() => { const s = document.getElementById(${JSON.stringify(panel.status)}); ` +
          `return s.textContent && !document.getElementById(${JSON.stringify(panel.save)}).disabled && s.textContent; })()`,
        { timeout: limit(30000) },
      );
      assert.equal(line, panel.line, panel.tab);
    }
    assert.equal(await app.eval(() => document.getElementById('settingsGlobalStatus').textContent), '全部已配置');

    // What the stand-in was asked to test, through the native proxy.
    const bodies = Object.fromEntries(
      stand.standin.journal.filter((e) => e.path.startsWith('/api/client/settings/')).map((e) => [e.path, JSON.parse(e.body)]),
    );
    assert.deepEqual(bodies['/api/client/settings/test-platform-api'], { api_key: values.settingsPlatformApiKey, base_url: stand.origin });
    assert.deepEqual(bodies['/api/client/settings/test-deepseek'], { api_key: values.settingsDeepseekApiKey, base_url: values.settingsDeepseekBaseUrl });
    assert.equal(bodies['/api/client/settings/test-oss'].access_key_secret, values.settingsOssAkSk);

    const file = path.join(app.dirs.appConfig, 'secrets.enc');
    const secretValues = ['pk-real', 'sk-real-deepseek', 'oss-real-secret'];
    const clearText = () => [fs.readFileSync(file, 'utf8'), app.debugLog(), app.stdout, app.stderr];

    const firstRun = clearText();
    assert.ok(firstRun[1].includes('SAVE key=oss_endpoint'), 'the store wrote the last OSS value');

    app = await app.restart();
    await app.waitFor(settingsLoaded, { timeout: limit(30000) });
    assert.deepEqual(await panelValues(app), values);
    const state = await app.eval(async () => {
      const core = await import('/assets/services/app-core.js');
      const ds = window.aiModelManager.getModelConfig('deepseek');
      return {
        badges: ['platformApiBadge', 'deepseekBadge', 'ossBadge', 'settingsGlobalStatus'].map((id) => document.getElementById(id).textContent),
        tempShown: document.getElementById('settingsDeepseekTempValue').textContent,
        apiKey: core.getApiKey(),
        oss: [core.ossClientConfig.accessKeyId, core.ossClientConfig.region, core.ossClientConfig.bucket],
        registry: [ds.model, ds.temperature, ds.maxTokens, ds.baseUrl],
        stored: localStorage.getItem('qel_aiModels') || '',
        legacyCopies: Object.keys(localStorage).filter((k) => k.startsWith('secret_')),
      };
    });
    assert.deepEqual(state.badges, ['已配置', '已配置', '已配置', '全部已配置']);
    assert.equal(state.tempShown, '1.2');
    assert.equal(state.apiKey, values.settingsPlatformApiKey);
    assert.deepEqual(state.oss, ['LTAI-real', 'oss-cn-shanghai', 'real-bucket']);
    assert.deepEqual(state.registry, ['deepseek-reasoner', 1.2, 3000, values.settingsDeepseekBaseUrl]);
    assert.deepEqual(state.legacyCopies, []);
    for (const text of [...firstRun, ...clearText(), state.stored]) {
      for (const v of secretValues) assert.ok(!text.includes(v), 'a credential is never written in clear');
    }
  } finally {
    await app.close();
    await stand.close();
  }
});

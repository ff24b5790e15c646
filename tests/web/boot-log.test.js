// A normal start finds every start-up step, binding and component template it names: nothing is
// skipped as missing, so a function or template that goes missing shows up here at once.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useHarness } from './harness.js';

const h = useHarness();

for (const mode of ['shell', 'browser']) {
  test(`a ${mode} start logs no skipped step and no missing template`, async () => {
    const app = await h.open({ mode });
    await app.waitForLog('✅ 数字人工作台初始化完成');
    await app.waitForLog('📍 导航到: home');
    const missing = app.logs
      .map((e) => e.text)
      .filter((t) => (t.includes('[Boot]') && t.includes('not available')) || t.includes('[TemplateLoader] 未找到模板'));
    assert.deepEqual(missing, []);
    assert.ok(app.logs.some((e) => e.text.includes('[TemplateLoader] ✅ 已加载')), app.logText());
    await app.close();
  });
}

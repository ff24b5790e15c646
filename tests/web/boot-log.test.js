// A normal start runs every start-up step, binding and element cache to its end and finds every
// component template: nothing fails or is skipped, so a function or template that goes missing
// shows up here at once.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useHarness } from './harness.js';

const h = useHarness();

// The end of the start-up sequence, or the first sign that it broke off.
const FINISHED_OR_BROKEN = /✅ 数字人工作台初始化完成|未处理的Promise拒绝|全局错误|\[Boot\]/;

for (const mode of ['shell', 'browser']) {
  test(`a ${mode} start runs to its end without a failed, skipped or missing piece`, async () => {
    const app = await h.open({ mode });
    await app.waitForLog(FINISHED_OR_BROKEN);
    await app.waitForLog(/📍 导航到: home|未处理的Promise拒绝|全局错误|\[Boot\]/);
    const broken = app.logs
      .map((e) => e.text)
      .filter(
        (t) =>
          t.includes('未处理的Promise拒绝') ||
          t.includes('全局错误') ||
          t.includes('[Boot]') ||
          t.includes('[Router]') ||
          t.includes('[TemplateLoader] 未找到模板'),
      );
    assert.deepEqual({ broken, errors: app.errors.map(String) }, { broken: [], errors: [] }, app.logText());
    assert.ok(app.logs.some((e) => e.text.includes('[TemplateLoader] ✅ 已加载')), app.logText());
    assert.ok(app.logs.some((e) => e.text.includes('✅ 数字人工作台初始化完成')), app.logText());
    await app.close();
  });
}

// The boot of the page: its order against the stand-in's journal, a slow key answer, a backend that
// is down, the early error hook and the reset of overlays left open.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useHarness, limit } from './harness.js';

const h = useHarness();
const DONE = '✅ 数字人工作台初始化完成';
const BOOT_PATHS = ['/api/version-config', '/api/client/keys', '/api/announcement', '/api/config/public', '/api/client/tasks'];

function bootRequests() {
  return h.journal((e) => BOOT_PATHS.includes(e.path));
}

async function homeShown(app) {
  return app.page.evaluate(() => {
    const holder = document.getElementById('app-container-holder');
    const home = document.getElementById('homePage');
    return getComputedStyle(holder).display !== 'none' && home.classList.contains('active') && home.offsetHeight > 0;
  });
}

// Serves index.html with some markup inserted right after the early error hook.
async function openWithInjected(snippet, options = {}) {
  const app = await h.open({ ...options, goto: false });
  await app.page.route(h.origin + '/index.html', async (route) => {
    const res = await route.fetch();
    const html = (await res.text()).replace('<div id="app-titlebar">', snippet + '\n<div id="app-titlebar">');
    await route.fulfill({ response: res, body: html });
  });
  await app.goto('/index.html');
  return app;
}

for (const mode of ['shell', 'browser']) {
  test(`boot order (${mode} mode): keys first, then the rest, then the completion log`, async () => {
    const app = await h.open({ mode });
    await app.waitForLog(DONE);
    await app.waitForLog('📍 导航到: home');
    const reqs = bootRequests();
    const keys = reqs.find((e) => e.path === '/api/client/keys');
    assert.ok(keys, 'the key sync asks the backend: ' + JSON.stringify(reqs.map((e) => e.path)));
    // The version check is started first and not awaited; its request may still reach the
    // backend after the keys' (the helpers await before sending), so its start is read from the log.
    assert.ok(reqs.some((e) => e.path === '/api/version-config'), 'the version check asks the backend');
    const logged = app.logs.map((l) => l.text);
    const versionStart = logged.indexOf('[VersionCheck] 已绑定全局版本不匹配事件监听');
    const keysDone = logged.findIndex((t) => t.startsWith('[Secrets] '));
    assert.ok(versionStart >= 0 && versionStart < keysDone, 'the version check starts before the key sync');
    for (const e of reqs) {
      if (['/api/announcement', '/api/config/public', '/api/client/tasks'].includes(e.path)) {
        assert.ok(e.seq > keys.seq, e.path + ' only after the key sync');
      }
    }
    const texts = app.logs.map((l) => l.text);
    const at = (needle) => texts.findIndex((t) => t.includes(needle));
    assert.ok(at('[App] 前端启动:') >= 0);
    assert.ok(at('[App] 前端启动:') < at('🎭 数字人工作台'), 'the early hook runs before the boot');
    assert.ok(at('🎭 数字人工作台') < at('[TemplateLoader] ✅ 已加载'));
    assert.ok(at('[TemplateLoader] ✅ 已加载') < at(DONE));
    assert.ok(await homeShown(app));
    assert.deepEqual(app.errors, []);
    if (mode === 'shell') {
      assert.ok(app.invokesOf('http_request').length > 0, 'inside the shell backend calls go through the proxy');
    }
    await app.close();
  });
}

test('a slow key answer holds the rest of the boot but not the page', async () => {
  let release;
  const gate = new Promise((r) => (release = r));
  let held = false;
  const app = await h.open({
    mode: 'shell',
    answers: {
      http_request: async (args, a) => {
        if (String(args.args && args.args.url).includes('/api/client/keys')) {
          held = true;
          await gate;
        }
        return a.defaultAnswer('http_request', args);
      },
    },
  });
  await app.waitFor(() => document.getElementById('homePage').offsetHeight > 0);
  assert.ok(held, 'the key request was made');
  assert.ok(await app.page.evaluate(() => getComputedStyle(document.getElementById('app-container-holder')).display !== 'none'));
  assert.ok(!app.logs.some((l) => l.text.includes(DONE)), 'the boot waits for the keys');
  assert.deepEqual(h.journal('/api/config/public'), [], 'the public configuration waits for the key sync');
  release();
  await app.waitForLog(DONE);
  await app.waitForLog('📍 导航到: home');
  assert.ok(await homeShown(app));
  await app.close();
});

test('with the backend down the boot still completes and shows the home page', async () => {
  // inside the shell: a backend address where nothing listens
  const shell = await h.open({ mode: 'shell', installation: { backend_url: 'http://127.0.0.1:1' } });
  await shell.waitForLog(DONE, { timeout: limit(40000) });
  await shell.waitForLog('📍 导航到: home', { timeout: limit(40000) });
  assert.ok(await homeShown(shell));
  assert.deepEqual(shell.errors, []);
  await shell.close();

  // in the browser: every backend call of the boot has its connection dropped
  await h.script(BOOT_PATHS.map((path) => ({ path, drop: true, times: 0 })));
  const browser = await h.open({ mode: 'browser' });
  await browser.waitForLog(DONE, { timeout: limit(40000) });
  await browser.waitForLog('📍 导航到: home', { timeout: limit(40000) });
  assert.ok(await homeShown(browser));
  assert.deepEqual(browser.errors, []);
  await browser.close();
});

test('the early error hook saves errors before the boot, not after it', async () => {
  const app = await openWithInjected('<script>window.__vtEarly = 1; notAFunction();</script>', { mode: 'shell' });
  await app.waitForLog(DONE);
  const saves = () => app.invokesOf('local_config_save').filter((i) => i.args && i.args.key === '_last_error');
  assert.equal(saves().length, 1, app.logText());
  assert.match(saves()[0].args.value, /^\[Frontend Error\] \d{4}-\d\d-\d\dT[\d:.]+Z \| .*notAFunction.* \| http:\/\/127\.0\.0\.1:\d+\/index\.html:\d+$/);
  assert.ok(app.logs.some((l) => l.type === 'error' && l.text.startsWith('[Frontend Error] ')));

  await app.page.evaluate(() => {
    const s = document.createElement('script');
    s.textContent = 'notAFunctionEither();';
    document.body.appendChild(s);
  });
  await app.waitForLog('全局错误:');
  assert.equal(saves().length, 1, 'after the boot errors are only logged');

  await app.page.evaluate(() => {
    Promise.reject(new Error('nobody waits'));
  });
  await app.waitForLog('未处理的Promise拒绝:');
  await app.close();
});

test('the early hook stores nothing outside the shell and never breaks on a failing save', async () => {
  const browser = await openWithInjected('<script>notAFunction();</script>');
  await browser.waitForLog(DONE);
  assert.ok(browser.logs.some((l) => l.text.startsWith('[Frontend Error] ')));
  await browser.close();

  const shell = await openWithInjected('<script>notAFunction();</script>', {
    mode: 'shell',
    answers: { local_config_save: { error: '保存失败: disk' } },
  });
  await shell.waitForLog(DONE);
  assert.equal(shell.invokesOf('local_config_save').length, 1);
  assert.deepEqual(shell.errors.map((e) => e.message).filter((m) => !m.includes('notAFunction')), []);
  await shell.close();
});

test('overlays left open before the boot are hidden and the page can scroll again', async () => {
  const page2 = await h.open({ goto: false });
  await page2.page.route(h.origin + '/index.html', async (route) => {
    const res = await route.fetch();
    const opener = `<script>
      document.body.style.overflow = 'hidden';
      for (const id of ['announcementModal', 'versionUpgradeModal', 'douyinPublishModal', 'bizContactModal']) {
        const el = document.getElementById(id);
        el.classList.add('show', 'active', 'forced', 'optional');
        el.style.display = 'flex';
      }
    </script>`;
    const html = (await res.text()).replace('<!-- Component templates, filled at start. -->', opener);
    await route.fulfill({ response: res, body: html });
  });
  await page2.goto('/index.html');
  await page2.waitForLog(DONE);
  const state = await page2.page.evaluate(() =>
    ['announcementModal', 'versionUpgradeModal', 'douyinPublishModal', 'bizContactModal'].map((id) => {
      const el = document.getElementById(id);
      return [id, el.className.split(/\s+/).filter((c) => ['show', 'active', 'forced', 'optional'].includes(c)), getComputedStyle(el).display];
    }).concat([['body', document.body.style.overflow]]),
  );
  assert.deepEqual(state, [
    ['announcementModal', [], 'none'],
    ['versionUpgradeModal', [], 'none'],
    ['douyinPublishModal', [], 'none'],
    ['bizContactModal', [], 'none'],
    ['body', ''],
  ]);
  await page2.close();
});

test('a second boot changes nothing', async () => {
  const app = await h.open({});
  await app.waitForLog(DONE);
  const out = await app.page.evaluate(async () => {
    const before = window.app;
    const mod = await import('/assets/index.js');
    mod.boot();
    return before === window.app;
  });
  assert.equal(out, true);
  assert.equal(app.logs.filter((l) => l.text.includes('🎭 数字人工作台')).length, 1);
  await app.close();
});

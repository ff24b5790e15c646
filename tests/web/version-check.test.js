// The version check: the numeric comparison, the forced dialog at start and from a 426 answer,
// the poll that closes and reopens it, the manual check, and the installer download (with and
// without a length, a failure and its retry, a cancel, a nameless path, a refused address).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useHarness, limit } from './harness.js';
import { call } from './backend-common.js';
import { until } from '../support/until.js';

const h = useHarness();
const BLANK = '/__blank.html';
const MODULE = '/assets/pages/version-check/version-check.js';
const INSTALLER = '/downloads/VelmoraTorvane-setup.exe';
const LOOPBACK_OK = { installer_allow_loopback_http: true };

async function openApp(versionConfig, options = {}) {
  if (versionConfig) await h.setState({ versionConfig });
  const app = await h.open({ mode: 'shell', installation: LOOPBACK_OK, ...options });
  await app.waitForLog('✅ 数字人工作台初始化完成');
  return app;
}

const dialog = (app) =>
  app.page.evaluate(() => {
    const modal = document.getElementById('versionUpgradeModal');
    const text = (id) => document.getElementById(id).textContent;
    const shown = (id) => getComputedStyle(document.getElementById(id)).display !== 'none';
    return {
      shown: modal.style.display === 'flex',
      mode: ['forced', 'optional'].filter((c) => modal.classList.contains(c)),
      closeShown: shown('versionUpgradeClose'),
      bodyOverflow: document.body.style.overflow,
      // the page behind is inert (no focus, no pointer), the dialog is not
      blocked: !!document.querySelector('.app-container').closest('[inert]') && !modal.closest('[inert]'),
      title: text('versionUpgradeTitle'),
      subtitle: text('versionUpgradeSubtitle'),
      local: text('versionUpgradeLocal'),
      latest: text('versionUpgradeLatest'),
      changelog: document.getElementById('versionUpgradeChangelog').innerHTML,
      button: text('versionUpgradeBtn'),
    };
  });

const indicator = (app) =>
  app.page.evaluate(() => {
    const classes = ['up-to-date', 'update-available', 'outdated', 'checking', 'paused', 'error'];
    const status = document.getElementById('sidebarVersionStatus');
    const box = document.getElementById('sidebarVersion');
    return {
      status: classes.filter((c) => status.classList.contains(c)),
      box: classes.filter((c) => box.classList.contains(c)),
      title: status.title,
      text: document.getElementById('sidebarVersionText').textContent,
    };
  });

const download = (app) =>
  app.page.evaluate(() => {
    const el = (id) => document.getElementById(id);
    return {
      name: el('versionDownloadFilename').textContent,
      percent: el('versionDownloadPercent').textContent,
      bar: el('versionDownloadBarFill').style.width,
      status: el('versionDownloadStatus').textContent,
      statusClass: el('versionDownloadStatus').className,
      install: el('versionInstallBtn').style.display !== 'none',
      retry: el('versionRetryBtn').style.display !== 'none',
      statuses: window.__statuses || [],
    };
  });

// Records every text the download status shows, then presses the upgrade button.
async function pressUpgrade(app) {
  await app.page.evaluate(() => {
    window.__statuses = [];
    const el = document.getElementById('versionDownloadStatus');
    new MutationObserver((records) => {
      for (const r of records) for (const n of r.addedNodes) window.__statuses.push(n.textContent);
    }).observe(el, { childList: true });
    document.getElementById('versionUpgradeBtn').click();
  });
}

const toasts = (app) => app.page.evaluate(() => [...document.querySelectorAll('.toast-item .toast-text')].map((t) => t.textContent));
const configReads = () => h.journal('/api/version-config').length;
// The configuration reads the page asked the shell for, counted in the order it asked (shell mode).
const askedForConfig = (app) => app.httpRequests.filter((r) => new URL(r.url).pathname === '/api/version-config').length;

test('the client version is compared numerically, in three pieces; anything malformed never forces', async () => {
  const app = await h.open({ mode: 'shell', path: BLANK });
  const cases = [
    ['1.0.1', true, null],
    ['1.0.0', false, null],
    ['0.9.9', false, null],
    ['1.0.10', true, null],
    ['1.0', false, '[VersionCheck] Invalid server version "1.0"; skip forced upgrade'],
    ['v1.0.0', false, '[VersionCheck] Invalid server version "v1.0.0"; skip forced upgrade'],
    ['', false, '[VersionCheck] Missing server version; skip forced upgrade'],
    ['1.0.0.1', false, null],
    [2, false, '[VersionCheck] Missing server version; skip forced upgrade'],
    [' 1..1 ', true, null], // trimmed, and the empty piece counts as 0: 1.0.1
  ];
  for (const [server, expected, error] of cases) {
    const before = app.logs.length;
    const got = await app.evalModule(MODULE, (m, v) => m.VersionCheckMethods._compareLocalWithServer(v), server);
    assert.equal(got, expected, JSON.stringify(server));
    const errors = app.logs.slice(before).filter((l) => l.type === 'error').map((l) => l.text);
    assert.deepEqual(errors, error ? [error] : [], JSON.stringify(server));
  }
  await app.close();
});

test('an outdated client is blocked at start by the forced dialog: no close button, no scrolling, the page inert', async () => {
  const app = await openApp({ min_compatible: '1.0.1', latest: '1.2.0', title: '必须升级', changelog: 'a<b>&\n第二行', btn_text: '马上升级' });
  await app.waitFor(() => document.getElementById('versionUpgradeModal').style.display === 'flex');
  const d = await dialog(app);
  assert.deepEqual(
    { ...d, changelog: undefined },
    {
      shown: true,
      mode: ['forced'],
      closeShown: false,
      bodyOverflow: 'hidden',
      blocked: true,
      title: '必须升级',
      subtitle: '当前软件版本过低，已不兼容最新业务功能，请升级后继续使用',
      local: '1.0.0',
      latest: '1.2.0',
      changelog: undefined,
      button: '马上升级',
    },
  );
  assert.equal(d.changelog, 'a&lt;b&gt;&amp;<br>第二行');
  const ind = await indicator(app);
  assert.deepEqual([ind.status, ind.box, ind.title], [['outdated'], ['outdated'], '版本过低需升级']);
  assert.match(ind.text, /^v1\.0\.0 \(2026-05-29 \d\d:\d\d:\d\d\)$/);
  assert.ok(app.logs.some((l) => l.text === '[VersionCheck] 本地版本过低，触发强制升级'));
  await app.close();
});

test('a poll that finds the checks disabled frees the client; a later poll blocks it again', async () => {
  const app = await openApp({ min_compatible: '1.0.1' });
  await app.waitFor(() => document.getElementById('versionUpgradeModal').style.display === 'flex');
  await app.pauseClock();
  await h.setState({ versionConfig: { enabled: false } });
  let reads = configReads();
  await app.tick(30000);
  await app.waitFor(() => document.getElementById('versionUpgradeModal').style.display === 'none');
  assert.equal(configReads(), reads + 1);
  assert.deepEqual((await indicator(app)).status, ['paused']);
  assert.equal(await app.page.evaluate(() => document.body.style.overflow), '');
  assert.deepEqual(await app.page.evaluate(() => document.querySelectorAll('[inert]').length), 0, 'the page works again');

  await h.setState({ versionConfig: { enabled: true, min_compatible: '1.0.1' } });
  reads = configReads();
  await app.tick(30000);
  await app.waitFor(() => document.getElementById('versionUpgradeModal').style.display === 'flex');
  assert.equal(configReads(), reads + 1);
  assert.deepEqual([(await dialog(app)).mode, (await dialog(app)).blocked], [['forced'], true]);
  assert.deepEqual((await indicator(app)).status, ['outdated']);
  assert.ok(h.journal('/api/version-config').slice(1).every((e) => /^_t=\d+$/.test(e.query)), JSON.stringify(h.journal('/api/version-config')));
  await app.close();
});

test('disabled at start: paused, no polling; a manual check says so', async () => {
  const app = await openApp({ enabled: false, min_compatible: '9.0.0' });
  await app.waitFor(() => document.getElementById('sidebarVersionStatus').classList.contains('paused'));
  await app.pauseClock();
  const reads = configReads();
  const asked = askedForConfig(app);
  await app.tick(95000);
  // Barrier: the manual check reads the configuration through the same command a poll would, so
  // once its toast is shown a poll fired by the ticks would have been asked (and answered) first.
  await app.page.click('#sidebarVersion');
  await app.waitFor(() => [...document.querySelectorAll('.toast-text')].some((t) => t.textContent === '版本校验已暂停'));
  assert.equal(askedForConfig(app), asked + 1, 'no poll ran: the manual check asked once');
  assert.equal(configReads(), reads + 1, 'no poll ran: the manual check read once');
  assert.ok(!app.logs.some((l) => l.text.startsWith('[VersionCheck] 启动后台轮询')));
  assert.equal((await dialog(app)).shown, false);
  await app.close();
});

test('manual check: up to date, an optional dialog that closes, and an answer without data', async () => {
  const app = await openApp({ latest: '1.0.0' });
  await app.page.click('#sidebarVersion');
  await app.waitFor(() => [...document.querySelectorAll('.toast-text')].some((t) => t.textContent === '已是最新版本 v1.0.0'));
  assert.deepEqual((await indicator(app)).status, ['up-to-date']);

  await h.setState({ versionConfig: { latest: '1.1.0' } });
  await app.page.click('#sidebarVersion');
  await app.waitFor(() => document.getElementById('versionUpgradeModal').style.display === 'flex');
  const d = await dialog(app);
  assert.deepEqual([d.mode, d.closeShown, d.title, d.bodyOverflow, d.blocked], [['optional'], true, '发现新版本可用', '', false]);
  assert.deepEqual((await indicator(app)).status, ['update-available']);
  await app.page.click('#versionUpgradeClose');
  assert.equal((await dialog(app)).shown, false);

  h.script({ path: '/api/version-config', json: {} });
  await app.page.click('#sidebarVersion');
  await app.waitFor(() => [...document.querySelectorAll('.toast-text')].some((t) => t.textContent === '无法获取版本信息，请稍后重试'));
  const ind = await indicator(app);
  assert.deepEqual([ind.status, ind.box], [['error'], ['error']]);
  await app.close();
});

test('three 426 answers give one forced dialog; a 426 turns an open optional dialog into the forced one', async () => {
  const app = await openApp({ latest: '1.1.0' });
  await app.pauseClock(); // no 30-second poll reads the configuration in between
  // the optional dialog first
  await app.page.click('#sidebarVersion');
  await app.waitFor(() => document.getElementById('versionUpgradeModal').classList.contains('optional'));
  h.script({ path: '/api/config/public', status: 426, json: { error: 'upgrade required' }, times: 3 });
  const results = await Promise.all([1, 2, 3].map(() => call(app, 'getPublicConfig')));
  assert.ok(results.every((r) => !r.ok && r.error === 'VERSION_MISMATCH'), JSON.stringify(results));
  await app.waitFor(() => document.getElementById('versionUpgradeModal').classList.contains('forced'));
  const d = await dialog(app);
  assert.deepEqual([d.shown, d.mode, d.closeShown, d.bodyOverflow, d.blocked], [true, ['forced'], false, 'hidden', true]);
  assert.equal(d.subtitle, '当前软件版本过低，已不兼容最新业务功能，请升级后继续使用');
  const count = (text) => app.logs.filter((l) => l.text === text).length;
  const duplicate = '[VersionCheck] Version mismatch already handled; skipping duplicate event';
  for (const end = Date.now() + 10000; count(duplicate) < 2 && Date.now() < end; ) await new Promise((r) => setTimeout(r, 50));
  assert.equal(count('[VersionCheck] 收到版本不匹配事件，立即弹出升级弹窗'), 1);
  assert.equal(count(duplicate), 2);
  // One handling: the manual check and the start read the configuration, the mismatch once more.
  assert.equal(h.journal('/api/version-config').length, 3);
  assert.deepEqual((await indicator(app)).status, ['outdated']);
  await app.close();
});

test('backend unreachable at start: status error and no polling; manual checks neither; a mismatch starts it', async () => {
  // an answer that is not JSON fails the read like a network failure does
  h.script({ path: '/api/version-config', status: 200, body: '<html>bad gateway</html>' });
  const app = await h.open({ mode: 'browser', goto: false });
  // The reads in the order the page sent them: a read the ticks started goes out before the
  // manual check that follows them, whichever reaches the stand-in first.
  const sent = [];
  app.page.on('request', (r) => {
    if (new URL(r.url()).pathname === '/api/version-config') sent.push(r.url());
  });
  const configReads = () => sent.length;
  await app.goto('/index.html');
  await app.waitForLog('✅ 数字人工作台初始化完成');
  await app.waitFor(() => document.getElementById('sidebarVersionStatus').classList.contains('error'));
  await app.pauseClock();
  let ind = await indicator(app);
  assert.deepEqual([ind.status, ind.box, ind.title], [['error'], ['error'], '版本检测异常']);
  assert.ok(app.logs.some((l) => l.type === 'warning' && l.text.startsWith('[VersionCheck] 版本检测接口请求失败，临时放行:')), app.logText());
  assert.equal(configReads(), 1);

  // Manual checks: a network failure, then an answer; neither starts the 30-second poll. Each
  // check is also the barrier of the ticks before it.
  const manual = async (text) => {
    await app.page.evaluate(() => document.querySelectorAll('.toast-item').forEach((t) => t.remove()));
    await app.page.click('#sidebarVersion');
    await app.waitFor((t) => [...document.querySelectorAll('.toast-text')].some((e) => e.textContent === t), text);
  };
  await app.tick(95000);
  h.script({ path: '/api/version-config', status: 200, body: '<html>bad gateway</html>' });
  await manual('检测更新失败，请检查网络连接');
  assert.equal(configReads(), 2, 'no poll ran before the manual check');
  ind = await indicator(app);
  assert.deepEqual([ind.status, ind.box], [['error'], ['error']], 'a failed manual check ends in error, without checking');
  assert.ok(app.logs.some((l) => l.type === 'warning' && l.text.startsWith('[VersionCheck] 手动检测失败:')));
  await manual('已是最新版本 v1.0.0');
  assert.deepEqual((await indicator(app)).status, ['up-to-date']);
  await app.tick(95000);
  await manual('已是最新版本 v1.0.0');
  assert.equal(configReads(), 4, 'the manual checks only');
  assert.equal((await dialog(app)).shown, false);

  // A mismatch that brings an enabled configuration starts the poll.
  await app.page.evaluate(() => window.dispatchEvent(new Event('qel:version-mismatch')));
  await app.waitFor(() => document.getElementById('versionUpgradeModal').classList.contains('forced'));
  await app.waitForLog('[VersionCheck] 启动后台轮询，间隔');
  assert.equal(configReads(), 5);
  await app.tick(30000);
  await until(() => configReads() >= 6, { what: 'the first poll' });
  // Barrier: a read of the test's own through the page's request helper is the only other one.
  await app.evalModule('/assets/services/backend.js', (m) => m.api.legacyGet('/api/version-config?sentinel').then((r) => r.status));
  assert.equal(configReads(), 7);
  assert.match(sent.at(-1), /\?sentinel$/);
  await app.close();
});

test('the indicator clock is rewritten every second with the time it shows', async () => {
  const app = await openApp({});
  await app.waitFor(() => document.getElementById('sidebarVersionText').textContent.includes('('));
  await app.pauseClock();
  const seconds = (text) => {
    const [, hh, mm, ss] = /^v1\.0\.0 \(2026-05-29 (\d\d):(\d\d):(\d\d)\)$/.exec(text);
    return Number(hh) * 3600 + Number(mm) * 60 + Number(ss);
  };
  let last = seconds((await indicator(app)).text);
  for (let i = 0; i < 3; i++) {
    await app.tick(1000);
    const [text, now] = await app.page.evaluate(() => {
      const d = new Date();
      return [document.getElementById('sidebarVersionText').textContent, d.getHours() * 3600 + d.getMinutes() * 60 + d.getSeconds()];
    });
    const shown = seconds(text);
    assert.equal((shown - last + 86400) % 86400, 1, `tick ${i + 1}: ${text}`);
    assert.ok((now - shown + 86400) % 86400 <= 1, `tick ${i + 1}: ${text} at ${now}`);
    last = shown;
  }
  await app.close();
});

test('a forced dialog without a download address says so and fetches nothing', async () => {
  const app = await openApp({ min_compatible: '1.0.1', download_url: '' });
  await app.waitFor(() => document.getElementById('versionUpgradeModal').style.display === 'flex');
  await app.page.click('#versionUpgradeBtn');
  await app.waitFor(() => document.querySelector('.toast-item'));
  const shown = await app.page.evaluate(() =>
    [...document.querySelectorAll('.toast-item')].map((t) => [t.classList.contains('error'), !!t.closest('.toast-container--top'), t.querySelector('.toast-text').textContent]),
  );
  assert.deepEqual(shown, [[true, true, '未配置下载链接，请联系管理员']]);
  const area = await app.page.evaluate(() => [
    document.getElementById('versionUpgradeDownload').style.display,
    document.querySelector('#versionUpgradeModal .version-upgrade-footer').style.display,
  ]);
  assert.deepEqual(area, ['none', ''], 'the download area stays hidden, the button stays');
  assert.deepEqual([h.journal(/^\/downloads/).length, (await dialog(app)).shown], [0, true]);
  await app.close();
});

test('the installer downloads with its length, is handed over with its name and exact bytes', async () => {
  const app = await openApp({ min_compatible: '1.0.1' });
  await app.waitFor(() => document.getElementById('versionUpgradeModal').style.display === 'flex');
  await pressUpgrade(app);
  await app.waitFor(() => document.getElementById('versionInstallBtn').style.display !== 'none');
  const d = await download(app);
  assert.deepEqual(
    { ...d, statuses: undefined },
    { name: 'VelmoraTorvane-setup.exe', percent: '100%', bar: '100%', status: '✅ 下载完成，请点击下方按钮安装新版本', statusClass: 'version-download-status success', install: true, retry: false, statuses: undefined },
  );
  assert.ok(d.statuses.some((s) => /^正在下载升级包\.\.\. 0\.\dMB \/ 0\.3MB$/.test(s)), JSON.stringify(d.statuses));
  const [file] = await Promise.all([app.page.waitForEvent('download'), app.page.click('#versionInstallBtn')]);
  assert.equal(file.suggestedFilename(), 'VelmoraTorvane-setup.exe');
  const saved = await file.createReadStream();
  const chunks = [];
  for await (const c of saved) chunks.push(c);
  const expected = Buffer.from(await (await fetch(h.origin + INSTALLER)).arrayBuffer());
  assert.equal(expected.length, 300000);
  assert.ok(Buffer.concat(chunks).equals(expected));
  const after = await app.page.evaluate(() => {
    const b = document.getElementById('versionInstallBtn');
    return [b.textContent, b.disabled, b.style.opacity, document.getElementById('versionDownloadStatus').textContent];
  });
  assert.deepEqual(after, ['已触发下载，请手动安装', true, '0.6', '✅ 安装包已保存到本地，请运行安装程序完成升级']);
  await app.close();
});

test('without a length the received size shows with the bar at half; a path ending in "/" saves setup.exe', async () => {
  const app = await openApp({ min_compatible: '1.0.1', download_url: h.origin + '/downloads/v2/?mode=trickle&size=65556' });
  await app.waitFor(() => document.getElementById('versionUpgradeModal').style.display === 'flex');
  await pressUpgrade(app);
  await app.waitFor(() => document.getElementById('versionDownloadStatus').textContent.includes('已下载'));
  const during = await download(app);
  assert.deepEqual([during.name, during.bar, during.status], ['setup.exe', '50%', '正在下载升级包... 已下载 0.1MB']);
  await app.waitFor(() => document.getElementById('versionInstallBtn').style.display !== 'none', null, { timeout: limit(60000) });
  const [file] = await Promise.all([app.page.waitForEvent('download'), app.page.click('#versionInstallBtn')]);
  assert.equal(file.suggestedFilename(), 'setup.exe');
  await app.close();
});

test('a failed download offers a retry that succeeds; the forced dialog also toasts', async () => {
  const app = await openApp({ min_compatible: '1.0.1' });
  await app.waitFor(() => document.getElementById('versionUpgradeModal').style.display === 'flex');
  h.script({ path: INSTALLER, status: 500, body: 'broken' });
  await pressUpgrade(app);
  await app.waitFor(() => document.getElementById('versionRetryBtn').style.display !== 'none');
  const d = await download(app);
  assert.deepEqual([d.percent, d.bar, d.status, d.statusClass, d.install], ['0%', '0%', '❌ 升级包下载失败：HTTP 500', 'version-download-status error', false]);
  assert.ok((await toasts(app)).includes('升级包下载失败，请检查网络后重试'));
  await app.page.click('#versionRetryBtn');
  await app.waitFor(() => document.getElementById('versionInstallBtn').style.display !== 'none');
  assert.deepEqual([(await download(app)).retry, h.journal(INSTALLER).length], [false, 2]);
  await app.close();
});

test('closing the optional dialog mid-download stops it without an error', async () => {
  const app = await openApp({ latest: '1.1.0', download_url: h.origin + INSTALLER + '?mode=trickle' });
  await app.page.click('#sidebarVersion');
  await app.waitFor(() => document.getElementById('versionUpgradeModal').classList.contains('optional'));
  await pressUpgrade(app);
  await app.waitFor(() => document.getElementById('versionDownloadStatus').textContent.includes('已下载'));
  await app.page.click('#versionUpgradeClose');
  await app.waitForLog('[VersionCheck] 下载已取消');
  const d = await download(app);
  assert.ok(!d.statuses.some((s) => s.startsWith('❌')), JSON.stringify(d.statuses));
  assert.ok(!app.logs.some((l) => l.text.startsWith('[VersionCheck] 下载失败')));
  assert.deepEqual(await toasts(app), []);
  assert.equal((await dialog(app)).shown, false);
  await app.close();
});

test('an installer address that is not https is refused and nothing is fetched', async () => {
  for (const [address, installation] of [
    ['http://downloads.example.com/setup.exe', LOOPBACK_OK],
    ['ftp://127.0.0.1/setup.exe', LOOPBACK_OK],
    [null, {}], // loopback http without the test installation's allowance
  ]) {
    const url = address || h.origin + INSTALLER;
    const app = await openApp({ min_compatible: '1.0.1', download_url: url }, { installation });
    await app.waitFor(() => document.getElementById('versionUpgradeModal').style.display === 'flex');
    await pressUpgrade(app);
    await app.waitFor(() => document.getElementById('versionRetryBtn').style.display !== 'none');
    const d = await download(app);
    assert.equal(d.status, '❌ 升级包下载失败：下载地址不是安全的 https 地址', url);
    assert.deepEqual([h.journal(/^\/downloads/).length, app.foreignRequests], [0, []], url);
    await app.close();
  }
});

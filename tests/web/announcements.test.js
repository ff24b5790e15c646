// Announcements (identity, the forced popup once per identity, reading to the end, content as
// text), the business-contact QR picture and the tutorial address.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useHarness } from './harness.js';
import { until } from '../support/until.js';

const h = useHarness();
const MODULE = '/assets/pages/announcements/announcements.js';
const CONFIRMED = 'qel_announcement_confirmed';

async function openApp(options = {}) {
  const app = await h.open({ mode: 'shell', ...options });
  await app.waitForLog('✅ 数字人工作台初始化完成');
  return app;
}

const modal = (app) =>
  app.page.evaluate(() => {
    const el = (id) => document.getElementById(id);
    return {
      shown: el('announcementModal').style.display === 'flex',
      title: el('announcementTitle').textContent,
      body: el('announcementBody').innerHTML,
      button: el('announcementBtnText').textContent,
      disabled: el('announcementConfirmBtn').disabled,
      hintDone: el('announcementScrollHint').classList.contains('done'),
    };
  });

const confirmed = (app) => app.page.evaluate((k) => localStorage.getItem(k), CONFIRMED);

test('an announcement is known by its id, else its version, else its title; an empty one is "default"', async () => {
  const app = await h.open({ mode: 'shell', path: '/__blank.html' });
  const cases = [
    [{ id: 7, version: 'v', title: 't' }, '7'],
    [{ version: 'v2', title: 't' }, 'v2'],
    [{ id: null, version: 3 }, '3'],
    [{ title: '停机公告' }, '停机公告'],
    [{ id: 0, version: 'v', title: 't' }, 'default'],
    [{ id: '', title: 't' }, 'default'],
    [{ id: false }, 'default'],
    [{}, 'default'],
  ];
  const got = await app.evalModule(MODULE, (m, list) => list.map(([a]) => m.announcementIdentity(a)), cases);
  assert.deepEqual(got, cases.map(([, id]) => id));
  await h.setState({ announcement: { id: 7, title: 'x' } });
  const kept = await app.evalModule(MODULE, (m) => m.fetchAnnouncement());
  assert.deepEqual(kept, { id: '7', title: 'x' });
  await app.close();
});

test('a forced announcement pops up once per identity; confirming records it; a new id pops up again', async () => {
  await h.setState({ announcement: { id: 'a1', title: '公告一', content: '内容', force_popup: true } });
  let app = await openApp();
  await app.waitFor(() => document.getElementById('announcementModal').style.display === 'flex');
  assert.deepEqual(await modal(app), { shown: true, title: '公告一', body: '内容', button: '我已阅读并确认', disabled: false, hintDone: true });
  assert.equal(await app.page.evaluate(() => document.body.style.overflow), 'hidden');
  await app.page.click('#announcementConfirmBtn');
  assert.equal((await modal(app)).shown, false);
  assert.deepEqual(Object.keys(JSON.parse(await confirmed(app))), ['a1']);

  // the next start: already confirmed, not shown (the barrier is the header button's own showing)
  await app.goto('/index.html');
  await app.pauseClock();
  await app.waitFor(() => document.getElementById('sidebarVersionText').textContent.includes('('));
  for (const end = Date.now() + 10000; h.journal('/api/announcement').length < 2 && Date.now() < end; ) await new Promise((r) => setTimeout(r, 50));
  assert.equal(h.journal('/api/announcement').length, 2, 'the second start asked for the announcement');
  // A later fetch of the same path has its answer only after the start's was handled.
  assert.equal((await app.evalModule(MODULE, (m) => m.fetchAnnouncement())).id, 'a1');
  await app.tick(5000);
  assert.equal((await modal(app)).shown, false);
  await app.close();

  await h.setState({ announcement: { id: 'a2', title: '公告二', force_popup: true } });
  app = await openApp({ localStorage: { [CONFIRMED]: JSON.stringify({ a1: 1 }) } });
  await app.waitFor(() => document.getElementById('announcementModal').style.display === 'flex');
  assert.equal((await modal(app)).title, '公告二');
  await app.close();
});

test('the start-up popup looks at the confirmed map again when it fires', async () => {
  await h.setState({ announcement: { id: 'a3', title: '公告三', force_popup: true } });
  const app = await h.open({ mode: 'shell' });
  await app.pauseClock();
  await app.waitForLog('✅ 数字人工作台初始化完成');
  // confirmed through the header button before the delay ran out
  await app.page.click('#announcementBtn');
  await app.waitFor(() => document.getElementById('announcementModal').style.display === 'flex');
  assert.equal(h.journal('/api/announcement').length, 2);
  await app.page.click('#announcementConfirmBtn');
  assert.equal((await modal(app)).shown, false);
  const first = await app.page.evaluate(() => Date.now()); // the clock stands still
  assert.deepEqual(JSON.parse(await confirmed(app)), { a3: first }, 'the time of the confirmation');
  await app.tick(1500);
  await app.tick(1500);
  assert.equal((await modal(app)).shown, false);
  assert.deepEqual(Object.keys(JSON.parse(await confirmed(app))), ['a3']);
  // Confirmed again through the header button: the same entry, the new time.
  await app.page.click('#announcementBtn');
  await app.waitFor(() => document.getElementById('announcementModal').style.display === 'flex');
  await app.page.click('#announcementConfirmBtn');
  const second = await app.page.evaluate(() => Date.now());
  assert.equal(second - first, 3000);
  assert.deepEqual(JSON.parse(await confirmed(app)), { a3: second });
  await app.close();
});

test('the start-up popup shows a forced announcement 1200 ms after its answer, not before', async () => {
  await h.setState({ announcement: { id: 'a4', title: '公告四', force_popup: true } });
  const app = await h.open({ mode: 'shell' });
  await app.pauseClock();
  await app.waitForLog('✅ 数字人工作台初始化完成');
  // the answer is in once the popup's timer is pending
  const popupTimer = async () => (await app.timers()).find((t) => t.type === 'Timeout' && t.delay === 1200);
  for (const end = Date.now() + 10000; !(await popupTimer()) && Date.now() < end; ) await new Promise((r) => setTimeout(r, 20));
  const timer = await popupTimer();
  assert.ok(timer, 'a pending one-shot timer of 1200 ms: ' + JSON.stringify(await app.timers()));
  assert.equal((await modal(app)).shown, false);
  await app.tick(timer.dueIn - 1);
  assert.equal((await modal(app)).shown, false, '1 ms before the delay ends');
  await app.tick(1);
  assert.deepEqual([(await modal(app)).shown, (await modal(app)).title], [true, '公告四']);
  assert.equal(h.journal('/api/announcement').length, 1);
  await app.close();
});

test('require_scroll: a short body is confirmable at once; a long one only within 5 px of its end', async () => {
  const long = Array.from({ length: 80 }, (_, i) => '第 ' + i + ' 行').join('\n');
  await h.setState({ announcement: { id: 's', title: 'T', content: '短', require_scroll: true } });
  const app = await openApp();
  await app.page.click('#announcementBtn');
  await app.waitFor(() => document.getElementById('announcementModal').style.display === 'flex');
  assert.deepEqual([(await modal(app)).disabled, (await modal(app)).hintDone], [false, true]);
  await app.page.click('#announcementConfirmBtn');

  await h.setState({ announcement: { id: 'l', title: 'T', content: long, require_scroll: true } });
  await app.page.click('#announcementBtn');
  await app.waitFor(() => document.getElementById('announcementModal').style.display === 'flex' && document.getElementById('announcementBody').innerHTML.includes('79'));
  assert.deepEqual([(await modal(app)).disabled, (await modal(app)).hintDone], [true, false]);
  const scrollTo = (gap) =>
    app.page.evaluate((g) => {
      const b = document.getElementById('announcementBody');
      b.scrollTop = b.scrollHeight - b.clientHeight - g;
      b.dispatchEvent(new Event('scroll'));
      return document.getElementById('announcementConfirmBtn').disabled;
    }, gap);
  assert.equal(await scrollTo(6), true);
  assert.equal(await scrollTo(4), false);
  assert.equal((await modal(app)).hintDone, true);
  await app.close();
});

test('content and title are shown as text; the default announcement confirms without writing', async () => {
  const app = await openApp();
  await app.page.click('#announcementBtn');
  await app.waitFor(() => document.getElementById('announcementModal').style.display === 'flex');
  assert.deepEqual(await modal(app), { shown: true, title: '系统公告', body: '暂无公告内容', button: '我知道了', disabled: false, hintDone: true });
  await app.page.click('#announcementConfirmBtn');
  assert.equal(await confirmed(app), null);

  await h.setState({ announcement: { id: 'x', title: '<b>标题</b>', content: '<img src=x onerror="window.__hit=1">\n第二行' } });
  await app.page.click('#announcementBtn');
  await app.waitFor(() => document.getElementById('announcementTitle').textContent === '<b>标题</b>');
  const m = await modal(app);
  assert.equal(m.body, '&lt;img src=x onerror="window.__hit=1"&gt;<br>第二行');
  assert.deepEqual(await app.page.evaluate(() => [document.querySelectorAll('#announcementModal img, #announcementModal b').length, window.__hit]), [0, undefined]);
  await app.close();
});

test('business contact: the QR address by precedence, and every failure has its status', async () => {
  const ok = () => h.origin + '/img/ok.png';
  const cases = [
    [{ wx_qrcode_url: '', wechat_qrcode_url: '', wx_qr_code_url: '', qrcode_url: 'OK' }, 'image'],
    [{ wx_qrcode_url: 'OK', qrcode_url: h.origin + '/img/missing.png' }, 'image'],
    [{ wx_qrcode_url: '' }, '暂未配置商务合作二维码，请在后台系统设置中填写二维码图片链接'],
    [{ wx_qrcode_url: h.origin + '/img/missing.png' }, '二维码加载失败，请检查后台配置的图片链接'],
    ['500', '二维码配置读取失败：后端请求失败: HTTP 500'],
  ];
  for (const [config, expected] of cases) {
    if (config === '500') h.script({ path: '/api/config/public', status: 500, json: {}, times: 0 });
    else await h.setState({ publicConfig: Object.fromEntries(Object.entries(config).map(([k, v]) => [k, v === 'OK' ? ok() : v])) });
    const app = await openApp();
    await app.page.click('#bizContactBtn');
    await app.waitFor(() => {
      const wrap = document.getElementById('bizContactQrWrap');
      return document.getElementById('bizContactModal').style.display === 'flex' && !wrap.classList.contains('is-loading');
    });
    const got = await app.page.evaluate(() => {
      const img = document.getElementById('bizContactQrImg');
      return { src: img.getAttribute('src'), block: img.style.display === 'block', status: document.getElementById('bizContactQrStatus').textContent };
    });
    if (expected === 'image') assert.deepEqual(got, { src: ok(), block: true, status: '' }, JSON.stringify(config));
    else assert.deepEqual([got.block, got.status], [false, expected], JSON.stringify(config));
    // the close button and the backdrop close it
    await app.page.click('#bizContactCloseBtn');
    assert.equal(await app.page.evaluate(() => document.getElementById('bizContactModal').style.display), 'none');
    await app.page.click('#bizContactBtn');
    await app.waitFor(() => document.getElementById('bizContactModal').style.display === 'flex');
    await app.page.mouse.click(5, 5);
    assert.equal(await app.page.evaluate(() => document.getElementById('bizContactModal').style.display), 'none');
    await app.close();
    h.standin.reset();
  }
});

test('tutorial: the help link through the opener, the built-in address otherwise, a window as the fallback', async () => {
  const builtIn = h.installation.tutorial_url;
  const cases = [
    // [help_link, opener answer, mode, opened with the opener, opened in a window]
    ['https://wiki.example.com/help', null, 'shell', 'https://wiki.example.com/help', null],
    ['javascript:alert(1)', null, 'shell', builtIn, null],
    ['', null, 'shell', builtIn, null],
    ['https://wiki.example.com/help', { error: 'Not allowed' }, 'shell', 'https://wiki.example.com/help', 'https://wiki.example.com/help'],
    ['https://wiki.example.com/help', null, 'browser', null, 'https://wiki.example.com/help'],
  ];
  for (const [link, openerAnswer, mode, viaOpener, viaWindow] of cases) {
    await h.setState({ publicConfig: { help_link: link } });
    const app = await openApp({ mode });
    if (mode === 'shell') app.answer('plugin:opener|open_url', openerAnswer || { value: null });
    await app.page.evaluate(() => {
      window.__opened = [];
      window.open = (u, t) => window.__opened.push([u, t]);
    });
    await app.page.click('#tutorialBtn');
    const label = JSON.stringify([link, mode, openerAnswer]);
    if (viaWindow) {
      await app.waitFor(() => window.__opened.length > 0);
      assert.deepEqual(await app.page.evaluate(() => window.__opened), [[viaWindow, '_blank']], label);
    }
    if (viaOpener) {
      await until(() => app.invokesOf('plugin:opener|open_url').length, { what: 'the opener call ' + label });
      // Barrier: a later invoke comes back after the opener's answer, and so after what the page
      // did with it.
      await app.page.evaluate(() => window.__VT__.core.invoke('list_secret_keys', {}));
      assert.deepEqual(app.invokesOf('plugin:opener|open_url').map((i) => i.args.url), [viaOpener], label);
    }
    if (!viaWindow) assert.deepEqual(await app.page.evaluate(() => window.__opened), [], label);
    await app.close();
  }
});

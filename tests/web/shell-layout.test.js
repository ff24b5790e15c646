// The frame as drawn: the home page at 1200 x 800 and 1000 px wide (screenshots kept for a look),
// bundled icons with no icon request leaving, the compact sidebar, the active-entry bar and the
// stacking of title bar, dialogs and toasts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useHarness } from './harness.js';

const h = useHarness();

async function openApp(viewport) {
  const app = await h.open({ viewport });
  await app.waitForLog('📍 导航到: home');
  // icons are drawn once the component has rendered them into its shadow root
  await app.waitFor(() => [...document.querySelectorAll('iconify-icon')].every((i) => !i.offsetParent || (i.shadowRoot && i.shadowRoot.querySelector('svg'))));
  await app.page.evaluate(() => document.fonts.ready);
  return app;
}

const frame = (app) =>
  app.page.evaluate(() => {
    const px = (el) => Math.round(el.getBoundingClientRect().width);
    const shown = (sel) => [...document.querySelectorAll(sel)].filter((e) => getComputedStyle(e).display !== 'none').length;
    return {
      title: document.title,
      lang: document.documentElement.lang,
      brand: document.querySelector('.titlebar-app-name').textContent,
      sidebar: px(document.getElementById('sidebar')),
      titlebarHeight: Math.round(document.getElementById('app-titlebar').getBoundingClientRect().height),
      headerHeight: Math.round(document.querySelector('.header-bar').getBoundingClientRect().height),
      menuTexts: shown('.menu-text'),
      actionLabels: shown('.action-btn span'),
      welcome: document.getElementById('homeWelcomeName').textContent,
      featureColumns: getComputedStyle(document.querySelector('.home-features')).gridTemplateColumns.split(' ').length,
      heroOverflow: (() => {
        const hero = document.querySelector('.home-hero').getBoundingClientRect();
        return [...document.querySelectorAll('.home-stat-card')].some((c) => c.getBoundingClientRect().right > hero.right + 0.5);
      })(),
      bodyScrolls: document.scrollingElement.scrollHeight > window.innerHeight,
    };
  });

test('the home page at 1200 x 800', async () => {
  const app = await openApp({ width: 1200, height: 800 });
  const f = await frame(app);
  assert.deepEqual(f, {
    title: '数字人工作台',
    lang: 'zh-CN',
    brand: 'VelmoraTorvane | 玩转出你的数字分身',
    sidebar: 240,
    titlebarHeight: 48,
    headerHeight: 64,
    menuTexts: 11,
    actionLabels: 3,
    welcome: '用户',
    featureColumns: 3,
    heroOverflow: false,
    bodyScrolls: false,
  });
  await app.screenshot('home-1200x800.png');
  assert.deepEqual(app.foreignRequests, [], 'no request leaves the machine (icons are bundled)');
  await app.close();
});

test('the home page at 1000 px: compact sidebar, icon-only header actions', async () => {
  const app = await openApp({ width: 1000, height: 800 });
  const f = await frame(app);
  assert.equal(f.sidebar, 72);
  assert.equal(f.menuTexts, 0);
  assert.equal(f.actionLabels, 0);
  assert.equal(f.featureColumns, 2);
  assert.equal(f.heroOverflow, false);
  assert.equal(f.bodyScrolls, false);
  const icons = await app.page.evaluate(() =>
    [...document.querySelectorAll('.menu-icon, .action-btn iconify-icon')].map((i) => Math.round(i.getBoundingClientRect().width)),
  );
  assert.ok(icons.length === 14 && icons.every((w) => w > 0), JSON.stringify(icons));
  await app.screenshot('home-1000x800.png');
  assert.deepEqual(app.foreignRequests, []);
  await app.close();
});

test('the active entry carries the 24 px bar, which moves with the page', async () => {
  const app = await openApp({ width: 1200, height: 800 });
  const bars = () =>
    app.page.evaluate(() =>
      Object.fromEntries(
        [...document.querySelectorAll('.menu-item')]
          .map((m) => [m.dataset.page, getComputedStyle(m, '::before').height])
          .filter(([, hgt]) => hgt !== '0px'),
      ),
    );
  assert.deepEqual(await bars(), { home: '24px' });
  await app.page.click('.menu-item[data-page="settings"] .menu-link');
  await app.waitFor(() => window.app.currentPage === 'settings');
  await app.waitFor(() => getComputedStyle(document.querySelector('.menu-item[data-page="settings"]'), '::before').height === '24px');
  await app.waitFor(() => getComputedStyle(document.querySelector('.menu-item[data-page="home"]'), '::before').height === '0px');
  assert.deepEqual(await bars(), { settings: '24px' });
  await app.close();
});

test('the title bar stays above page dialogs; the dialog and toasts above every other overlay', async () => {
  const app = await openApp({ width: 1200, height: 800 });
  const out = await app.page.evaluate(async () => {
    const layer = (cls) => {
      const el = document.createElement('div');
      // an overlay of the page is shown while it has `active`
      el.className = cls + ' active';
      el.style.cssText = 'position:fixed;inset:0;background:rgba(0,0,0,.3)';
      document.body.appendChild(el);
      return el;
    };
    const hit = (x, y) => document.elementFromPoint(x, y);
    const r = {};
    const modal = layer('modal-overlay');
    r.titlebarOverModal = hit(600, 24).closest('#app-titlebar') !== null;
    r.modalOverHeader = hit(600, 80) === modal;
    for (const cls of ['video-modal-overlay', 'avatar-preview-overlay', 'douyin-login-overlay', 'announcement-overlay']) layer(cls);
    const { toast } = await import('/assets/session/signin.js');
    const t = toast.info('上层提示', { duration: 0 });
    const box = t.getBoundingClientRect();
    r.toastOnTop = hit(box.left + box.width / 2, box.top + box.height / 2).closest('.toast-item') === t;
    window.__qelDialog({ title: '确认' });
    const ok = document.getElementById('qelConfirmOk').getBoundingClientRect();
    r.dialogOnTop = hit(ok.left + 5, ok.top + 5).id === 'qelConfirmOk';
    return r;
  });
  assert.deepEqual(out, { titlebarOverModal: true, modalOverHeader: true, toastOnTop: true, dialogOnTop: true });
  await app.close();
});

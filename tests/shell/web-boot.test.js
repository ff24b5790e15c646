// The built program in a real WebKitGTK window: the page boots from the embedded assets, shows its
// frame and the home page with Chinese text and bundled icons, finishes its start-up sequence, and
// its menu navigates; the window draws the stylesheet's blurred backdrops (they need the layers
// composited, however the engine paints them).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { useProgram, limit } from './driver.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const artifacts = process.env.VT_ARTIFACT_DIR || path.join(here, '..', 'web', '.output');

const s = useProgram({ launch: false });

// Captures the window into the artifacts folder as `name` until two consecutive captures are the
// same and `shows(file)` holds for the last one, for at most `timeout` ms: { settled, file }.
// The window's pixels follow the page with some delay and its layers reach the screen one after
// another, with nothing that tells this process when the last one has: the moment between two
// captures lets a layer still on its way show up as a difference.
async function settledCapture(app, name, { shows = () => true, timeout = limit(10000) } = {}) {
  fs.mkdirSync(artifacts, { recursive: true });
  const file = path.join(artifacts, name);
  let previous = null;
  for (const end = Date.now() + timeout; Date.now() < end; ) {
    await new Promise((r) => setTimeout(r, 250));
    await app.screenshot(file);
    const bytes = fs.readFileSync(file);
    if (previous !== null && previous.equals(bytes) && shows(file)) return { settled: true, file };
    previous = bytes;
  }
  return { settled: false, file };
}

test('the page boots in the real window and shows the frame and the home page', async () => {
  const app = await s.launch();
  try {
    // The start-up ends by navigating to the home page once the task records are in.
    await app.waitFor(() => window.app && window.app.currentPage === 'home', { timeout: limit(30000), progress: '(window.__vtProbeConsole || []).length' });
    // The boot's last step logs its completion (the probe keeps the page's console lines).
    const logged = await app.waitFor(
      () => (window.__vtProbeConsole || []).some((l) => l.includes('数字人工作台初始化完成')) && window.__vtProbeConsole,
      { timeout: limit(30000) },
    );
    assert.ok(logged.some((l) => l.includes('数字人工作台初始化完成')));
    const page = await app.eval(() => {
      const shown = (el) => el && getComputedStyle(el).display !== 'none' && el.getBoundingClientRect().height > 0;
      const icons = [...document.querySelectorAll('.sidebar iconify-icon, .home-hero iconify-icon')];
      return {
        origin: location.origin,
        title: document.title,
        lang: document.documentElement.lang,
        brand: document.querySelector('.titlebar-app-name').textContent,
        menu: [...document.querySelectorAll('.menu-item')].map((m) => m.querySelector('.menu-text').textContent),
        home: shown(document.getElementById('homePage')) && document.getElementById('homePage').classList.contains('active'),
        container: getComputedStyle(document.getElementById('app-container-holder')).display !== 'none',
        welcome: document.getElementById('homeWelcomeName').textContent,
        iconsDrawn: icons.length > 0 && icons.every((i) => i.shadowRoot && i.shadowRoot.querySelector('svg path')),
        headerButtonHidden: document.getElementById('createWorkBtn').style.display === 'none',
        installation: typeof window.__VT_INSTALLATION__ === 'object' && window.__VT_INSTALLATION__.backend_url,
        shell: typeof window.__VT__ === 'object',
      };
    });
    assert.deepEqual(page, {
      origin: 'app://localhost',
      title: '数字人工作台',
      lang: 'zh-CN',
      brand: 'VelmoraTorvane | 玩转出你的数字分身',
      menu: ['主页', '我的作品', '形象克隆', '声音克隆', '语音合成', '文案仿写', '封面生成', '抖音发布', '任务详情', '我的账户', '系统设置'],
      home: true,
      container: true,
      welcome: '用户',
      iconsDrawn: true,
      headerButtonHidden: true,
      installation: s.origin,
      shell: true,
    });
    const info = await app.info();
    assert.equal(info.title, 'VelmoraTorvane');

    // The boot's steps after the key sync reached the backend through the native proxy.
    const paths = await app.until(() => {
      const seen = s.standin.journal.map((e) => e.path);
      return seen.includes('/api/client/keys') && seen.includes('/api/config/public') && seen;
    }, 'the key sync and the public configuration at the backend');
    assert.ok(paths.includes('/api/client/keys'), paths.join(' '));
    assert.ok(paths.indexOf('/api/client/keys') < paths.indexOf('/api/config/public'), paths.join(' '));

    // The menu navigates in the real window.
    await app.eval(() => document.querySelector('.menu-item[data-page="works"] .menu-link').click());
    await app.waitFor(() => window.app.currentPage === 'works');
    const works = await app.eval(() => ({
      active: [...document.querySelectorAll('.page-view.active')].map((v) => v.dataset.view),
      button: document.getElementById('createWorkBtn').textContent.trim(),
    }));
    assert.deepEqual(works, { active: ['works'], button: '创建作品' });
    await app.eval(() => document.querySelector('.menu-item[data-page="home"] .menu-link').click());
    await app.waitFor(() => window.app.currentPage === 'home');

    // The capture kept: the first of two consecutive identical ones, and there must be one.
    const { settled } = await settledCapture(app, 'shell-home.png');
    assert.ok(settled, 'the window settled on one picture of the home page');
  } finally {
    await app.close();
  }
});

// Grey-level standard deviation (0 to 1) of a region of a PNG, by ImageMagick.
function spread(file, { x, y, width, height }) {
  const r = spawnSync('convert', [file, '-crop', `${width}x${height}+${x}+${y}`, '+repage', '-colorspace', 'gray', '-format', '%[fx:standard_deviation]', 'info:'], {
    encoding: 'utf8',
  });
  if (r.status !== 0) throw new Error('convert failed: ' + r.stderr);
  return Number(r.stdout);
}

test('the stat tiles of the home banner blur what lies behind them in the real window', async () => {
  const app = await s.launch();
  try {
    await app.waitFor(() => window.app && window.app.currentPage === 'home', { timeout: limit(30000), progress: '(window.__vtProbeConsole || []).length' });
    // Black and white stripes 4 px wide as the banner's background, the tiles' own content
    // hidden: beside a tile the stripes are drawn sharp, under it only their blur is left.
    const boxes = await app.eval(async () => {
      // The page's fade-in moves the boxes until it ends.
      await Promise.all(document.getAnimations().map((a) => a.finished));
      const banner = document.querySelector('.home-hero');
      banner.style.background = 'repeating-linear-gradient(90deg, #000 0 4px, #fff 4px 8px)';
      const tile = document.querySelector('.home-stat-card');
      for (const child of tile.children) child.style.visibility = 'hidden';
      // The middle half of a box, in the window's pixels.
      const middle = (r) => ({ x: Math.round(r.left + r.width / 4), y: Math.round(r.top + r.height / 4), width: Math.round(r.width / 2), height: Math.round(r.height / 2) });
      const b = banner.getBoundingClientRect();
      const t = tile.getBoundingClientRect();
      // Beside the tile: the strip of banner above it.
      return {
        tile: middle(t),
        beside: { x: Math.round(t.left + t.width / 4), y: Math.round(b.top + 6), width: Math.round(t.width / 2), height: Math.round(t.top - b.top - 12) },
        scale: devicePixelRatio,
      };
    });
    assert.equal(boxes.scale, 1);
    assert.ok(boxes.beside.height >= 8, JSON.stringify(boxes));
    const info = await app.info();
    assert.deepEqual([info.viewWidth, info.viewHeight], [info.width, info.height], 'the web view fills the window');
    // The engine draws the tile's layer some time after the banner, later still on a loaded
    // machine: the capture measured is the first that shows the stripes beside the tile and their
    // blur under it, and is the same as the one before. Without the blur it is the last one taken.
    const { settled, file } = await settledCapture(app, 'shell-home-blur.png', {
      shows: (f) => spread(f, boxes.beside) > 0.3 && spread(f, boxes.tile) < 0.1,
      timeout: limit(15000),
    });
    const beside = spread(file, boxes.beside);
    assert.ok(beside > 0.3, `the stripes beside the tile are drawn sharp (spread ${beside})`);
    const under = spread(file, boxes.tile);
    assert.ok(under < 0.1, `under the tile the stripes are blurred (spread ${under}, beside it ${beside})`);
    assert.ok(settled, 'the window settled on one picture that shows the stripes and their blur');
  } finally {
    await app.close();
  }
});

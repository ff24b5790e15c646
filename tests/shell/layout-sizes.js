// Every page and dialog of the real window at one size: no page is wider than the window, every
// dialog is fully visible (its top not under the title bar, its buttons inside the window and not
// scrolled away) and button labels stay on one line. A screenshot of each state is kept under the
// build folder (artifacts/layout) for a reader to look at. Each size is a test file of its own
// (layout-sizes-*.test.js), with one program each, so that the sizes run side by side.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { useProgram, startSignedOutRoad, limit } from './driver.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const buildDir = process.env.VT_BINARY ? path.dirname(process.env.VT_BINARY) : path.resolve(here, '../../build');
const shots = path.join(buildDir, 'artifacts', 'layout');

const PAGES = ['home', 'works', 'avatar', 'voice', 'tts', 'copywriter', 'cover-generator', 'publish', 'avatar-detail', 'account', 'settings'];

// Each dialog: the page it opens from, how it opens (in the page), its box, the buttons that
// must be reachable without scrolling, the parts that must not show, and what it shows once it
// is drawn (ready: an expression; the lightbox is sized by its image, so it is measured once the
// image is decoded).
const DIALOGS = [
  { name: 'create-work', page: 'works', open: 'app.openCreateWorkModal()', box: '#createWorkModal .modal-container', buttons: ['#submitBtn', '#cancelBtn', '#closeModalBtn'] },
  { name: 'voice-panel', page: 'works', open: 'app.openVoicePanel()', box: '#voicePanelOverlay .voice-panel', buttons: [] },
  { name: 'avatar-panel', page: 'works', open: 'app.openAvatarPanel()', box: '#avatarPanelOverlay .avatar-panel', buttons: [] },
  { name: 'clone-voice', page: 'voice', open: 'app.openCloneVoiceModal()', box: '#cloneVoiceModal .clone-voice-modal', buttons: ['#closeCloneVoiceModalBtn'] },
  { name: 'clone-voice-record', page: 'voice', open: 'app.openCloneVoiceModal(), app._switchAudioSource("record")', box: '#cloneVoiceModal .clone-voice-modal', buttons: ['#closeCloneVoiceModalBtn', '#recordStartBtn'], absent: ['#audioCloneUploadArea'] },
  { name: 'clone-avatar', page: 'avatar', open: 'app.openCloneAvatarModal()', box: '#cloneAvatarModal .modal-container', buttons: [] },
  { name: 'synthesis', page: 'tts', open: 'app.openSynthesisModal()', box: '#synthesisModal .modal-container', buttons: [] },
  { name: 'confirm', page: 'works', open: 'window.__qelDialog({ title: "删除作品", message: "确定要删除吗？" })', box: '#qelConfirmModal .qel-dialog', buttons: ['#qelConfirmOk', '#qelConfirmCancel'] },
  { name: 'prompt', page: 'works', open: 'window.__qelDialog({ title: "重命名", type: "prompt", defaultValue: "作品" })', box: '#qelConfirmModal .qel-dialog', buttons: ['#qelConfirmOk', '#qelConfirmCancel'] },
  { name: 'video', page: 'works', open: 'app.openWorkVideoModal(location.origin + "/none.mp4", "作品", "w1")', box: '#videoModalOverlay .video-modal-dialog', buttons: [] },
  { name: 'lightbox', page: 'cover-generator', open: 'app.openLightbox(window.__coverSrc)', box: '#cgLightbox .cg-lightbox-body', buttons: ['#cgLightboxClose'],
    ready: '(() => { const i = document.getElementById("cgLightboxImg"); return i.complete && i.naturalWidth > 0; })()' },
];

// One program a file (each file calls layoutSizeTests once).
let app;

export async function resize(w, h) {
  await app.resize(w, h);
  await app.waitFor(`innerWidth === ${w} && innerHeight === ${h}`);
}

async function show(page) {
  await app.click(`.menu-item[data-page="${page}"] .menu-link`);
  await app.waitFor(`app.currentPage === ${JSON.stringify(page)} && !!document.querySelector('.page-view.active[data-view=${JSON.stringify(page)}]')`);
  if (page === 'cover-generator') {
    // Two finished covers in the result grid.
    await app.eval(() => {
      const grid = document.getElementById('cgResultGrid');
      if (!grid.querySelector('.cg-cover-card')) {
        [0, 1].forEach((i) => grid.appendChild(window.app.createCoverCard({ task_id: 'c' + i, status: 'completed', image_url: window.__coverSrc, title_text: '封面' + i, style: 'viral_bold' }, i)));
      }
      document.getElementById('cgResult').style.display = '';
      return true;
    });
  }
  // Fonts, the page's fade-in and its cards' reveal settle before anything is measured.
  await app.waitFor(() => {
    const view = document.querySelector('.page-view.active');
    return document.fonts.status === 'loaded' && window.__settled(view) &&
      [...view.querySelectorAll('[style*="opacity"]')].every((e) => e.style.opacity !== '0');
  });
  await painted();
}

// The page has drawn its last change (two frames later), so a screenshot shows it.
const painted = () => app.eval(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true)))));

// No animation or transition of the element or below it is still running (endless ones, such
// as spinners, aside).
function settled(el) {
  return el.getAnimations({ subtree: true }).every((a) => a.playState !== 'running' || a.effect.getComputedTiming().iterations === Infinity);
}

// Lines taken by each visible button's label (text nodes of one label that break give more
// than one box).
function brokenLabels(root) {
  const out = [];
  for (const b of root.querySelectorAll('button')) {
    if (!b.offsetParent && getComputedStyle(b).position !== 'fixed') continue;
    const walker = document.createTreeWalker(b, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      if (!n.textContent.trim()) continue;
      const range = document.createRange();
      range.selectNodeContents(n);
      const tops = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top)));
      if (tops.size > 1) out.push(n.textContent.trim());
    }
  }
  return out;
}

function measurePage() {
  const content = document.querySelector('.page-content');
  const view = document.querySelector('.page-view.active');
  return {
    docWidth: document.documentElement.scrollWidth,
    contentScroll: content.scrollWidth,
    contentClient: content.clientWidth,
    viewRight: Math.round(view.getBoundingClientRect().right),
    contentRight: Math.round(content.getBoundingClientRect().right),
    broken: window.__brokenLabels(view),
  };
}

function measureDialog(boxSel, buttons, absent) {
  const box = document.querySelector(boxSel);
  const r = box.getBoundingClientRect();
  const inside = (el, x, y) => {
    const hit = document.elementFromPoint(x, y);
    return !!hit && el.contains(hit);
  };
  const visible = (el) => {
    const b = el.getBoundingClientRect();
    const cx = b.left + b.width / 2;
    return b.width > 0 && b.top >= 0 && b.bottom <= innerHeight && inside(el, cx, b.top + 2) && inside(el, cx, b.bottom - 2);
  };
  return {
    top: Math.round(r.top),
    bottom: Math.round(r.bottom),
    topVisible: inside(box, r.left + r.width / 2, r.top + 3) && inside(box, r.left + 16, r.top + 3),
    hidden: buttons.filter((sel) => !visible(document.querySelector(sel))),
    shown: absent.filter((sel) => document.querySelector(sel).getClientRects().length > 0),
    broken: window.__brokenLabels(box),
  };
}

function closeDialogs() {
  // The video dialog through its own close, which also stops its player (no load or playback
  // left running behind the dialogs measured after it).
  window.app.closeVideoModal();
  document.querySelectorAll('.modal-overlay.active, .voice-panel-overlay.active, .avatar-panel-overlay.active, .video-modal-overlay.active')
    .forEach((o) => o.classList.remove('active'));
  if (document.getElementById('qelConfirmModal').style.display !== 'none') document.getElementById('qelConfirmCancel').click();
  window.app.closeLightbox();
  document.body.style.overflow = '';
  return true;
}

// The page-side helpers the measurements use.
const helpers = () => app.eval((a, b) => {
  window.__brokenLabels = eval('(' + a + ')');
  window.__settled = eval('(' + b + ')');
  return true;
}, brokenLabels.toString(), settled.toString());

/**
 * The program against the stand-in, signed out, with a few avatar cards and a cover image, and
 * the page and dialog tests at w x h. Returns a function that gives the running program to the
 * file's further tests (set once `before` has run).
 */
export function layoutSizeTests(w, h) {
  // The stand-in and the program, closed after the file (which fails if the program ended by itself).
  const program = useProgram();
  before(async () => {
    fs.mkdirSync(shots, { recursive: true });
    app = program.app;
    await startSignedOutRoad(app);
    // A few cards on the pages that list them.
    await app.eval((origin) => import('/assets/services/app-core.js').then((m) => {
      const now = Date.now();
      m.store.set('clonedAvatars', [1, 2, 3, 4].map((i) => ({
        id: 'a' + i, name: '我的分身' + i, task_type: 'avatar_clone', status: 1, createdAt: now - i * 60000,
        video_url: `${origin}/uploads/ai/a${i}.mp4`, thumbnail: '',
      })));
      // An image the stand-in serves (its /covers/ answers only for cover tasks it knows).
      window.__coverSrc = `${origin}/media/snapshot.jpg`;
      return true;
    }), program.origin);
  });

  test(`every page fits the window at ${w}x${h}`, { timeout: limit(180000) }, async () => {
    await resize(w, h);
    await helpers();
    const faults = [];
    for (const page of PAGES) {
      await show(page);
      await app.screenshot(path.join(shots, `${w}x${h}-page-${page}.png`));
      const m = await app.eval(measurePage);
      if (m.docWidth > w || m.contentScroll > m.contentClient || m.viewRight > m.contentRight) faults.push(`${page} wider than the window: ${JSON.stringify(m)}`);
      if (m.broken.length) faults.push(`${page}: labels broken over lines: ${m.broken.join(', ')}`);
    }
    assert.deepEqual(faults, []);
  });

  test(`every dialog is fully visible at ${w}x${h}`, { timeout: limit(180000) }, async () => {
    await resize(w, h);
    await helpers();
    const faults = [];
    for (const d of DIALOGS) {
      await show(d.page);
      await app.eval(`(${d.open}, true)`);
      if (d.ready) await app.waitFor(d.ready);
      await app.waitFor(`(() => { const b = document.querySelector(${JSON.stringify(d.box)}); return !!b && b.getBoundingClientRect().height > 0 && window.__settled(b.closest('body > *')); })()`);
      await painted();
      await app.screenshot(path.join(shots, `${w}x${h}-dialog-${d.name}.png`));
      const m = await app.eval(measureDialog, d.box, d.buttons, d.absent || []);
      if (!m.topVisible || m.top < 0) faults.push(`${d.name}: top hidden (${JSON.stringify(m)})`);
      if (m.hidden.length) faults.push(`${d.name}: buttons out of sight: ${m.hidden.join(', ')} (${JSON.stringify(m)})`);
      if (m.shown.length) faults.push(`${d.name}: shows ${m.shown.join(', ')}`);
      if (m.broken.length) faults.push(`${d.name}: labels broken over lines: ${m.broken.join(', ')}`);
      await app.eval(closeDialogs);
    }
    assert.deepEqual(faults, []);
  });

  return () => app;
}

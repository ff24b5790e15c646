// Icons drawn inline by shared/icons.js against the icon component they stand in for: the same
// drawing, viewBox, size and place on the line or in a flex row, in the real page with its styles.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useHarness } from './harness.js';
import { avatarRecord, gotoPage, openSeeded, workRecord } from './works-common.js';

const h = useHarness();

// [name, helper options, the component's attributes for the same icon]
const CASES = [
  ['ri:close-line', { size: 20 }, { width: 20, height: 20 }],
  ['ri:play-fill', { size: 12 }, { width: 12, height: 12 }],
  ['ri:checkbox-circle-fill', { size: 18 }, { width: 18, height: 18 }],
  ['ri:check-line', {}, {}],
  ['ri:arrow-right-s-line', { width: 18 }, { width: 18 }],
  ['ri:loader-4-line', { size: 16, height: 24 }, { width: 16, height: 24 }],
];
// where the icon sits: in a line of text (22 px, so that 1em differs from every size above) and in
// a flex row as in the card buttons
const PLACES = {
  line: 'font: 22px/30px sans-serif',
  row: 'display: flex; align-items: center; gap: 4px; font-size: 13px; height: 28px',
};

test('an inline icon draws as the component does: body, viewBox, size and box, in a line and in a row', async () => {
  const app = await h.open();
  await app.waitForLog('📍 导航到: home');
  const drawn = await app.page.evaluate(
    async ({ cases, places }) => {
      const { icon } = await import('/assets/shared/icons.js');
      const host = document.createElement('div');
      host.style.cssText = 'position: absolute; left: 0; top: 0; width: 600px; background: #fff; z-index: 99999';
      document.body.appendChild(host);
      const out = [];
      for (const [place, style] of Object.entries(places)) {
        for (const [name, opts, attrs] of cases) {
          const pair = {};
          for (const kind of ['component', 'inline']) {
            const box = document.createElement('div');
            box.style.cssText = style;
            const drawing =
              kind === 'inline'
                ? icon(name, opts)
                : `<iconify-icon icon="${name}"${Object.entries(attrs).map(([k, v]) => ` ${k}="${v}"`).join('')}></iconify-icon>`;
            box.innerHTML = `<span>前</span>${drawing}<span>后</span>`;
            host.appendChild(box);
            pair[kind] = box;
          }
          out.push({ place, name, opts, ...pair });
        }
      }
      const svgOf = (box, kind) => {
        if (kind === 'inline') return box.querySelector('svg');
        const c = box.querySelector('iconify-icon');
        return c.shadowRoot && c.shadowRoot.querySelector('svg');
      };
      const until = Date.now() + 10000;
      while (!out.every((o) => svgOf(o.component, 'component')) && Date.now() < until) await new Promise((r) => requestAnimationFrame(r));
      const describe = (box, kind) => {
        const svg = svgOf(box, kind);
        if (!svg) return null;
        const drawnEl = kind === 'inline' ? svg : box.querySelector('iconify-icon');
        const b = box.getBoundingClientRect();
        const r = drawnEl.getBoundingClientRect();
        const s = svg.getBoundingClientRect();
        const round = (v) => Math.round(v * 100) / 100;
        return {
          body: svg.innerHTML,
          viewBox: svg.getAttribute('viewBox'),
          width: svg.getAttribute('width'),
          height: svg.getAttribute('height'),
          // the icon's box and the drawing's box, from the top left corner of its line or row
          box: [r.left - b.left, r.top - b.top, r.width, r.height].map(round),
          svg: [s.left - b.left, s.top - b.top, s.width, s.height].map(round),
          after: round(box.lastElementChild.getBoundingClientRect().left - b.left),
          color: getComputedStyle(svg.querySelector('path')).fill,
        };
      };
      const result = out.map((o) => ({
        place: o.place,
        name: o.name,
        opts: o.opts,
        component: describe(o.component, 'component'),
        inline: describe(o.inline, 'inline'),
        dataIcon: o.inline.querySelector('svg') && o.inline.querySelector('svg').dataset.icon,
      }));
      host.remove();
      return result;
    },
    { cases: CASES, places: PLACES },
  );
  assert.equal(drawn.length, CASES.length * Object.keys(PLACES).length);
  for (const d of drawn) {
    const what = `${d.name} ${JSON.stringify(d.opts)} in a ${d.place}`;
    assert.ok(d.component, `the component drew ${what}`);
    assert.ok(d.component.body.includes('<path'), what);
    assert.deepEqual(d.inline, d.component, what);
    assert.equal(d.dataIcon, d.name, what);
  }
  assert.deepEqual(app.errors, []);
  await app.close();
});

test('an unknown name draws nothing, as the component draws nothing for it; classes are kept', async () => {
  const app = await h.open();
  await app.waitForLog('📍 导航到: home');
  const got = await app.page.evaluate(async () => {
    const { icon } = await import('/assets/shared/icons.js');
    const box = document.createElement('div');
    // the known icon after the unknown one is drawn last: once it is there, the unknown one had its turn
    box.innerHTML = '<iconify-icon icon="ri:no-such-icon" width="16" height="16"></iconify-icon><iconify-icon icon="ri:close-line" width="16" height="16"></iconify-icon>';
    document.body.appendChild(box);
    const [unknown, known] = box.querySelectorAll('iconify-icon');
    while (!(known.shadowRoot && known.shadowRoot.querySelector('svg'))) await new Promise((r) => requestAnimationFrame(r));
    const spin = document.createElement('div');
    spin.innerHTML = icon('ri:loader-4-line', { size: 16, cls: 'spin-icon' });
    document.body.appendChild(spin);
    return {
      component: !!(unknown.shadowRoot && unknown.shadowRoot.querySelector('svg')),
      inline: [icon('ri:no-such-icon', { size: 16 }), icon('close-line'), icon('mdi:close'), icon(undefined)],
      spinClass: spin.firstChild.getAttribute('class'),
      spinning: getComputedStyle(spin.firstChild).animationName,
    };
  });
  assert.deepEqual(got.inline, ['', '', '', '']);
  assert.equal(got.component, false);
  assert.equal(got.spinClass, 'vt-icon spin-icon');
  assert.equal(got.spinning, 'vt-spin');
  await app.close();
});

// After every page has been drawn with records, the only icon components left are those of the
// page's own static markup (index.html): everything the application draws itself is inline.
test('no markup the application draws is left on the icon component', async () => {
  const records = [
    avatarRecord(h.origin, 'avatar_1', '甲'),
    workRecord('lipsync-a', '春天', 'completed', { video_url: `${h.origin}/media/clip.mp4` }),
    workRecord('lipsync-b', '夏天', 'failed'),
    { user_id: 1, task_id: 'voice-a', task_type: 'clone_voice', name: '声音甲', status: 'completed', extra_data: '{}' },
    { user_id: 1, task_id: 'tts-a', task_type: 'tts', name: '合成甲', status: 'failed', extra_data: '{}' },
  ];
  const app = await openSeeded(h, records);
  // [page, what shows that its records are drawn]
  const PAGES = [
    ['works', '#worksGrid .work-card svg.vt-icon'],
    ['avatar', '#avatarCloneCardList .avatar-clone-card svg.vt-icon'],
    ['avatar-detail', '#taskListContainer .td-list-item svg.vt-icon'],
    ['voice', '.voice-clone-task-card[data-task-id="voice-a"] svg.vt-icon'],
    ['tts', '.tts-result-icon svg.vt-icon'],
    ['copywriter', null],
    ['cover-generator', null],
    ['publish', null],
    ['account', null],
    ['settings', null],
    ['home', null],
  ];
  for (const [page, drawnSel] of PAGES) {
    await gotoPage(app, page);
    if (drawnSel) await app.waitFor((sel) => document.querySelector(sel), drawnSel);
  }
  await app.page.evaluate(() => window.app.showNotification('已保存', 'success'));
  await app.waitFor(() => document.querySelector('.toast-item svg.vt-icon[data-icon="ri:checkbox-circle-fill"]'));
  const icons = await app.page.evaluate(async () => {
    // the sidebar's version status changes its icon's name as the check goes on: kept out by place
    const names = (root) =>
      [...root.querySelectorAll('iconify-icon:not(#sidebarVersionStatus iconify-icon)')].map((i) => i.getAttribute('icon')).sort();
    const source = new DOMParser().parseFromString(await (await fetch('/index.html')).text(), 'text/html');
    return { page: names(document), source: names(source) };
  });
  assert.ok(icons.source.length > 11, 'the static markup has its icons');
  // what the page has beyond its static markup (a name the page lacks counts -1)
  const extra = {};
  for (const n of icons.page) extra[n] = (extra[n] || 0) + 1;
  for (const n of icons.source) extra[n] = (extra[n] || 0) - 1;
  for (const n of Object.keys(extra)) if (!extra[n]) delete extra[n];
  // the header button is drawn again for the page shown (home: hidden, drawn inline)
  assert.deepEqual(extra, { 'ri:add-line': -1 });
  await app.close();
});

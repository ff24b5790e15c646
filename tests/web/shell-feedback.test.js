// User feedback and small utilities of the shell: toasts on a fake clock, the confirm/prompt dialog,
// escaping, time formatting, the template loader and the illustrations.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useHarness } from './harness.js';

const h = useHarness();

async function openApp() {
  const app = await h.open({});
  await app.waitForLog('✅ 数字人工作台初始化完成');
  return app;
}

const toastCount = (app) => app.page.evaluate(() => document.querySelectorAll('.toast-item').length);
const exiting = (app) => app.page.evaluate(() => document.querySelectorAll('.toast-item.toast-exit').length);

test('toasts: timing, hover, sticky toasts and a single removal', async () => {
  const app = await openApp();
  await app.pauseClock();
  const show = (opts) =>
    app.page.evaluate(async (o) => {
      const { toast } = await import('/assets/session/signin.js');
      const el = toast.show(o);
      el.id = o.id;
    }, opts);

  // 3000 ms: hovered before it ends, then left: dismissed 2000 ms after leaving
  await show({ id: 't3000', message: 'a', duration: 3000 });
  await app.tick(2500);
  await app.page.hover('#t3000');
  await app.tick(5000);
  assert.equal(await exiting(app), 0, 'hovering keeps the toast');
  await app.page.mouse.move(600, 700);
  await app.tick(1999);
  assert.equal(await exiting(app), 0);
  await app.tick(1);
  assert.equal(await exiting(app), 1);
  await app.waitFor(() => !document.getElementById('t3000'));

  // 1500 ms: leaving reschedules with at least 1000 ms
  await show({ id: 't1500', message: 'b', duration: 1500 });
  await app.page.hover('#t1500');
  await app.page.mouse.move(600, 700);
  await app.tick(999);
  assert.equal(await exiting(app), 0);
  await app.tick(1);
  assert.equal(await exiting(app), 1);
  await app.waitFor(() => !document.getElementById('t1500'));

  // duration 0 stays until closed; hovering does nothing to it; two clicks remove it once
  await show({ id: 'sticky', message: 'c', duration: 0 });
  await app.page.hover('#sticky');
  await app.page.mouse.move(600, 700);
  await app.tick(60000);
  assert.equal(await toastCount(app), 1);
  await app.page.evaluate(() => {
    const btn = document.querySelector('#sticky .toast-close');
    btn.click();
    btn.click();
  });
  await app.waitFor(() => !document.getElementById('sticky'));
  assert.equal(await toastCount(app), 0);

  // the timer firing after a click does nothing more
  await show({ id: 'clicked', message: 'd', duration: 3000 });
  await app.page.click('#clicked .toast-close');
  await app.waitFor(() => !document.getElementById('clicked'));
  await app.tick(5000);
  assert.deepEqual(app.errors, []);
  await app.close();
});

test('toasts: markup shown literally, types, positions and removal without animations', async () => {
  const app = await openApp();
  const out = await app.page.evaluate(async () => {
    const { toast } = await import('/assets/session/signin.js');
    const literal = toast.error('<b>x</b> & "y"');
    const odd = toast.show({ message: 42, type: 'strange' });
    const noMsg = toast.warning(undefined);
    window.app.showNotification('已保存', 'success');
    const containers = [...document.querySelectorAll('[data-toast-container]')].map((c) => [
      c.dataset.toastContainer,
      c.className,
      c.children.length,
    ]);
    return {
      literalText: literal.querySelector('.toast-text').textContent,
      literalBold: literal.querySelector('b') !== null,
      literalIcon: literal.querySelector('svg.vt-icon').dataset.icon,
      oddClass: odd.className,
      oddIcon: odd.querySelector('svg.vt-icon').dataset.icon,
      oddText: odd.querySelector('.toast-text').textContent,
      noMsgText: noMsg.querySelector('.toast-text').textContent,
      closeLabel: literal.querySelector('.toast-close').getAttribute('aria-label'),
      containers,
      z: getComputedStyle(document.querySelector('.toast-container')).zIndex,
    };
  });
  assert.equal(out.literalText, '<b>x</b> & "y"');
  assert.equal(out.literalBold, false);
  assert.equal(out.literalIcon, 'ri:close-circle-fill');
  assert.equal(out.oddClass, 'toast-item strange');
  assert.equal(out.oddIcon, 'ri:information-fill');
  assert.equal(out.oddText, '42');
  assert.equal(out.noMsgText, 'undefined');
  assert.equal(out.closeLabel, '关闭');
  assert.deepEqual(out.containers, [
    ['top', 'toast-container toast-container--top', 3],
    ['top-right', 'toast-container toast-container--top-right', 1],
  ]);
  assert.equal(out.z, '99999');

  // with animations switched off a dismissed toast still goes away
  await app.page.addStyleTag({ content: '* { animation: none !important; }' });
  await app.page.evaluate(() => document.querySelectorAll('.toast-close').forEach((b) => b.click()));
  await app.waitFor(() => document.querySelectorAll('.toast-item').length === 0);
  await app.close();
});

test('dialog: confirmation, prompt trimming, cancelling, and a replaced dialog', async () => {
  const app = await openApp();
  const open = (opts) =>
    app.page.evaluate((o) => {
      window.__result = undefined;
      window.__qelDialog(o).then((v) => (window.__result = { v }));
    }, opts);
  const result = () => app.waitFor(() => window.__result);
  const visible = () => app.page.evaluate(() => getComputedStyle(document.getElementById('qelConfirmModal')).display);

  await open({ title: '删除作品', message: '确定删除 <b>A</b>？', confirmText: '删除', danger: true });
  const shown = await app.page.evaluate(() => ({
    title: document.getElementById('qelConfirmTitle').textContent,
    bold: document.querySelector('#qelConfirmDesc b').textContent,
    ok: document.getElementById('qelConfirmOk').textContent,
    cls: document.getElementById('qelConfirmOk').className,
    prompt: getComputedStyle(document.getElementById('qelPromptWrap')).display,
  }));
  assert.deepEqual(shown, {
    title: '删除作品',
    bold: 'A',
    ok: '删除',
    cls: 'qel-dialog-btn qel-dialog-btn--confirm qel-dialog-btn--danger',
    prompt: 'none',
  });
  assert.equal(await visible(), 'flex');
  await app.page.click('#qelConfirmOk');
  assert.deepEqual(await result(), { v: true });
  assert.equal(await visible(), 'none');

  // defaults, and the danger class does not stick
  await open({});
  assert.deepEqual(
    await app.page.evaluate(() => [
      document.getElementById('qelConfirmTitle').textContent,
      document.getElementById('qelConfirmOk').textContent,
      document.getElementById('qelConfirmOk').className,
    ]),
    ['确认操作', '确认', 'qel-dialog-btn qel-dialog-btn--confirm'],
  );
  await app.page.click('.qel-dialog', { position: { x: 10, y: 10 } });
  assert.equal(await visible(), 'flex', 'a click inside the box keeps the dialog');
  await app.page.mouse.click(5, 790);
  assert.deepEqual(await result(), { v: false }, 'a click on the dimmed area cancels');

  // prompt: focus and selection, trimming, blanks, cancel
  const prompts = [
    ['  新名字  ', '#qelConfirmOk', '新名字'],
    ['   ', '#qelConfirmOk', ''],
    ['abc', '#qelConfirmCancel', null],
  ];
  for (const [text, button, expected] of prompts) {
    await open({ type: 'prompt', defaultValue: 'old' });
    assert.deepEqual(
      await app.page.evaluate(() => {
        const i = document.getElementById('qelPromptInput');
        return [document.activeElement === i, i.value, i.selectionStart, i.selectionEnd];
      }),
      [true, 'old', 0, 3],
    );
    await app.page.fill('#qelPromptInput', text);
    await app.page.click(button);
    assert.deepEqual(await result(), { v: expected }, JSON.stringify(text));
  }

  // Enter confirms, Escape cancels; Enter on a focused button is that button's click
  const keys = [
    [{ title: 'x' }, null, null, 'Enter', true],
    [{ title: 'x' }, null, null, 'Escape', false],
    [{ type: 'prompt' }, ' 新名字 ', null, 'Enter', '新名字'],
    [{ type: 'prompt' }, '新名字', null, 'Escape', null],
    [{ title: 'x' }, null, '#qelConfirmCancel', 'Enter', false],
    [{ type: 'prompt' }, 'abc', '#qelConfirmCancel', 'Enter', null],
  ];
  for (const [opts, text, focus, key, expected] of keys) {
    await open(opts);
    if (text !== null) await app.page.fill('#qelPromptInput', text);
    if (focus) await app.page.focus(focus);
    await app.page.keyboard.press(key);
    assert.deepEqual(await result(), { v: expected }, JSON.stringify([opts, focus, key]));
    assert.equal(await visible(), 'none');
  }
  // a button that answered keeps no focus: the next dialog, opened at once, confirms on Enter
  await app.page.evaluate(() => {
    window.__qelDialog({ title: 'first' });
    const cancel = document.getElementById('qelConfirmCancel');
    cancel.focus();
    cancel.click();
    window.__result = undefined;
    window.__qelDialog({ title: 'second' }).then((v) => (window.__result = { v }));
  });
  await app.page.keyboard.press('Enter');
  assert.deepEqual(await result(), { v: true }, 'Enter after a dialog answered with its cancel button');
  // an Enter that ends an input method's composition is not an answer
  await open({ type: 'prompt' });
  await app.page.evaluate(() => {
    const i = document.getElementById('qelPromptInput');
    i.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', isComposing: true, bubbles: true }));
    i.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', keyCode: 229, bubbles: true }));
  });
  assert.equal(await visible(), 'flex');
  assert.equal(await app.page.evaluate(() => window.__result), undefined);
  await app.page.keyboard.press('Escape');
  assert.deepEqual(await result(), { v: null });
  // Escape over an open page dialog closes only the confirmation
  await app.page.evaluate(() => window.app.openCreateWorkModal());
  await open({ title: '放弃编辑？' });
  await app.page.keyboard.press('Escape');
  assert.deepEqual(await result(), { v: false });
  assert.equal(await app.page.evaluate(() => document.getElementById('createWorkModal').classList.contains('active')), true);
  await app.page.keyboard.press('Escape');
  await app.waitFor(() => !document.getElementById('createWorkModal').classList.contains('active'));

  // a second call replaces the first, which ends as cancelled
  await open({ type: 'prompt' });
  const replaced = await app.page.evaluate(async () => {
    const first = window.__qelDialog({ type: 'prompt' });
    const firstConfirm = window.__qelDialog({ title: 'x' });
    const second = window.__qelDialog({ title: '第二个' });
    const early = await Promise.all([first, firstConfirm]);
    document.getElementById('qelConfirmOk').click();
    return { early, second: await second, title: document.getElementById('qelConfirmTitle').textContent };
  });
  assert.deepEqual(replaced, { early: [null, false], second: true, title: '第二个' });
  assert.deepEqual(await result(), { v: null }, 'the dialog left open above was replaced and cancelled');
  await app.close();
});

test('escapeHtml and _formatTime', async () => {
  const app = await openApp();
  const out = await app.page.evaluate(() => {
    const a = window.app;
    const cases = ['<img src=x onerror="alert(1)">', "it's & \"q\"", '\u00a0', null, 5];
    return {
      escaped: cases.map((c) => a.escapeHtml(c)),
      // escaped text inside an attribute value stays one attribute
      attr: (() => {
        const d = document.createElement('div');
        d.innerHTML = `<span title="${a.escapeHtml('" onclick="x')}" data-x='${a.escapeHtml("' y='1")}'>t</span>`;
        const s = d.firstChild;
        return [s.getAttribute('title'), s.getAttribute('data-x'), s.getAttributeNames()];
      })(),
      times: [65.9, 3725, 0, undefined, 'x', 59.99, -3].map((v) => a._formatTime(v)),
    };
  });
  assert.deepEqual(out.escaped, [
    '&lt;img src=x onerror=&quot;alert(1)&quot;&gt;',
    'it&#39;s &amp; &quot;q&quot;',
    '&nbsp;',
    '',
    '5',
  ]);
  assert.deepEqual(out.attr, ['" onclick="x', "' y='1", ['title', 'data-x']]);
  assert.deepEqual(out.times, ['1:05', '62:05', '0:00', '0:00', '0:00', '0:59', '0:00']);
  await app.close();
});

test('templates: every placeholder is counted, a missing template leaves its placeholder', async () => {
  const app = await openApp();
  assert.ok(app.logs.some((l) => /^\[TemplateLoader\] ✅ 已加载 9 个组件模板$/.test(l.text)), app.logText());
  app.logs.length = 0;
  const out = await app.page.evaluate(async () => {
    const { loadTemplates } = await import('/assets/index.js');
    const names = [
      'create-work-modal', 'voice-panel', 'avatar-panel', 'clone-avatar-modal', 'clone-voice-modal',
      'synthesis-modal', 'oss-config-modal', 'video-modal', 'avatar-preview-modal',
    ];
    const root = document.createElement('div');
    root.innerHTML = names.map((n) => `<div data-component="${n}"></div>`).join('');
    const table = Object.fromEntries(names.slice(1).map((n) => [n, `<p class="tpl">${n}</p>`]));
    const count = loadTemplates(table, root);
    const again = loadTemplates(table, root);
    return {
      count,
      again,
      filled: root.querySelectorAll('.tpl').length,
      left: [...root.querySelectorAll('[data-component]')].map((e) => e.dataset.component),
      wrappers: root.children.length,
    };
  });
  assert.deepEqual(out, { count: 9, again: 1, filled: 8, left: ['create-work-modal'], wrappers: 9 });
  const warnings = app.logs.filter((l) => l.text.startsWith('[TemplateLoader] 未找到模板:'));
  assert.deepEqual(warnings.map((w) => w.text), ['[TemplateLoader] 未找到模板: create-work-modal', '[TemplateLoader] 未找到模板: create-work-modal']);
  await app.close();
});

test('illustrations: sixteen scenes, and the empty-data drawing for anything else', async () => {
  const app = await openApp();
  app.logs.length = 0;
  const out = await app.page.evaluate(async () => {
    const { getIllustration } = await import('/assets/shared/ui.js');
    const scenes = [
      'empty-data', 'empty-search', 'empty-list', 'no-tasks', 'no-announcements', 'no-keys', 'no-users',
      'no-codes', 'error-occurred', 'no-access', 'success', 'under-construction', 'loading', 'no-results',
      'no-prices', 'no-settings',
    ];
    const drawings = scenes.map((s) => getIllustration(s));
    const parsed = drawings.map((d) => {
      const svg = new DOMParser().parseFromString(d, 'image/svg+xml').documentElement;
      return [svg.getAttribute('viewBox'), svg.getAttribute('width'), svg.getAttribute('height'), svg.getAttribute('fill')];
    });
    return {
      distinct: new Set(drawings).size,
      parsed,
      unknown: getIllustration('nope') === drawings[0],
      proto: getIllustration('toString') === drawings[0],
      unified: window.app._svgEmptyUnified() === drawings[0],
      check: drawings[0].includes('M173 66L180 73L197 56'),
    };
  });
  assert.equal(out.distinct, 16);
  assert.ok(out.parsed.every((p) => JSON.stringify(p) === JSON.stringify(['0 0 240 160', '240', '160', 'none'])));
  assert.ok(out.unknown && out.proto && out.unified && out.check);
  const warnings = app.logs.filter((l) => l.text.startsWith('[Illustration] 未找到场景'));
  assert.deepEqual(warnings.map((w) => w.text), [
    '[Illustration] 未找到场景 "nope" 对应的插画，使用默认空数据插画',
    '[Illustration] 未找到场景 "toString" 对应的插画，使用默认空数据插画',
  ]);
  await app.close();
});

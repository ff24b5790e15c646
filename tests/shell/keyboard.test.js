// The keyboard in the real window, with real key presses: Ctrl+N on an open create-work dialog
// keeps what the user typed, and the page behind the forced upgrade dialog takes no key at all
// (no focus, no shortcut, no Escape) while the dialog's own button still works from the keyboard.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { useProgram } from './driver.js';

// Key presses go to the focused window: a display of this file's own.
const { app } = useProgram({ privateDisplay: true, installation: { installer_allow_loopback_http: true } });

const form = () =>
  app.eval(() => ({
    open: document.getElementById('createWorkModal').classList.contains('active'),
    name: document.getElementById('workName').value,
    text: document.getElementById('textContent').value,
    focus: document.activeElement && document.activeElement.id,
  }));

test('Ctrl+N on the open create-work dialog keeps what was typed and only brings the focus into it', async () => {
  await app.booted();
  await app.keys('ctrl+n');
  await app.waitFor(() => document.getElementById('createWorkModal').classList.contains('active') && document.activeElement.id === 'workName');
  await app.keys('d', 'e', 'm', 'o');
  await app.waitFor(() => document.getElementById('workName').value === 'demo');
  await app.setValue('#textContent', '一段文案');

  // The focus elsewhere: Ctrl+N brings it to the dialog's first field.
  await app.eval(() => document.activeElement.blur() || true);
  await app.keys('ctrl+n');
  await app.waitFor(() => document.activeElement.id === 'workName');
  assert.deepEqual(await form(), { open: true, name: 'demo', text: '一段文案', focus: 'workName' });

  // The focus inside the dialog stays where it is; the next key lands there (the barrier).
  await app.eval(() => document.getElementById('textContent').focus() || true);
  await app.keys('ctrl+n', 'x');
  await app.waitFor(() => document.getElementById('textContent').value.endsWith('x'));
  assert.deepEqual(await form(), { open: true, name: 'demo', text: '一段文案x', focus: 'textContent' });

  await app.keys('Escape');
  await app.waitFor(() => !document.getElementById('createWorkModal').classList.contains('active'));
});

test('behind the forced upgrade dialog the page takes no key; the dialog keeps the focus', async () => {
  // The backend refuses this version: the forced dialog opens over the home page.
  await app.eval(() => {
    window.__navigations = 0;
    const log = console.log;
    console.log = (...a) => {
      if (String(a[0]).startsWith('📍 导航到')) window.__navigations += 1;
      return log.apply(console, a);
    };
    window.dispatchEvent(new CustomEvent('qel:version-mismatch'));
    return true;
  });
  await app.waitFor(() => {
    const m = document.getElementById('versionUpgradeModal');
    return m.style.display === 'flex' && m.classList.contains('forced') && m.contains(document.activeElement);
  });
  const behind = await app.eval(() => ({
    menu: !!document.querySelector('.menu-item').closest('[inert]'),
    dialog: !!document.getElementById('versionUpgradeModal').closest('[inert]'),
  }));
  assert.deepEqual(behind, { menu: true, dialog: false });

  // Tab goes round the dialog, Ctrl+N and Escape reach no page handler; Return presses the
  // focused upgrade button, which starts the download: that is also the barrier for the keys before.
  await app.keys('Tab', 'Tab', 'Tab', 'ctrl+n', 'Escape', 'ctrl+k', 'Return');
  await app.waitFor(() => document.getElementById('versionUpgradeDownload').style.display !== 'none');
  const after = await app.eval(() => ({
    page: window.app.currentPage,
    navigations: window.__navigations,
    createWork: document.getElementById('createWorkModal').classList.contains('active'),
    search: document.activeElement === document.getElementById('searchInput'),
    shown: document.getElementById('versionUpgradeModal').style.display,
  }));
  assert.deepEqual(after, { page: 'home', navigations: 0, createWork: false, search: false, shown: 'flex' });

  // Once the upgrade button has gone (the download area shows), Tab still stays in the dialog.
  await app.keys('Tab');
  await app.waitFor(() => document.getElementById('versionUpgradeModal').contains(document.activeElement));
});

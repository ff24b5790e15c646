// The user part of the header and the account page: display names and initials, the avatar (http
// addresses only, a broken one falls back to the initial), outside text kept literal, the
// dropdown, and the account page signed in, signed out and after signing out (its placeholders).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useHarness } from './harness.js';
import { openSignin, SIGNIN, probeBackend } from './signin-common.js';

const h = useHarness();

// [user, display name, initial]
const NAME_CASES = [
  [{ nickname: 'alice' }, 'alice', 'A'],
  [{ nickname: '  小红  ' }, '小红', '小'],
  [{ nickname: '   ' }, '抖音用户', '抖'],
  [{ nickname: '', name: 'bob' }, 'bob', 'B'],
  [{ name: 'carol' }, 'carol', 'C'],
  [{}, '抖音用户', '抖'],
  [null, '抖音用户', '抖'],
  [{ nickname: 42 }, '42', '4'],
  [{ nickname: '😀 smile' }, '😀 smile', '😀'],
  [{ nickname: '𝒶bc' }, '𝒶bc', '𝒶'],
];

test('display names and avatar initials', async () => {
  const app = await h.open({ path: '/__blank.html' });
  const got = await app.evalModule(SIGNIN, (m, cases) => cases.map(([u]) => [m.userDisplayName(u), m.avatarInitial(m.userDisplayName(u))]), NAME_CASES);
  assert.deepEqual(got, NAME_CASES.map(([, name, initial]) => [name, initial]));
  assert.deepEqual(await app.evalModule(SIGNIN, (m) => [m.avatarInitial(''), m.avatarInitial('  '), m.avatarInitial(undefined)]), ['抖', '抖', '抖']);
  await app.close();
});

function headerAvatar(app) {
  return app.page.evaluate(() => {
    const c = document.getElementById('userAvatarClickable');
    const img = c.querySelector('.user-avatar-img');
    return {
      initial: c.dataset.initial,
      noAvatar: c.classList.contains('no-avatar'),
      src: img.getAttribute('src'),
      shown: img.style.display !== 'none',
      loaded: img.complete && img.naturalWidth > 0,
    };
  });
}

function accountCard(app) {
  return app.page.evaluate(() => {
    const img = document.getElementById('accountAvatarImg');
    return {
      nickname: document.getElementById('accountNickname').textContent,
      id: document.getElementById('accountUserId').textContent,
      src: img.getAttribute('src'),
      shown: img.style.display !== 'none',
    };
  });
}

// The boot's own navigation to home comes first; a navigation made before it would be undone.
const openAccount = async (app) => {
  await app.waitFor(() => window.app && window.app.currentPage === 'home');
  await app.page.evaluate(() => window.app.navigateTo('account'));
  await app.waitFor(() => document.getElementById('accountPage').classList.contains('active'));
};

// [name, stored user, header avatar, account card]
const AVATAR_CASES = [
  ['an avatar that loads', (o) => ({ user_id: 5, nickname: 'Ann', avatar_url: o + '/img/avatar.png' }), { initial: 'A', noAvatar: false, shown: true }, { nickname: 'Ann', id: 'ID: 5', shown: true }],
  ['a broken avatar', (o) => ({ user_id: 6, nickname: 'bea', avatar_url: o + '/img/missing.png' }), { initial: 'B', noAvatar: true, shown: false }, { nickname: 'bea', id: 'ID: 6', shown: false }],
  ['no avatar, no nickname', () => ({ user_id: 7 }), { initial: '抖', noAvatar: true, shown: false, src: null }, { nickname: '抖音用户', id: 'ID: 7', shown: false, src: null }],
  ['a script address', () => ({ user_id: '', nickname: 'Eve', avatar_url: 'javascript:alert(1)' }), { initial: 'E', noAvatar: true, shown: false, src: null }, { nickname: 'Eve', id: 'ID: --', shown: false, src: null }],
];

test('header and account page for a restored user: avatar, initial, nickname and id', async () => {
  for (const [name, make, header, card] of AVATAR_CASES) {
    h.standin.reset();
    const user = make(h.origin);
    const app = await openSignin(h, 'browser', { localStorage: { qel_user: JSON.stringify(user) } });
    await openAccount(app);
    if (header.shown) await app.waitFor(() => document.querySelector('.user-avatar-img').complete && document.getElementById('accountAvatarImg').complete);
    else if (user.avatar_url && user.avatar_url.startsWith('http')) {
      await app.waitFor(() => document.getElementById('accountAvatarImg').style.display === 'none' && document.getElementById('userAvatarClickable').classList.contains('no-avatar'));
    }
    const got = await headerAvatar(app);
    for (const [k, v] of Object.entries(header)) assert.deepEqual(got[k], v, `${name}: header ${k}`);
    if (header.shown) assert.equal(got.loaded, true, name);
    const shown = await accountCard(app);
    for (const [k, v] of Object.entries(card)) assert.deepEqual(shown[k], v, `${name}: account ${k}`);
    await app.close();
  }
});

test('nickname and avatar address from outside stay text and properties', async () => {
  const nickname = '<img src=x onerror="window.__pwned=1">&amp;';
  const user = { user_id: 12, nickname, avatar_url: h.origin + '/img/avatar.png?"><b>x</b>' };
  const app = await openSignin(h, 'browser', { localStorage: { qel_user: JSON.stringify(user) } });
  await openAccount(app);
  const got = await app.page.evaluate(() => ({
    header: document.querySelector('.user-nickname').textContent,
    account: document.getElementById('accountNickname').textContent,
    injected: document.querySelectorAll('.user-info-display img, #accountPage img').length,
    pwned: window.__pwned === 1,
    bold: document.querySelectorAll('#accountPage b, .user-info-display b').length,
  }));
  assert.deepEqual(got, { header: nickname, account: nickname, injected: 2, pwned: false, bold: 0 });
  await app.close();
});

test('the account page signed out, after signing out, and its refresh asks nobody', async () => {
  const app = await openSignin(h, 'browser');
  await openAccount(app);
  assert.deepEqual(await accountCard(app), { nickname: '--', id: 'ID：--', src: null, shown: false });

  // Sign in (as a later start would restore it), then out on the account page: the card goes back
  // to its placeholders.
  await app.evalModule(SIGNIN, (m) => {
    localStorage.setItem('qel_user', JSON.stringify({ user_id: 21, nickname: 'Dan', avatar_url: '' }));
    return m.restoreSession();
  });
  await app.page.click('#accountRefreshBtn');
  await app.waitFor(() => document.getElementById('accountNickname').textContent === 'Dan');
  h.clearJournal();
  await app.page.click('#accountRefreshBtn');
  await app.page.click('#userAvatarClickable');
  await app.page.click('#userLogoutBtn');
  await app.waitForLog('[Auth] 已退出登录');
  assert.deepEqual(await accountCard(app), { nickname: '--', id: 'ID：--', src: null, shown: false });
  await app.page.click('#accountRefreshBtn');
  assert.deepEqual(await accountCard(app), { nickname: '--', id: 'ID：--', src: null, shown: false });
  // The barrier: the sentinel request is the only backend traffic since the refreshes.
  const probe = await probeBackend(h, app);
  assert.deepEqual(h.journal().map((e) => e.path), [probe.path]);

  await app.page.click('#accountSettingsBtn');
  await app.waitFor(() => document.getElementById('settingsPage').classList.contains('active'));
  await app.close();
});

test('the dropdown: the avatar toggles it, a click outside closes it, a click inside keeps it', async () => {
  const app = await openSignin(h, 'browser', { localStorage: { qel_user: JSON.stringify({ user_id: 3, nickname: 'Zed' }) } });
  const menu = () =>
    app.page.evaluate(() => [
      document.getElementById('userDropdownMenu').style.display,
      document.querySelector('.user-dropdown-arrow').classList.contains('open'),
    ]);
  await app.page.click('#userAvatarClickable');
  assert.deepEqual(await menu(), ['block', true]);
  await app.page.click('#userAvatarClickable');
  assert.deepEqual(await menu(), ['none', false]);
  await app.page.click('#userAvatarClickable');
  await app.page.click('.user-dropdown-divider', { force: true });
  assert.deepEqual(await menu(), ['block', true], 'a click inside the menu keeps it open');
  await app.page.click('.page-content', { position: { x: 50, y: 50 } });
  assert.deepEqual(await menu(), ['none', false]);
  await app.page.click('#userAvatarClickable');
  await app.page.click('#userMenuAccountBtn');
  assert.deepEqual(await menu(), ['none', false]);
  await app.waitFor(() => document.getElementById('accountPage').classList.contains('active'));
  assert.equal(await app.page.evaluate(() => document.getElementById('accountNickname').textContent), 'Zed');
  await app.close();
});

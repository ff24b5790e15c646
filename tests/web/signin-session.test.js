// The session across page starts: what restoreSession makes of the stored user and the stored
// secrets, sign-out, and a browser sign-in that comes back through the page address.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useHarness, TEST_CLIENT_TOKEN } from './harness.js';
import { DONE, openSignin, statusPolls, tickUntil, headerState, probeBackend, until, localStorageDump } from './signin-common.js';

const h = useHarness();

const signedIn = () => document.getElementById('userInfoDisplay').style.display === 'flex';

// [name, mode, qel_user as stored, native secrets, expected: user (null = signed out), qel_user
//  afterwards (undefined = removed), native secrets afterwards, bearer of later calls]
const RESTORE_CASES = [
  [
    'stored user and native token',
    'shell',
    JSON.stringify({ user_id: 7, nickname: '小七', avatar_url: '' }),
    { session_token: 'tok-7', sign_key: 'sk-7' },
    { user: { user_id: 7, nickname: '小七', avatar_url: '' }, secrets: { session_token: 'tok-7', sign_key: 'sk-7' }, bearer: 'tok-7' },
  ],
  [
    'legacy user with token and sign key',
    'shell',
    JSON.stringify({ user_id: '8', nickname: '旧版', token: 'legacy-tok', sign_key: 'legacy-sk' }),
    {},
    { user: { user_id: '8', nickname: '旧版' }, secrets: { session_token: 'legacy-tok' }, bearer: 'legacy-tok' },
  ],
  [
    'corrupt user and a token nobody owns',
    'shell',
    '{"user_id": 9,',
    { session_token: 'orphan', sign_key: 'orphan-sk', platform_api_key: 'pk' },
    { user: null, secrets: { platform_api_key: 'pk' }, bearer: TEST_CLIENT_TOKEN },
  ],
  [
    'no stored user, a token left by an earlier sign-out',
    'shell',
    null,
    { session_token: 'left-over', sign_key: 'left-sk' },
    { user: null, secrets: {}, bearer: TEST_CLIENT_TOKEN },
  ],
  ['a stored list instead of a user', 'shell', '[1,2]', {}, { user: null, secrets: {}, bearer: TEST_CLIENT_TOKEN }],
  [
    'legacy user in a browser',
    'browser',
    JSON.stringify({ user_id: 10, nickname: '浏览器', sign_key: 'legacy-sk' }),
    {},
    { user: { user_id: 10, nickname: '浏览器' }, bearer: TEST_CLIENT_TOKEN },
  ],
];

test('restoreSession: the stored user, its secrets, and what later calls carry', async () => {
  for (const [name, mode, stored, secrets, want] of RESTORE_CASES) {
    h.standin.reset();
    const app = await openSignin(h, mode, { secrets, localStorage: stored === null ? {} : { qel_user: stored } });
    const header = await headerState(app);
    assert.deepEqual(header.user, want.user, name);
    assert.deepEqual(header.stored === null ? null : JSON.parse(header.stored), want.user, name);
    assert.equal(header.info, want.user ? 'flex' : 'none', name);
    assert.equal(header.button.display === 'none', !!want.user, name + ': the sign-in button is shown only when signed out');
    if (want.user) assert.equal(header.nickname, want.user.nickname, name);
    if (want.secrets) assert.deepEqual(Object.fromEntries(app.secrets), want.secrets, name);
    const dump = JSON.stringify(await localStorageDump(app));
    assert.ok(!/legacy-(tok|sk)/.test(dump), name + ': no secret stays in local storage: ' + dump);
    const probe = await probeBackend(h, app);
    assert.equal(probe.headers.authorization, 'Bearer ' + want.bearer, name);
    assert.ok(!app.logs.some((l) => l.type === 'error'), name + '\n' + app.logText());
    await app.close();
  }
});

for (const mode of ['shell', 'browser']) {
  test(`logout ends the session (${mode} mode): after a reload the client token is sent and the secrets are gone`, async () => {
    const user = { user_id: 11, nickname: 'Alice', avatar_url: '' };
    const app = await openSignin(h, mode, {
      localStorage: { qel_user: JSON.stringify(user) },
      secrets: { session_token: 'tok-11', sign_key: 'sk-11', platform_api_key: 'pk' },
    });
    assert.equal((await headerState(app)).nickname, 'Alice');
    await app.page.click('#userAvatarClickable');
    await app.page.click('#userLogoutBtn');
    await app.waitForLog('[Auth] 已退出登录');
    const header = await headerState(app);
    assert.equal(header.user, null);
    assert.equal(header.stored, null);
    assert.equal(header.button.display, 'flex');
    assert.equal(header.info, 'none');
    assert.equal(header.welcome, '用户');
    assert.equal(await app.page.evaluate(() => document.getElementById('userDropdownMenu').style.display), 'none');
    if (mode === 'shell') {
      assert.deepEqual(Object.fromEntries(app.secrets), { platform_api_key: 'pk' }, 'the session secrets are deleted');
      assert.equal((await probeBackend(h, app)).headers.authorization, 'Bearer ' + TEST_CLIENT_TOKEN);
    }

    h.clearJournal();
    await app.goto('/index.html');
    await app.waitForLog((t) => t.includes(DONE) && app.logs.filter((l) => l.text.includes(DONE)).length === 2);
    assert.equal((await headerState(app)).user, null);
    assert.equal((await probeBackend(h, app)).headers.authorization, 'Bearer ' + TEST_CLIENT_TOKEN);
    if (mode === 'shell') assert.deepEqual(Object.fromEntries(app.secrets), { platform_api_key: 'pk' });
    await app.close();
  });
}

// The page address after a browser sign-in: [name, pending note (age in ms, or null = none),
// state in the address, polled?].
const CALLBACK_CASES = [
  ['the sign-in this browser started', { state: 'cb-1', age: 60 * 1000 }, 'cb-1', true],
  ['no sign-in started here', null, 'cb-1', false],
  ['another state than the one started', { state: 'cb-2', age: 1000 }, 'cb-1', false],
  ['a sign-in started more than ten minutes ago', { state: 'cb-1', age: 11 * 60 * 1000 }, 'cb-1', false],
];

test('a browser sign-in coming back through the page address', async () => {
  for (const [name, pending, state, polled] of CALLBACK_CASES) {
    h.standin.reset();
    await h.setState({ oauthStates: { [state]: { polls: 0, scanned: true, outcome: { result: { nickname: '回调用户' } } } } });
    const localStorage = pending ? { qel_oauth_pending: JSON.stringify({ state: pending.state, time: Date.now() - pending.age }) } : {};
    const app = await openSignin(h, 'browser', { localStorage, path: `/index.html?a=1&oauth_state=${state}&b=%20x#frag` });
    assert.equal(await app.page.evaluate(() => location.pathname + location.search + location.hash), '/index.html?a=1&b=%20x#frag', name);
    if (polled) {
      await tickUntil(app, signedIn);
      assert.equal((await headerState(app)).nickname, '回调用户', name);
      assert.equal(await app.page.evaluate(() => localStorage.getItem('qel_oauth_pending')), null, name + ': the note is used once');
    } else {
      // The barrier: a few seconds of the page clock, then a sentinel request; no status round.
      await app.tick(3000);
      await probeBackend(h, app);
      assert.equal(statusPolls(h).length, 0, name);
      const header = await headerState(app);
      assert.equal(header.user, null, name);
      assert.deepEqual(header.button, { display: '', disabled: false, loading: false, text: '抖音登录' }, name);
    }
    await app.close();
  }
});

test('a sign-in started in the browser leaves the note that its page address is checked against', async () => {
  await h.setState({ oauthOutcome: { scan: false, pending: 1000 } });
  const app = await openSignin(h, 'browser');
  const before = await app.page.evaluate(() => Date.now());
  await app.page.click('#douyinLoginBtn');
  await app.waitFor(() => document.querySelector('#douyinLoginOverlay.show'));
  const note = JSON.parse(await app.page.evaluate(() => localStorage.getItem('qel_oauth_pending')));
  const state = new URL(await app.page.evaluate(() => document.getElementById('douyinLoginOverlay').dataset.authUrl)).searchParams.get('state');
  assert.equal(note.state, state);
  assert.ok(note.time >= before, JSON.stringify(note));
  // Closing the overlay ends that sign-in; its loop stops at the next round.
  await app.page.click('#douyinLoginOverlay [data-action="close"]');
  await app.tick(3000);
  await probeBackend(h, app);
  assert.equal(statusPolls(h).length, 0);
  await until(async () => (await headerState(app)).button.disabled === false);
  await app.close();
});

// Douyin sign-in against the stand-in's OAuth routes, in shell mode (the system browser through the
// opener) and browser mode (the popup): the success path, the id members of the answer, every way
// a sign-in fails, and sign-ins that overlap.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useHarness, TEST_CLIENT_TOKEN } from './harness.js';
import {
  AUTHORIZE_PATH,
  openSignin,
  statusPolls,
  tickUntil,
  runRounds,
  toasts,
  headerState,
  localStorageDump,
  probeBackend,
  until,
} from './signin-common.js';

const h = useHarness();

const signedIn = () => document.getElementById('userInfoDisplay').style.display === 'flex';
const idle = () => {
  const btn = document.getElementById('douyinLoginBtn');
  return !btn.disabled && !btn.classList.contains('loading');
};

// Browser mode: the popup the click opened, once it shows the authorization page.
async function authorizationPopup(app) {
  const popup = app.context.pages().find((p) => p !== app.page) || (await app.context.waitForEvent('page'));
  await popup.waitForURL(/\/douyin\/authorize\?/);
  return popup;
}

for (const mode of ['shell', 'browser']) {
  test(`sign-in succeeds after the scan (${mode} mode): the user, the secrets and later calls`, async () => {
    await h.setState({ oauthOutcome: { pending: 3 } });
    const app = await openSignin(h, mode, { secrets: { sign_key: 'old-sign-key' } });
    await app.page.click('#douyinLoginBtn');
    assert.deepEqual((await headerState(app)).button, { display: '', disabled: true, loading: true, text: '登录中...' });
    await app.waitFor(() => document.querySelector('#douyinLoginOverlay.show'));

    let popup = null;
    if (mode === 'browser') {
      popup = await authorizationPopup(app);
      assert.equal(await popup.title(), '抖音授权');
      await popup.click('#scan');
    } else {
      assert.equal(app.opened.length, 1);
      assert.match(app.opened[0], /\/douyin\/authorize\?state=/);
    }
    const overlayButtons = await app.page.evaluate(() =>
      ['open', 'focus'].map((a) => document.querySelector(`#douyinLoginOverlay [data-action="${a}"]`).style.display),
    );
    // "open" only without a sign-in window, "focus" only with one.
    assert.deepEqual(overlayButtons, mode === 'shell' ? ['', 'none'] : ['none', '']);

    await tickUntil(app, signedIn);
    const state = new URL(await app.page.evaluate(() => document.getElementById('douyinLoginOverlay').dataset.authUrl)).searchParams.get('state');
    assert.ok(statusPolls(h, state).length >= 4, 'three pending answers, then the outcome');

    const header = await headerState(app);
    assert.equal(header.overlay, false);
    assert.equal(header.button.display, 'none');
    assert.equal(header.nickname, '测试用户');
    assert.equal(header.welcome, '测试用户');
    assert.deepEqual(JSON.parse(header.stored), { user_id: 1001, nickname: '测试用户', avatar_url: h.origin + '/img/avatar.png' });
    assert.deepEqual(header.user, JSON.parse(header.stored));
    assert.equal(await app.evalModule('/assets/session/signin.js', (m) => m.currentUserId()), 1001);

    // The secrets: in the native store inside the shell, in local storage never.
    const dump = JSON.stringify(await localStorageDump(app));
    assert.ok(!dump.includes('session-' + state) && !dump.includes('sign-' + state), dump);
    const probe = await probeBackend(h, app);
    if (mode === 'shell') {
      await until(() => app.secrets.get('sign_key') === 'sign-' + state); // saved without waiting
      assert.equal(app.secrets.get('session_token'), 'session-' + state);
      assert.equal(probe.headers.authorization, 'Bearer session-' + state);
    } else {
      // The browser request names the client, never the session.
      assert.equal(probe.headers.authorization, 'Bearer ' + TEST_CLIENT_TOKEN);
      await until(() => popup.isClosed());
    }
    assert.deepEqual(await toasts(app), []);
    assert.deepEqual(app.errors, []);
    await app.close();
  });
}

// The user id of a success answer: the first of user_id, userID, userId, uid that is present.
const ID_CASES = [
  ['user_id', { user_id: 'u-1', userID: 2, uid: 3 }, 'u-1'],
  ['userID', { userID: 21, userId: 22 }, 21],
  ['userId', { userId: 31, uid: 32 }, 31],
  ['uid only', { uid: 41 }, 41],
];

test('the user id comes from the first id member present; a success without sign_key drops the old key', async () => {
  const app = await openSignin(h, 'shell');
  for (const [name, ids, expected] of ID_CASES) {
    h.standin.reset();
    await h.setState({ oauthOutcome: { exact: true, result: { status: 'success', nickname: name, token: 'tok-' + name, ...ids } } });
    app.secrets.set('sign_key', 'old-sign-key');
    await app.page.click('#douyinLoginBtn');
    await tickUntil(app, signedIn);
    const header = await headerState(app);
    assert.deepEqual(JSON.parse(header.stored), { user_id: expected, nickname: name }, name);
    assert.equal(await app.evalModule('/assets/session/signin.js', (m) => m.currentUserId()), expected, name);
    await until(() => app.secrets.get('session_token') === 'tok-' + name); // saved without waiting
    await until(() => !app.secrets.has('sign_key')); // the previous session's signing key is gone
    await app.evalModule('/assets/session/signin.js', (m) => m.logout());
  }
  await app.close();
});

// Sign-ins that end without a user: [name, stand-in state, toast, status rounds].
const BAD_ADDRESS = '登录地址生成失败，请稍后重试';
const FAILURES = [
  ['status error with text', { oauthOutcome: { scan: false, exact: true, result: { status: 'error', error: '用户拒绝授权' } } }, '登录失败: 用户拒绝授权', 1],
  ['status error without text', { oauthOutcome: { scan: false, exact: true, result: { status: 'error' } } }, '登录失败: 会话已过期', 1],
  ['expired', { oauthOutcome: { scan: false, exact: true, result: { status: 'expired' } } }, '登录失败: 会话已过期', 1],
  ['authorize error', { oauthAuthorize: { json: { error: '授权服务暂不可用' } } }, '授权服务暂不可用', 0],
  ['authorize without state', { oauthAuthorize: { json: { auth_url: 'https://open.douyin.test/x', state: '' } } }, BAD_ADDRESS, 0],
  ['authorize without address', { oauthAuthorize: { json: { state: 'st-x' } } }, BAD_ADDRESS, 0],
  ['authorize with a script address', { oauthAuthorize: { json: { auth_url: 'javascript:alert(1)', state: 'st-x' } } }, BAD_ADDRESS, 0],
  ['authorize not JSON', { oauthAuthorize: { body: '<html>oops</html>' } }, /^登录失败: .+/, 0],
];

for (const mode of ['shell', 'browser']) {
  test(`failed sign-ins (${mode} mode): the toast, no user, the button idle, the overlay hidden`, async () => {
    // One page for all cases: after each failure the next sign-in starts from a clean state.
    const app = await openSignin(h, mode);
    for (const [name, state, message, rounds] of FAILURES) {
      h.standin.reset();
      await h.setState(state);
      await app.page.evaluate(() => (window.__toasts.length = 0));
      const openedBefore = app.opened.length;
      await app.page.click('#douyinLoginBtn');
      await tickUntil(app, idle);
      const shown = await toasts(app);
      assert.equal(shown.length, 1, name + ': ' + JSON.stringify(shown));
      assert.equal(shown[0].type, 'error', name);
      assert.equal(shown[0].top, true, name);
      if (message instanceof RegExp) assert.match(shown[0].text, message, name);
      else assert.equal(shown[0].text, message, name);
      const header = await headerState(app);
      assert.equal(header.user, null, name);
      assert.equal(header.stored, null, name);
      assert.notEqual(header.overlay, true, name);
      assert.deepEqual(header.button, { display: '', disabled: false, loading: false, text: '抖音登录' }, name);
      assert.equal(statusPolls(h).length, rounds, name);
      assert.equal(h.journal(AUTHORIZE_PATH).length, 1, name);
      if (mode === 'shell') {
        assert.equal(app.opened.length - openedBefore, rounds ? 1 : 0, name + ': the opener gets only a checked address');
      } else if (!rounds) {
        await until(() => app.context.pages().every((p) => p === app.page || p.isClosed())); // the sign-in window is closed
      }
    }
    await app.close();
  });
}

test('a success without any user id keeps polling until the limit, then times out', async () => {
  await h.setState({ oauthOutcome: { scan: false, exact: true, result: { status: 'success', nickname: 'x', token: 't' } } });
  const app = await openSignin(h, 'shell');
  await app.page.click('#douyinLoginBtn');
  await runRounds(h, app, 120);
  await tickUntil(app, idle);
  assert.deepEqual((await toasts(app)).map((t) => t.text), ['登录超时，请重试']);
  assert.equal(statusPolls(h).length, 120);
  assert.equal(app.logs.filter((l) => l.type === 'warning' && l.text.startsWith('[Auth] 轮询失败:')).length, 120);
  assert.equal((await headerState(app)).user, null);
  await app.close();
});

test('a status round that fails is skipped; a state with reserved characters is sent encoded', async () => {
  const state = 'a b&c=d/é';
  await h.setState({
    oauthAuthorize: { json: { auth_url: h.origin + '/douyin/authorize?state=' + encodeURIComponent(state), state } },
    oauthStates: { [state]: { polls: 0, scanned: false, outcome: { scan: false, pending: 1 } } },
  });
  await h.script([
    { path: '/api/oauth/douyin/status', status: 200, body: 'not json' },
    { path: '/api/oauth/douyin/status', drop: true },
  ]);
  const app = await openSignin(h, 'shell');
  await app.page.click('#douyinLoginBtn');
  await tickUntil(app, signedIn);
  const polls = statusPolls(h);
  assert.equal(polls.length, 4, 'not JSON, a dropped connection, pending, success');
  for (const e of polls) assert.equal(new URLSearchParams(e.query).get('state'), state);
  assert.ok(polls[0].query.includes(encodeURIComponent(state)), polls[0].query);
  assert.deepEqual(await toasts(app), []);
  await app.close();
});

test('an opener that refuses the address ends the sign-in with its message', async () => {
  const app = await openSignin(h, 'shell');
  app.answer('plugin:opener|open_url', { error: 'Not allowed to open url x' });
  await app.page.click('#douyinLoginBtn');
  await tickUntil(app, idle);
  assert.deepEqual((await toasts(app)).map((t) => t.text), ['登录失败: Not allowed to open url x']);
  const header = await headerState(app);
  assert.equal(header.overlay, false);
  // The barrier: a later request is the only one after the authorize call; nothing was polled.
  await app.tick(3000);
  await probeBackend(h, app);
  assert.deepEqual(h.journal((e) => e.path.startsWith('/api/oauth/')).map((e) => e.path), [AUTHORIZE_PATH]);
  await app.close();
});

test('closing the overlay and signing in again within the second: the old attempt is over for good', async () => {
  // The first state would end the sign-in at once if its loop lived on.
  await h.setState({ oauthOutcome: { scan: false, exact: true, result: { status: 'expired' } } });
  const app = await openSignin(h, 'shell', { scan: false });
  await app.page.click('#douyinLoginBtn');
  await app.waitFor(() => document.querySelector('#douyinLoginOverlay.show'));
  await app.waitFor(() => document.getElementById('douyinLoginBtn').disabled);
  const first = new URL(app.opened[0]).searchParams.get('state');

  await h.setState({ oauthOutcome: {} }); // the second state waits for its scan
  await app.page.click('#douyinLoginOverlay [data-action="close"]');
  assert.deepEqual((await headerState(app)).button, { display: '', disabled: false, loading: false, text: '抖音登录' });
  await app.page.click('#douyinLoginBtn');
  await app.waitFor(() => document.querySelector('#douyinLoginOverlay.show'));
  await app.waitFor(() => document.getElementById('douyinLoginBtn').disabled);
  assert.equal(app.opened.length, 2);
  const second = new URL(app.opened[1]).searchParams.get('state');

  await runRounds(h, app, 3);
  assert.equal(statusPolls(h, first).length, 0, 'the old loop never asked again');
  assert.deepEqual(await toasts(app), []);
  const header = await headerState(app);
  assert.equal(header.overlay, true);
  assert.equal(header.button.disabled, true);

  const { scanAuthorization } = await import('../standin/routes/oauth.js');
  await scanAuthorization(app.opened[1]);
  await tickUntil(app, signedIn);
  assert.ok(JSON.parse((await headerState(app)).stored).user_id);
  await until(() => app.secrets.get('session_token') === 'session-' + second); // saved without waiting
  await app.close();
});

test('the sign-in button refuses a second click from the first one on', async () => {
  await h.script({ path: AUTHORIZE_PATH, delayMs: 300 });
  const app = await openSignin(h, 'shell', { scan: false });
  await app.page.evaluate(async () => {
    const btn = document.getElementById('douyinLoginBtn');
    btn.click();
    btn.click();
    const { loginWithDouyin } = await import('/assets/session/signin.js');
    await loginWithDouyin(); // refused at once: a sign-in is under way
  });
  await app.waitFor(() => document.querySelector('#douyinLoginOverlay.show'));
  await runRounds(h, app, 2);
  assert.equal(h.journal(AUTHORIZE_PATH).length, 1);
  assert.equal(app.opened.length, 1);
  await app.close();
});

test('closing the overlay while the system browser is still being opened leaves the button idle', async () => {
  await h.setState({ oauthOutcome: { scan: false } });
  const app = await openSignin(h, 'shell');
  let release;
  const gate = new Promise((r) => (release = r));
  app.answer('plugin:opener|open_url', async () => {
    await gate;
    return null;
  });
  await app.page.click('#douyinLoginBtn');
  await app.waitFor(() => document.querySelector('#douyinLoginOverlay.show'));
  await app.page.click('#douyinLoginOverlay [data-action="close"]');
  release();
  // The barrier: the opener's answer is in once a later invoke has come back; then a few rounds.
  await probeBackend(h, app);
  await app.tick(3000);
  await probeBackend(h, app);
  assert.deepEqual((await headerState(app)).button, { display: '', disabled: false, loading: false, text: '抖音登录' });
  assert.equal(statusPolls(h).length, 0);
  assert.deepEqual(await toasts(app), []);
  await app.close();
});

test('the status rounds come one second apart: the first a second after the system browser opened', async () => {
  // no scan comes: the state stays pending, round after round
  const app = await openSignin(h, 'shell', { scan: false });
  // The page's clock stands still between ticks: the time read when a request arrives is the
  // time the page sent it.
  const pageNow = () => app.page.evaluate(() => Date.now());
  let openedAt = null;
  app.answer('plugin:opener|open_url', async () => {
    openedAt = await pageNow();
    return null;
  });
  const sent = [];
  let inFlight = 0;
  app.answer('http_request', async (args) => {
    inFlight++;
    try {
      if (String(args.args.url).includes('/api/oauth/douyin/status')) sent.push(await pageNow());
      return await app.defaultAnswer('http_request', args);
    } finally {
      inFlight--;
    }
  });
  await app.page.click('#douyinLoginBtn');
  await until(() => openedAt !== null);
  // Quarter-second steps, each waited out until the page has its answers.
  for (let i = 0; i < 40 && sent.length < 4; i++) {
    await app.tick(250);
    await until(() => inFlight === 0);
    await app.page.evaluate(() => 0);
  }
  const gaps = [openedAt, ...sent].slice(1).map((t, i) => t - [openedAt, ...sent][i]);
  assert.deepEqual(gaps, [1000, 1000, 1000, 1000]);
  await app.close();
});

test('the sign-in window: its name and features, the waiting page, and the overlay\'s focus and open actions', async () => {
  const NAME = 'qel_douyin_login';
  const FEATURES = 'popup=yes,width=520,height=720,menubar=no,toolbar=no,location=yes,status=no,resizable=yes,scrollbars=yes';
  const app = await openSignin(h, 'browser');
  // The authorize answer waits until the waiting page has been looked at.
  let authorize;
  const held = new Promise((resolve) => (authorize = resolve));
  await app.page.route((u) => u.pathname === AUTHORIZE_PATH, async (route) => {
    await held;
    await route.continue();
  });
  await app.page.evaluate(() => {
    window.__opens = [];
    window.__windows = [];
    const open = window.open;
    window.open = function (url, name, features) {
      const win = open.call(window, url, name, features);
      window.__opens.push([url, name, features, !!win]);
      window.__windows.push(win);
      return win;
    };
  });
  const opens = () => app.page.evaluate(() => window.__opens);
  const nextPopup = () => app.context.waitForEvent('page');

  let popup = nextPopup();
  await app.page.click('#douyinLoginBtn');
  popup = await popup;
  const waiting = await popup.evaluate(() => [document.title, document.body.textContent, document.body.style.padding, document.body.style.color]);
  assert.deepEqual(waiting, ['抖音登录', '正在打开抖音登录...', '24px', 'rgb(51, 51, 51)']);
  assert.deepEqual(await opens(), [['about:blank', NAME, FEATURES, true]]);
  authorize();
  await popup.waitForURL(/\/douyin\/authorize\?state=/);
  await app.waitFor(() => document.querySelector('#douyinLoginOverlay.show'));
  const auth = await app.page.evaluate(() => document.getElementById('douyinLoginOverlay').dataset.authUrl);
  assert.equal(popup.url(), auth);

  // "focus" brings the sign-in window forward and opens nothing.
  await popup.evaluate(() => {
    window.__focused = 0;
    window.focus = () => window.__focused++;
  });
  await app.page.click('#douyinLoginOverlay [data-action="focus"]');
  assert.equal(await popup.evaluate(() => window.__focused), 1);
  assert.equal((await opens()).length, 1);

  // Without a window, "focus" opens the address as "open" does; "open" opens it again.
  for (const action of ['focus', 'open']) {
    await popup.close();
    // The browser closes the window on its own time: the page must see it closed first.
    await app.waitFor(() => window.__windows[window.__windows.length - 1].closed);
    popup = nextPopup();
    await app.page.evaluate((a) => document.querySelector(`#douyinLoginOverlay [data-action="${a}"]`).click(), action);
    popup = await popup;
    await popup.waitForURL(auth);
  }
  assert.deepEqual(await opens(), [
    ['about:blank', NAME, FEATURES, true],
    [auth, NAME, FEATURES, true],
    [auth, NAME, FEATURES, true],
  ]);
  assert.deepEqual(await toasts(app), []);
  await app.close();
});

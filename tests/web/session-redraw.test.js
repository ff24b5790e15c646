// Signing out and signing in as someone else while a page is in view: the page is drawn again from
// the records of the user now in force (none for nobody), and the account card follows the user;
// nothing of the previous user stays in view on a shared machine.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useHarness, limit } from './harness.js';
import { openSignin, tickUntil } from './signin-common.js';
import { avatarRecord, workRecord } from './works-common.js';

const h = useHarness();

const FIRST = { user_id: 21, nickname: '甲', avatar_url: '' };
const SECOND = { user_id: 1002, nickname: '乙' };

// [page, the record of a user's work shown on it, named after the user]
const PAGES = [
  ['works', (o, u, name) => workRecord('lipsync-' + u, name, 'completed', { user_id: u, video_url: `${o}/media/clip.mp4` })],
  ['avatar', (o, u, name) => avatarRecord(o, 'avatar-' + u, name, { user_id: u })],
  ['voice', (o, u, name) => ({ user_id: u, task_id: 'voice-' + u, task_type: 'clone_voice', name, status: 'completed', extra_data: '{}' })],
  ['tts', (o, u, name) => ({ user_id: u, task_id: 'tts-' + u, task_type: 'tts', name, status: 'completed', audio_url: `${o}/media/tone.wav`, extra_data: '{}' })],
];

const inView = (app, [page, name]) =>
  app.page.evaluate(([p, n]) => {
    const section = document.querySelector(`.page-view[data-view="${p}"]`);
    return section.classList.contains('active') && section.textContent.includes(n);
  }, [page, name]);
const waitUntil = (app, page, name, shown) =>
  app.waitFor(([p, n, s]) => {
    const section = document.querySelector(`.page-view[data-view="${p}"]`);
    return section.textContent.includes(n) === s;
  }, [page, name, shown], { timeout: limit(10000) });

async function signOut(app) {
  await app.page.click('#userAvatarClickable');
  await app.page.click('#userLogoutBtn');
  await app.waitForLog('[Auth] 已退出登录');
}

async function signInThroughDouyin(app) {
  await h.setState({ oauthOutcome: { result: { ...SECOND, avatar_url: '' } } });
  await app.page.click('#douyinLoginBtn');
  await tickUntil(app, () => document.querySelector('.user-nickname') && document.querySelector('.user-nickname').textContent === '乙');
}

for (const [page, record] of PAGES) {
  test(`the ${page} page shows nobody's work after a sign-out and the new user's after a sign-in`, async () => {
    const mine = `${page}-甲的记录`;
    const theirs = `${page}-乙的记录`;
    await h.setState({ tasks: [record(h.origin, FIRST.user_id, mine), record(h.origin, SECOND.user_id, theirs)] });
    const app = await openSignin(h, 'shell', { localStorage: { qel_user: JSON.stringify(FIRST) } });
    await app.resumeClock();
    await app.page.click(`.menu-item[data-page="${page}"]`);
    await waitUntil(app, page, mine, true);

    await app.pauseClock();
    await signOut(app);
    await waitUntil(app, page, mine, false);
    assert.equal(await inView(app, [page, theirs]), false);

    await signInThroughDouyin(app);
    await waitUntil(app, page, theirs, true);
    assert.equal(await inView(app, [page, mine]), false);
    assert.equal(await app.page.evaluate(() => window.app.currentPage), page, 'the page stays in view');
    assert.deepEqual(app.errors, []);
    await app.close();
  });
}

const card = (app) =>
  app.page.evaluate(() => [
    document.getElementById('accountNickname').textContent,
    document.getElementById('accountUserId').textContent,
    document.getElementById('accountAvatarImg').style.display,
  ]);

test('the account card follows every sign-out and sign-in while it is shown, and 个人中心 draws it again', async () => {
  const app = await openSignin(h, 'shell', { localStorage: { qel_user: JSON.stringify({ ...FIRST, avatar_url: h.origin + '/img/avatar.png' }) } });
  await app.page.click('#userAvatarClickable');
  await app.page.click('#userMenuAccountBtn');
  await app.waitFor(() => document.getElementById('accountNickname').textContent === '甲');
  assert.deepEqual(await card(app), ['甲', 'ID: 21', '']);

  await signOut(app);
  await app.waitFor(() => document.getElementById('accountNickname').textContent !== '甲', undefined, { timeout: limit(10000) });
  assert.deepEqual(await card(app), ['--', 'ID：--', 'none']);

  await signInThroughDouyin(app);
  await app.waitFor(() => document.getElementById('accountNickname').textContent === '乙', undefined, { timeout: limit(10000) });
  assert.deepEqual(await card(app), ['乙', 'ID: 1002', 'none']);

  // The user in memory changes without a sign-in event: 个人中心 on the page shown draws it.
  await app.evalModule('/assets/session/user.js', (m) => m.setCurrentUser({ user_id: 77, nickname: '丙' }));
  await app.page.click('#userAvatarClickable');
  await app.page.click('#userMenuAccountBtn');
  await app.waitFor(() => document.getElementById('accountNickname').textContent === '丙', undefined, { timeout: limit(10000) });
  assert.deepEqual(await card(app), ['丙', 'ID: 77', 'none']);
  await app.close();
});

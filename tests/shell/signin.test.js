// Douyin sign-in in the real program: the authorization address goes to the system's handler
// (here a desktop entry of the test that "scans" the stand-in's authorization page, as the user
// would in the system browser), the session survives a restart (header and account page), backend
// calls carry the session token, and signing out ends the session for the next start too.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { test } from 'node:test';

import { useProgram, TEST_CLIENT_TOKEN, limit } from './driver.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const OAUTH_ROUTES = pathToFileURL(path.join(here, '..', 'standin', 'routes', 'oauth.js')).href;

const s = useProgram({ launch: false });

// The system's handler for http(s): records the address and scans the authorization page.
function installScanningHandler(dirs) {
  const record = path.join(dirs.root, 'opened.jsonl');
  const scanner = path.join(dirs.root, 'scan.mjs');
  fs.writeFileSync(
    scanner,
    `import fs from 'node:fs';\nimport { scanAuthorization } from ${JSON.stringify(OAUTH_ROUTES)};\n` +
      `const url = process.argv[2];\nfs.appendFileSync(${JSON.stringify(record)}, JSON.stringify(url) + '\\n');\n` +
      `await scanAuthorization(url);\n`,
  );
  const script = path.join(dirs.root, 'handler.sh');
  fs.writeFileSync(script, `#!/bin/sh\nexec node '${scanner}' "$1"\n`, { mode: 0o755 });
  const apps = path.join(dirs.data, 'applications');
  fs.mkdirSync(apps, { recursive: true });
  fs.writeFileSync(
    path.join(apps, 'vt-test-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=Test browser\nExec=${script} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n`,
  );
  fs.writeFileSync(
    path.join(dirs.config, 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/http=vt-test-browser.desktop\nx-scheme-handler/https=vt-test-browser.desktop\n',
  );
  return () => {
    try {
      return fs.readFileSync(record, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
    } catch {
      return [];
    }
  };
}

// The boot has ended and its own navigation to the home page is done.
const booted = (app) => app.booted();

const secret = (app, key) => app.invoke('get_secret', { key }).then((r) => r.value);

function header(app) {
  return app.eval(() => ({
    button: document.getElementById('douyinLoginBtn').style.display,
    info: document.getElementById('userInfoDisplay').style.display,
    nickname: document.querySelector('.user-nickname').textContent,
    stored: localStorage.getItem('qel_user'),
  }));
}

// A backend call through the request helpers; the bearer it reached the stand-in with.
async function probeBearer(app, tag) {
  const p = '/api/client/keys';
  await app.eval((q) => import('/assets/services/app-core.js').then((m) => m.api.legacyGet(q).then((r) => r.status)), p + '?probe=' + tag);
  const seen = s.standin.journal.filter((e) => e.path === p && e.query === 'probe=' + tag);
  assert.equal(seen.length, 1, tag);
  return seen[0].headers.authorization;
}

test('sign in through the system browser, restart signed in, sign out for good', async () => {
  Object.assign(s.standin.state, { clientToken: TEST_CLIENT_TOKEN, oauthOutcome: { pending: 1 } });
  let app = await s.launch({ waitForLoad: false });
  try {
    const opened = installScanningHandler(app.dirs);
    await app.waitForLoad();
    await booted(app);
    assert.equal((await header(app)).info, 'none');

    await app.eval(() => {
      document.getElementById('douyinLoginBtn').click();
      return true;
    });
    await app.waitFor(() => document.getElementById('userInfoDisplay').style.display === 'flex', { timeout: limit(30000) });
    const urls = opened();
    assert.equal(urls.length, 1, JSON.stringify(urls));
    const state = new URL(urls[0]).searchParams.get('state');
    assert.ok(urls[0].startsWith(s.origin + '/douyin/authorize?state='), urls[0]);

    let shown = await header(app);
    assert.equal(shown.button, 'none');
    assert.equal(shown.nickname, '测试用户');
    assert.deepEqual(JSON.parse(shown.stored), { user_id: 1001, nickname: '测试用户', avatar_url: s.origin + '/img/avatar.png' });
    await app.waitFor(() => !document.getElementById('douyinLoginOverlay').classList.contains('show'));
    assert.equal(await secret(app, 'session_token'), 'session-' + state);
    assert.equal(await secret(app, 'sign_key'), 'sign-' + state);
    assert.equal(await probeBearer(app, 'signed-in'), 'Bearer session-' + state);

    // Restart: the header and the account page come back without asking the backend who it is.
    const oauthCalls = () => s.standin.journal.filter((e) => e.path.startsWith('/api/oauth/')).length;
    const signInCalls = oauthCalls();
    app = await app.restart();
    await booted(app);
    shown = await header(app);
    assert.equal(shown.info, 'flex');
    assert.equal(shown.nickname, '测试用户');
    await app.eval(() => window.app.navigateTo('account').then(() => true));
    const card = await app.eval(() => ({
      nickname: document.getElementById('accountNickname').textContent,
      id: document.getElementById('accountUserId').textContent,
      active: document.getElementById('accountPage').classList.contains('active'),
    }));
    assert.deepEqual(card, { nickname: '测试用户', id: 'ID: 1001', active: true });
    assert.equal(await probeBearer(app, 'restarted'), 'Bearer session-' + state);
    assert.equal(oauthCalls(), signInCalls, 'no sign-in traffic after the restart');

    // Sign out from the dropdown: the session secrets leave the store, and the next start is signed out.
    await app.eval(() => {
      document.getElementById('userAvatarClickable').click();
      document.getElementById('userLogoutBtn').click();
      return true;
    });
    await app.waitFor(() => (window.__vtProbeConsole || []).some((l) => l.includes('[Auth] 已退出登录')));
    assert.equal(await secret(app, 'session_token'), '');
    assert.equal(await secret(app, 'sign_key'), '');
    app = await app.restart();
    await booted(app);
    shown = await header(app);
    assert.equal(shown.info, 'none');
    assert.equal(shown.stored, null);
    assert.equal(await probeBearer(app, 'signed-out'), 'Bearer ' + TEST_CLIENT_TOKEN);
  } finally {
    await app.close();
  }
});

// The forced upgrade in the real window: an outdated client is blocked by the forced dialog,
// downloads the stand-in's installer and "install" saves exactly those bytes into the user's
// download folder; a second installer of the same name does not overwrite the first. The
// announcement and the tutorial work against the stand-in too.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { useProgram, limit } from './driver.js';
import { installerBytes } from '../standin/routes/downloads.js';

const s = useProgram({
  installation: { installer_allow_loopback_http: true },
  setup({ standin }) {
    standin.state.versionConfig = { min_compatible: '1.0.1', latest: '1.0.1', title: '请升级' };
    standin.state.announcement = { id: 'n1', title: '维护通知', content: '<b>今晚</b>维护', force_popup: true };
  },
});
let { app } = s;
const folder = path.join(app.dirs.home, 'Downloads');


const until = (fn, what, timeout = limit(30000)) => app.until(fn, what, timeout);
const saved = () => app.debugLog().split('\n').filter((l) => / DOWNLOAD DONE /.test(l));

test('the forced dialog blocks the outdated client and its installer lands in the download folder', async () => {
  await app.waitFor(() => document.getElementById('versionUpgradeModal').style.display === 'flex');
  const blocked = await app.eval(() => {
    const m = document.getElementById('versionUpgradeModal');
    const r = m.getBoundingClientRect();
    return {
      forced: m.classList.contains('forced'),
      close: getComputedStyle(document.getElementById('versionUpgradeClose')).display,
      covers: r.width === innerWidth && r.height === innerHeight,
      top: document.elementFromPoint(10, 10) === m,
      title: document.getElementById('versionUpgradeTitle').textContent,
    };
  });
  assert.deepEqual(blocked, { forced: true, close: 'none', covers: true, top: true, title: '请升级' });

  await app.eval(() => document.getElementById('versionUpgradeBtn').click() || true);
  await app.waitFor(() => document.getElementById('versionInstallBtn').style.display !== 'none', { timeout: limit(30000) });
  await app.eval(() => document.getElementById('versionInstallBtn').click() || true);
  await until(() => saved().length >= 1, 'the installer to be saved');
  const first = path.join(folder, 'VelmoraTorvane-setup.exe');
  assert.match(saved()[0], new RegExp(' DOWNLOAD DONE ' + first.replace(/[.()]/g, '\\$&') + ' \\(300000 bytes\\)$'));
  assert.ok(fs.readFileSync(first).equals(installerBytes(300000)));
  assert.equal(
    await app.eval(() => document.getElementById('versionDownloadStatus').textContent),
    '✅ 安装包已保存到本地，请运行安装程序完成升级',
  );

  // A second installer of the same name (a retry of the download) is saved beside the first.
  s.standin.state.installerSize = 1234;
  await app.eval((u) => {
    window.app._startDownload(u, true);
    return true;
  }, s.origin + '/downloads/VelmoraTorvane-setup.exe');
  await app.waitFor(() => document.getElementById('versionInstallBtn').style.display !== 'none' && !document.getElementById('versionInstallBtn').disabled);
  await app.eval(() => document.getElementById('versionInstallBtn').click() || true);
  await until(() => saved().length >= 2, 'the second installer to be saved');
  assert.ok(fs.readFileSync(path.join(folder, 'VelmoraTorvane-setup (1).exe')).equals(installerBytes(1234)));
  assert.ok(fs.readFileSync(first).equals(installerBytes(300000)), 'the first file is untouched');
  assert.deepEqual(fs.readdirSync(folder).sort(), ['VelmoraTorvane-setup (1).exe', 'VelmoraTorvane-setup.exe']);
});

test('the forced announcement shows by itself with its content as text', async () => {
  await app.waitFor(() => document.getElementById('announcementModal').style.display === 'flex');
  const m = await app.eval(() => [document.getElementById('announcementTitle').textContent, document.getElementById('announcementBody').textContent]);
  assert.deepEqual(m, ['维护通知', '<b>今晚</b>维护']);
  await app.eval(() => document.getElementById('announcementConfirmBtn').click() || true);
  const stored = await app.eval(() => JSON.parse(localStorage.getItem('qel_announcement_confirmed')));
  assert.deepEqual(Object.keys(stored), ['n1']);
});

test('the tutorial opens the backend\'s help address through the shell\'s opener', async () => {
  const record = path.join(app.dirs.root, 'opened.txt');
  const script = path.join(app.dirs.root, 'handler.sh');
  fs.writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${record}'\n`, { mode: 0o755 });
  const apps = path.join(app.dirs.data, 'applications');
  fs.mkdirSync(apps, { recursive: true });
  fs.writeFileSync(path.join(apps, 'vt-test-handler.desktop'),
    `[Desktop Entry]\nType=Application\nName=Test handler\nExec=${script} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n`);
  fs.writeFileSync(path.join(app.dirs.config, 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/http=vt-test-handler.desktop\nx-scheme-handler/https=vt-test-handler.desktop\n');
  await app.eval(() => document.getElementById('tutorialBtn').click() || true);
  const opened = await until(() => fs.existsSync(record) && fs.readFileSync(record, 'utf8'), 'the tutorial to be opened');
  assert.equal(opened, s.origin + '/tutorial\n');
});

test('a client refused with 426 on an ordinary call still reads the version feed and saves its installer', async () => {
  // Versions that need no upgrade: only the backend's refusal of the client opens the dialog.
  Object.assign(s.standin.state, {
    requiredVersion: '2.0.0',
    versionConfig: { min_compatible: '1.0.0', latest: '2.0.0', title: '请升级', download_url: s.origin + '/downloads/VelmoraTorvane-2.0.0-setup.exe' },
    announcement: null,
    installerSize: 4321,
  });
  const before = saved().length;
  app = await app.restart();
  await app.waitFor(() => document.getElementById('versionUpgradeModal').style.display === 'flex', { timeout: limit(30000) });
  const dialog = await app.eval(() => ({
    forced: document.getElementById('versionUpgradeModal').classList.contains('forced'),
    latest: document.getElementById('versionUpgradeLatest').textContent,
    title: document.getElementById('versionUpgradeTitle').textContent,
  }));
  assert.deepEqual(dialog, { forced: true, latest: '2.0.0', title: '请升级' });

  await app.eval(() => document.getElementById('versionUpgradeBtn').click() || true);
  await app.waitFor(() => document.getElementById('versionInstallBtn').style.display !== 'none', { timeout: limit(30000) });
  await app.eval(() => document.getElementById('versionInstallBtn').click() || true);
  await until(() => saved().length > before, 'the installer to be saved');
  const file = path.join(folder, 'VelmoraTorvane-2.0.0-setup.exe');
  assert.ok(fs.readFileSync(file).equals(installerBytes(4321)));
  // the road began with an ordinary call that the backend refused
  assert.ok(s.standin.journal.some((e) => e.path === '/api/client/keys'), 'the key sync was made');
});

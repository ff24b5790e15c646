// The packages of the program: what the Debian package holds, that Debian's own checkers accept
// it, and that the program installed from it opens its window and serves its page.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { launch, standinInstallation, startStandin } from '../shell/driver.js';

const buildDir = process.env.VT_BUILD_DIR;
assert.ok(buildDir, 'VT_BUILD_DIR names the build folder');

const ICONS = [
  ['usr/share/icons/hicolor/32x32/apps/com.velmora.app.png', 32],
  ['usr/share/icons/hicolor/128x128/apps/com.velmora.app.png', 128],
  ['usr/share/icons/hicolor/128x128@2/apps/com.velmora.app.png', 256],
];
const FILES = [
  'usr/bin/velmora-torvane',
  'usr/share/applications/com.velmora.app.desktop',
  'usr/share/doc/velmora-torvane/installation.example.json',
  'usr/share/doc/velmora-torvane/copyright',
  'usr/share/doc/velmora-torvane/changelog.gz',
  ...ICONS.map(([file]) => file),
];

function run(cmd, args, options = {}) {
  const r = spawnSync(cmd, args, { encoding: 'utf8', maxBuffer: 64 << 20, ...options });
  if (r.error) throw r.error;
  return r;
}

function ok(cmd, args, options) {
  const r = run(cmd, args, options);
  assert.equal(r.status, 0, `${cmd} ${args.join(' ')}:\n${r.stdout}\n${r.stderr}`);
  return r.stdout;
}

/** Width and height from a PNG's header chunk. */
function pngSize(file) {
  const b = fs.readFileSync(file);
  assert.equal(b.toString('latin1', 1, 4), 'PNG', file);
  return [b.readUInt32BE(16), b.readUInt32BE(20)];
}

let work;
let deb;
let tgz;

before(() => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'vt-package-'));
  const out = path.join(work, 'out');
  ok('cpack', ['-G', 'DEB;TGZ', '-B', out, '-D', `CPACK_OUTPUT_FILE_PREFIX=${out}`], { cwd: buildDir });
  const found = fs.readdirSync(out);
  deb = path.join(out, found.find((f) => f.endsWith('.deb')));
  tgz = path.join(out, found.find((f) => f.endsWith('.tar.gz')));
});

after(() => fs.rmSync(work, { recursive: true, force: true }));

test('the Debian package and the archive hold the program, its menu entry, icons and settings example', () => {
  const listing = ok('dpkg-deb', ['-c', deb]);
  const debFiles = listing.split('\n').filter(Boolean).map((line) => line.split(/\s+/).pop().replace(/^\.\//, ''));
  const archived = ok('tar', ['-tzf', tgz]).split('\n').filter(Boolean);
  for (const file of FILES) {
    assert.ok(debFiles.includes(file), `${file} in the Debian package`);
    assert.ok(archived.some((a) => a.endsWith('/' + file)), `${file} in the archive`);
  }
  // Settings of an installation are its own: never shipped with values.
  assert.ok(!debFiles.some((f) => f.endsWith('/installation.json')), 'no installation file shipped');

  const fields = ok('dpkg-deb', ['-f', deb, 'Package', 'Version', 'Depends', 'Recommends']);
  assert.match(fields, /^Package: velmora-torvane$/m);
  assert.match(fields, /^Version: 1\.0\.0$/m);
  for (const dep of ['libwebkit2gtk-4.1-0', 'libcurl4', 'libssl3', 'gstreamer1.0-plugins-good', 'gstreamer1.0-libav']) {
    assert.match(fields, new RegExp(`Depends:.*\\b${dep.replace(/[.]/g, '\\.')}\\b`), dep);
  }
  // The fonts the page's texts and status marks need.
  for (const font of ['fonts-noto-cjk', 'fonts-noto-color-emoji']) assert.match(fields, new RegExp(`^Recommends:.*\\b${font}\\b`, 'm'), font);
});

test('desktop-file-validate and lintian accept the package', () => {
  const root = path.join(work, 'check');
  ok('dpkg-deb', ['-x', deb, root]);
  const desktop = path.join(root, 'usr/share/applications/com.velmora.app.desktop');
  ok('desktop-file-validate', [desktop]);
  const entry = fs.readFileSync(desktop, 'utf8');
  assert.match(entry, /^Name=VelmoraTorvane$/m);
  assert.match(entry, /^Icon=com\.velmora\.app$/m);
  assert.match(entry, /^Exec=velmora-torvane$/m);
  for (const [file, size] of ICONS) assert.deepEqual(pngSize(path.join(root, file)), [size, size], file);

  const lint = run('lintian', ['--tag-display-limit', '0', deb]);
  const errors = (lint.stdout + lint.stderr).split('\n').filter((l) => /^E: /.test(l));
  assert.deepEqual(errors, [], lint.stdout + lint.stderr);
  assert.ok(lint.status === 0 || errors.length === 0, lint.stderr);
});

test('the program installed from the package opens its window and serves its page', async () => {
  const root = path.join(work, 'root');
  ok('dpkg-deb', ['-x', deb, root]);
  const s = await startStandin();
  try {
    const app = await launch({ binary: path.join(root, 'usr/bin/velmora-torvane'), installation: standinInstallation(s.origin) });
    try {
      assert.equal(await app.eval('document.title'), '数字人工作台');
      assert.equal(await app.eval('location.origin'), 'app://localhost');
      await app.waitFor('!!document.querySelector("#homePage.active")');
      const info = await app.info();
      assert.ok(info.visible && info.mapped, JSON.stringify(info));
      assert.equal(info.title, 'VelmoraTorvane');
    } finally {
      assert.equal(await app.close(), 0);
    }
  } finally {
    await s.close();
  }
});

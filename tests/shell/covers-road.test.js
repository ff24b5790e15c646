// The road of one cover in the real window against the stand-in: generated from a description,
// polled until its card shows the image, and downloaded into the download folder, where the
// backend's title becomes a plain base name; its address copied to the system clipboard.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { useProgram, limit } from './driver.js';
import { COVER_PNG } from '../standin/routes/covers.js';

const s = useProgram();
const { app } = s;

const click = (selector) => app.click(selector);

test('a cover generated, its card filled with the image, and the PNG saved byte for byte', { timeout: limit(120000) }, async () => {
  await app.waitFor('!!window.app && window.app.currentPage === "home"', { timeout: limit(30000) });
  await click('.menu-item[data-page="cover-generator"] .menu-link');
  await app.waitFor('!!document.querySelector(\'.page-view.active[data-view="cover-generator"]\')');
  await app.eval(() => {
    const desc = document.getElementById('cgDescInput');
    desc.value = '../夜景/咖啡封面';
    desc.dispatchEvent(new Event('input', { bubbles: true }));
    const count = document.getElementById('cgCountSelect');
    count.value = '1';
    count.dispatchEvent(new Event('change', { bubbles: true }));
    return true;
  });
  await click('#cgGenerateBtn');

  // The first answer is pending; the poll 3 seconds later finds the image.
  const card = '#cgResultGrid .cg-cover-card[data-task-id="cover-1"]';
  await app.waitFor(`document.querySelector('${card}') && document.querySelector('${card}').dataset.hasImage === 'true'`, { timeout: limit(30000) });
  const shown = await app.waitFor(
    `(() => {
      const img = document.querySelector('${card} .cg-cover-img');
      return img && img.complete && img.naturalWidth ? [img.naturalWidth, img.naturalHeight, img.getAttribute('src')] : null;
    })()`,
  );
  assert.deepEqual(shown, [2, 2, `${s.origin}/covers/cover-1.png`]);
  assert.equal(await app.eval(`document.querySelector('${card} .cg-cover-meta-tag').textContent.trim()`), '已完成');
  assert.ok(s.standin.journal.some((e) => e.path === '/api/client/cover-generator/tasks/cover-1'));

  const outcomes = () => app.debugLog().split('\n').filter((l) => / DOWNLOAD (DONE|FAILED|CANCELLED) /.test(l));
  const seen = outcomes().length;
  await click(`${card} [data-action="download-image"]`);
  const line = await app.until(() => outcomes()[seen], 'the cover download', limit(60000));
  const m = / DOWNLOAD DONE (.*) \((\d+) bytes\)$/.exec(line);
  assert.ok(m, line);
  assert.equal(m[1], path.join(app.dirs.home, 'Downloads', '咖啡封面 #1.png'));
  assert.deepEqual(fs.readFileSync(m[1]), COVER_PNG);
  await app.waitFor(() => [...document.querySelectorAll('.toast-text')].some((t) => t.textContent === '封面图片已下载'));

  // Its address copied lands on the system clipboard.
  await click(`${card} [data-action="copy-image-url"]`);
  await app.waitFor(() => [...document.querySelectorAll('.toast-text')].some((t) => t.textContent === '图片 URL已复制到剪贴板'));
  // The X clipboard is served by the program: read it until the address is there.
  let clip = null;
  await app.until(() => (clip = spawnSync('xclip', ['-selection', 'clipboard', '-o'], { encoding: 'utf8', timeout: limit(10000) })).stdout === `${s.origin}/covers/cover-1.png`, 'the address on the X clipboard').catch(() => {});
  assert.equal(clip.stdout, `${s.origin}/covers/cover-1.png`, clip.stderr);
});

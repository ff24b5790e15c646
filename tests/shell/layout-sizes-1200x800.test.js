// The pages and dialogs at the default window size (layout-sizes.js), and the status marks.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { layoutSizeTests } from './layout-sizes.js';

const program = layoutSizeTests(1200, 800);

test('status marks are drawn in colour, not as empty boxes', async () => {
  // Each mark drawn in black on a canvas with the page's font: only a colour emoji font gives
  // it coloured pixels.
  const coloured = await program().eval(() => ['✅', '❌', '⚠️'].map((mark) => {
    const c = document.createElement('canvas');
    c.width = c.height = 48;
    const g = c.getContext('2d');
    g.font = `32px ${getComputedStyle(document.body).fontFamily}`;
    g.fillStyle = '#000';
    g.fillText(mark, 4, 38);
    const px = g.getImageData(0, 0, 48, 48).data;
    let n = 0;
    for (let i = 0; i < px.length; i += 4) if (px[i + 3] > 128 && Math.max(px[i], px[i + 1], px[i + 2]) - Math.min(px[i], px[i + 1], px[i + 2]) > 80) n++;
    return [mark, n > 40];
  }));
  assert.deepEqual(coloured, [['✅', true], ['❌', true], ['⚠️', true]]);
});

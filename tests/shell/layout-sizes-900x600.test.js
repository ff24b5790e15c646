// The pages and dialogs at the smallest window size (layout-sizes.js), and the sidebar there.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { layoutSizeTests, resize } from './layout-sizes.js';

const program = layoutSizeTests(900, 600);

test('at 900x600 the sidebar shows icons only, each entry named by its tooltip', async () => {
  await resize(900, 600);
  const entries = await program().eval(() => [...document.querySelectorAll('.menu-item')].map((li) => {
    const link = li.querySelector('.menu-link');
    return [li.querySelector('.menu-text').textContent, getComputedStyle(li.querySelector('.menu-text')).display, link.title];
  }));
  assert.equal(entries.length, 11);
  for (const [text, display, title] of entries) {
    assert.equal(display, 'none', text);
    assert.equal(title, text);
  }
});

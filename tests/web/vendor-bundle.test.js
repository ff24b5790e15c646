// The committed vendor modules match what tools/bundle-web-vendor.mjs makes from the pinned
// packages and the icon names the page uses.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { staleVendorFiles, usedIconNames, buildVendorFiles } from '../../tools/bundle-web-vendor.mjs';

test('the committed vendor files are up to date (run node tools/bundle-web-vendor.mjs)', () => {
  assert.deepEqual(staleVendorFiles(), []);
});

test('every icon name the page uses is bundled', () => {
  const names = usedIconNames();
  assert.ok(names.includes('home-4-line') && names.includes('checkbox-circle-fill'), names.join(' '));
  const data = buildVendorFiles()['ri-icons.js'];
  for (const n of names) assert.ok(data.includes(`"${n}":`), n);
});

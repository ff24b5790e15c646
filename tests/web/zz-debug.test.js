import { test } from 'node:test';
import { useHarness } from './harness.js';
import { avatarRecord, openSeeded, gotoPage } from './works-common.js';
const h = useHarness();
test('debug', async () => {
  const app = await openSeeded(h, [avatarRecord(h.origin, 'avatar_1', '主播')]);
  await gotoPage(app, 'works');
  await app.page.click('#createWorkBtn');
  await app.page.click('#avatarSelectorArea');
  const out = await app.page.evaluate(() => ({ grid: document.getElementById('avatarGrid').innerHTML.slice(0, 500), active: document.getElementById('avatarPanelOverlay').className }));
  console.error(JSON.stringify(out));
  console.error(app.logText().split('\n').filter(l => /Avatar|Backend|error|warn/i.test(l)).join('\n'));
  await app.close();
});

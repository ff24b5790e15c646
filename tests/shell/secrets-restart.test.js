// The secret store in the real program: a secret saved through the page is kept encrypted in
// secrets.enc (private folder and file, no value in the file, the debug log or standard output)
// and is read back after the program was restarted.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { launch, startStandin, standinInstallation } from './driver.js';

const VALUE = 'pk-restart-值-"quoted"';

test('a secret saved through the page survives a restart', async () => {
  const stand = await startStandin();
  let app = await launch({ installation: standinInstallation(stand.origin) });
  try {
    const saved = await app.eval(async (value) => {
      const { saveSecret } = await import('/assets/services/secrets.js');
      return saveSecret('platform_api_key', value);
    }, VALUE);
    assert.equal(saved, true);

    const file = path.join(app.dirs.appConfig, 'secrets.enc');
    const content = fs.readFileSync(file, 'utf8');
    assert.match(content, /^\{"fingerprint_hash":"[0-9a-f]{64}","data":"[A-Za-z0-9+/]+={0,2}"\}$/);
    assert.equal(fs.statSync(file).mode & 0o777, 0o600);
    assert.equal(fs.statSync(app.dirs.appConfig).mode & 0o777, 0o700);
    assert.ok(app.debugLog().includes('SAVE key=platform_api_key len=' + Buffer.byteLength(VALUE)), app.debugLog());

    app = await app.restart();
    const read = await app.eval(async () => {
      const { getSecret } = await import('/assets/services/secrets.js');
      return getSecret('platform_api_key');
    });
    assert.equal(read, VALUE);
    assert.deepEqual(await app.invoke('get_secret', { key: 'platform_api_key' }), { ok: true, value: VALUE });
    assert.ok(app.debugLog().includes('LOAD key=platform_api_key found=true'));
    for (const text of [fs.readFileSync(file, 'utf8'), app.debugLog(), app.stdout]) {
      assert.ok(!text.includes('pk-restart'), 'the value is never written in clear');
    }
  } finally {
    await app.close();
    await stand.close();
  }
});

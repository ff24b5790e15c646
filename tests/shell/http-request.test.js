// http_request in the real window: the refusals and failures the page gets, from the same table
// as the page tests in shell mode (tests/web/http-request-cases.js), against the stand-in.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { httpRequestCases } from '../web/http-request-cases.js';
import { launch, standinInstallation, startStandin } from './driver.js';

let app;
let standin;

before(async () => {
  standin = await startStandin();
  app = await launch({ installation: standinInstallation(standin.origin) });
});

after(async () => {
  if (app) await app.close();
  if (standin) await standin.close();
});

test('refusals and failures reach the page as plain texts', async () => {
  for (const c of httpRequestCases(standin.origin)) {
    standin.standin.reset();
    assert.deepEqual(await app.invoke('http_request', { args: c.args }), { ok: false, error: c.error, type: 'string' }, c.what);
    // The page's own start-up requests to the backend may arrive meanwhile: count the cases'.
    assert.equal(standin.standin.journal.filter((e) => e.path.startsWith('/http/')).length, c.sent, c.what);
  }
});

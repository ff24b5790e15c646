// http_request in the real window: the refusals and failures the page gets, from the same table
// as the page tests in shell mode (tests/web/http-request-cases.js), against the stand-in.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { httpRequestCases } from '../web/http-request-cases.js';
import { useProgram } from './driver.js';

const s = useProgram();
const { app } = s;

test('refusals and failures reach the page as plain texts', async () => {
  for (const c of httpRequestCases(s.origin)) {
    s.standin.reset();
    assert.deepEqual(await app.invoke('http_request', { args: c.args }), { ok: false, error: c.error, type: 'string' }, c.what);
    // The page's own start-up requests to the backend may arrive meanwhile: count the cases'.
    assert.equal(s.standin.journal.filter((e) => e.path.startsWith('/http/')).length, c.sent, c.what);
  }
});

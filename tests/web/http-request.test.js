// The page's http_request in shell mode runs the program's own proxy: its refusals and failures
// reach the page as the same plain texts as in the real window (one table for both), and what
// arrives at the remote party is what the native client sends.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useHarness } from './harness.js';
import { httpRequestCases } from './http-request-cases.js';

const h = useHarness();
const BLANK = '/__blank.html';

const call = (app, args) =>
  app.page.evaluate(
    (a) => window.__VT__.core.invoke('http_request', { args: a }).then((value) => ({ value }), (error) => ({ error, type: typeof error })),
    args,
  );

test('refusals and failures reach the page as the program words them', async () => {
  const app = await h.open({ mode: 'shell', path: BLANK });
  for (const c of httpRequestCases(h.origin)) {
    await h.clearJournal();
    assert.deepEqual(await call(app, c.args), { error: c.error, type: 'string' }, c.what);
    assert.equal(h.journal((e) => e.path.startsWith('/http/')).length, c.sent, c.what);
  }
  await app.close();
});

test('the remote party receives what the native client sends, not what the page asked for', async () => {
  const app = await h.open({ mode: 'shell', path: BLANK });
  const r = await call(app, {
    url: h.origin + '/http/echo',
    apiKey: 'k1',
    body: { b: 1, a: [2] },
    headers: { 'Content-Length': '999', 'transfer-encoding': 'chunked', 'X-Empty': '' },
  });
  const result = JSON.parse(r.value);
  assert.equal(result.status, 200);
  const echo = JSON.parse(result.body);
  const headers = {};
  for (let i = 0; i + 1 < echo.rawHeaders.length; i += 2) (headers[echo.rawHeaders[i].toLowerCase()] ||= []).push(echo.rawHeaders[i + 1]);
  assert.equal(echo.method, 'POST');
  assert.equal(echo.body, '{"a":[2],"b":1}');
  assert.deepEqual(headers['content-length'], [String(Buffer.byteLength(echo.body))]);
  assert.equal(headers['transfer-encoding'], undefined);
  assert.deepEqual(headers['x-empty'], ['']);
  assert.deepEqual(headers.authorization, ['Bearer k1']);
  await app.close();
});

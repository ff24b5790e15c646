// Publish-page client: the request body (members, order, media choice, tags) and the answer rules
// in both modes; the key never reaches the console.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useHarness, TEST_PUBLISH_KEY } from './harness.js';
import { call } from './backend-common.js';

const h = useHarness();
const BLANK = '/__blank.html';

// [name, parameters, body sent after the key, as JSON text in member order]
const BODIES = [
  ['video wins over images', { videoPath: 'v.mp4', imageListPath: ['a', 'b', 'c'], imagePath: 'i', title: 't' },
    '"video_path":"v.mp4","title":"t"'],
  ['several images', { imageListPath: ['a', 'b'], imagePath: 'i' }, '"image_list_path":"a,b"'],
  ['one listed image falls back to imagePath', { imageListPath: ['a'], imagePath: 'i' }, '"image_path":"i"'],
  ['one listed image and nothing else: no media', { imageListPath: ['a'], shortTitle: 's' }, '"short_title":"s"'],
  ['all texts and tags', { videoPath: 'v', shortTitle: '短', title: '长文', hashtagList: ['#美食', '探店'] },
    '"video_path":"v","short_title":"短","title":"长文","hashtag_list":"美食,探店"'],
  ['empty texts and tags are left out', { videoPath: 'v', shortTitle: '', title: '', hashtagList: [] }, '"video_path":"v"'],
];

test('publish request bodies (browser mode keeps the member order)', async () => {
  const app = await h.open({ path: BLANK });
  for (const [name, params, rest] of BODIES) {
    h.standin.reset();
    await h.script({ path: '/api/page/dy', json: { code: 0, data: { url: 'u' } } });
    const got = await call(app, 'publishToDouyin', params);
    assert.equal(got.ok, true, name);
    const [req] = h.journal('/api/page/dy');
    assert.equal(req.body, `{"key":"${TEST_PUBLISH_KEY}",${rest}}`, name);
    assert.equal(req.headers.authorization, undefined, name);
  }
  assert.ok(!app.logText().includes(TEST_PUBLISH_KEY), 'the key is not logged');
  assert.ok(app.logs.some((l) => l.text.startsWith('[Douyin API] 请求参数:')));
  await app.close();
});

const FORMAT_ERROR = '抖音API响应格式异常';
const GATEWAY_PAGE = '<html><body>502 Bad Gateway</body></html>';
const page = { page_url: 'https://p/1', qrcode_url: 'https://p/1.png' };
// [name, scripted answer, shell outcome, browser outcome]; an outcome is { url, qrcodeUrl, raw? } or { error }
const ANSWERS = [
  ['code 200 with share_url only', { json: { code: 200, data: { share_url: 'https://s/2' } } },
    { url: 'https://s/2', qrcodeUrl: '' }, { url: 'https://s/2', qrcodeUrl: '' }],
  ['no code, page at the top level', { json: { h5_url: 'https://h/3', qrcode_url: 'q' } },
    { url: 'https://h/3', qrcodeUrl: 'q' }, { url: 'https://h/3', qrcodeUrl: 'q' }],
  ['code 0 and the page first in line', { json: { code: 0, data: { ...page, url: 'https://other' } } },
    { url: page.page_url, qrcodeUrl: page.qrcode_url }, { url: page.page_url, qrcodeUrl: page.qrcode_url }],
  ['code 500 with msg', { json: { code: 500, msg: '素材无效' } }, { error: '素材无效' }, { error: '素材无效' }],
  ['code 500 without msg', { json: { code: 500 } }, { error: '抖音API返回错误: 500' }, { error: '抖音API返回错误: 500' }],
  ['plain text URL', { body: 'https://plain/4', headers: { 'Content-Type': 'text/plain' } },
    { url: 'https://plain/4', qrcodeUrl: '', raw: 'https://plain/4' }, { url: 'https://plain/4', qrcodeUrl: '', raw: 'https://plain/4' }],
  // A 200 whose body is not JSON and not one absolute http(s) address is no published page.
  ...[
    ['a gateway error page', { body: GATEWAY_PAGE, headers: { 'Content-Type': 'text/html' } }],
    ['two addresses', { body: 'https://a/1 https://b/2', headers: { 'Content-Type': 'text/plain' } }],
    ['a relative address', { body: '/publish/1', headers: { 'Content-Type': 'text/plain' } }],
    ['a script address', { body: 'javascript:alert(1)', headers: { 'Content-Type': 'text/plain' } }],
    ['another scheme', { body: 'ftp://files/1', headers: { 'Content-Type': 'text/plain' } }],
    ['an empty body', { body: '', headers: { 'Content-Type': 'text/plain' } }],
    ['a JSON type over an unreadable body', { body: GATEWAY_PAGE, headers: { 'Content-Type': 'application/json' } }],
  ].map(([name, answer]) => [name, answer, { error: FORMAT_ERROR }, { error: FORMAT_ERROR }]),
  ['a URL text with blanks and a line feed around it', { body: '  https://plain/5\n', headers: { 'Content-Type': 'text/plain' } },
    { url: 'https://plain/5', qrcodeUrl: '', raw: '  https://plain/5\n' }, { url: 'https://plain/5', qrcodeUrl: '', raw: '  https://plain/5\n' }],
  ['HTTP 502', { status: 502, body: 'bad gateway '.repeat(30) },
    { error: '抖音API返回错误: HTTP 502 - ' + 'bad gateway '.repeat(30).slice(0, 200) }, { error: '抖音API返回错误: HTTP 502' }],
];

for (const mode of ['shell', 'browser']) {
  test(`publish answers (${mode} mode)`, async () => {
    const app = await h.open({ mode, path: BLANK });
    for (const [name, answer, shellOut, browserOut] of ANSWERS) {
      h.standin.reset();
      await h.script({ path: '/api/page/dy', ...answer });
      const expected = mode === 'shell' ? shellOut : browserOut;
      const got = await call(app, 'publishToDouyin', { videoPath: 'v' });
      if (expected.error) {
        assert.deepEqual([got.ok, got.error], [false, expected.error], name);
        continue;
      }
      assert.equal(got.ok, true, name);
      assert.deepEqual([got.value.url, got.value.qrcodeUrl], [expected.url, expected.qrcodeUrl], name);
      if (expected.raw) assert.deepEqual(got.value.data, { raw: expected.raw }, name);
      else assert.deepEqual(got.value.data, answer.json, name);
    }
    if (mode === 'shell') {
      // One native request per answer, each without a key and to the publish page.
      assert.equal(app.httpRequests.length, ANSWERS.length);
      assert.deepEqual(new Set(app.httpRequests.map((r) => `${r.apiKey}|${r.url}`)), new Set([`|${h.origin}/api/page/dy`]));
    }
    await app.close();
  });
}

test('the stand-in publish page answers a link and a QR code; a proxy refusal passes through', async () => {
  const app = await h.open({ mode: 'shell', path: BLANK });
  const got = await call(app, 'publishToDouyin', { imagePath: 'https://m/i.png', title: '标题' });
  assert.equal(got.ok, true);
  assert.match(got.value.url, /\/publish\/[0-9a-f]+$/);
  assert.match(got.value.qrcodeUrl, /qr\.png$/);

  app.answer('http_request', { error: '域名 publish.example 不在白名单中' });
  assert.deepEqual(await call(app, 'publishToDouyin', { videoPath: 'v' }), {
    ok: false,
    error: '域名 publish.example 不在白名单中',
    name: 'string',
  });
  await app.close();
});

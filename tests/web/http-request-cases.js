// The http_request command's refusals and failures, as the page sees them. One table for the
// page tests in shell mode (tests/web/http-request.test.js, through the command host) and for
// the program itself (tests/shell/http-request.test.js, in the real window), so both paths are
// held to the same texts.
//
// httpRequestCases(origin) -> [{ what, args, error, sent }]: `args` is the record the page passes
// as { args }, `origin` the stand-in's; `error` the exact rejection text; `sent` whether the
// request reaches the stand-in's /http/ routes (0 = refused before anything is sent). Every
// text ends saying whether the request left: "; the request was not sent" or "; the request was
// sent".

export function httpRequestCases(origin) {
  const echo = origin + '/http/echo';
  const unsent = (text) => `${text}; the request was not sent`;
  const refusal = (url, detail, sent = false) => `请求失败: error sending request for url (${url}): ${detail}; the request was ${sent ? '' : 'not '}sent`;
  return [
    { what: 'a host outside the allow-list', args: { url: 'https://example.invalid/x', apiKey: '' }, error: unsent('域名 example.invalid 不在白名单中') },
    { what: 'no host at all', args: { url: 'not a url', apiKey: '' }, error: unsent('URL 格式错误：无法提取主机名') },
    { what: 'an unsupported method, upper-cased', args: { url: echo, method: 'patch', apiKey: '' }, error: unsent('不支持的HTTP方法: PATCH') },
    { what: 'an empty method', args: { url: echo, method: '', apiKey: '' }, error: unsent('不支持的HTTP方法: ') },
    {
      what: 'CR LF in a header value',
      args: { url: echo, apiKey: '', headers: { 'X-A': '1\r\nX-Injected: 1' } },
      error: refusal(echo, 'invalid header value for header `X-A`'),
    },
    {
      what: 'a blank in a header name',
      args: { url: echo, apiKey: '', headers: { 'X A': '1' } },
      error: refusal(echo, 'invalid header name "X A"'),
    },
    {
      what: 'a line break in the API key',
      args: { url: echo, apiKey: 'k\nX-Injected: 1' },
      error: refusal(echo, 'invalid header value for header `Authorization`'),
    },
    { what: 'no url member', args: { apiKey: '' }, error: 'invalid args `args` for command `http_request`: missing field `url`' },
    { what: 'no apiKey member', args: { url: echo }, error: 'invalid args `args` for command `http_request`: missing field `apiKey`' },
    {
      what: 'a redirect to a host outside the allow-list',
      args: { url: `${origin}/http/redirect?to=${encodeURIComponent('http://example.invalid/x')}`, method: 'GET', apiKey: '' },
      error: refusal(
        `${origin}/http/redirect?to=${encodeURIComponent('http://example.invalid/x')}`,
        'redirect to http://example.invalid/x refused: host example.invalid is not on the allow-list',
        true,
      ),
      sent: 1,
    },
  ].map((c) => ({ sent: 0, ...c }));
}

// The product backend's three settings tests: the platform key, the DeepSeek settings and the
// object-storage credentials. The backend's own checks (client version, credential) apply first.
//
// By default a test passes ({data: {balance}} for the platform key, {data: {}} for the others)
// unless a required field is missing or empty (400 {error}) or the key begins with "bad"
// (400 {error}). standin.state.settingsTest picks another answer per endpoint:
//   settingsTest  { platform | deepseek | oss: <shape name> | { status?, json? | body? } }
//   settingsBalance  the balance the shapes carry (default 128.5)
// Shapes: every answer form the settings page reads.
//   balance-top     200 { balance }                 balance-data    200 { data: { balance } }
//   balance-nested  200 { data: { data: { balance } } }
//   balance-zero    200 { data: { balance: 0 } }     balance-null    200 { data: { balance: null } }
//   no-balance      200 { data: {} }                 empty           200 {}
//   error-2xx       200 { error }                    error-4xx       400 { error }
//   msg-4xx         403 { msg }                      bare-500        500 {}
//   non-json        200 an HTML page
//   empty-body      200 with an empty body
import { guarded } from './backend.js';

const ENDPOINTS = {
  platform: { path: '/api/client/settings/test-platform-api', fields: ['api_key', 'base_url'], key: 'api_key' },
  deepseek: { path: '/api/client/settings/test-deepseek', fields: ['api_key', 'base_url'], key: 'api_key' },
  oss: {
    path: '/api/client/settings/test-oss',
    fields: ['access_key_id', 'access_key_secret', 'region', 'bucket', 'endpoint'],
    key: 'access_key_id',
  },
};

function shapes(balance) {
  const json = (status, body) => ({ status, body });
  return {
    'balance-top': json(200, { balance }),
    'balance-data': json(200, { data: { balance } }),
    'balance-nested': json(200, { data: { data: { balance } } }),
    'balance-zero': json(200, { data: { balance: 0 } }),
    'balance-null': json(200, { data: { balance: null } }),
    'no-balance': json(200, { data: {} }),
    empty: json(200, {}),
    'error-2xx': json(200, { error: '凭证无效（测试服务）' }),
    'error-4xx': json(400, { error: '凭证校验未通过（测试服务）' }),
    'msg-4xx': json(403, { msg: '无权访问该资源（测试服务）' }),
    'bare-500': json(500, {}),
    'non-json': { status: 200, body: '<html><body>gateway</body></html>', headers: { 'Content-Type': 'text/html; charset=utf-8' } },
    'empty-body': { status: 200, body: '', headers: { 'Content-Type': 'application/json' } },
  };
}

function answerFor(name, ctx) {
  const s = ctx.standin.state;
  const table = shapes(s.settingsBalance ?? 128.5);
  const chosen = s.settingsTest && s.settingsTest[name];
  if (typeof chosen === 'string') {
    if (!table[chosen]) return { status: 500, body: { error: 'unknown settings-test shape: ' + chosen } };
    return table[chosen];
  }
  if (chosen && typeof chosen === 'object') {
    const status = chosen.status ?? 200;
    if (chosen.json !== undefined) return { status, body: chosen.json };
    return { status, body: chosen.body ?? '', headers: { 'Content-Type': 'text/plain; charset=utf-8' } };
  }
  const endpoint = ENDPOINTS[name];
  const b = ctx.json && typeof ctx.json === 'object' ? ctx.json : {};
  const missing = endpoint.fields.filter((f) => typeof b[f] !== 'string' || b[f] === '');
  if (missing.length) return { status: 400, body: { error: '缺少参数: ' + missing.join(', ') } };
  if (b[endpoint.key].startsWith('bad')) return { status: 400, body: { error: '凭证校验未通过（测试服务）' } };
  return name === 'platform' ? table['balance-data'] : { status: 200, body: { data: {} } };
}

export default function register(standin) {
  for (const [name, endpoint] of Object.entries(ENDPOINTS)) {
    standin.route('POST', endpoint.path, guarded((ctx) => answerFor(name, ctx)));
  }
}

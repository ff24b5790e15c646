#!/usr/bin/env node
// The installation settings that point every remote party at the stand-in: one place for the
// shell tests (tests/shell/driver.js), the page tests (tests/web/harness.js) and scripts/run.
//
//   import { standinInstallation } from '../standin/installation.js';
//   standinInstallation(origin)                      the tests' settings
//   standinInstallation(origin, { development: true })
//                                                    the settings scripts/run writes
//
//   node tests/standin/installation.js --origin http://127.0.0.1:18080 [--development]
//                                                    prints the settings as JSON
//
// The development variant differs only where it must: its own secret-store label (a
// developer's secrets.enc from earlier runs stays readable) and installers downloaded from the
// stand-in over plain loopback http.

import { fileURLToPath } from 'node:url';

export const TEST_CLIENT_TOKEN = '0123456789abcdef0123456789abcdef0123456789abcdef';
export const TEST_PUBLISH_KEY = 'TESTKEY0123456789ABCDEFGHI';

export function standinInstallation(origin, { development = false } = {}) {
  const settings = {
    backend_url: origin,
    client_token: TEST_CLIENT_TOKEN,
    publish_page_url: origin,
    publish_page_key: TEST_PUBLISH_KEY,
    ai_platform_base_url: origin,
    proxy_allowed_hosts: ['127.0.0.1', '127.0.0.1', '127.0.0.1', '127.0.0.1', '127.0.0.1', '127.0.0.1'],
    oss_default_bucket: 'test-bucket',
    oss_default_endpoint: 'oss-cn-hangzhou.test.invalid',
    tutorial_url: origin + '/tutorial',
    voice_demo_host: origin,
    llm_default_base_urls: { deepseek: origin, openai: origin },
    rights_holder: '测试权利人',
    native: { secret_store_label: 'TEST-LABEL-18bytes' }, // exactly 18 printable ASCII bytes
  };
  if (!development) return settings;
  return {
    _comment: 'Development installation written by scripts/run: every remote party is the local stand-in.',
    ...settings,
    installer_allow_loopback_http: true,
    native: { ...settings.native, secret_store_label: 'DEV-LABEL-18-bytes' },
  };
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  const args = process.argv.slice(2);
  const at = args.indexOf('--origin');
  const origin = at >= 0 ? args[at + 1] : '';
  if (!/^https?:\/\/[^/]+$/.test(origin || '')) {
    process.stderr.write('usage: installation.js --origin http://host:port [--development]\n');
    process.exit(2);
  }
  process.stdout.write(JSON.stringify(standinInstallation(origin, { development: args.includes('--development') }), null, 2) + '\n');
}

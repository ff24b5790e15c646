// The secret helpers in a real page: saveSecret and getSecret over the shell's invoke (the
// native store of the command host), the one-time move of a legacy clear-text copy out of local storage, and the
// browser without a shell.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useHarness } from './harness.js';

const h = useHarness();

// Runs getSecret twice for `key` in the page; returns both results and the legacy entry after each.
async function getTwice(app, key) {
  return app.evalModule(
    '/assets/services/secrets.js',
    async ({ getSecret }, key) => {
      const first = await getSecret(key);
      const legacyAfterFirst = localStorage.getItem('secret_' + key);
      const second = await getSecret(key);
      return { first, legacyAfterFirst, second, legacyAfterSecond: localStorage.getItem('secret_' + key) };
    },
    key,
  );
}

const KEY = 'deepseek_api_key';

const migrationCases = [
  {
    name: 'no legacy copy, native store empty',
    secrets: {},
    legacy: null,
    expect: { first: '', second: '', legacyAfterFirst: null, native: undefined, saves: 0 },
  },
  {
    name: 'legacy copy, native store empty: moved once',
    secrets: {},
    legacy: 'sk-legacy-1',
    expect: { first: 'sk-legacy-1', second: 'sk-legacy-1', legacyAfterFirst: null, native: 'sk-legacy-1', saves: 1 },
  },
  {
    name: 'legacy copy and a native value: native wins, copy untouched',
    secrets: { [KEY]: 'sk-native' },
    legacy: 'sk-legacy-2',
    expect: { first: 'sk-native', second: 'sk-native', legacyAfterFirst: 'sk-legacy-2', native: 'sk-native', saves: 0 },
  },
  {
    name: 'empty legacy copy: nothing to move',
    secrets: {},
    legacy: '',
    expect: { first: '', second: '', legacyAfterFirst: '', native: undefined, saves: 0 },
  },
  {
    name: 'legacy copy, the move fails: copy returned and kept',
    secrets: {},
    legacy: 'sk-legacy-3',
    answers: { save_secret: { error: '解密失败：密钥不匹配或数据已损坏' } },
    expect: { first: 'sk-legacy-3', second: 'sk-legacy-3', legacyAfterFirst: 'sk-legacy-3', native: undefined, saves: 2 },
  },
  {
    name: 'native store unreadable: legacy copy returned and kept',
    secrets: {},
    legacy: 'sk-legacy-4',
    answers: { get_secret: { error: '密钥文件格式错误' } },
    expect: { first: 'sk-legacy-4', second: 'sk-legacy-4', legacyAfterFirst: 'sk-legacy-4', native: undefined, saves: 0 },
  },
  {
    name: 'native store unreadable, no copy',
    secrets: {},
    legacy: null,
    answers: { get_secret: { error: '密钥文件格式错误' } },
    expect: { first: '', second: '', legacyAfterFirst: null, native: undefined, saves: 0 },
  },
];

for (const c of migrationCases) {
  test(`getSecret: ${c.name}`, async () => {
    const app = await h.open({
      mode: 'shell',
      path: '/__blank.html',
      secrets: c.secrets,
      answers: c.answers,
      localStorage: c.legacy === null ? undefined : { ['secret_' + KEY]: c.legacy },
    });
    const r = await getTwice(app, KEY);
    assert.equal(r.first, c.expect.first);
    assert.equal(r.second, c.expect.second);
    assert.equal(r.legacyAfterFirst, c.expect.legacyAfterFirst);
    assert.equal(r.legacyAfterSecond, c.expect.legacyAfterFirst);
    assert.equal(app.secrets.get(KEY), c.expect.native);
    assert.equal(app.invokesOf('save_secret').length, c.expect.saves);
    for (const save of app.invokesOf('save_secret')) assert.deepEqual(save.args, { key: KEY, value: c.legacy });
    for (const value of [c.legacy, ...Object.values(c.secrets)].filter(Boolean)) {
      assert.ok(!app.logText().includes(value), `a value reached the console:\n${app.logText()}`);
    }
    if (c.expect.saves === 1) assert.ok(app.logs.some((l) => l.text.includes('🔄') && l.text.includes(KEY)));
    await app.close();
  });
}

test('saveSecret: true when saved, false when the store refuses; never into local storage', async () => {
  const app = await h.open({ mode: 'shell', path: '/__blank.html' });
  const ok = await app.evalModule('/assets/services/secrets.js', async ({ saveSecret }) => ({
    saved: await saveSecret('platform_api_key', 'pk-secret-9'),
    empty: await saveSecret('oss_region', ''),
    storage: Object.keys(localStorage),
  }));
  assert.deepEqual(ok, { saved: true, empty: true, storage: [] });
  assert.equal(app.secrets.get('platform_api_key'), 'pk-secret-9');
  assert.equal(app.secrets.get('oss_region'), '');
  assert.deepEqual(app.invokesOf('save_secret')[0].args, { key: 'platform_api_key', value: 'pk-secret-9' });

  app.answer('save_secret', { error: '解密失败：密钥不匹配或数据已损坏' });
  const refused = await app.evalModule('/assets/services/secrets.js', async ({ saveSecret }) => ({
    saved: await saveSecret('platform_api_key', 'pk-secret-10'),
    storage: Object.keys(localStorage),
  }));
  assert.deepEqual(refused, { saved: false, storage: [] });
  assert.ok(app.logs.some((l) => l.type === 'warning' && l.text.includes('[Secrets]') && l.text.includes('platform_api_key')));
  assert.ok(!app.logText().includes('pk-secret'), app.logText());
  await app.close();
});

test('outside the shell: nothing saved, legacy copy or empty text read', async () => {
  const app = await h.open({ mode: 'browser', path: '/__blank.html', localStorage: { secret_oss_bucket: 'legacy-bucket' } });
  const r = await app.evalModule('/assets/services/secrets.js', async ({ saveSecret, getSecret, SecretKeys }) => ({
    saved: await saveSecret('oss_bucket', 'new-bucket'),
    bucket: await getSecret(SecretKeys.OSS_BUCKET),
    other: await getSecret('oss_region'),
    storage: Object.fromEntries(Object.keys(localStorage).map((k) => [k, localStorage.getItem(k)])),
  }));
  assert.equal(r.saved, false);
  assert.equal(r.bucket, 'legacy-bucket');
  assert.equal(r.other, '');
  assert.deepEqual(r.storage, { secret_oss_bucket: 'legacy-bucket' });
  await app.close();
});

test('every named secret reaches the native store under its name and is read back after a reload', async () => {
  const app = await h.open({ mode: 'shell', path: '/__blank.html' });
  const names = await app.evalModule('/assets/services/secrets.js', async ({ saveSecret, SecretKeys }) => {
    const out = [];
    for (const name of Object.values(SecretKeys)) {
      if (!(await saveSecret(name, 'v-' + name))) throw new Error('not saved: ' + name);
      out.push(name);
    }
    return out;
  });
  assert.ok(names.length > 0);
  assert.deepEqual(Object.fromEntries(app.secrets), Object.fromEntries(names.map((n) => [n, 'v-' + n])));
  await app.page.reload();
  const read = await app.evalModule('/assets/services/secrets.js', async ({ getSecret }, names) => {
    const out = {};
    for (const name of names) out[name] = await getSecret(name);
    return { out, storage: Object.keys(localStorage) };
  }, names);
  assert.deepEqual(read, { out: Object.fromEntries(names.map((n) => [n, 'v-' + n])), storage: [] });
  await app.close();
});

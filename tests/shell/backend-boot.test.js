// The built program in a real WebKitGTK window: at start the page takes the distributed keys and
// both configurations from the backend (the stand-in) through the native proxy, and a key the
// user already holds survives the next start.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useProgram, TEST_CLIENT_TOKEN } from './driver.js';

const s = useProgram({ launch: false });

function runtimeState(app) {
  return app.eval(() =>
    import('/assets/services/app-core.js').then((m) => ({
      baseURL: m.aiPlatformConfig.baseURL,
      bucket: m.ossClientConfig.bucket,
      region: m.ossClientConfig.region,
      publicConfig: window.__qel_public_config || null,
    })),
  );
}

const secret = (app, key) => app.invoke('get_secret', { key }).then((r) => r.value);

test('the boot loads keys and configuration through the native proxy; a held key is kept', async () => {
  Object.assign(s.standin.state, {
    clientToken: TEST_CLIENT_TOKEN,
    requiredVersion: '1.0.0',
    keys: { platform_api_key: 'distributed-key', deepseek_api_key: 'ds-key' },
    publicConfig: {
      api_base_url: s.origin + '/ai',
      oss_bucket: 'shell-bucket',
      oss_region: 'cn-beijing',
      help_link: 'https://help/shell',
    },
  });
  let app = await s.launch();
  try {
    // The key sync is awaited before the configuration loads start, so once the public
    // configuration is in place the keys are stored.
    await app.waitFor(() => window.__qel_public_config && window.__qel_public_config.help_link);
    await app.waitFor(() => import('/assets/services/app-core.js').then((m) => m.ossClientConfig.bucket === 'shell-bucket'));
    const state = await runtimeState(app);
    assert.equal(state.baseURL, s.origin + '/ai');
    assert.deepEqual([state.bucket, state.region], ['shell-bucket', 'cn-beijing']);
    assert.equal(state.publicConfig.help_link, 'https://help/shell');
    assert.equal(await secret(app, 'platform_api_key'), 'distributed-key');
    assert.equal(await secret(app, 'deepseek_api_key'), 'ds-key');

    // The requests came from the native proxy, not from the web view.
    const keys = s.standin.journal.filter((e) => e.path === '/api/client/keys');
    assert.equal(keys.length, 1);
    assert.equal(keys[0].headers['user-agent'], 'VelmoraTorvane/1.0');
    assert.equal(keys[0].headers.authorization, 'Bearer ' + TEST_CLIENT_TOKEN);
    assert.equal(keys[0].headers['x-client-version'], '1.0.0');
    assert.equal(keys[0].headers.origin, undefined);
    const configLoads = s.standin.journal.filter((e) => e.path === '/api/config/public');
    assert.ok(configLoads.some((e) => e.headers.authorization === undefined), 'the start-up load carries no credential');
    assert.ok(configLoads.every((e) => e.headers['user-agent'] === 'VelmoraTorvane/1.0'));

    // The user changes a key; the next start's distribution leaves it alone and adds new ones.
    assert.deepEqual(await app.invoke('save_secret', { key: 'platform_api_key', value: 'user-key' }), { ok: true, value: null });
    s.standin.state.keys = { platform_api_key: 'distributed-2', tutorial_key: 'new' };
    app = await app.restart();
    await app.waitFor(() => window.__qel_public_config);
    assert.equal(await secret(app, 'tutorial_key'), 'new');
    assert.equal(await secret(app, 'platform_api_key'), 'user-key');
  } finally {
    await app.close().catch(() => {});
  }
});

test('the web view uploads a file to the backend itself, with progress, across origins', async () => {
  for (const k of Object.keys(s.standin.state)) delete s.standin.state[k];
  const app = await s.launch();
  try {
    const out = await app.eval(() =>
      import('/assets/services/app-core.js').then(async (m) => {
        const progress = [];
        const file = new File([new Uint8Array(2 * 1024 * 1024).fill(66)], '样本.wav', { type: 'audio/wav' });
        try {
          const url = await m.uploadFile(file, { objectName: 'voice/x.wav', onProgress: (p) => progress.push(p) });
          return { url, last: progress[progress.length - 1], ordered: progress.every((p, i) => i === 0 || p >= progress[i - 1]) };
        } catch (e) {
          return { error: e.message };
        }
      }),
    );
    assert.equal(out.error, undefined);
    assert.deepEqual([out.last, out.ordered], [100, true]);
    const [stored] = s.standin.state.uploads;
    assert.deepEqual([stored.name, stored.folder, stored.size], ['样本.wav', 'voice', 2 * 1024 * 1024]);
    const [req] = s.standin.journal.filter((e) => e.path === '/api/client/upload');
    assert.equal(req.headers.authorization, 'Bearer ' + TEST_CLIENT_TOKEN);
    assert.equal(req.headers.origin, 'app://localhost');
    assert.equal(out.url, stored.url);
  } finally {
    await app.close().catch(() => {});
  }
});

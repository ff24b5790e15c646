// The model registry in a real page: what it makes of each stored state (local storage
// qel_aiModels), that its stored form never carries a credential, the provider table with its
// exceptions, and the global the entry module publishes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useHarness } from './harness.js';

const h = useHarness();
const BLANK = '/__blank.html';
const STORE = 'qel_aiModels';
const CREDENTIALS = ['apiKey', 'apiSecret', 'secretId', 'secretKey'];

// Builds a registry over the given local storage and reports what it holds and stored.
async function registryOver(stored, steps = []) {
  const localStorage = stored === undefined ? undefined : { [STORE]: typeof stored === 'string' ? stored : JSON.stringify(stored) };
  const app = await h.open({ path: BLANK, localStorage });
  const out = await app.evalModule(
    '/assets/services/model-registry.js',
    ({ AIModelManager }, steps) => {
      const r = new AIModelManager();
      const results = steps.map(([method, ...args]) => r[method](...args));
      const current = r.getCurrentModel();
      return {
        currentModel: r.currentModel,
        current: current && current.name,
        keys: Object.keys(r.models),
        models: r.models,
        configured: Object.fromEntries(Object.keys(r.models).map((k) => [k, r.isModelConfigured(k)])),
        results,
        stored: localStorage.getItem('qel_aiModels'),
      };
    },
    steps,
  );
  return { app, out };
}

const ORDER = ['deepseek', 'chatgpt', 'wenxin', 'spark', 'qwen', 'hunyuan', 'zhipu', 'kimi', 'doubao'];

const STATE_CASES = [
  {
    name: 'nothing stored: the defaults, DeepSeek current',
    stored: undefined,
    check: (out, origin) => {
      assert.equal(out.currentModel, 'deepseek');
      assert.equal(out.current, 'DeepSeek');
      const ds = out.models.deepseek;
      assert.deepEqual(
        { baseUrl: ds.baseUrl, model: ds.model, temperature: ds.temperature, maxTokens: ds.maxTokens, apiKey: ds.apiKey },
        { baseUrl: origin, model: 'deepseek-chat', temperature: 0.7, maxTokens: 2000, apiKey: '' },
      );
      assert.equal(out.stored, null, 'loading writes nothing');
    },
  },
  {
    name: 'a partial DeepSeek entry is laid over the defaults',
    stored: { currentModel: 'deepseek', models: { deepseek: { model: 'deepseek-reasoner' } } },
    check: (out, origin) => {
      const ds = out.models.deepseek;
      assert.deepEqual([ds.model, ds.baseUrl, ds.temperature, ds.maxTokens], ['deepseek-reasoner', origin, 0.7, 2000]);
      assert.deepEqual(ds.models, ['deepseek-chat', 'deepseek-reasoner']);
    },
  },
  {
    name: 'an unknown provider is ignored; an unknown current model is kept and yields nothing',
    stored: { currentModel: 'gemini', models: { gemini: { model: 'g1' }, kimi: { model: 'moonshot-v1-32k' } } },
    check: (out) => {
      assert.deepEqual(out.keys, ORDER);
      assert.equal(out.currentModel, 'gemini');
      assert.equal(out.current, null);
      assert.equal(out.models.kimi.model, 'moonshot-v1-32k');
    },
  },
  {
    name: 'an empty current model becomes DeepSeek; a non-object entry is ignored',
    stored: { currentModel: '', models: { qwen: 'qwen-plus', zhipu: null } },
    check: (out) => {
      assert.equal(out.currentModel, 'deepseek');
      assert.equal(out.models.qwen.model, 'qwen-max');
      assert.equal(out.models.zhipu.model, 'glm-4');
    },
  },
  {
    name: 'a stored value that is no object leaves the defaults',
    stored: '[1,2]',
    check: (out) => {
      assert.equal(out.currentModel, 'deepseek');
      assert.equal(out.models.deepseek.model, 'deepseek-chat');
    },
  },
  {
    name: 'unreadable JSON leaves the defaults',
    stored: '{not json',
    check: (out) => assert.equal(out.currentModel, 'deepseek'),
  },
  {
    name: 'a legacy entry with credentials: kept in memory, rewritten without them at once',
    stored: {
      currentModel: 'spark',
      models: {
        deepseek: { apiKey: 'sk-legacy', model: 'deepseek-reasoner' },
        spark: { appId: 'app-1', apiKey: 'spark-key', apiSecret: 'spark-secret' },
        hunyuan: { secretId: 'hy-id', secretKey: 'hy-key' },
      },
    },
    check: (out) => {
      assert.equal(out.models.deepseek.apiKey, 'sk-legacy');
      assert.deepEqual(out.configured, {
        deepseek: true, chatgpt: false, wenxin: false, spark: true, qwen: false, hunyuan: true, zhipu: false, kimi: false, doubao: false,
      });
      const stored = JSON.parse(out.stored);
      assert.equal(stored.currentModel, 'spark');
      assert.equal(stored.models.deepseek.model, 'deepseek-reasoner');
      assert.equal(stored.models.spark.appId, 'app-1', 'the application id is no secret and stays');
      for (const entry of Object.values(stored.models)) for (const f of CREDENTIALS) assert.ok(!(f in entry), f);
      assert.ok(!/sk-legacy|spark-key|spark-secret|hy-id|hy-key/.test(out.stored));
    },
  },
];

for (const c of STATE_CASES) {
  test(`stored state: ${c.name}`, async () => {
    const { app, out } = await registryOver(c.stored);
    c.check(out, h.origin);
    await app.close();
  });
}

test('the provider table: order, credential fields and the two exceptions', async () => {
  const { app, out } = await registryOver(undefined);
  assert.deepEqual(out.keys, ORDER);
  const fields = Object.fromEntries(
    ORDER.map((k) => [k, Object.keys(out.models[k]).filter((f) => [...CREDENTIALS, 'appId'].includes(f))]),
  );
  assert.deepEqual(fields, {
    deepseek: ['apiKey'],
    chatgpt: ['apiKey'],
    wenxin: ['apiKey', 'secretKey'],
    spark: ['appId', 'apiKey', 'apiSecret'],
    qwen: ['apiKey'],
    hunyuan: ['secretId', 'secretKey'],
    zhipu: ['apiKey'],
    kimi: ['apiKey'],
    doubao: ['apiKey'],
  });
  assert.equal(out.models.wenxin.temperature, 0.8);
  assert.equal(out.models.chatgpt.maxTokens, 4096);
  assert.equal(out.models.chatgpt.baseUrl, h.origin + '/v1');
  assert.deepEqual(out.models.chatgpt.models, ['gpt-4', 'gpt-4-turbo', 'gpt-3.5-turbo', 'custom']);
  assert.ok(!('baseUrl' in out.models.qwen));
  assert.deepEqual(
    ORDER.map((k) => out.models[k].name),
    ['DeepSeek', 'ChatGPT', '文心一言', '讯飞星火', '通义千问', '腾讯混元', '智谱 AI', 'Kimi', '豆包 AI'],
  );
  await app.close();
});

test('changes: credentials stay in memory, unknown providers answer false without a log', async () => {
  const steps = [
    ['updateModelConfig', 'deepseek', { apiKey: 'sk-session', baseUrl: 'https://ds.invalid', maxTokens: 4096 }],
    ['updateModelConfig', 'spark', { apiKey: 'a', apiSecret: 'b' }],
    ['updateModelConfig', 'wenxin', { apiKey: 'w', secretKey: 'ws' }],
    ['switchModel', 'kimi'],
    ['switchModel', 'gemini'],
    ['updateModelConfig', 'gemini', { model: 'x' }],
    ['getModelConfig', 'gemini'],
  ];
  const { app, out } = await registryOver(undefined, steps);
  assert.deepEqual(out.results.slice(0, 6), [true, true, true, true, false, false]);
  assert.equal(out.results[6], null);
  assert.equal(out.currentModel, 'kimi');
  assert.equal(out.configured.deepseek, true);
  assert.equal(out.configured.spark, false, 'spark needs its appId too');
  assert.equal(out.configured.wenxin, true);
  const stored = JSON.parse(out.stored);
  assert.equal(stored.currentModel, 'kimi');
  assert.deepEqual(
    [stored.models.deepseek.baseUrl, stored.models.deepseek.maxTokens, stored.models.deepseek.model],
    ['https://ds.invalid', 4096, 'deepseek-chat'],
  );
  for (const entry of Object.values(stored.models)) for (const f of CREDENTIALS) assert.ok(!(f in entry), f);
  const lines = app.logs.map((l) => l.text).filter((t) => t.startsWith('[AIModelManager]'));
  assert.deepEqual(lines, [
    '[AIModelManager] 配置已保存',
    '[AIModelManager] 已更新 DeepSeek 配置',
    '[AIModelManager] 配置已保存',
    '[AIModelManager] 已更新 讯飞星火 配置',
    '[AIModelManager] 配置已保存',
    '[AIModelManager] 已更新 文心一言 配置',
    '[AIModelManager] 配置已保存',
    '[AIModelManager] 已切换到: Kimi',
  ]);
  assert.ok(!app.logText().includes('sk-session'));
  await app.close();
});

test('the entry module publishes one registry, which the next start reads back', async () => {
  const app = await h.open({ mode: 'shell', secrets: { deepseek_default_model: 'deepseek-reasoner', deepseek_api_key: 'sk-x' } });
  await app.waitForLog('✅ 数字人工作台初始化完成');
  const first = await app.page.evaluate(async () => {
    const { AIModelManager } = await import('/assets/services/model-registry.js');
    const r = window.aiModelManager;
    r.switchModel('qwen');
    // A registry made now starts from what the published one stored.
    const fresh = new AIModelManager();
    return {
      registry: r instanceof AIModelManager,
      model: r.getModelConfig('deepseek').model,
      fresh: [fresh.currentModel, fresh.getModelConfig('deepseek').model, fresh.getModelConfig('deepseek').apiKey],
    };
  });
  assert.deepEqual(first, { registry: true, model: 'deepseek-reasoner', fresh: ['qwen', 'deepseek-reasoner', ''] });
  await app.goto('/index.html');
  await app.waitForLog((t) => t === '[Settings] 系统配置已全部加载');
  const again = await app.page.evaluate(() => ({
    current: window.aiModelManager.currentModel,
    stored: localStorage.getItem('qel_aiModels'),
  }));
  assert.equal(again.current, 'qwen');
  assert.ok(!again.stored.includes('sk-x'));
  await app.close();
});

// AI polishing of the synthesis text against the stand-in's DeepSeek: the exact request, what each
// kind of answer does to the text and the status line, base addresses with trailing slashes, the
// missing inputs, and the same request from a browser outside the shell.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useHarness } from './harness.js';

const h = useHarness();
const KEY = 'sk-polish-test';
const ORIGINAL = '今天天气很好 ⏱停0.5s 我们去公园';

const INSTRUCTION = [
  '你是一位专业的文案优化专家。请根据用户提供的原始文案，生成一个更加优美、流畅、有吸引力的版本。要求：',
  '1. 保持原文的核心意思和关键信息不变',
  '2. 优化语言表达，使其更加生动、专业、有感染力',
  '3. 适当运用修辞手法（排比、对偶、比喻等）增强表现力',
  '4. 输出结果只需要包含优化后的文案正文，不要添加任何前缀说明或解释',
  '5. 如果原文已经很好，可以在保持原意的基础上做适度润色',
].join('\n');

async function openDialog(options) {
  const app = await h.open(options);
  await app.waitForLog('数字人工作台初始化完成');
  await app.page.evaluate(() => {
    window.__alerts = [];
    window.alert = (m) => window.__alerts.push(m);
    window.app.openSynthesisModal();
  });
  await app.page.click('[data-synthesis-step="sequence"]');
  return app;
}

// Clicks "AI 优化" with the given text; resolves with the text, the status line and the alerts.
async function polish(app, text) {
  await app.page.fill('#synthesisTextarea', text);
  await app.page.evaluate(() => window.app.handleAiOptimize());
  return app.page.evaluate(() => {
    const status = document.getElementById('aiOptimizeStatus');
    return {
      text: document.getElementById('synthesisTextarea').value,
      status: status.style.display === 'none' ? null : document.getElementById('aiOptimizeStatusText').textContent,
      color: status.style.color,
      buttonEnabled: !document.getElementById('aiOptimizeBtn').disabled,
      alerts: window.__alerts.splice(0),
    };
  });
}

const ERROR_RED = 'rgb(220, 38, 38)';
const SUCCESS_GREEN = 'rgb(5, 150, 105)';

// [name, stand-in answer, expected status line (text kept unless `replaced`)]
const ANSWERS = [
  ['polished text', { mode: 'text', content: '阳光正好，我们漫步公园' }, `✅ 文案已优化（${ORIGINAL.length} → 11 字符）`, '阳光正好，我们漫步公园'],
  ['an answer over the limit replaces the text in full', { mode: 'text', content: '长'.repeat(2100) }, `✅ 文案已优化（${ORIGINAL.length} → 2100 字符）`, '长'.repeat(2100)],
  ['empty content', { mode: 'empty' }, '❌ API返回数据格式异常：内容为空'],
  ['null content', { mode: 'null' }, '❌ API返回数据格式异常：内容为空'],
  ['content that is not text', { mode: 'number' }, '❌ API返回数据格式异常：内容为空'],
  ['no choices', { mode: 'no-choices' }, '❌ API返回数据格式异常：缺少choices字段'],
  ['an error object with status 200', { mode: 'error', message: 'model overloaded' }, '❌ API返回数据格式异常：缺少choices字段'],
  ['401 with a message', { key: 'another-key' }, '❌ HTTP 401: Authentication Fails (no such user)'],
  ['500 with a plain body', { mode: 'status', status: 500, body: 'x'.repeat(300) }, '❌ HTTP 500: ' + 'x'.repeat(200)],
  ['500 with an empty body', { mode: 'status', status: 500, body: '' }, '❌ HTTP 500'],
  ['not JSON', { mode: 'nonjson' }, '❌ 无法解析API返回数据'],
];

for (const mode of ['shell', 'browser']) {
  test(`${mode}: each kind of answer, and the request that was sent`, async () => {
    const secrets = { deepseek_api_key: KEY, deepseek_base_url: h.origin + '//', deepseek_default_model: 'deepseek-reasoner' };
    const options =
      mode === 'shell'
        ? { mode, secrets }
        : { mode, localStorage: Object.fromEntries(Object.entries(secrets).map(([k, v]) => ['secret_' + k, v])) };
    const app = await openDialog(options);
    for (const [name, answer, status, replaced] of ANSWERS) {
      h.setState({ deepseek: { key: KEY, ...answer } });
      h.clearJournal();
      const got = await polish(app, ORIGINAL);
      assert.equal(got.status, status, name);
      assert.equal(got.text, replaced === undefined ? ORIGINAL : replaced, name);
      assert.equal(got.color, replaced === undefined ? ERROR_RED : SUCCESS_GREEN, name);
      assert.ok(got.buttonEnabled, name);
      const sent = h.journal((e) => e.path.endsWith('/chat/completions'));
      assert.equal(sent.length, 1, name);
      // Trailing slashes of the base address are dropped.
      assert.equal(sent[0].path, '/v1/chat/completions', name);
      assert.equal(sent[0].headers.authorization, 'Bearer ' + KEY, name);
      assert.match(sent[0].headers['content-type'], /^application\/json/, name);
      assert.deepEqual(JSON.parse(sent[0].body), {
        model: 'deepseek-reasoner',
        messages: [
          { role: 'system', content: INSTRUCTION },
          { role: 'user', content: ORIGINAL },
        ],
        temperature: 0.8,
        max_tokens: 2000,
        stream: false,
      }, name);
    }
    if (mode === 'shell') {
      // The key travels in the request header only: the proxy's log masks it, the page logs none.
      assert.ok(!app.logText().includes(KEY));
    }
    await app.close();
  });
}

test('missing text or key: an alert, no request; the status line clears after its time', async () => {
  const app = await openDialog({ mode: 'shell', secrets: { deepseek_base_url: h.origin } });
  h.clearJournal();
  let got = await polish(app, '   ');
  assert.deepEqual([got.alerts, got.status], [['请先输入需要优化的文案'], null]);
  got = await polish(app, '有字');
  assert.deepEqual([got.alerts, got.status], [['请先在「系统设置」中配置 DeepSeek API Key'], null]);
  assert.equal(h.journal((e) => e.path.endsWith('/chat/completions')).length, 0);

  // With a key and no base address setting, the installation's default address is used.
  await app.page.evaluate((k) => window.__VT__.core.invoke('save_secret', { key: 'deepseek_api_key', value: k }), KEY);
  await app.page.evaluate(() => window.__VT__.core.invoke('delete_secret', { key: 'deepseek_base_url' }));
  h.setState({ deepseek: { key: KEY } });
  await app.pauseClock();
  got = await polish(app, '原文');
  assert.equal(got.text, '【润色】原文');
  assert.equal(got.status, '✅ 文案已优化（2 → 6 字符）');
  await app.tick(3999);
  assert.notEqual(await app.page.$eval('#aiOptimizeStatus', (s) => s.style.display), 'none');
  await app.tick(1);
  assert.equal(await app.page.$eval('#aiOptimizeStatus', (s) => s.style.display), 'none');
  await app.close();
});

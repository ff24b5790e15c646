// The error reporter of the creation pages: its console line, the category's toast and the
// guarded callback.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useHarness } from './harness.js';

const h = useHarness();

const NETWORK = '网络连接失败，请检查网络后重试';
const UNKNOWN = '操作失败，请重试';

// [case, error (as built in the page), type, options, console line, toast text or null]
const CASES = [
  ['network', ['error', 'fetch failed'], 'network', {}, '[Error:network] fetch failed', NETWORK],
  ['api', ['error', 'HTTP 500'], 'api', { context: '发布' }, '[Error:api] (发布) HTTP 500', '服务器请求失败，请稍后重试'],
  ['auth', ['error', 'x'], 'auth', {}, '[Error:auth] x', '认证失败，请检查API密钥配置'],
  ['validation', ['error', 'x'], 'validation', {}, '[Error:validation] x', '输入数据不合法，请检查后重试'],
  ['oss', ['error', 'x'], 'oss', {}, '[Error:oss] x', '文件上传失败，请检查OSS配置'],
  ['ai', ['error', 'x'], 'ai', {}, '[Error:ai] x', 'AI服务调用失败，请检查AI模型配置'],
  ['clone', ['error', 'x'], 'clone', { context: '声音克隆' }, '[Error:clone] (声音克隆) x', '克隆任务失败，请重试'],
  ['tts', ['error', 'x'], 'tts', {}, '[Error:tts] x', '语音合成失败，请重试'],
  ['unknown', ['error', 'x'], 'unknown', {}, '[Error:unknown] x', UNKNOWN],
  ['no type given', ['error', 'x'], undefined, {}, '[Error:unknown] x', UNKNOWN],
  ['a type outside the nine', ['error', 'x'], 'storage', {}, '[Error:storage] x', UNKNOWN],
  ['a thrown string', ['value', '磁盘已满'], 'api', {}, '[Error:api] 磁盘已满', '服务器请求失败，请稍后重试'],
  ['a thrown number', ['value', 42], 'api', {}, '[Error:api] 42', '服务器请求失败，请稍后重试'],
  ['null', ['value', null], 'network', {}, '[Error:network] 未知错误', NETWORK],
  ['undefined', ['value', undefined], 'network', {}, '[Error:network] 未知错误', NETWORK],
  ['notify false', ['error', 'quiet'], 'tts', { notify: false }, '[Error:tts] quiet', null],
  ['onError throws', ['error', 'boom'], 'clone', { onErrorThrows: true }, '[Error:clone] boom', '克隆任务失败，请重试'],
];

test('handleError: console line, toast per category, callback', async () => {
  const app = await h.open({ path: '/__blank.html' });
  await app.pauseClock();
  for (const [name, [kind, value], type, options, line, toastText] of CASES) {
    const before = app.logs.length;
    const out = await app.evalModule(
      '/assets/services/app-core.js',
      (m, a) => {
        document.querySelectorAll('.toast-item').forEach((t) => t.remove());
        const error = a.kind === 'error' ? new Error(a.value) : a.undef ? undefined : a.value;
        const seen = [];
        const options = { ...a.options };
        delete options.onErrorThrows;
        options.onError = (info) => {
          seen.push(info);
          if (a.options.onErrorThrows) throw new Error('callback failed');
        };
        let threw = false;
        try {
          if (a.type === undefined) m.handleError(error, undefined, options);
          else m.handleError(error, a.type, options);
        } catch {
          threw = true;
        }
        const toasts = [...document.querySelectorAll('.toast-item')].map((t) => ({
          text: t.querySelector('.toast-text').textContent,
          error: t.classList.contains('error'),
          position: t.parentElement.getAttribute('data-toast-container'),
        }));
        return { threw, seen, toasts, ErrorType: m.ErrorType };
      },
      { kind, value: value === undefined ? null : value, type, options, undef: value === undefined },
    );
    const lines = app.logs.slice(before);
    assert.equal(out.threw, false, name);
    assert.ok(lines.some((l) => l.type === 'error' && l.text === line), `${name}: ${JSON.stringify(lines)}`);
    assert.deepEqual(out.toasts, toastText ? [{ text: toastText, error: true, position: 'top-right' }] : [], name);
    const message = line.replace(/^\[Error:[a-z]+\] (\([^)]*\) )?/, '');
    assert.deepEqual(out.seen, [{ type: type ?? 'unknown', message, context: options.context ?? '' }], name);
    if (options.onErrorThrows) assert.ok(lines.some((l) => l.text.startsWith('[ErrorHandler] onError回调异常:')), name);
  }
  assert.ok(app.errors.length === 0, String(app.errors));
  await app.close();
});

test('ErrorType values; the toast goes after 3 s', async () => {
  const app = await h.open({ path: '/__blank.html' });
  await app.pauseClock();
  const types = await app.evalModule('/assets/services/app-core.js', (m) => {
    m.handleError(new Error('x'), m.ErrorType.NETWORK);
    return m.ErrorType;
  });
  assert.deepEqual(types, {
    NETWORK: 'network', API: 'api', AUTH: 'auth', VALIDATION: 'validation', OSS: 'oss', AI: 'ai', CLONE: 'clone', TTS: 'tts', UNKNOWN: 'unknown',
  });
  const count = () => app.page.evaluate(() => document.querySelectorAll('.toast-item').length);
  await app.tick(2900);
  assert.equal(await count(), 1);
  await app.tick(600);
  assert.equal(await count(), 0);
  await app.close();
});

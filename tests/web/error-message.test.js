// The one helper that turns a thrown value into a text: what each kind of value gives, and the
// caller's fallback where the value says nothing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { errorMessage } from '../../web/assets/shared/error-message.js';

const circular = { code: 7 };
circular.self = circular;
const silent = Object.create(null); // no toString: its text form throws, its JSON form is "{}"
const untextable = { toString: () => { throw new Error('no text'); }, toJSON: () => undefined };

// [case, thrown value, fallback (undefined: the default), expected text]
const CASES = [
  ['an error', new Error('磁盘已满'), undefined, '磁盘已满'],
  ['a native rejection (a text)', '请求失败: timeout', '校验失败，未保存', '请求失败: timeout'],
  ['a DOM exception', new DOMException('denied', 'NotAllowedError'), undefined, 'denied'],
  ['an object with a message', { message: 'HTTP 500' }, undefined, 'HTTP 500'],
  ['a message that is not a text', { message: 404 }, undefined, '404'],
  ['a number', 42, undefined, '42'],
  ['an error without a message: its text form', new Error(''), 'x', 'Error'],
  ['a plain object: its JSON form', { code: 7 }, undefined, '{"code":7}'],
  ['an object without a text form: its JSON form', silent, undefined, '{}'],
  ['undefined: the default fallback', undefined, undefined, '未知错误'],
  ['null: the default fallback', null, undefined, '未知错误'],
  ['an empty text: the default fallback', '', undefined, '未知错误'],
  ['null: the given fallback', null, 'unknown error', 'unknown error'],
  ['undefined: an empty fallback', undefined, '', ''],
  ['an empty text: the given fallback', '', '优化失败，请重试', '优化失败，请重试'],
  ['neither a text nor a JSON form: the fallback', untextable, '优化失败，请重试', '优化失败，请重试'],
  ['a circular object: the fallback', circular, 'unknown error', 'unknown error'],
];

test('errorMessage: message, text, text form, JSON form, else the fallback', () => {
  for (const [name, value, fallback, expected] of CASES) {
    const got = fallback === undefined ? errorMessage(value) : errorMessage(value, fallback);
    assert.equal(got, expected, name);
  }
});

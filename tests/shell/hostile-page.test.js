// What a page script that turns against the program can and cannot do in the real window: it
// cannot obtain the bridge's per-run secret through a prototype hook, cannot keep the main frame
// away from the application's page, and unreadable or absurdly nested arguments are refused as
// the argument errors they are, without harm to the program.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { useProgram, limit } from './driver.js';

const { app } = useProgram({ standin: false });

describe('the per-run secret', () => {
  test('an inherited toJSON sees no envelope and no secret, and the call still works', async () => {
    const r = await app.eval(async () => {
      const seen = [];
      const hooks = [Object.prototype, Array.prototype];
      for (const proto of hooks) {
        Object.defineProperty(proto, 'toJSON', {
          configurable: true,
          writable: true,
          value: function () {
            seen.push(Object.keys(this).map((k) => k + '=' + String(this[k])).join('&'));
            return this;
          },
        });
      }
      let answer;
      try {
        answer = await window.__VT_BRIDGE__.invoke('get_secret', { key: 'k', list: [1] });
      } catch (e) {
        answer = 'rejected: ' + e;
      } finally {
        for (const proto of hooks) delete proto.toJSON;
      }
      return { seen, answer };
    });
    assert.equal(r.answer, '');
    assert.ok(r.seen.length > 0, 'the hooks ran on the arguments');
    for (const s of r.seen) {
      assert.ok(!/secret/.test(s), s);
      assert.ok(!/cmd=/.test(s), s);
    }
  });
});

describe('unreadable arguments', () => {
  const surrogate = 'lone surrogate in a text (a character cut in half)';
  const cases = [
    // [what, command, args (as page source), expected]
    ['a high surrogate as the key', 'get_secret', "({ key: '\\ud83d' })", { error: `invalid args \`key\` for command \`get_secret\`: ${surrogate}` }],
    ['a text cut inside an emoji', 'save_secret', "({ key: 'k', value: 'abc' + '😀'.slice(0, 1) })", { error: `invalid args \`value\` for command \`save_secret\`: ${surrogate}` }],
    ['a low surrogate first', 'save_secret', "({ key: '\\udc00x', value: 'v' })", { error: `invalid args \`key\` for command \`save_secret\`: ${surrogate}` }],
    ['deep inside a record', 'http_request', "({ args: { url: 'http://127.0.0.1:1/', apiKey: '', headers: { 'X-A': 'a\\ud800' } } })", { error: `invalid args \`args\` for command \`http_request\`: ${surrogate}` }],
    ['in a member name', 'get_secret', "({ ['\\ud800']: 1, key: 'k' })", { error: `invalid args \`args\` for command \`get_secret\`: ${surrogate}` }],
    ['a whole emoji is text', 'get_secret', "({ key: '😀' })", { value: '' }],
  ];
  for (const [what, cmd, source, expected] of cases) {
    test(what, async () => {
      const r = await app.eval(async (c, src) => {
        try {
          return { value: await window.__VT_BRIDGE__.invoke(c, (0, eval)(src)) };
        } catch (e) {
          return { error: e };
        }
      }, cmd, source);
      assert.deepEqual(r, expected);
    });
  }

  test('a message without the secret stays a sender refusal, readable or not', async () => {
    const r = await app.eval(async () => {
      const h = window.webkit.messageHandlers.vt;
      const out = [];
      for (const text of [
        '{"secret":"x","cmd":"get_secret","args":{"key":"\\ud800"}}',
        '{"cmd":"get_secret","args":{"key":"\\ud800"}}',
        '{"secret":"x","cmd":"get_secret","args":' + '['.repeat(2000) + ']'.repeat(2000) + '}',
        'not json',
        // numbers beyond a double
        '{"a":1e99999}',
        '{"secret":"x","cmd":"get_secret","args":{"key":-1e400}}',
        '[1e99999]',
      ]) {
        out.push(JSON.parse(await h.postMessage(text)));
      }
      return out;
    });
    for (const answer of r) {
      assert.deepEqual(answer, { ok: false, error: "invoke refused: not the application's own page" });
    }
  });
});

describe('a frame of no origin', () => {
  test('a data: frame posting an overflowing number is refused and the program lives on', async () => {
    const r = await app.eval((bound) => new Promise((resolve, reject) => {
      const frame = document.createElement('iframe');
      const script = `(async () => {
        const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vt;
        let answer = 'no handler';
        if (h) {
          try { answer = JSON.parse(await h.postMessage('{"a":1e99999}')); } catch (e) { answer = 'threw ' + e; }
        }
        parent.postMessage(JSON.stringify(answer), '*');
      })();`;
      addEventListener('message', (e) => { frame.remove(); resolve(JSON.parse(e.data)); }, { once: true });
      frame.src = 'data:text/html,' + encodeURIComponent('<script>' + script + '</scr' + 'ipt>');
      document.body.appendChild(frame);
      setTimeout(() => reject(new Error('the frame did not report')), bound);
    }), limit(10000));
    if (r !== 'no handler') {
      assert.deepEqual(r, { ok: false, error: "invoke refused: not the application's own page" });
    }
    assert.deepEqual(await app.invoke('get_secret', { key: 'k' }), { ok: true, value: '' });
  });
});

describe('nesting', () => {
  const tooDeep = 'invalid args `key` for command `get_secret`: nesting deeper than 512 levels';
  // The envelope and the argument object are two levels; `n` arrays more make n + 2.
  const cases = [
    [500, 'invalid args `key` for command `get_secret`: invalid type: sequence, expected a string'],
    [510, 'invalid args `key` for command `get_secret`: invalid type: sequence, expected a string'],
    [511, tooDeep],
    [1000, tooDeep],
    [5000, tooDeep],
  ];
  for (const [n, expected] of cases) {
    test(`${n} nested arrays`, async () => {
      const r = await app.eval(async (depth) => {
        let v = 0;
        for (let i = 0; i < depth; i++) v = [v];
        try {
          return { value: await window.__VT_BRIDGE__.invoke('get_secret', { key: v }) };
        } catch (e) {
          return { error: e };
        }
      }, n);
      assert.deepEqual(r, { error: expected });
    });
  }

  test('80,000 nested arrays are refused as invalid arguments, wherever the depth is met', async () => {
    // The page's own JSON writer may give up first; either way the call rejects with a text.
    const r = await app.eval(async () => {
      let v = 0;
      for (let i = 0; i < 80000; i++) v = [v];
      return window.__VT_BRIDGE__.invoke('get_secret', { key: v }).then(
        (value) => ({ value }),
        (error) => ({ error }),
      );
    });
    assert.equal(typeof r.error, 'string', JSON.stringify(r));
    assert.match(r.error, /^invalid args .*get_secret/);
  });

  test('the program is still there and answers', async () => {
    assert.deepEqual(await app.invoke('get_secret', { key: 'k' }), { ok: true, value: '' });
  });
});

describe('the main frame', () => {
  test("location = 'about:blank' comes back to the application's page with its bridge", async () => {
    await app.eval(() => {
      window.__beforeBlank = true;
      addEventListener('pagehide', (e) => sessionStorage.setItem('vt-left-page-persisted', String(e.persisted)));
      location = 'about:blank';
      return true;
    });
    // about:blank replaces the document; the application's page then loads afresh.
    const href = await app.waitFor(() =>
      !window.__beforeBlank &&
      document.readyState === 'complete' &&
      location.href.startsWith('app://localhost/') &&
      typeof window.__VT_BRIDGE__ === 'object'
        ? location.href
        : null,
    );
    assert.ok(href.startsWith('app://localhost/'), href);
    assert.deepEqual(await app.invoke('nope'), { ok: false, error: 'Command nope not found', type: 'string' });
    const info = await app.info();
    assert.ok(info.uri.startsWith('app://localhost/'), info.uri);
    // The page that was left was unloaded, not kept suspended in a back/forward cache (a frozen
    // second copy of the application that never answers what it still owes).
    assert.equal(await app.eval(() => sessionStorage.getItem('vt-left-page-persisted')), 'false');
  });
});

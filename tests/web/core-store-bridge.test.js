// The keyed store (persistence, listeners, bad stored values) and the bridge to the native host
// (the four places of the invoke function, the not-in-shell path), in a real page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useHarness } from './harness.js';

const h = useHarness();

test('store: persistence, defaults and listeners', async () => {
  const app = await h.open({
    path: '/__blank.html',
    localStorage: { qel_kept: '{"a":1}', qel_bad: '{not json', qel_stray: '"x"', qel_unreg: '[1,2]' },
  });
  const out = await app.evalModule('/assets/services/store.js', ({ Store }) => {
    const r = {};
    const s = new Store();
    const ls = () => Object.fromEntries(Object.keys(localStorage).sort().map((k) => [k, localStorage.getItem(k)]));

    // a stored entry overrides the default; a second registration keeps the first default and flag
    s.register('kept', { a: 0 }, true);
    s.register('kept', { a: 9 }, false);
    r.kept = s.get('kept');
    s.set('kept', { a: 2 });
    r.keptStored = localStorage.getItem('qel_kept');

    // unparsable stored JSON: default used, entry left until written
    s.register('bad', 'dflt', true);
    r.bad = s.get('bad');
    r.badStored = localStorage.getItem('qel_bad');

    // null removes the entry
    s.register('gone', 'v', true);
    s.set('gone', 'w');
    r.goneBefore = localStorage.getItem('qel_gone');
    s.set('gone', null);
    r.goneAfter = localStorage.getItem('qel_gone');
    r.goneValue = s.get('gone');

    // not persisted: never written, even when set asks for it
    s.register('mem', [], false);
    s.set('mem', [1], true);
    r.memStored = localStorage.getItem('qel_mem');
    r.mem = s.get('mem');

    // persist=false on a persisted key leaves the stored copy
    s.register('p', 1, true);
    s.set('p', 2);
    s.set('p', 3, false);
    r.pStored = localStorage.getItem('qel_p');
    r.p = s.get('p');

    // get of a never-registered key reads its stored entry and registers it as persisted
    r.unreg = s.get('unreg');
    r.unknown = s.get('unknown');
    s.set('unknown', 'z');
    r.unknownStored = localStorage.getItem('qel_unknown');

    // set before any registration, with persist=false, then get: the value set is kept
    s.set('early', 'e', false);
    r.early = s.get('early');
    r.earlyStored = localStorage.getItem('qel_early');

    // references, not copies
    const obj = { n: 1 };
    s.set('ref', obj);
    r.sameRef = s.get('ref') === obj;

    // listeners: order, arguments, exceptions contained, unsubscribe
    const calls = [];
    s.register('l', 'old', false);
    s.subscribe('l', (v, prev) => calls.push(['first', v, prev]));
    s.subscribe('l', () => {
      throw new Error('boom');
    });
    const off = s.subscribe('l', (v) => calls.push(['third', v]));
    s.set('l', 'new');
    off();
    s.set('l', 'newer');
    r.calls = calls;
    r.ls = ls();
    return r;
  });

  assert.deepEqual(out.kept, { a: 1 });
  assert.equal(out.keptStored, '{"a":2}');
  assert.equal(out.bad, 'dflt');
  assert.equal(out.badStored, '{not json');
  assert.equal(out.goneBefore, '"w"');
  assert.equal(out.goneAfter, null);
  assert.equal(out.goneValue, null);
  assert.equal(out.memStored, null);
  assert.deepEqual(out.mem, [1]);
  assert.equal(out.pStored, '2');
  assert.equal(out.p, 3);
  assert.deepEqual(out.unreg, [1, 2]);
  assert.equal(out.unknown, null);
  assert.equal(out.unknownStored, '"z"');
  assert.equal(out.early, 'e');
  assert.equal(out.earlyStored, null);
  assert.equal(out.sameRef, true);
  assert.deepEqual(out.calls, [
    ['first', 'new', 'old'],
    ['third', 'new'],
    ['first', 'newer', 'new'],
  ]);
  assert.equal(out.ls.qel_stray, '"x"', 'the store never touches names it was not asked for');
  assert.match(app.logText(), /\[Store\] 读取bad失败，使用默认值:/);
  assert.match(app.logText(), /\[Store\] 监听器异常\(l\)/);
  await app.close();
});

test('store: a full local storage keeps the value in memory and still notifies', async () => {
  const app = await h.open({ path: '/__blank.html' });
  const out = await app.evalModule('/assets/services/store.js', ({ Store }) => {
    const s = new Store();
    Storage.prototype.setItem = () => {
      throw new DOMException('full', 'QuotaExceededError');
    };
    let heard = null;
    s.subscribe('big', (v) => (heard = v));
    s.set('big', 'value');
    return { value: s.get('big'), heard };
  });
  assert.deepEqual(out, { value: 'value', heard: 'value' });
  assert.match(app.logText(), /\[Store\] 持久化big失败:/);
  await app.close();
});

test('store: what the keys of the page keep across a reload, and credentials never persisted', async () => {
  const app = await h.open({ path: '/__blank.html', localStorage: { qel_clonedVoices: '[{"id":"v1"}]' } });
  const KEYS = [
    'works', 'voiceCloneTasks', 'ttsTasks', 'clonedAvatars', 'clonedVoices',
    'ossConfig', 'apiConfig', 'aiModels', 'currentPage', 'currentTab',
  ];
  const loaded = await app.evalModule('/assets/services/store.js', ({ store }) => ({
    clonedVoices: store.get('clonedVoices'),
    oss: store.get('ossConfig'),
    api: store.get('apiConfig'),
  }));
  assert.deepEqual(loaded.clonedVoices, [{ id: 'v1' }]);
  assert.equal(loaded.oss.bucket, h.installation.oss_default_bucket);
  assert.equal(loaded.oss.endpoint, h.installation.oss_default_endpoint);
  assert.equal(loaded.oss.region, 'oss-cn-hangzhou');
  assert.equal(loaded.api.baseURL, h.installation.ai_platform_base_url);

  // Every key gets a value of its own (credentials included), then the page loads again.
  await app.evalModule('/assets/services/store.js', ({ store }, keys) => {
    for (const k of keys) store.set(k, { marker: k });
    store.set('ossConfig', { ...store.get('ossConfig'), accessKeySecret: 's3cret' });
    store.set('apiConfig', { ...store.get('apiConfig'), apiKey: 'k3y' });
  }, KEYS);
  await app.page.reload();
  const after = await app.evalModule('/assets/services/store.js', ({ store }, keys) => ({
    kept: keys.filter((k) => JSON.stringify(store.get(k)) === JSON.stringify({ marker: k })),
    oss: store.get('ossConfig'),
    api: store.get('apiConfig'),
    stored: Object.keys(localStorage).sort(),
    text: Object.values(localStorage).join(' '),
  }), KEYS);
  assert.deepEqual(after.kept, ['works', 'clonedVoices', 'aiModels']);
  assert.deepEqual(after.stored, ['qel_aiModels', 'qel_clonedVoices', 'qel_works']);
  assert.ok(!after.text.includes('s3cret') && !after.text.includes('k3y'), 'credentials must not reach local storage');
  assert.equal(after.oss.accessKeySecret, '');
  assert.equal(after.oss.bucket, h.installation.oss_default_bucket);
  assert.equal(after.api.apiKey, '');
  await app.close();
});

// Each case loads its own copy of the bridge module (a query string makes a new module instance).
const PLACES = [
  ['internal core', (f) => (window.__VT_BRIDGE__ = { core: { invoke: f } })],
  ['internal', (f) => (window.__VT_BRIDGE__ = { invoke: f })],
  ['public core', (f) => (window.__VT__ = { core: { invoke: f } })],
  ['public', (f) => (window.__VT__ = { invoke: f })],
];

test('bridge: the invoke function is found in each of its four places, in order', async () => {
  const app = await h.open({ path: '/__blank.html' });
  for (const [i, [name, place]] of PLACES.entries()) {
    const out = await app.page.evaluate(
      async ({ i, placeSource }) => {
        delete window.__VT_BRIDGE__;
        delete window.__VT__;
        const calls = [];
        const f = (cmd, args) => {
          calls.push([cmd, args]);
          return Promise.resolve('answer:' + cmd);
        };
        new Function('return (' + placeSource + ')')()(f); // eslint-disable-line no-new-func
        // a later place that also holds a function must not win
        window.__VT__ = window.__VT__ || { invoke: () => Promise.resolve('wrong') };
        const bridge = await import('/assets/services/bridge.js?place=' + i);
        const before = bridge.isShell();
        const invoke = await bridge.getInvoke();
        const again = await bridge.getInvoke();
        return { before, after: bridge.isShell(), answer: await invoke('get_secret', { key: 'k' }), same: invoke === again, calls };
      },
      { i, placeSource: place.toString() },
    );
    assert.deepEqual(
      out,
      { before: true, after: true, answer: 'answer:get_secret', same: true, calls: [['get_secret', { key: 'k' }]] },
      name,
    );
  }
  assert.match(app.logText(), /\[API\] getInvoke.*✅/);
  await app.close();
});

test('bridge: outside the shell getInvoke rejects with NOT_IN_SHELL, warning only the first time', async () => {
  const app = await h.open({ path: '/__blank.html' });
  const out = await app.page.evaluate(async () => {
    const bridge = await import('/assets/services/bridge.js?absent');
    const r = { before: bridge.isShell() };
    const messages = [];
    for (let i = 0; i < 3; i++) {
      try {
        await bridge.getInvoke();
        messages.push('resolved');
      } catch (e) {
        messages.push(e.message === bridge.NOT_IN_SHELL);
      }
    }
    r.messages = messages;
    r.after = bridge.isShell();
    return r;
  });
  assert.deepEqual(out, { before: true, messages: [true, true, true], after: false });
  const warnings = app.logs.filter((l) => l.type === 'warning' && l.text.startsWith('[API] getInvoke'));
  assert.equal(warnings.length, 2, app.logText());
  assert.ok(warnings.every((w) => w.text.includes('⚠️')));
  await app.close();
});

test('bridge: a lookup that throws rejects with that exception and marks the shell absent', async () => {
  const app = await h.open({ path: '/__blank.html' });
  const out = await app.page.evaluate(async () => {
    Object.defineProperty(window, '__VT_BRIDGE__', {
      configurable: true,
      get() {
        throw new Error('broken global');
      },
    });
    const bridge = await import('/assets/services/bridge.js?throws');
    let first;
    try {
      await bridge.getInvoke();
    } catch (e) {
      first = e.message;
    }
    let second;
    try {
      await bridge.getInvoke();
    } catch (e) {
      second = e.message === bridge.NOT_IN_SHELL;
    }
    return { first, second, shell: bridge.isShell() };
  });
  assert.deepEqual(out, { first: 'broken global', second: true, shell: false });
  assert.match(app.logText(), /\[API\] getInvoke ❌ 检测异常:/);
  await app.close();
});

test('bridge: in shell mode the invoke reaches the native side and errors arrive as plain strings', async () => {
  const app = await h.open({ mode: 'shell', path: '/__blank.html', answers: { get_secret: { error: '读取失败: io' } } });
  const out = await app.page.evaluate(async () => {
    const { getInvoke } = await import('/assets/services/app-core.js');
    const invoke = await getInvoke();
    await invoke('save_secret', { key: 'a', value: 'b' });
    try {
      await invoke('get_secret', { key: 'a' });
      return 'resolved';
    } catch (e) {
      return { type: typeof e, e };
    }
  });
  assert.deepEqual(out, { type: 'string', e: '读取失败: io' });
  assert.equal(app.secrets.get('a'), 'b');
  await app.close();
});

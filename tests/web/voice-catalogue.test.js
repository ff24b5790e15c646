// The voice catalogue: the built-in voices in their order, the cloned voices before them, one
// entry per cloned id, kept in local storage.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useHarness } from './harness.js';

const h = useHarness();
const CORE = '/assets/services/app-core.js';

const BUILT_IN = [
  ['yunxuan', '云轩', '男声', '普通话', '/tts/demo/oIOeze4nmH.mp3'],
  ['yunfeng', '云峰', '男声', '普通话', '/tts/demo/wSw1gisuk2.mp3'],
  ['yunfei', '云飞', '男声', '普通话', '/tts/demo/zbeQ9objtH.mp3'],
  ['yunlong', '云龙', '男声', '普通话', '/tts/demo/c28roX43NR.mp3'],
  ['xiaoling', '小玲', '女声', '普通话', '/tts/demo/GduUO1uRaf.mp3'],
  ['xiaoying', '小英', '女声', '普通话', '/tts/demo/DuCcrxhETS.mp3'],
  ['xiaoning', '小宁', '女声', '东北话', '/tts/demo/xXpNQatnOZ.mp3'],
  ['aria', 'Aria', '女声', '英语', '/tts/demo/6tpW6vLHhf.mp3'],
  ['ana', 'Ana', '女声', '英语', '/tts/demo/YTBWGqEioG.mp3'],
  ['christopher', 'Christopher', '男声', '英语', '/tts/demo/0FtqYZjqIL.mp3'],
  ['tom', 'Tom', '男声', '英语', '/tts/demo/6sEn2NTvFD.mp3'],
  ['guy', 'Guy', '男声', '英语', '/tts/demo/SCqmK9qjbI.mp3'],
  ['jenny', 'Jenny', '女声', '英语', '/tts/demo/gwLnjPzsaw.mp3'],
  ['michelle', 'Michelle', '女声', '英语', '/tts/demo/O6VbIIs3WN.mp3'],
  ['roger', 'Roger', '男声', '英语', '/tts/demo/NlX1ER9g5i.mp3'],
  ['steffan', 'Steffan', '男声', '英语', '/tts/demo/V9KzCmJPnn.mp3'],
];

test('built-in voices: sixteen in order, demo URLs on the installation\'s host, a fresh list per call', async () => {
  const app = await h.open({ path: '/__blank.html', installation: { voice_demo_host: 'https://demo.example.test/' } });
  const out = await app.evalModule(CORE, async (m) => {
    const a = await m.getSystemVoices();
    const b = await m.getSystemVoices();
    a[0].name = 'changed';
    return { a: await m.getSystemVoices(), fresh: a !== b && b[0].name === '云轩', all: await m.getAllVoices() };
  });
  assert.deepEqual(
    out.a.map((v) => [v.id, v.name, v.gender, v.language, v.demoUrl]),
    BUILT_IN.map(([id, name, gender, language, path]) => [id, name, gender, language, 'https://demo.example.test' + path]),
  );
  assert.ok(out.a.every((v) => v.type === 'public'));
  assert.equal(out.fresh, true);
  assert.deepEqual([out.all.all.length, out.all.custom.length, out.all.system.length], [16, 0, 16]);
  assert.deepEqual(out.all.all.map((v) => v.id), BUILT_IN.map(([id]) => id));
  assert.ok(app.logs.some((l) => l.text === '[API] 获取系统音色列表: 16'));
  await app.close();
});

test('cloned voices: first in order of addition, once per id, typed custom, kept in qel_clonedVoices', async () => {
  const app = await h.open({
    path: '/__blank.html',
    // a voice an earlier version stored without a type
    localStorage: { qel_clonedVoices: JSON.stringify([{ id: 'old', name: '旧声音', demoUrl: 'https://m/o.mp3' }]) },
  });
  const out = await app.evalModule(CORE, async (m) => {
    const first = m.saveClonedVoice({ id: 'v1', name: '我的声音', demo_url: 'https://m/1.mp3' });
    const again = m.saveClonedVoice({ id: 'v1', name: '改了名字', demo_url: 'https://m/x.mp3' });
    m.saveClonedVoice({ id: 'v2', name: '第二个', demo_url: '' });
    const custom = await m.getUserClonedVoices();
    const all = await m.getAllVoices();
    return {
      same: first === again && custom === m.store.get('clonedVoices'),
      custom,
      all: all.all.map((v) => v.id),
      stored: JSON.parse(localStorage.getItem('qel_clonedVoices')),
    };
  });
  assert.equal(out.same, true);
  assert.deepEqual(out.custom.map((v) => [v.id, v.name, v.type]), [
    ['old', '旧声音', 'custom'],
    ['v1', '我的声音', 'custom'],
    ['v2', '第二个', 'custom'],
  ]);
  const v1 = out.custom[1];
  assert.deepEqual([v1.gender, v1.language, v1.demoUrl], ['自定义', '中文', 'https://m/1.mp3']);
  assert.ok(!Number.isNaN(Date.parse(v1.createdAt)));
  assert.equal(out.all.length, 19);
  assert.deepEqual(out.all.slice(0, 4), ['old', 'v1', 'v2', 'yunxuan']);
  // the type given in memory to the old entry is not written back
  assert.deepEqual(out.stored.map((v) => [v.id, v.type]), [['old', undefined], ['v1', 'custom'], ['v2', 'custom']]);
  assert.ok(app.logs.some((l) => l.text === '[API] 已保存克隆音色: 我的声音'));
  assert.equal(app.logs.filter((l) => l.text.startsWith('[API] 已保存克隆音色:')).length, 2);
  await app.close();
});

// The voice catalogue: the AI platform's built-in voices (type "public") and the voices the user
// has cloned (type "custom"), which the store keeps in local storage under qel_clonedVoices.

import { store } from './store.js';
import { installationSetting } from './installation.js';

// [id, name, gender, language, demo path] in the order the pickers show them.
const SYSTEM_VOICES = [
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

// The static host of the demo recordings (scheme and host, e.g. "https://static.example.com").
const DEMO_HOST = String(installationSetting('voice_demo_host', '[API]')).replace(/\/+$/, '');

const CLONED_VOICES_KEY = 'clonedVoices';

function clonedVoiceList() {
  const list = store.get(CLONED_VOICES_KEY);
  return Array.isArray(list) ? list : [];
}

/** The sixteen built-in voices, a fresh list on every call. */
export async function getSystemVoices() {
  const voices = SYSTEM_VOICES.map(([id, name, gender, language, path]) => ({
    id,
    name,
    gender,
    language,
    type: 'public',
    demoUrl: DEMO_HOST + path,
  }));
  console.log('[API] 获取系统音色列表:', voices.length);
  return voices;
}

/** The user's cloned voices: the store's own list, each entry typed "custom" when it has no type. */
export async function getUserClonedVoices() {
  const list = clonedVoiceList();
  for (const voice of list) {
    if (voice && typeof voice === 'object' && !voice.type) voice.type = 'custom';
  }
  console.log('[API] 获取用户克隆音色:', list.length);
  return list;
}

/** { system, custom, all }: `all` is the cloned voices followed by the built-in ones. */
export async function getAllVoices() {
  const [system, custom] = await Promise.all([getSystemVoices(), getUserClonedVoices()]);
  return { system, custom, all: [...custom, ...system] };
}

/** Adds a cloned voice once per id (the first name stays); returns the cloned-voice list. */
export function saveClonedVoice({ id, name, demo_url } = {}) {
  const list = clonedVoiceList();
  if (list.some((voice) => voice && voice.id === id)) return list;
  list.push({
    id,
    name,
    gender: '自定义',
    language: '中文',
    type: 'custom',
    demoUrl: demo_url,
    createdAt: new Date().toISOString(),
  });
  store.set(CLONED_VOICES_KEY, list);
  console.log('[API] 已保存克隆音色:', name);
  return list;
}

#!/usr/bin/env node
// bench/lists: a busy creator's lists in the real window, the stand-in holding the records.
//
// Pages: the works page with 1,000 finished works, the avatar page with 300 avatars, the speech
// page with 500 tasks and the task details page with 2,000 jobs of all kinds. For each, the time
// from opening the page (the router's navigateTo, the task lists already loaded) to the grid
// drawn (its cards in place and laid out), and of one search keystroke (the search handler the
// debounced input calls) to the filtered grid drawn; each against its floor measured in the same
// run: the same cards put into the same container from one prebuilt HTML string (the markup the
// page drew), laid out alike. Samples of a page and of its floor alternate.
// Loader: the task-list loader (loadTasksFromBackend, cache forgotten) splitting 5,000 records,
// against the fetch of the same records alone (getTaskRecords).
// Refresh: the works page opened with 20 unfinished works and a platform that answers in 300 ms
// (the works page asks about each one, one after the other, before it draws).
// Long day: 2,000 page changes and 10,000 http_request calls in one window; memory (PSS summed
// over all processes of the program) and open file descriptors at the start, every 500 steps and
// at the end.
//
//   VT_BINARY=build/velmora-torvane node bench/lists/run.mjs   (or: scripts/bench lists)
//   VT_BENCH_RUNS     samples of each page figure and its floor (default 15)
//   VT_BENCH_STEPS    page changes of the long day (default 2000; 5 http_request calls each)
//   VT_BENCH_SAMPLE_EVERY  steps between two memory samples of the long day (default 500)
//   VT_BENCH_ONLY     a comma list of parts to run: pages, refresh, loader, longday (default all)
//   VT_BENCH_PAGES    a comma list of the pages to measure: works, avatar, tts, avatar-detail (default all)
import fs from 'node:fs';

import { launch, startStandin, standinInstallation, TEST_CLIENT_TOKEN } from '../../tests/shell/driver.js';
import { descriptors, memory } from '../proc.mjs';

const runs = Number(process.env.VT_BENCH_RUNS || 15);
const steps = Number(process.env.VT_BENCH_STEPS || 2000);
const CALLS_PER_STEP = 5;
const SAMPLE_EVERY = Number(process.env.VT_BENCH_SAMPLE_EVERY || 500);
const only = new Set((process.env.VT_BENCH_ONLY || 'pages,refresh,loader,longday').split(',').map((s) => s.trim()));
const onlyPages = process.env.VT_BENCH_PAGES ? new Set(process.env.VT_BENCH_PAGES.split(',').map((s) => s.trim())) : null;
const USER_ID = 5;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// ---- the creator's records --------------------------------------------------------------------

// Names carry one of ten words, so that one keystroke (QUERY) keeps about one card in ten.
const WORDS = ['春', '夏', '秋', '冬', '山', '海', '风', '云', '星', '月'];
const QUERY = '海';
const word = (i) => WORDS[i % WORDS.length];
const at = (i, kind) => new Date(Date.UTC(2025, 0, 1) + i * 3_600_000 * 3 + kind * 60_000).toISOString();

function records(origin, n) {
  const out = [];
  const record = (r) => ({ user_id: USER_ID, upload_status: '', video_url: '', audio_url: '', thumbnail: '', extra_data: '', ...r });
  for (let i = 0; i < n.avatars; i++) {
    out.push(record({
      task_id: `avatar_${i}`, task_type: 'avatar_clone', name: `${word(i)}分身 ${i}`,
      status: i % 10 === 9 ? 'failed' : 'completed', upload_status: i % 10 === 9 ? 'upload_fail' : 'upload_success',
      video_url: `${origin}/media/clip.mp4`, thumbnail: `${origin}/media/snapshot.jpg?avatar=${i}`, created_at: at(i, 0),
    }));
  }
  for (let i = 0; i < n.works; i++) {
    const avatar = i % Math.max(1, n.avatars);
    out.push(record({
      task_id: `lipsync-w${i}`, task_type: 'lipsync', name: `${word(i)}之作 ${i}`, status: i % 25 === 24 ? 'failed' : 'completed',
      video_url: `${origin}/uploads/ai/lipsync-w${i}.mp4`, audio_url: `${origin}/uploads/ai/w${i}.wav`,
      extra_data: JSON.stringify({ source_avatar_id: `avatar_${avatar}`, source_avatar_name: `${word(avatar)}分身 ${avatar}` }),
      created_at: at(i, 1),
    }));
  }
  for (let i = 0; i < n.tts; i++) {
    out.push(record({
      task_id: `tts-t${i}`, task_type: 'tts', name: `${word(i)}合成 ${i}`, status: i % 20 === 19 ? 'failed' : 'completed',
      audio_url: `${origin}/uploads/ai/tts-t${i}.wav`, extra_data: i % 20 === 19 ? JSON.stringify({ fail_reason: '文本过长' }) : '',
      created_at: at(i, 2),
    }));
  }
  for (let i = 0; i < n.voices; i++) {
    out.push(record({
      task_id: `clone_voice-v${i}`, task_type: 'clone_voice', name: `${word(i)}声音 ${i}`, status: 'completed',
      audio_url: `${origin}/uploads/ai/v${i}.mp3`,
      extra_data: JSON.stringify({ demo_url: `${origin}/uploads/ai/clone_voice-v${i}-demo.mp3`, voice_id: `voice-${i}` }),
      created_at: at(i, 3),
    }));
  }
  // Kinds that no list of the loader takes (the other pages keep them locally).
  const others = ['cover_image', 'copywriter', 'douyin_publish'];
  for (let i = 0; i < (n.others || 0); i++) {
    out.push(record({ task_id: `other-${i}`, task_type: others[i % 3], name: `其他 ${i}`, status: 'completed', created_at: at(i, 4) }));
  }
  // The backend answers in the order the records arrived: oldest first.
  return out.sort((a, b) => (a.created_at < b.created_at ? -1 : a.created_at > b.created_at ? 1 : 0));
}

function localLists(origin, n) {
  const covers = [];
  const copies = [];
  const posts = [];
  for (let i = 0; i < n.covers; i++) {
    covers.push({ id: `cover_${i}`, task_id: `ct-${i}`, title_text: `${word(i)}封面 ${i}`, image_url: `${origin}/media/snapshot.jpg?cover=${i}`, status: 'completed', createdAt: at(i, 5), updatedAt: at(i, 5) });
  }
  for (let i = 0; i < n.copies; i++) {
    copies.push({ id: `copywriter_${i}`, title: `${word(i)}文案 ${i}`, original_text: '原文'.repeat(20), rewritten_text: '仿写'.repeat(20), status: 'completed', createdAt: at(i, 6), updatedAt: at(i, 6) });
  }
  for (let i = 0; i < n.posts; i++) {
    posts.push({ id: `douyin_${i}`, title: `${word(i)}发布 ${i}`, description: '今天的分享', tags: ['日常'], videoUrl: `${origin}/uploads/ai/lipsync-w${i}.mp4`, imageUrls: [], douyinUrl: `${origin}/publish/${i}`, publishedAt: at(i, 7), status: 'success' });
  }
  return { coverTasks: covers, copywriterTasks: copies, douyin_publish_records: posts };
}

const BASE = { works: 1000, avatars: 300, tts: 500, voices: 100 };
const LOCAL = { covers: 40, copies: 30, posts: 30 };
const LOADER = { works: 2500, avatars: 500, tts: 1000, voices: 500, others: 500 };

const count = (n, prefix) => Array.from({ length: n }, (_, i) => `${word(i)}${prefix} ${i}`).filter((s) => s.includes(QUERY)).length;
const PAGES = [
  { label: 'works page', page: 'works', container: '#worksGrid', card: '.work-card', count: BASE.works, handler: 'handleSearch', filtered: count(BASE.works, '之作') },
  { label: 'avatar page', page: 'avatar', container: '#avatarCloneCardList', card: '.avatar-clone-card', count: BASE.avatars, handler: 'handleAvatarSearch', filtered: count(BASE.avatars, '分身') },
  { label: 'speech page', page: 'tts', container: '#ttsTaskList', card: '.tts-result-card', count: BASE.tts, handler: 'handleTtsSearch', filtered: count(BASE.tts, '合成') },
  {
    label: 'task details page', page: 'avatar-detail', container: '#taskListContainer', card: '.td-list-item',
    count: BASE.works + BASE.avatars + BASE.tts + BASE.voices + LOCAL.covers + LOCAL.copies + LOCAL.posts,
  },
];

// ---- in the page ------------------------------------------------------------------------------

// Samples of one page: opening it and one search keystroke, each alternating with its floor.
// Runs in the page (serialised): everything it needs is inside.
async function pageRun(spec, runs, query) {
  const app = window.app;
  const el = document.querySelector(spec.container);
  if (!el) throw new Error('no ' + spec.container);
  const cards = () => el.querySelectorAll(spec.card).length;
  const layout = () => {
    el.getBoundingClientRect();
    return document.body.offsetHeight;
  };
  // Resolves with the time at which the container holds n cards, laid out.
  const drawn = (n) =>
    new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        observer.disconnect();
        reject(new Error(`${spec.container}: ${cards()} cards, not ${n}`));
      }, 120000);
      const observer = new MutationObserver(() => {
        if (cards() !== n) return;
        layout();
        const t = performance.now();
        observer.disconnect();
        clearTimeout(timer);
        resolve(t);
      });
      observer.observe(el, { childList: true });
    });
  const fromString = (html) => {
    const t0 = performance.now();
    el.innerHTML = html;
    layout();
    return performance.now() - t0;
  };
  const out = { open: [], openFloor: [], search: [], searchFloor: [] };
  let full = '';
  let filtered = '';
  for (let i = 0; i < runs; i++) {
    // The lists are loaded (and the cache fresh) before the page opens: the loader is measured apart.
    await app.navigateTo('home');
    app.invalidateTaskCache();
    await app.loadTasksFromBackend();
    const open = drawn(spec.count);
    const t0 = performance.now();
    const navigation = app.navigateTo(spec.page);
    out.open.push((await open) - t0);
    await navigation;
    full = el.innerHTML;
    out.openFloor.push(fromString(full));
    if (!spec.handler) continue;

    const search = drawn(spec.filtered);
    const t1 = performance.now();
    app[spec.handler](query);
    out.search.push((await search) - t1);
    filtered = el.innerHTML;
    const back = drawn(spec.count);
    app[spec.handler]('');
    await back;
    el.innerHTML = full;
    layout();
    out.searchFloor.push(fromString(filtered));
    el.innerHTML = full;
    layout();
  }
  return out;
}

// The loader splitting the records, against fetching them alone.
async function loaderRun(runs, userId) {
  const app = window.app;
  const core = await import('/assets/services/app-core.js');
  const out = { loader: [], floor: [], records: 0, lists: null };
  for (let i = 0; i < runs; i++) {
    app.invalidateTaskCache();
    const t0 = performance.now();
    await app.loadTasksFromBackend();
    out.loader.push(performance.now() - t0);
    const t1 = performance.now();
    const answer = await core.getTaskRecords(userId);
    out.floor.push(performance.now() - t1);
    out.records = answer.data.length;
  }
  out.lists = ['clonedAvatars', 'voiceCloneTasks', 'ttsTasks'].map((k) => core.store.get(k).length);
  return out;
}

// Steps [from, to) of the long day: one page change and `calls` http_request calls each.
async function longDayRun(from, to, calls, origin) {
  const app = window.app;
  const invoke = window.__VT_BRIDGE__.invoke;
  const pages = ['works', 'avatar', 'voice', 'tts', 'avatar-detail', 'home', 'copywriter', 'cover-generator', 'publish', 'settings'];
  for (let i = from; i < to; i++) {
    await app.navigateTo(pages[i % pages.length]);
    const answers = await Promise.all(
      Array.from({ length: calls }, (_, j) =>
        invoke('http_request', { args: { url: `${origin}/http/echo?step=${i}&call=${j}`, method: 'GET', headers: {}, body: null, apiKey: '' } }),
      ),
    );
    for (const a of answers) if (JSON.parse(a).status !== 200) throw new Error('http_request: ' + a);
  }
  return to;
}

// ---- figures ------------------------------------------------------------------------------------

const sorted = (xs) => [...xs].sort((a, b) => a - b);
const median = (xs) => {
  const s = sorted(xs);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const f = (x, w = 8) => x.toFixed(1).padStart(w);
const stats = (xs) => { const s = sorted(xs); return `${f(s[0])} ${f(median(s))} ${f(s[s.length - 1])}`; };
const TARGET = 1.5;
function line(label, ours, floor) {
  const ratio = median(ours) / median(floor);
  console.log(`  ${label.padEnd(34)} ${stats(ours)}   ${stats(floor)}   ${ratio.toFixed(2).padStart(6)}x${ratio > TARGET ? '   above ' + TARGET + 'x' : ''}`);
}
const header = (what) => console.log(`  ${what.padEnd(34)} ${'ms: min median max'.padStart(26)}   ${'floor: min median max'.padStart(26)}   ratio`);

// ---- run ----------------------------------------------------------------------------------------

const s = await startStandin();
let app;
try {
  Object.assign(s.standin.state, { clientToken: TEST_CLIENT_TOKEN, tasks: records(s.origin, BASE) });
  app = await launch({ installation: standinInstallation(s.origin), timeout: 60000, requestTimeout: 1_200_000 });
  await app.waitFor('!!window.app');
  await app.eval((lists) => {
    localStorage.setItem('qel_user', JSON.stringify({ user_id: 5, nickname: '测试用户', avatar_url: '' }));
    for (const [k, v] of Object.entries(lists)) localStorage.setItem(k, JSON.stringify(v));
    return true;
  }, localLists(s.origin, LOCAL));
  app = await app.restart({ requestTimeout: 1_200_000 });
  await app.waitFor('!!window.app && window.app.currentPage === "home"', { timeout: 60000 });
  await app.waitFor(() => import('/assets/services/app-core.js').then((m) => m.store.get('ttsTasks').length > 0), { timeout: 60000 });

  console.log(`bench/lists: ${runs} samples of each figure, alternating with its floor`);
  if (only.has('pages')) {
    console.log('pages: opening to the grid drawn, and one search keystroke ("' + QUERY + '") to the filtered grid drawn;');
    console.log('floor: the same cards put into the same container from one prebuilt HTML string');
    header('');
    for (const spec of PAGES) {
      if (onlyPages && !onlyPages.has(spec.page)) continue;
      await app.eval(pageRun, spec, 1, QUERY); // warm-up
      const m = await app.eval(pageRun, spec, runs, QUERY);
      line(`${spec.label}, ${spec.count} cards: open`, m.open, m.openFloor);
      if (spec.handler) line(`${spec.label}: search to ${spec.filtered} cards`, m.search, m.searchFloor);
    }
  }

  if (only.has('longday')) {
    console.log(`long day: ${steps} page changes and ${steps * CALLS_PER_STEP} http_request calls in one window`);
    const sample = async (step) => {
      await sleep(1000); // let image loads and timers of the last page settle
      const mem = memory(app.pid);
      const fds = descriptors(app.pid);
      const detail = Object.entries(fds.byName).map(([k, v]) => `${k} ${v}`).join(', ');
      console.log(`  step ${String(step).padStart(5)}   PSS ${f(mem.pss / 1024)} MiB   descriptors ${String(fds.total).padStart(5)} (${detail})`);
      return { step, pss: mem.pss, fds: fds.total };
    };
    const samples = [await sample(0)];
    for (let from = 0; from < steps; from += SAMPLE_EVERY) {
      const to = Math.min(steps, from + SAMPLE_EVERY);
      await app.eval(longDayRun, from, to, CALLS_PER_STEP, s.origin);
      samples.push(await sample(to));
    }
    const level = samples.find((x) => x.step >= Math.min(SAMPLE_EVERY, steps));
    const end = samples[samples.length - 1];
    for (const [name, key] of [['PSS', 'pss'], ['descriptors', 'fds']]) {
      const growth = end[key] / level[key] - 1;
      console.log(`  ${name}: at the end ${(growth * 100).toFixed(1)} % over the level after ${level.step} steps (target at most 10 %)${growth > 0.1 ? '   ABOVE' : ''}`);
    }
  }

  if (only.has('loader')) {
    s.standin.state.tasks = records(s.origin, LOADER);
    await app.eval(loaderRun, 1, USER_ID); // warm-up
    const m = await app.eval(loaderRun, runs, USER_ID);
    console.log(`loader: ${m.records} records split into ${m.lists.join(' / ')} entries; floor: the same records fetched alone`);
    header('');
    line('loadTasksFromBackend', m.loader, m.floor);
    s.standin.state.tasks = records(s.origin, BASE);
  }

  if (only.has('refresh')) {
    // 20 unfinished works that the platform keeps reporting as running, each answer after 300 ms.
    const unfinished = 20;
    const extra = [];
    s.standin.state.aiTasks = {};
    s.standin.state.aiProgress = { lipsync: [0] };
    for (let i = 0; i < unfinished; i++) {
      const id = `lipsync-u${i}`;
      s.standin.state.aiTasks[id] = { type: 'lipsync' };
      extra.push({
        user_id: USER_ID, task_id: id, task_type: 'lipsync', name: `未完成 ${i}`, status: 'pending', upload_status: '', video_url: '', thumbnail: '',
        audio_url: `${s.origin}/uploads/ai/u${i}.wav`, extra_data: JSON.stringify({ source_avatar_id: 'avatar_0' }), created_at: at(i, 8),
      });
    }
    s.standin.state.tasks = [...records(s.origin, BASE), ...extra];
    const script = await fetch(`${s.origin}/__standin/script`, {
      method: 'POST', headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ method: 'POST', path: '/api/v1/getTaskDetail', delayMs: 300, times: 0 }),
    });
    if (!script.ok) throw new Error('the stand-in took no script: ' + script.status);
    const spec = { ...PAGES[0], count: BASE.works + unfinished, handler: null };
    const m = await app.eval(pageRun, spec, 3, QUERY);
    console.log(`refresh: the works page with ${unfinished} unfinished works, the platform answering in 300 ms (asked one after the other)`);
    header('');
    line(`works page, ${spec.count} cards: open`, m.open, m.openFloor);
  }
} finally {
  if (app) await app.close().catch(() => {});
  await s.close();
  if (app) fs.rmSync(app.dirs.root, { recursive: true, force: true });
}

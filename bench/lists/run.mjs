#!/usr/bin/env node
// bench/lists: a busy creator's lists in the real window, the stand-in holding the records.
//
// Pages: the works page with 1,000 finished works, the avatar page with 300 avatars, the speech
// page with 500 tasks and the task details page with 2,000 jobs of all kinds. For each, the time
// from opening the page (the router's navigateTo, the task lists already loaded) to the grid
// drawn (its cards in place and laid out), and of one search keystroke (the search handler the
// debounced input calls) to the filtered grid drawn; each against its floor measured in the same
// run: the same cards put into the same container from one prebuilt HTML string (the markup the
// page drew), laid out alike; for an open, into the page's view as it is shown, after it was hidden
// while the lists loaded, as for the page's own open. Samples of a page and of its floor alternate.
// Loader: the task-list loader (loadTasksFromBackend, cache forgotten) splitting 5,000 records,
// against the fetch of the same records alone (getTaskRecords).
// Refresh: the works page opened with 20 unfinished works and a platform that answers in 300 ms
// (the works page asks about each one, one after the other, before it draws).
//
//   VT_BINARY=build/velmora-torvane node bench/lists/run.mjs   (or: scripts/bench lists)
//   VT_BENCH_RUNS     samples of each page figure and its floor (default 15)
//   VT_BENCH_ONLY     a comma list of parts to run: pages, refresh, loader (default all)
//   VT_BENCH_PAGES    a comma list of the pages to measure: works, avatar, tts, avatar-detail (default all)
import fs from 'node:fs';

import { startStandin } from '../../tests/shell/driver.js';
import { BASE, LOCAL, QUERY, USER_ID, at, records, startSignedIn, word } from '../creator.mjs';

const runs = Number(process.env.VT_BENCH_RUNS || 15);
const only = new Set((process.env.VT_BENCH_ONLY || 'pages,refresh,loader').split(',').map((s) => s.trim()));
const onlyPages = process.env.VT_BENCH_PAGES ? new Set(process.env.VT_BENCH_PAGES.split(',').map((s) => s.trim())) : null;

// ---- what is measured (the records: bench/creator.mjs) -----------------------------------------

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
  // Cards put into the shown container from one string.
  const fromString = (html) => {
    const t0 = performance.now();
    el.innerHTML = html;
    layout();
    return performance.now() - t0;
  };
  const view = el.closest('.page-view');
  if (!view) throw new Error(spec.container + ' is in no page view');
  // The lists are loaded afresh (and the cache is then fresh) while the page is hidden: the loader
  // is measured apart. The page's own open and its floor are both preceded by this.
  const hiddenWhileLoading = async () => {
    await app.navigateTo('home');
    app.invalidateTaskCache();
    await app.loadTasksFromBackend();
  };
  const out = { open: [], openFloor: [], search: [], searchFloor: [] };
  for (let i = 0; i < runs; i++) {
    await hiddenWhileLoading();
    const open = drawn(spec.count);
    const t0 = performance.now();
    const navigation = app.navigateTo(spec.page);
    out.open.push((await open) - t0);
    await navigation;
    const full = el.innerHTML;

    if (spec.handler) {
      const search = drawn(spec.filtered);
      const t1 = performance.now();
      app[spec.handler](query);
      out.search.push((await search) - t1);
      const filtered = el.innerHTML;
      const back = drawn(spec.count);
      app[spec.handler]('');
      await back;
      el.innerHTML = full;
      layout();
      out.searchFloor.push(fromString(filtered));
    }

    // The floor of opening: the view shown, hidden as long as for the page's own open, with its
    // cards put in from the string. Revealing a view whose renderers the engine dropped while it
    // was hidden costs as much as the cards themselves, and any page that opens pays it.
    // The views are switched as the router switches them: the one shown is hidden.
    await hiddenWhileLoading();
    const shown = document.querySelector('.page-view.active');
    const t2 = performance.now();
    el.innerHTML = full;
    if (shown) shown.classList.remove('active');
    view.classList.add('active');
    layout();
    out.openFloor.push(performance.now() - t2);
    view.classList.remove('active');
    if (shown) shown.classList.add('active');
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
  app = await startSignedIn(s, records(s.origin, BASE));

  console.log(`bench/lists: ${runs} samples of each figure, alternating with its floor`);
  if (only.has('pages')) {
    console.log('pages: opening to the grid drawn, and one search keystroke ("' + QUERY + '") to the filtered grid drawn;');
    console.log('floor: the same cards put into the same container from one prebuilt HTML string (for an open: as its view is shown)');
    header('');
    for (const spec of PAGES) {
      if (onlyPages && !onlyPages.has(spec.page)) continue;
      await app.eval(pageRun, spec, 1, QUERY); // warm-up
      const m = await app.eval(pageRun, spec, runs, QUERY);
      line(`${spec.label}, ${spec.count} cards: open`, m.open, m.openFloor);
      if (spec.handler) line(`${spec.label}: search to ${spec.filtered} cards`, m.search, m.searchFloor);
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

#!/usr/bin/env node
// bench/longday: a long day in one window of the real program, the stand-in holding a busy
// creator's records (bench/creator.mjs): page changes through the router, each followed by
// http_request calls through the proxy, all in the same document. Memory (PSS summed over the UI,
// web and network processes) and open file descriptors at the start, every so many steps and at
// the end; the target: no sample after the first 500 steps grows beyond their level plus 10 %.
// The memory budget of the web process (src/shell) gives memory back at its checks, every 2 s,
// so the reading at one moment depends on how long ago the last check was: each sample reads
// PSS through a quiet window longer than two checks and reports both its first reading and the
// lowest, the memory the window keeps, which is what grows when something is left behind.
// The pages of files (the libraries above all) count in PSS by their share among every process
// that maps them, so that part moves when other programs using the same libraries start or end
// (a test run, a second benchmark): the kept PSS without files is printed beside it, and judged
// alike, as the figure that only the program itself moves.
// Each sample also shows what the document holds (elements, media elements, icons, console lines
// kept by the test probe), so that a curve that climbs points at what is left behind.
//
//   VT_BINARY=build/velmora-torvane node bench/longday/run.mjs   (or: scripts/bench longday)
//   VT_BENCH_STEPS         page changes (default 2000; VT_BENCH_CALLS http_request calls each)
//   VT_BENCH_CALLS         http_request calls per step (default 5)
//   VT_BENCH_SAMPLE_EVERY  steps between two samples (default 500); one more is taken at step 750.
//                          The level of each figure is the lowest of its samples at steps 500 to
//                          750 (the last sample in a shorter run): memory the budget has not yet
//                          given back (a malloc heap held through a whole quiet window) can lift
//                          one sample by tens of MiB, and a level so lifted hides growth after it
//   VT_BENCH_SETTLE_MS     quiet time before each sample (default 1000: image loads and timers of
//                          the last page end)
//   VT_BENCH_QUIET_MS      the quiet window after it through which PSS is read (default 5000, more
//                          than two checks of the memory budget)
//   VT_BENCH_PAGES         the pages of the day, comma-separated, in turn (default: the ten below);
//                          one page alone measures the calls apart; VT_BENCH_CALLS=0 the page
//                          changes, but then nothing between two of them waits for the engine,
//                          which draws few of them (their scripts and documents, hardly their
//                          drawing)
//   VT_BENCH_FLOOR=1       the same day without the application's code in the steps: each page's
//                          view shown as the router shows it and its list's markup (taken from
//                          the page's own first draw) put back into the same container from one
//                          string, with the same calls; what the engine itself keeps of the draws
import fs from 'node:fs';

import { startStandin } from '../../tests/shell/driver.js';
import { descriptors, memoryByMapping, processMemory, processName, processTree } from '../proc.mjs';
import { BASE, records, startSignedIn } from '../creator.mjs';

const steps = Number(process.env.VT_BENCH_STEPS || 2000);
const floor = process.env.VT_BENCH_FLOOR === '1';
const calls = Number(process.env.VT_BENCH_CALLS || 5);
const every = Number(process.env.VT_BENCH_SAMPLE_EVERY || 500);
const settle = Number(process.env.VT_BENCH_SETTLE_MS || 1000);
const quiet = Number(process.env.VT_BENCH_QUIET_MS || 5000);
const LEVEL_STEP = 500;
const LEVEL_END = 750;
const READ_EVERY_MS = 250;
const TARGET = 0.1;
const CHUNK = 20;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The pages of the day, in turn.
const DAY = ['works', 'avatar', 'voice', 'tts', 'avatar-detail', 'home', 'copywriter', 'cover-generator', 'publish', 'settings'];
const PAGES = process.env.VT_BENCH_PAGES ? process.env.VT_BENCH_PAGES.split(',').map((p) => p.trim()).filter(Boolean) : DAY;

// Steps [from, to) in the page: one page change and `calls` http_request calls each. The
// floor's page change leaves the application's code out: the page's view shown as the router
// shows it, and its list's markup put back into the same container from one string.
async function stepsRun(from, to, calls, origin, pages, floor) {
  const app = window.app;
  const invoke = window.__VT_BRIDGE__.invoke;
  for (let i = from; i < to; i++) {
    const page = pages[i % pages.length];
    if (floor) {
      for (const v of document.querySelectorAll('.page-view.active')) v.classList.remove('active');
      const view = document.querySelector(`.page-view[data-view="${page}"]`);
      if (view) view.classList.add('active');
      const list = window.__vtFloorLists[page];
      if (list) document.querySelector(list.selector).innerHTML = list.html;
    } else {
      await app.navigateTo(page);
    }
    const answers = await Promise.all(
      Array.from({ length: calls }, (_, j) =>
        invoke('http_request', { args: { url: `${origin}/http/echo?step=${i}&call=${j}`, method: 'GET', headers: {}, body: null, apiKey: '' } }),
      ),
    );
    for (const a of answers) if (JSON.parse(a).status !== 200) throw new Error('http_request: ' + a);
  }
  return to;
}

// The floor's lists: the page's container of cards or rows.
const LISTS = { works: '#worksGrid', avatar: '#avatarCloneCardList', voice: '#voiceTaskList', tts: '#ttsTaskList', 'avatar-detail': '#taskListContainer' };

// Each page drawn once by the application, and its list's markup kept for the floor.
async function floorLists(pages, lists) {
  window.__vtFloorLists = {};
  for (const page of pages) {
    await window.app.navigateTo(page);
    const el = lists[page] && document.querySelector(lists[page]);
    if (el) window.__vtFloorLists[page] = { selector: lists[page], html: el.innerHTML };
  }
  await window.app.navigateTo('home');
  return Object.entries(window.__vtFloorLists).map(([page, l]) => `${page} ${l.html.length}`);
}

// What the document holds now.
function documentCounts() {
  const all = document.getElementsByTagName('*');
  return {
    elements: all.length,
    media: document.querySelectorAll('video, audio').length,
    icons: document.getElementsByTagName('iconify-icon').length,
    console: (window.__vtProbeConsole || []).length,
  };
}

const mib = (kib) => (kib / 1024).toFixed(1);

// Least-squares slope of a figure (KiB) over the step number.
function slope(points, key) {
  const n = points.length;
  const mx = points.reduce((a, p) => a + p.step, 0) / n;
  const my = points.reduce((a, p) => a + p[key], 0) / n;
  const sxy = points.reduce((a, p) => a + (p.step - mx) * (p[key] - my), 0);
  const sxx = points.reduce((a, p) => a + (p.step - mx) ** 2, 0);
  return sxy / sxx;
}

// PSS (KiB) of each process of the program, by its kind (the UI process, then WebKit's by name),
// and their sum, with and without the pages of files.
function memoryByKind(pid) {
  const kinds = {};
  let noFile = 0;
  for (const p of processTree(pid)) {
    const m = processMemory(p);
    if (!m) continue;
    const name = p === pid ? 'ui' : processName(p).replace(/^WebKit/, '').replace(/Proc.*$/, '').toLowerCase() || 'other';
    kinds[name] = (kinds[name] || 0) + m.pss;
    noFile += m.pss - m.pssFile;
  }
  return { kinds, pss: Object.values(kinds).reduce((a, b) => a + b, 0), noFile };
}

// PSS (KiB) of the web processes by the kind of their mappings (see memoryByMapping).
function webByMapping(pid) {
  const out = {};
  for (const p of processTree(pid)) {
    if (!/^WebKitWeb/.test(processName(p))) continue;
    for (const [k, v] of Object.entries(memoryByMapping(p) || {})) out[k] = (out[k] || 0) + v;
  }
  return out;
}

const s = await startStandin();
let app;
try {
  app = await startSignedIn(s, records(s.origin, BASE));
  if (floor) console.log(`bench/longday floor: list markup (characters) ${(await app.eval(floorLists, PAGES, LISTS)).join(', ')}`);
  console.log(
    `bench/longday${floor ? ' floor' : ''}: ${steps} page changes and ${steps * calls} http_request calls in one window (pages: ${PAGES.join(', ')})`,
  );
  const samples = [];
  const sample = async (step) => {
    await sleep(settle);
    const first = memoryByKind(app.pid);
    let low = { ...first, web: webByMapping(app.pid) };
    let lowNoFile = first.noFile;
    for (const end = Date.now() + quiet; Date.now() < end; ) {
      await sleep(READ_EVERY_MS);
      const m = memoryByKind(app.pid);
      if (m.pss < low.pss) low = { ...m, web: webByMapping(app.pid) };
      lowNoFile = Math.min(lowNoFile, m.noFile);
    }
    const fds = descriptors(app.pid);
    const doc = await app.eval(documentCounts);
    const list = (o) => Object.entries(o).map(([k, v]) => `${k} ${mib(v)}`).join(', ');
    const byName = Object.entries(fds.byName).map(([k, v]) => `${k} ${v}`).join(', ');
    console.log(
      `  step ${String(step).padStart(5)}   PSS kept ${mib(low.pss).padStart(7)} MiB (${list(low.kinds)}; web: ${list(low.web)})` +
        `   without files ${mib(lowNoFile).padStart(7)} MiB   first read ${mib(first.pss).padStart(7)} MiB   descriptors ${String(fds.total).padStart(4)} (${byName})` +
        `   document: ${doc.elements} elements, ${doc.media} media, ${doc.icons} icons, ${doc.console} console lines`,
    );
    samples.push({ step, pss: low.pss, noFile: lowNoFile, first: first.pss, fds: fds.total });
  };
  // The steps at which a sample is taken: every `every` steps, and the end of the level's window.
  const stops = new Set([steps]);
  for (let to = every; to < steps; to += every) stops.add(to);
  if (LEVEL_END < steps) stops.add(LEVEL_END);
  await sample(0);
  let from = 0;
  for (const to of [...stops].sort((a, b) => a - b)) {
    // In short runs of steps, so that a slow machine never outlasts one probe request.
    for (let i = from; i < to; i += CHUNK) await app.eval(stepsRun, i, Math.min(to, i + CHUNK), calls, s.origin, PAGES, floor);
    await sample(to);
    from = to;
  }
  // The level: the lowest of the samples in its window, each figure apart (a run shorter than
  // the window takes its last sample).
  const start = Math.min(LEVEL_STEP, steps);
  const levelSamples = samples.filter((x) => x.step >= start && x.step <= LEVEL_END);
  const levelOf = (key) => levelSamples.reduce((w, x) => (x[key] < w[key] ? x : w));
  const last = levelSamples[levelSamples.length - 1].step;
  const later = samples.filter((x) => x.step > last);
  const span = last > levelSamples[0].step ? `steps ${levelSamples[0].step}-${last}` : `${last} steps`;
  for (const [name, key] of [['PSS kept', 'pss'], ['PSS kept without files', 'noFile'], ['PSS first read', 'first'], ['descriptors', 'fds']]) {
    const level = levelOf(key);
    const growth = (x) => x[key] / level[key] - 1;
    const end = samples[samples.length - 1];
    const worst = later.reduce((w, x) => (growth(x) > growth(w) ? x : w), level);
    console.log(
      `  ${name}: at the end ${(growth(end) * 100).toFixed(1)} %, at most ${(growth(worst) * 100).toFixed(1)} % (step ${worst.step})` +
        ` over the level (${key === 'fds' ? level[key] : mib(level[key]) + ' MiB'} at step ${level.step}, the lowest of ${span}; target at most ${TARGET * 100} %)${growth(worst) > TARGET ? '   ABOVE' : ''}`,
    );
  }
  // Memory given back in steps makes a saw, so one high sample says little about growth: the
  // trend of the samples from the level on, and the highest sample of each half of them, do.
  const trended = samples.filter((x) => x.step >= start);
  if (trended.length >= 4) {
    const half = Math.ceil(trended.length / 2);
    for (const [name, key] of [['PSS kept', 'pss'], ['PSS kept without files', 'noFile']]) {
      const peak = (xs) => xs.reduce((w, x) => (x[key] > w[key] ? x : w));
      const [a, b] = [peak(trended.slice(0, half)), peak(trended.slice(half))];
      console.log(
        `  ${name}, trend: ${(slope(trended, key) * 1000 / levelOf(key)[key] * 100).toFixed(1)} % of the level per 1000 steps (least squares, steps ${start}-${trended[trended.length - 1].step});` +
          ` highest sample of each half: ${mib(a[key])} MiB (step ${a.step}), ${mib(b[key])} MiB (step ${b.step})`,
      );
    }
  }
} finally {
  if (app) await app.close().catch(() => {});
  await s.close();
  if (app) fs.rmSync(app.dirs.root, { recursive: true, force: true });
}

#!/usr/bin/env node
// bench/startup: the start-up of the real program against the floor, a bare WebKitGTK window
// loading the same index.html (and the files it loads) from files, step by step on one clock
// (the monotonic clock of this process and of both programs): process start (just before the
// spawn), main entered, context built, GTK ready, window made, window shown (mapped), web
// process up (the page's load started), page answered (the load committed), first script of the
// page. Prints min, median and max of each step for both, the ratio of the medians, and memory
// summed over each program's processes (UI, web and network processes, read from /proc).
// Runs alternate between the two programs, and which of them goes first alternates per pair.
//
//   VT_BINARY=build/velmora-torvane VT_BENCH_FLOOR=build/bench/vt_startup_floor \
//     node bench/startup/run.mjs            (or: cmake --build build --target bench_startup)
//   VT_BENCH_RUNS (default 21)
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

import { childEnv, launch, makeDirs } from '../../tests/shell/driver.js';
import { memory } from '../proc.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const runs = Number(process.env.VT_BENCH_RUNS || 21);
const floorBinary = process.env.VT_BENCH_FLOOR || path.join(root, 'build', 'bench', 'vt_startup_floor');
// The floor loads the same files from a copy of web/ whose page names them relative to itself
// (file:// has no origin root for "/assets/..."), with the same installation script.
function floorPage() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vt-floor-web-'));
  fs.cpSync(path.join(root, 'web'), dir, { recursive: true });
  const index = path.join(dir, 'index.html');
  const html = fs.readFileSync(index, 'utf8').replace(/(src|href)="\/(?!\/)/g, '$1="');
  fs.writeFileSync(index, html);
  fs.writeFileSync(path.join(dir, 'installation.js'), 'window.__VT_INSTALLATION__ = Object.freeze({});\n');
  return { dir, index };
}
const page = floorPage();
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const SETTLE_MS = 1500;
const leftovers = [];  // folders removed at the end, once the helper processes are gone

// The steps, in the order they are printed; each is a time in ms after the spawn.
const STEPS = [
  ['main', 'main entered'],
  ['context', 'context built'],
  ['gtk', 'GTK ready'],
  ['window', 'window made'],
  ['shown', 'window shown'],
  ['started', 'web process up'],
  ['committed', 'page answered'],
  ['script', 'first script'],
];

// Monotonic times (us) of the steps -> ms after `spawnUs`.
function since(spawnUs, times) {
  const out = {};
  for (const [key] of STEPS) {
    if (times[key] === undefined) throw new Error(`no "${key}" step reported`);
    out[key] = (times[key] - spawnUs) / 1000;
  }
  return out;
}

async function runProgram() {
  const app = await launch({ installation: {} });
  const times = { ...(app.events.find((e) => e.event === 'hello')?.marks || {}) };
  for (const name of ['shown', 'started', 'committed', 'script']) {
    const e = app.events.find((x) => x.event === name);
    if (e) times[name] = e.t;
  }
  const steps = since(Number(app.startedAt / 1000n), times);
  await sleep(SETTLE_MS);
  const mem = memory(app.pid);
  await app.close();
  leftovers.push(app.dirs.root);
  return { steps, ...mem };
}

async function runFloor() {
  const dirs = makeDirs();
  const started = process.hrtime.bigint();
  const child = spawn(floorBinary, [page.index], { env: childEnv(dirs), stdio: ['ignore', 'pipe', 'ignore'] });
  const lines = readline.createInterface({ input: child.stdout });
  const seen = {};
  await new Promise((resolve, reject) => {
    lines.on('line', (l) => {
      const [what, t] = l.split(' ');
      seen[what] ??= Number(t);
      if (seen.script && seen.load && seen.shown) resolve();
    });
    child.on('exit', (code) => reject(new Error(`floor ended (${code})`)));
  });
  const steps = since(Number(started / 1000n), seen);
  await sleep(SETTLE_MS);
  const mem = memory(child.pid);
  child.kill('SIGTERM');
  await new Promise((r) => child.on('exit', r));
  leftovers.push(dirs.root);
  return { steps, ...mem };
}

const sorted = (xs) => [...xs].sort((a, b) => a - b);
const median = (xs) => {
  const s = sorted(xs);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const loadAtStart = os.loadavg();
// One warm-up of each, not counted (shader and font caches, page cache of the binaries).
await runFloor();
await sleep(1000);
await runProgram();
const ours = [];
const floor = [];
for (let i = 0; i < runs; i++) {
  // WebKit's helper processes linger briefly after the UI process ends: a pause before each.
  const order = i % 2 ? [[floor, runFloor], [ours, runProgram]] : [[ours, runProgram], [floor, runFloor]];
  for (const [list, run] of order) {
    await sleep(1000);
    list.push(await run());
  }
}

const f = (x, w = 7) => x.toFixed(1).padStart(w);
const stats = (xs) => { const s = sorted(xs); return `${f(s[0])} ${f(median(s))} ${f(s[s.length - 1])}`; };
console.log(`bench/startup: ${runs} alternating runs of each; ms after the spawn (min median max)`);
console.log(`${'step'.padEnd(16)} ${'ours'.padStart(23)}   ${'floor'.padStart(23)}   ratio of medians`);
for (const [key, label] of STEPS) {
  const a = ours.map((r) => r.steps[key]);
  const b = floor.map((r) => r.steps[key]);
  console.log(`${label.padEnd(16)} ${stats(a)}   ${stats(b)}   ${(median(a) / median(b)).toFixed(3)}`);
}
const pairs = ours.map((r, i) => r.steps.script / floor[i].steps.script);
console.log(`start to first script: ratio of medians ${(median(ours.map((r) => r.steps.script)) / median(floor.map((r) => r.steps.script))).toFixed(3)}; ` +
  `pair by pair min ${Math.min(...pairs).toFixed(3)} median ${median(pairs).toFixed(3)} max ${Math.max(...pairs).toFixed(3)}`);
const mem = (name, key) => {
  const a = median(ours.map((r) => r[key])) / 1024;
  const b = median(floor.map((r) => r[key])) / 1024;
  console.log(`${name.padEnd(30)} ours ${a.toFixed(1).padStart(7)} MiB   floor ${b.toFixed(1).padStart(7)} MiB   ratio ${(a / b).toFixed(3)}`);
};
mem('memory PSS (all processes)', 'pss');
mem('memory VmHWM (all processes)', 'hwm');
const load = (l) => l.map((x) => x.toFixed(2)).join(' ');
console.log(`load average: ${load(loadAtStart)} at the start, ${load(os.loadavg())} at the end`);

await sleep(1500);
leftovers.push(page.dir);
for (const dir of leftovers) {
  try { fs.rmSync(dir, { recursive: true, force: true }); } catch { /* a helper still writes */ }
}

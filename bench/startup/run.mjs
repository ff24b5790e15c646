#!/usr/bin/env node
// bench/startup: time from start to the page's first script running, and memory summed over
// the program's processes (UI, web and network processes, read from /proc), for the program and
// for the floor: a bare WebKitGTK window loading the same index.html (and the files it loads)
// from files. Runs alternate
// in one invocation; the medians and their ratios are printed. Target: ratios within 1.05.
//
//   VT_BINARY=build/velmora-torvane VT_BENCH_FLOOR=build/bench/vt_startup_floor \
//     node bench/startup/run.mjs            (or: cmake --build build --target bench_startup)
//   VT_BENCH_RUNS (default 7)
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

import { launch } from '../../tests/shell/driver.js';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const runs = Number(process.env.VT_BENCH_RUNS || 7);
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
const indexHtml = page.index;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const SETTLE_MS = 1500;
const leftovers = [];  // folders removed at the end, once the helper processes are gone

// The process and every descendant of it.
function processTree(pid) {
  const parents = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      parents.set(Number(entry), ppid);
    } catch { /* gone */ }
  }
  const tree = [pid];
  for (let i = 0; i < tree.length; i++) {
    for (const [child, parent] of parents) if (parent === tree[i]) tree.push(child);
  }
  return tree;
}

// PSS (from smaps_rollup) and peak resident size (VmHWM), in KiB, summed over the tree.
function memory(pid) {
  let pss = 0;
  let hwm = 0;
  for (const p of processTree(pid)) {
    try {
      pss += Number(/^Pss:\s+(\d+)/m.exec(fs.readFileSync(`/proc/${p}/smaps_rollup`, 'utf8'))[1]);
      hwm += Number(/^VmHWM:\s+(\d+)/m.exec(fs.readFileSync(`/proc/${p}/status`, 'utf8'))[1]);
    } catch { /* gone */ }
  }
  return { pss, hwm };
}

async function runProgram() {
  const app = await launch({ installation: {} });
  const script = app.events.find((e) => e.event === 'script');
  if (!script) throw new Error('no first-script report from the program');
  const startUs = Number(app.startedAt / 1000n);
  await sleep(SETTLE_MS);
  const mem = memory(app.pid);
  await app.close();
  leftovers.push(app.dirs.root);
  return { ms: (script.t - startUs) / 1000, ...mem };
}

async function runFloor() {
  const base = fs.mkdtempSync(path.join(os.tmpdir(), 'vt-floor-'));
  const env = { ...process.env, HOME: base, XDG_STATE_HOME: path.join(base, 'state'), XDG_CACHE_HOME: path.join(base, 'cache'), XDG_DATA_HOME: path.join(base, 'data'), NO_AT_BRIDGE: '1' };
  const started = process.hrtime.bigint();
  const child = spawn(floorBinary, [indexHtml], { env, stdio: ['ignore', 'pipe', 'ignore'] });
  const lines = readline.createInterface({ input: child.stdout });
  const seen = {};
  await new Promise((resolve, reject) => {
    lines.on('line', (l) => {
      const [what, t] = l.split(' ');
      seen[what] = Number(t);
      if (seen.script && seen.load) resolve();
    });
    child.on('exit', (code) => reject(new Error(`floor ended (${code})`)));
  });
  await sleep(SETTLE_MS);
  const mem = memory(child.pid);
  child.kill('SIGTERM');
  await new Promise((r) => child.on('exit', r));
  leftovers.push(base);
  return { ms: (seen.script - Number(started / 1000n)) / 1000, ...mem };
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

// One warm-up of each, not counted (shader and font caches, page cache of the binaries).
await runFloor();
await sleep(1000);
await runProgram();
const ours = [];
const floor = [];
for (let i = 0; i < runs; i++) {
  await sleep(1000);  // WebKit's helper processes linger briefly after the UI process ends
  ours.push(await runProgram());
  await sleep(1000);
  floor.push(await runFloor());
}

const report = (name, key, unit, scale = 1) => {
  const a = median(ours.map((r) => r[key])) * scale;
  const b = median(floor.map((r) => r[key])) * scale;
  console.log(`${name.padEnd(30)} ours ${a.toFixed(1).padStart(8)} ${unit}   floor ${b.toFixed(1).padStart(8)} ${unit}   ratio ${(a / b).toFixed(3)}`);
};
console.log(`bench/startup: median of ${runs} alternating runs`);
report('start to first script', 'ms', 'ms');
report('memory PSS (all processes)', 'pss', 'MiB', 1 / 1024);
report('memory VmHWM (all processes)', 'hwm', 'MiB', 1 / 1024);

await sleep(1500);
leftovers.push(page.dir);
for (const dir of leftovers) {
  try { fs.rmSync(dir, { recursive: true, force: true }); } catch { /* a helper still writes */ }
}

#!/usr/bin/env node
// bench/reload: memory of the web process while the application's page is loaded again and
// again in the real program (against the stand-in), against the floor measured in the same run:
// the same program loading its logo as often. A page that leaves nothing behind when it is
// replaced keeps a flat curve like the floor's.
//
//   VT_BINARY=build/velmora-torvane node bench/reload/run.mjs   (or: cmake --build build --target bench_reload)
//   VT_BENCH_LOADS (default 500), VT_BENCH_EVERY (a sample every so many loads, default 25)
import { launch, standinInstallation, startStandin } from '../../tests/shell/driver.js';
import { processMemory, processName, processTree } from '../proc.mjs';

const loads = Number(process.env.VT_BENCH_LOADS || 500);
const every = Number(process.env.VT_BENCH_EVERY || 25);

function webProcess(app) {
  const pid = processTree(app.pid).find((p) => processName(p).startsWith('WebKitWebProc'));
  if (!pid) throw new Error('no web process');
  return pid;
}

// Loads `url` `loads` times (each load waits for the one before to finish) and samples the web
// process's memory (MiB) before the first and after every `every` loads.
async function curve(app, url) {
  const load = async () => {
    const before = app.loadCount();
    await app.eval((u) => { setTimeout(() => location.replace(u), 0); return true; }, url);
    await app.waitForLoadCount(before + 1, 60000);
  };
  await load();
  const pid = webProcess(app);
  const sample = () => Math.round((processMemory(pid)?.pss ?? NaN) / 1024);
  const points = [[0, sample()]];
  for (let i = 1; i <= loads; i += 1) {
    await load();
    if (i % every === 0) points.push([i, sample()]);
  }
  if (webProcess(app) !== pid) throw new Error('the web process was replaced during the run');
  return points;
}

const show = (points) => points.map(([n, mib]) => `${n}:${mib}`).join(' ');
const growth = (points) => (points[points.length - 1][1] - points[0][1]) / (points[points.length - 1][0] / 100);
// The web process gives memory back in steps (when it comes under its memory budget), so the
// curve of a page that keeps nothing is a saw, not a line: what tells is whether the highest
// level of the second half of the run is above that of the first half.
const peaks = (points) => {
  const half = points[points.length - 1][0] / 2;
  const high = (ps) => Math.max(...ps.map(([, mib]) => mib));
  return [high(points.filter(([n]) => n > 0 && n <= half)), high(points.filter(([n]) => n > half))];
};

let standin;
let app;
try {
  standin = await startStandin();
  const start = async () => launch({ installation: standinInstallation(standin.origin), timeout: 60000 });
  app = await start();
  const page = await curve(app, 'app://localhost/index.html');
  await app.close();
  app = await start();
  const floor = await curve(app, 'app://localhost/assets/logo.svg');
  console.log(`bench/reload: ${loads} loads, web process PSS (MiB) after n loads`);
  console.log(`  floor  the logo            ${show(floor)}`);
  console.log(`  the application's page     ${show(page)}`);
  for (const [name, points] of [['page ', page], ['floor', floor]]) {
    const [first, second] = peaks(points);
    console.log(`  ${name} highest level: first half ${first} MiB, second half ${second} MiB (${(second / first).toFixed(2)}x)`);
  }
  const g = growth(page);
  const f = growth(floor);
  console.log(`  growth per 100 loads: page ${g.toFixed(1)} MiB, floor ${f.toFixed(1)} MiB` +
              `   ratio ${(Math.max(g, 1) / Math.max(f, 1)).toFixed(2)}x the floor (growths under 1 MiB count as 1)`);
} finally {
  if (app) await app.close();
  if (standin) await standin.close();
}

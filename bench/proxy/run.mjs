#!/usr/bin/env node
// bench/proxy: throughput and median latency of GET requests through the http_request command,
// started from the page of the real program (64 in flight), against the floor: direct libcurl
// multi requests (64 in flight) to the same loopback stand-in, in the same run.
//
//   VT_BINARY=build/velmora-torvane VT_BENCH_DIRECT=build/bench/bench_proxy_direct \
//     node bench/proxy/run.mjs            (or: cmake --build build --target bench_proxy)
//   VT_BENCH_REQUESTS (default 4000), VT_BENCH_IN_FLIGHT (default 64)
import { spawn, spawnSync } from 'node:child_process';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

import { launch, standinInstallation } from '../../tests/shell/driver.js';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const total = Number(process.env.VT_BENCH_REQUESTS || 4000);
const inFlight = Number(process.env.VT_BENCH_IN_FLIGHT || 64);
const direct = process.env.VT_BENCH_DIRECT || path.join(root, 'build', 'bench', 'bench_proxy_direct');

// The stand-in in a process of its own, so that neither side shares its event loop.
async function startStandin() {
  const child = spawn(process.execPath, [path.join(root, 'tests/standin/server.js'), '--port', '0'], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const lines = readline.createInterface({ input: child.stdout });
  const port = await new Promise((resolve, reject) => {
    lines.on('line', (l) => { const m = /^STANDIN_PORT=(\d+)/.exec(l); if (m) resolve(Number(m[1])); });
    child.on('exit', (code) => reject(new Error(`stand-in ended (${code})`)));
  });
  return { origin: `http://127.0.0.1:${port}`, close: () => child.kill('SIGTERM') };
}

function runDirect(url, count) {
  const r = spawnSync(direct, [url, String(count), String(inFlight)], { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`direct run failed: ${r.stderr || r.stdout}`);
  return JSON.parse(r.stdout.trim());
}

// Runs in the page: `count` calls of http_request, `width` at a time.
async function pageRun(url, count, width) {
  const invoke = window.__VT_BRIDGE__.invoke;
  const latencies = [];
  let next = 0;
  let failed = 0;
  let firstError = '';
  const begin = performance.now();
  async function lane() {
    while (next < count) {
      next += 1;
      const start = performance.now();
      try {
        const answer = JSON.parse(await invoke('http_request', { args: { url, method: 'GET', apiKey: '' } }));
        if (answer.status !== 200) throw new Error('status ' + answer.status);
        latencies.push(performance.now() - start);
      } catch (e) {
        failed += 1;
        firstError ||= String(e && e.message || e);
      }
    }
  }
  await Promise.all(Array.from({ length: width }, lane));
  const seconds = (performance.now() - begin) / 1000;
  latencies.sort((a, b) => a - b);
  return { requests: latencies.length, failed, firstError, seconds,
           rps: latencies.length / seconds, median_ms: latencies[latencies.length >> 1] || 0 };
}

const standin = await startStandin();
let app;
try {
  const url = standin.origin + '/__health';
  app = await launch({ installation: standinInstallation(standin.origin), timeout: 60000 });
  const pageCall = (count) => app.eval(pageRun, url, count, inFlight);

  // Warm-up: connections, caches, the page's JIT.
  runDirect(url, 500);
  const warm = await pageCall(500);
  if (warm.failed) throw new Error(`page warm-up failed: ${warm.firstError}`);

  const floor = runDirect(url, total);
  const page = await pageCall(total);
  if (page.failed) throw new Error(`${page.failed} page requests failed: ${page.firstError}`);

  const f = (x, d = 1) => x.toFixed(d);
  console.log(`bench/proxy: ${total} GET requests, ${inFlight} in flight, loopback stand-in`);
  console.log(`  through http_request from the page: ${f(page.rps)} req/s, median ${f(page.median_ms, 2)} ms`);
  console.log(`  direct libcurl (floor):             ${f(floor.rps)} req/s, median ${f(floor.median_ms, 2)} ms`);
  console.log(`  ratio page/direct: throughput ${f(page.rps / floor.rps, 3)}, median latency ${f(page.median_ms / floor.median_ms, 2)}x`);
} finally {
  if (app) await app.close().catch(() => app.kill());
  standin.close();
}

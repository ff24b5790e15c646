#!/usr/bin/env node
// bench/proxy: throughput and median latency of GET requests through the http_request command,
// started from the page of the real program (64 in flight), against the floor: direct libcurl
// multi requests (64 in flight) to the same loopback server, in the same run. The server is a
// small C++ program built with the benchmark (a fixed 200 answer on kept-alive connections), so
// neither side is bound by it and the ratio shows what the proxy adds over libcurl itself.
// It also prints the throughput of the transport alone (calls of a command the dispatcher does
// not know, as many in flight), and what one http_request call costs over the bare invoke round
// trip (that same unknown command), both timed one call after another.
//
//   VT_BINARY=build/velmora-torvane VT_BENCH_DIRECT=build/bench/bench_proxy_direct \
//     VT_BENCH_SERVER=build/bench/bench_proxy_floor_server node bench/proxy/run.mjs
//   (or: cmake --build build --target bench_proxy)
//   VT_BENCH_REQUESTS (default 4000), VT_BENCH_IN_FLIGHT (default 64), VT_BENCH_ROUNDS
//   (sequential calls for the per-call cost, default 1000)
import { spawn, spawnSync } from 'node:child_process';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

import { launch, standinInstallation } from '../../tests/shell/driver.js';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const total = Number(process.env.VT_BENCH_REQUESTS || 4000);
const inFlight = Number(process.env.VT_BENCH_IN_FLIGHT || 64);
const rounds = Number(process.env.VT_BENCH_ROUNDS || 1000);
const direct = process.env.VT_BENCH_DIRECT || path.join(root, 'build', 'bench', 'bench_proxy_direct');
const serverBinary = process.env.VT_BENCH_SERVER || path.join(root, 'build', 'bench', 'bench_proxy_floor_server');

// The loopback server in a process of its own.
async function startServer() {
  const child = spawn(serverBinary, [], { stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = readline.createInterface({ input: child.stdout });
  const port = await new Promise((resolve, reject) => {
    lines.on('line', (l) => { const m = /^PORT=(\d+)/.exec(l); if (m) resolve(Number(m[1])); });
    child.on('exit', (code) => reject(new Error(`floor server ended (${code})`)));
  });
  return { origin: `http://127.0.0.1:${port}`, close: () => child.kill('SIGTERM') };
}

function runDirect(url, count, width) {
  const r = spawnSync(direct, [url, String(count), String(width)], { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`direct run failed: ${r.stderr || r.stdout}`);
  return JSON.parse(r.stdout.trim());
}

// Runs in the page: `count` calls of http_request, `width` at a time; with no url, calls of a
// command the dispatcher does not know (the transport alone, answered at once by the host).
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
        if (url) {
          const answer = JSON.parse(await invoke('http_request', { args: { url, method: 'GET', apiKey: '' } }));
          if (answer.status !== 200) throw new Error('status ' + answer.status);
        } else {
          await invoke('bench_no_such_command', {}).then(() => { throw new Error('answered'); }, () => null);
        }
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

// Runs in the page: the mean time of one call, one after another, for http_request and for a
// command the dispatcher does not know; batches of the two alternate (the page's clock is
// coarse, so each sample is a batch's mean), and the medians of the samples are returned.
async function sequentialRun(url, count) {
  const invoke = window.__VT_BRIDGE__.invoke;
  const kinds = {
    unknown: () => invoke('bench_no_such_command', {}).catch(() => null),
    http_request: () => invoke('http_request', { args: { url, method: 'GET', apiKey: '' } }),
  };
  const batch = 20;
  const samples = { unknown: [], http_request: [] };
  for (let i = 0; i < count / batch; i += 1) {
    for (const [name, call] of Object.entries(kinds)) {
      const start = performance.now();
      for (let j = 0; j < batch; j += 1) await call();
      samples[name].push((performance.now() - start) / batch);
    }
  }
  const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[s.length >> 1]; };
  return { unknown: median(samples.unknown), http_request: median(samples.http_request) };
}

const server = await startServer();
let app;
try {
  const url = server.origin + '/bench';
  app = await launch({ installation: standinInstallation(server.origin), timeout: 60000 });
  const pageCall = (count) => app.eval(pageRun, url, count, inFlight);

  // Warm-up: connections, caches, the page's JIT.
  runDirect(url, 500, inFlight);
  const warm = await pageCall(500);
  if (warm.failed) throw new Error(`page warm-up failed: ${warm.firstError}`);

  // Three alternating rounds of each side; the medians are compared.
  const pages = [];
  const floors = [];
  for (let i = 0; i < 3; i += 1) {
    floors.push(runDirect(url, total, inFlight));
    const page = await pageCall(total);
    if (page.failed) throw new Error(`${page.failed} page requests failed: ${page.firstError}`);
    pages.push(page);
  }
  const bare = await app.eval(pageRun, '', total, inFlight);
  if (bare.failed) throw new Error(`bare invokes failed: ${bare.firstError}`);
  await app.eval(sequentialRun, url, 100);  // warm-up
  const seq = await app.eval(sequentialRun, url, rounds);
  const directOne = runDirect(url, rounds, 1);

  const mid = (xs, key) => [...xs].map((x) => x[key]).sort((a, b) => a - b)[xs.length >> 1];
  const page = { rps: mid(pages, 'rps'), median_ms: mid(pages, 'median_ms') };
  const floor = { rps: mid(floors, 'rps'), median_ms: mid(floors, 'median_ms') };
  const f = (x, d = 1) => x.toFixed(d);
  const range = (xs, key) => `(min ${f(Math.min(...xs.map((x) => x[key])))}, max ${f(Math.max(...xs.map((x) => x[key])))})`;
  console.log(`bench/proxy: ${total} GET requests, ${inFlight} in flight, loopback floor server; median of 3 alternating rounds`);
  console.log(`  through http_request from the page: ${f(page.rps)} req/s ${range(pages, 'rps')}, median latency ${f(page.median_ms, 2)} ms`);
  console.log(`  direct libcurl (floor):             ${f(floor.rps)} req/s ${range(floors, 'rps')}, median latency ${f(floor.median_ms, 2)} ms`);
  console.log(`  ratio page/direct: throughput ${f(page.rps / floor.rps, 3)}x, median latency ${f(page.median_ms / floor.median_ms, 2)}x`);
  console.log(`  the transport alone (a command the host does not know, ${inFlight} in flight): ${f(bare.rps)} calls/s, ${f(bare.rps / floor.rps, 3)}x direct`);
  console.log(`  one call at a time (${rounds} calls): http_request ${f(seq.http_request * 1000, 0)} us, bare invoke round trip ${f(seq.unknown * 1000, 0)} us,`);
  console.log(`    so http_request costs ${f((seq.http_request - seq.unknown) * 1000, 0)} us over the round trip; a direct libcurl request takes ${f(directOne.median_ms * 1000, 0)} us`);
} finally {
  if (app) await app.close().catch(() => app.kill());
  server.close();
}

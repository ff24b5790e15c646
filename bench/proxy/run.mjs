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
// The stall part: a host that does not answer must hold up no other request. (1) One request to a
// host the program has not used yet is held unanswered; then 5 calls to that same host, at once.
// (2) 64 requests to one host are held; then 5 calls to another host, at once. Each round takes
// new hosts (another port of the server is another host), so that every connection is a new one;
// the floor is direct libcurl doing the same (its own held requests first, then the 5), and the
// program's own 5 calls to a new host with nothing held are printed beside both. Rounds:
// VT_BENCH_STALL_ROUNDS (default 10; the page's clock counts whole milliseconds, so the figures
// are means over the rounds). Between rounds the server cuts the held requests, so that
// each round starts with every slot free (a held request would else end with the program's time
// limit, 30 s).
//
//   VT_BINARY=build/velmora-torvane VT_BENCH_DIRECT=build/bench/bench_proxy_direct \
//     VT_BENCH_SERVER=build/bench/bench_proxy_floor_server node bench/proxy/run.mjs
//   (or: cmake --build build --target bench_proxy)
// The memory part: what one answer of 64 MiB (VT_BENCH_LARGE_MIB), and four at once, cost the UI
// process: its peak resident size during the call over its resident size before (the peak is
// reset through /proc/<pid>/clear_refs first), beside the body's own size, and its resident size
// 3 s after the reply against the size before.
//
//   VT_BENCH_REQUESTS (default 4000), VT_BENCH_IN_FLIGHT (default 64), VT_BENCH_ROUNDS
//   (sequential calls for the per-call cost, default 1000); VT_BENCH_ONLY: the parts to run,
//   comma-separated, of "throughput", "stall" and "memory" (default all)
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

import { launch, standinInstallation } from '../../tests/shell/driver.js';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const total = Number(process.env.VT_BENCH_REQUESTS || 4000);
const inFlight = Number(process.env.VT_BENCH_IN_FLIGHT || 64);
const rounds = Number(process.env.VT_BENCH_ROUNDS || 1000);
const stallRounds = Number(process.env.VT_BENCH_STALL_ROUNDS || 10);
const parts = (process.env.VT_BENCH_ONLY || 'throughput,stall,memory').split(',');
const largeMiB = Number(process.env.VT_BENCH_LARGE_MIB || 64);
const direct = process.env.VT_BENCH_DIRECT || path.join(root, 'build', 'bench', 'bench_proxy_direct');
const serverBinary = process.env.VT_BENCH_SERVER || path.join(root, 'build', 'bench', 'bench_proxy_floor_server');

// The loopback server in a process of its own, on `ports` ports: origins[0] and then fresh hosts.
async function startServer(ports) {
  const child = spawn(serverBinary, ['2', String(ports)], { stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = readline.createInterface({ input: child.stdout });
  const origins = await new Promise((resolve, reject) => {
    const found = [];
    lines.on('line', (l) => {
      const m = /^PORT=(\d+)/.exec(l);
      if (m) found.push(`http://127.0.0.1:${m[1]}`);
      if (found.length === ports) resolve(found);
    });
    child.on('exit', (code) => reject(new Error(`floor server ended (${code})`)));
  });
  return { origin: origins[0], origins, close: () => child.kill('SIGTERM') };
}

function runDirect(url, count, width, held = []) {
  const r = spawnSync(direct, [url, String(count), String(width), ...held.map(String)], { encoding: 'utf8' });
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

// Runs in the page: `count` calls of http_request to `url` at once, held unanswered (they end
// with the program's time limit; their failures are kept out of the way).
function holdRun(url, count) {
  const invoke = window.__VT_BRIDGE__.invoke;
  for (let i = 0; i < count; i += 1) invoke('http_request', { args: { url, method: 'GET', apiKey: '' } }).catch(() => null);
  return true;
}

// Runs in the page: `count` calls to `url` at once; the median and the longest time to answer.
async function burstRun(url, count) {
  const invoke = window.__VT_BRIDGE__.invoke;
  const times = [];
  let failed = 0;
  let firstError = '';
  await Promise.all(Array.from({ length: count }, async () => {
    const start = performance.now();
    try {
      const answer = JSON.parse(await invoke('http_request', { args: { url, method: 'GET', apiKey: '' } }));
      if (answer.status !== 200) throw new Error('status ' + answer.status);
      times.push(performance.now() - start);
    } catch (e) {
      failed += 1;
      firstError ||= String(e && e.message || e);
    }
  }));
  times.sort((a, b) => a - b);
  return { failed, firstError, median_ms: times[times.length >> 1] || 0, max_ms: times[times.length - 1] || 0 };
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The requests the server holds now.
async function heldNow(origin) {
  return (await (await fetch(origin + '/held')).json()).held;
}

// Waits until the server holds more than `before` requests and the number stays put for 300 ms.
async function heldSettled(origin, before) {
  const end = Date.now() + 20000;
  let last = -1;
  let since = Date.now();
  for (;;) {
    const now = await heldNow(origin);
    if (now !== last) { last = now; since = Date.now(); }
    if (now > before && Date.now() - since >= 300) return now - before;
    if (Date.now() > end) throw new Error(`the server holds ${now} requests, ${before} before`);
    await sleep(25);
  }
}

// Cuts every held request, and those that took their slots, until none is held for 300 ms.
async function dropHeld(origin) {
  const end = Date.now() + 20000;
  let since = Date.now();
  for (;;) {
    if ((await heldNow(origin)) > 0) {
      await fetch(origin + '/drop-held');
      since = Date.now();
    } else if (Date.now() - since >= 300) {
      return;
    }
    if (Date.now() > end) throw new Error('the server still holds requests');
    await sleep(25);
  }
}

async function throughputPart(app, url) {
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
}

async function stallPart(app, server, fresh) {
  const burst = 5;
  const rows = { one: [], many: [], alone: [] };
  const floors = { one: [], many: [] };
  const mean = (xs) => xs.reduce((a, b) => a + b, 0) / xs.length;
  await app.eval(burstRun, fresh() + '/bench', burst);  // warm-up of the page's code
  for (let r = 0; r < stallRounds; r += 1) {
    // (1) One request held on a new host, then 5 calls to it.
    const a = fresh();
    floors.one.push(runDirect(a + '/bench', burst, burst, [a + '/stall', 1]));
    const before = await heldNow(server.origin);
    await app.eval(holdRun, a + '/stall', 1);
    await heldSettled(server.origin, before);
    const one = await app.eval(burstRun, a + '/bench', burst);
    if (one.failed) throw new Error(`calls behind one held request failed: ${one.firstError}`);
    rows.one.push(one);
    await dropHeld(server.origin);

    // (2) 64 requests held on one host, then 5 calls to another.
    const held = fresh();
    const other = fresh();
    floors.many.push(runDirect(other + '/bench', burst, burst, [held + '/stall', 64]));
    const before2 = await heldNow(server.origin);
    await app.eval(holdRun, held + '/stall', 64);
    const onWire = await heldSettled(server.origin, before2);
    const many = await app.eval(burstRun, other + '/bench', burst);
    if (many.failed) throw new Error(`calls to another host failed: ${many.firstError}`);
    many.onWire = onWire;
    rows.many.push(many);

    // The held requests cut, the program's own 5 calls to a new host with nothing held.
    await dropHeld(server.origin);
    rows.alone.push(await app.eval(burstRun, fresh() + '/bench', burst));
  }
  const f = (x, d = 2) => x.toFixed(d);
  const line = (xs) => `all ${burst} answered in ${f(mean(xs.map((x) => x.max_ms)))} ms (the median call ${f(mean(xs.map((x) => x.median_ms)))} ms)`;
  const ratio = (xs, ys) => f(mean(xs.map((x) => x.max_ms)) / mean(ys.map((y) => y.max_ms)));
  console.log(`bench/proxy stall: ${burst} calls at once, each round on new hosts; means of ${stallRounds} rounds`);
  console.log(`  (1) behind 1 held request to the same host:  ${line(rows.one)}`);
  console.log(`      direct libcurl (floor):                  ${line(floors.one)}`);
  console.log(`      ratio ${ratio(rows.one, floors.one)}x the floor, ${ratio(rows.one, rows.alone)}x the program with nothing held`);
  console.log(`  (2) to host B while 64 to host A are held (${rows.many.map((m) => m.onWire).join(', ')} of them on the wire): ${line(rows.many)}`);
  console.log(`      direct libcurl (floor):                  ${line(floors.many)}`);
  console.log(`      ratio ${ratio(rows.many, floors.many)}x the floor, ${ratio(rows.many, rows.alone)}x the program with nothing held`);
  console.log(`  the program, nothing held:                   ${line(rows.alone)}`);
}

// Runs in the page: `count` calls at once for the large answer; the page keeps only its size.
async function largeRun(url, count) {
  const invoke = window.__VT_BRIDGE__.invoke;
  const sizes = await Promise.all(Array.from({ length: count }, async () => {
    const answer = JSON.parse(await invoke('http_request', { args: { url, method: 'GET', apiKey: '' } }));
    return answer.body.length;
  }));
  return sizes;
}

// VmRSS and VmHWM of the process, in KiB.
function residentKiB(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  return { rss: Number(/^VmRSS:\s+(\d+)/m.exec(status)[1]), hwm: Number(/^VmHWM:\s+(\d+)/m.exec(status)[1]) };
}

async function memoryPart(app, origin) {
  const bytes = largeMiB << 20;
  const url = `${origin}/bytes/${bytes}`;
  const MiB = (kib) => (kib / 1024).toFixed(0);
  await app.eval(largeRun, `${origin}/bytes/1000`, 1);  // warm-up
  await sleep(2000);
  console.log(`bench/proxy memory: answers of ${largeMiB} MiB, the UI process (pid ${app.pid})`);
  for (const count of [1, 4]) {
    const before = residentKiB(app.pid).rss;
    fs.writeFileSync(`/proc/${app.pid}/clear_refs`, '5');  // the peak starts again from now
    const sizes = await app.eval(largeRun, url, count);
    if (sizes.some((n) => n !== bytes)) throw new Error(`large answers of ${sizes.join(', ')} bytes`);
    const peak = residentKiB(app.pid).hwm;
    await sleep(3000);
    const after = residentKiB(app.pid).rss;
    const body = (count * bytes) / 1024;
    console.log(`  ${count} at once: resident ${MiB(before)} MiB before, peak ${MiB(peak)} MiB (+${MiB(peak - before)} MiB, ${((peak - before) / body).toFixed(2)}x the ${MiB(body)} MiB of body), ${MiB(after)} MiB 3 s after the reply (${(((after - before) / before) * 100).toFixed(1)} % over before)`);
  }
}

const server = await startServer(1 + (parts.includes('stall') ? 1 + 4 * stallRounds : 0));
let app;
try {
  const url = server.origin + '/bench';
  app = await launch({ installation: standinInstallation(server.origin), timeout: 60000 });
  let next = 1;
  const fresh = () => server.origins[next++];
  if (parts.includes('throughput')) await throughputPart(app, url);
  if (parts.includes('stall')) await stallPart(app, server, fresh);
  if (parts.includes('memory')) await memoryPart(app, server.origin);
} finally {
  if (app) await app.close().catch(() => app.kill());
  server.close();
}

#!/usr/bin/env node
// bench/secrets: median latency of get_secret and save_secret round trips started from the page
// of the real program, against the floor measured in the same run: the round trip of a command
// name the dispatcher does not know (page -> transport -> dispatcher -> rejection -> page).
// Calls alternate between the three kinds so that drift affects all of them alike.
//
//   VT_BINARY=build/velmora-torvane node bench/secrets/run.mjs
//   (or: cmake --build build --target bench_secrets)
//   VT_BENCH_ROUNDS (calls of each kind, default 600), VT_BENCH_KEYS (entries already in the store, default 20)
import { launch, standinInstallation } from '../../tests/shell/driver.js';

const rounds = Number(process.env.VT_BENCH_ROUNDS || 600);
const keys = Number(process.env.VT_BENCH_KEYS || 20);

// Runs in the page.
async function pageRun(rounds, keys) {
  const invoke = window.__VT_BRIDGE__.invoke;
  for (let i = 0; i < keys; i += 1) await invoke('save_secret', { key: 'bench_fill_' + i, value: 'x'.repeat(64) });
  const kinds = {
    unknown: () => invoke('bench_no_such_command', {}).then(
      () => { throw new Error('the unknown command was answered'); },
      (e) => { if (!String(e).includes('not found')) throw new Error(String(e)); }),
    get_secret: () => invoke('get_secret', { key: 'bench_fill_0' }),
    save_secret: (i) => invoke('save_secret', { key: 'bench_key', value: 'value-' + i }),
  };
  // The page's clock is coarse (about a millisecond), so each sample is the mean of a batch of
  // calls of one kind; batches of the three kinds alternate.
  const batch = 10;
  const samples = { unknown: [], get_secret: [], save_secret: [] };
  for (let i = 0; i < rounds / batch; i += 1) {
    for (const [name, call] of Object.entries(kinds)) {
      const start = performance.now();
      for (let j = 0; j < batch; j += 1) await call(i * batch + j);
      samples[name].push((performance.now() - start) / batch);
    }
  }
  const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[s.length >> 1]; };
  return Object.fromEntries(Object.entries(samples).map(([k, xs]) => [k, median(xs)]));
}

let app;
try {
  // No remote party is needed; the installation only has to carry the store label.
  app = await launch({ installation: standinInstallation('http://127.0.0.1:9'), timeout: 60000 });
  await app.eval(pageRun, 60, keys); // warm-up
  const m = await app.eval(pageRun, rounds, keys);
  const floor = m.unknown;
  console.log(`bench/secrets: ${rounds} calls of each kind, ${keys + 1} entries in the store`);
  console.log(`  floor  unknown command   median ${floor.toFixed(3)} ms`);
  for (const name of ['get_secret', 'save_secret']) {
    console.log(`  ${name.padEnd(22)}  median ${m[name].toFixed(3)} ms   ratio ${(m[name] / floor).toFixed(2)}x the floor`);
  }
} finally {
  if (app) await app.close();
}

// The web application's module graph, read from the sources: the page announces exactly the
// modules its entry module reaches for preloading, and no module under web/assets is left out.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const WEB = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'web');
const ASSETS = path.join(WEB, 'assets');

/** The specifiers a module imports: static imports, re-exports and literal dynamic imports. */
export function importsOf(source) {
  const specs = [];
  const patterns = [
    /^\s*(?:import|export)\b[^'";]*?\bfrom\s*(['"])([^'"]+)\1/gm,
    /^\s*import\s*(['"])([^'"]+)\1/gm,
    /\bimport\(\s*(['"])([^'"]+)\1\s*\)/g,
  ];
  for (const re of patterns) for (const m of source.matchAll(re)) specs.push(m[2]);
  return specs;
}

/** Page paths ("/assets/...") of every module reachable from `entry`, the entry included. */
export function reachableModules(entry) {
  const seen = new Set();
  const todo = [entry];
  while (todo.length) {
    const url = todo.pop();
    if (seen.has(url)) continue;
    seen.add(url);
    const file = path.join(WEB, url);
    assert.ok(fs.existsSync(file), `${url} is imported but does not exist`);
    for (const spec of importsOf(fs.readFileSync(file, 'utf8'))) {
      if (!spec.startsWith('.') && !spec.startsWith('/')) continue;
      todo.push(spec.startsWith('/') ? spec : path.posix.normalize(path.posix.join(path.posix.dirname(url), spec)));
    }
  }
  return seen;
}

function pageHead() {
  const html = fs.readFileSync(path.join(WEB, 'index.html'), 'utf8');
  const entries = [...html.matchAll(/<script type="module" src="([^"]+)"/g)].map((m) => m[1]);
  const preloads = [...html.matchAll(/<link rel="modulepreload" href="([^"]+)"/g)].map((m) => m[1]);
  return { entries, preloads };
}

function moduleFiles(dir, base = '/assets') {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const full = path.join(dir, e.name);
    if (e.isDirectory()) return moduleFiles(full, base + '/' + e.name);
    return e.name.endsWith('.js') ? [base + '/' + e.name] : [];
  });
}

test('the preload list of index.html is the import graph of the entry module', () => {
  const { entries, preloads } = pageHead();
  assert.deepEqual(entries, ['/assets/index.js']);
  assert.equal(new Set(preloads).size, preloads.length, 'a module is announced twice');
  const graph = reachableModules(entries[0]);
  graph.delete(entries[0]);
  const missing = [...graph].filter((m) => !preloads.includes(m)).sort();
  const extra = preloads.filter((m) => !graph.has(m)).sort();
  assert.deepEqual({ missing, extra }, { missing: [], extra: [] });
});

test('every module under web/assets is reached from the entry module', () => {
  const graph = reachableModules('/assets/index.js');
  assert.deepEqual(moduleFiles(ASSETS).filter((m) => !graph.has(m)).sort(), []);
});

test('the import reader sees every form of import the modules use', () => {
  const source = [
    "import './a.js';",
    "import * as b from '../b.js';",
    'import {',
    '  c1,',
    '  c2,',
    "} from './c.js';",
    "export * from './d.js';",
    "export { e } from './e.js';",
    "  const m = await import('./f.js');",
    "import { g } from 'node:g';",
  ].join('\n');
  assert.deepEqual(importsOf(source).sort(), ['../b.js', './a.js', './c.js', './d.js', './e.js', './f.js', 'node:g']);
});

// Which folders a module of each folder may import from: every import runs down this list.
const MAY_IMPORT = {
  vendor: ['vendor'],
  shared: ['shared', 'vendor'],
  services: ['services', 'shared'],
  session: ['session', 'services', 'shared'],
  records: ['records', 'session', 'services', 'shared'],
  pages: ['pages', 'records', 'session', 'services', 'shared'],
};

test('imports run from pages down to records, session, services and shared, never up', () => {
  const upward = [];
  for (const url of moduleFiles(ASSETS)) {
    const folder = url.split('/')[2];
    if (!MAY_IMPORT[folder]) continue; // the entry module imports everything
    for (const spec of importsOf(fs.readFileSync(path.join(WEB, url), 'utf8'))) {
      if (!spec.startsWith('.')) continue;
      const target = path.posix.normalize(path.posix.join(path.posix.dirname(url), spec));
      if (!MAY_IMPORT[folder].includes(target.split('/')[2])) upward.push(url + ' -> ' + target);
    }
  }
  assert.deepEqual(upward, []);
});

test('the signed-in user is stored by the session module alone', () => {
  const readers = moduleFiles(ASSETS).filter((m) => fs.readFileSync(path.join(WEB, m), 'utf8').includes('qel_user'));
  assert.deepEqual(readers, ['/assets/session/user.js']);
});

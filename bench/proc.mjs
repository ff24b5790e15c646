// What the benchmarks read of a running program from /proc: its process tree (the UI process
// and every descendant: WebKit's web and network processes), the memory and the open file
// descriptors summed over that tree.
import fs from 'node:fs';

/** The process and every descendant of it. */
export function processTree(pid) {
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

/**
 * PSS (from smaps_rollup), the part of it in files (Pss_File: the pages of libraries and other
 * files, whose share moves when other programs map the same files) and peak resident size
 * (VmHWM) of one process, in KiB; null once it is gone.
 */
export function processMemory(pid) {
  try {
    const rollup = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    return {
      pss: Number(/^Pss:\s+(\d+)/m.exec(rollup)[1]),
      pssFile: Number(/^Pss_File:\s+(\d+)/m.exec(rollup)?.[1] ?? 0),
      hwm: Number(/^VmHWM:\s+(\d+)/m.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]),
    };
  } catch {
    return null;
  }
}

/** The name of a process (its comm, at most 15 characters), '' once it is gone. */
export function processName(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '';
  }
}

/** PSS (from smaps_rollup) and peak resident size (VmHWM), in KiB, summed over the tree. */
export function memory(pid) {
  let pss = 0;
  let hwm = 0;
  for (const p of processTree(pid)) {
    const m = processMemory(p);
    if (!m) continue;
    pss += m.pss;
    hwm += m.hwm;
  }
  return { pss, hwm };
}

/** Open file descriptors summed over the tree, and per process name (comm). */
export function descriptors(pid) {
  let total = 0;
  const byName = {};
  for (const p of processTree(pid)) {
    try {
      const n = fs.readdirSync(`/proc/${p}/fd`).length;
      const name = fs.readFileSync(`/proc/${p}/comm`, 'utf8').trim();
      total += n;
      byName[name] = (byName[name] || 0) + n;
    } catch { /* gone */ }
  }
  return { total, byName };
}

/**
 * PSS of one process (KiB) by the kind of its mappings: the malloc heap ([heap]), other anonymous
 * memory (the engine's own allocators and the JavaScript heap map theirs there), shared memory
 * (buffers shared with the UI process) and files; null once it is gone.
 */
export function memoryByMapping(pid) {
  let text;
  try {
    text = fs.readFileSync(`/proc/${pid}/smaps`, 'utf8');
  } catch {
    return null;
  }
  const out = { heap: 0, anon: 0, shared: 0, file: 0 };
  let kind = 'anon';
  for (const line of text.split('\n')) {
    const head = /^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \d+\s*(.*)$/.exec(line);
    if (head) {
      const name = head[1];
      if (name === '[heap]') kind = 'heap';
      else if (name === '' || name.startsWith('[')) kind = 'anon';
      else if (name.startsWith('/memfd:') || name.startsWith('/dev/shm') || name.startsWith('/SYSV')) kind = 'shared';
      else kind = 'file';
      continue;
    }
    const pss = /^Pss:\s+(\d+)/.exec(line);
    if (pss) out[kind] += Number(pss[1]);
  }
  return out;
}

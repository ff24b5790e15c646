// Lists that pages keep as JSON arrays under their own plain local-storage keys ("coverTasks",
// "copywriterTasks", ...), outside the store. A value that is not a JSON array (a truncated write,
// another program's data) reads as an empty list with a warning, so the next write replaces it
// instead of every later save failing on it.

function storage() {
  try {
    return globalThis.localStorage || null;
  } catch {
    return null;
  }
}

/** The list under `key`; [] when it is absent, unreadable or not an array. */
export function readLocalList(key, logPrefix = '[Storage]') {
  let raw = null;
  try {
    const ls = storage();
    raw = ls ? ls.getItem(key) : null;
  } catch (err) {
    console.warn(`${logPrefix} ⚠️ 无法读取本地记录 ${key}:`, err);
    return [];
  }
  if (raw === null || raw === '') return [];
  try {
    const list = JSON.parse(raw);
    if (Array.isArray(list)) return list;
  } catch {
    // reported below, like a value of the wrong type
  }
  console.warn(`${logPrefix} ⚠️ 本地记录 ${key} 不是有效列表，按空列表处理`);
  return [];
}

/** Writes the first `limit` entries of `list` under `key`; throws when the storage refuses. */
export function writeLocalList(key, list, limit = Infinity) {
  const ls = storage();
  if (!ls) throw new Error('local storage is not available');
  const kept = Array.isArray(list) ? list.slice(0, limit) : [];
  ls.setItem(key, JSON.stringify(kept));
  return kept;
}

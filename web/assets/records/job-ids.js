// Ids of entries the user deleted in this session: a job or upload still running for one of them
// saves nothing more and its callbacks do nothing. A work's temporary id and the platform's id
// that replaced it are linked, so deleting a card drawn under the old id deletes the work.

const deletedIds = new Set();
const linkedIds = new Map();

export function linkIds(tempId, realId) {
  const a = String(tempId);
  const b = String(realId);
  linkedIds.set(a, b);
  linkedIds.set(b, a);
  if (deletedIds.has(a) || deletedIds.has(b)) markDeleted(a);
}

/** Marks the id (and the id linked with it) deleted; returns both. */
export function markDeleted(id) {
  if (id === undefined || id === null) return [];
  const ids = [String(id)];
  if (linkedIds.has(ids[0])) ids.push(linkedIds.get(ids[0]));
  ids.forEach((i) => deletedIds.add(i));
  return ids;
}

export function isDeleted(id) {
  return id !== undefined && id !== null && deletedIds.has(String(id));
}

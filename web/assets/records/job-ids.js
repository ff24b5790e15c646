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

// Ids a job of the program names its entry with until the platform answers with its own (a work,
// a voice clone, a synthesis), and the ids of avatar clones, which never get another one. The
// platform knows none of them.
const TEMPORARY_IDS = [/^lipsync_\d+_[0-9a-z]*$/, /^clone_\d+_[0-9a-z]+$/, /^tts_\d+_[0-9a-z]+$/];
const AVATAR_ID = /^avatar_\d+$/;

/** An id of ours that the platform has never seen (a job not yet submitted to it). */
export function isTemporaryJobId(id) {
  return typeof id === 'string' && TEMPORARY_IDS.some((rx) => rx.test(id));
}

// The entries whose background job (upload, speech wait, submission) this run of the program
// started: only these can still be moved on by a job. Any other entry that is still unfinished
// under one of our own ids had its job ended with an earlier run.
const startedJobs = new Set();

export function jobStarted(id) {
  if (id !== undefined && id !== null) startedJobs.add(String(id));
}

/** An entry whose job this run started (running, or ended by it). */
export function isStartedJob(id) {
  return id !== undefined && id !== null && startedJobs.has(String(id));
}

/** An entry under one of our own ids whose job no longer runs: nothing will ever finish it. */
export function isInterruptedJob(id) {
  if (typeof id !== 'string' || startedJobs.has(id) || isDeleted(id)) return false;
  return isTemporaryJobId(id) || AVATAR_ID.test(id);
}

/** What an interrupted job's entry and record say. */
export const INTERRUPTED_REASON = '任务已中断，请重新提交';

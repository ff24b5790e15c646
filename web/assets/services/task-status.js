// The one status model of every task list (works, avatar clones, voice clones, speech syntheses,
// task details): status numbers with their labels and CSS classes, the tab filters and counts,
// and the pure part of the task-list loader (backend task record -> list entry).
//
// A list entry's status is a number (entries built from backend records) or a text (entries made
// or changed while the application runs): readers pass it through toTaskStatus, never compare it
// raw.

export const TASK_STATUS = Object.freeze({
  PENDING: 0,
  COMPLETED: 1,
  FAILED: 2,
  TIMEOUT: 3,
});

export const TASK_STATUS_LABELS = Object.freeze({
  [TASK_STATUS.PENDING]: '处理中',
  [TASK_STATUS.COMPLETED]: '已完成',
  [TASK_STATUS.FAILED]: '失败',
  [TASK_STATUS.TIMEOUT]: '超时',
});

// A timed-out job looks like a failed one.
export const TASK_STATUS_CLASSES = Object.freeze({
  [TASK_STATUS.PENDING]: 'pending',
  [TASK_STATUS.COMPLETED]: 'success',
  [TASK_STATUS.FAILED]: 'failed',
  [TASK_STATUS.TIMEOUT]: 'failed',
});

const STATUS_TEXTS = {
  completed: TASK_STATUS.COMPLETED,
  failed: TASK_STATUS.FAILED,
  upload_fail: TASK_STATUS.FAILED,
  timeout: TASK_STATUS.TIMEOUT,
};

/** A status value (number or text) -> status number. Numbers pass unchanged; "1" is a text. */
export function toTaskStatus(value) {
  if (typeof value === 'number') return value;
  if (typeof value === 'string' && Object.prototype.hasOwnProperty.call(STATUS_TEXTS, value)) return STATUS_TEXTS[value];
  return TASK_STATUS.PENDING;
}

/**
 * A job's status as the AI platform answers it (0 running, 1 finished, 2 failed): a number or a
 * numeric text such as "1". Anything else (missing, empty, a word) gives null.
 */
export function platformTaskStatus(value) {
  if (typeof value === 'number') return Number.isFinite(value) ? value : null;
  if (typeof value === 'string' && /^\s*-?\d+(\.\d+)?\s*$/.test(value)) return Number(value);
  return null;
}

/** A list entry -> its status number; a failed upload wins over the job's own status. */
export function getEffectiveStatus(entry) {
  if (!entry || typeof entry !== 'object') return TASK_STATUS.PENDING;
  if (entry.upload_status === 'upload_fail') return TASK_STATUS.FAILED;
  return toTaskStatus(entry.status);
}

/** Whether an entry belongs under a tab filter (all, my-voice, completed, generating, cloning, failed). */
export function matchesStatusFilter(entry, filter) {
  switch (filter) {
    case 'completed':
      return getEffectiveStatus(entry) === TASK_STATUS.COMPLETED;
    case 'generating':
    case 'cloning':
      return getEffectiveStatus(entry) === TASK_STATUS.PENDING;
    case 'failed': {
      const status = getEffectiveStatus(entry);
      return status === TASK_STATUS.FAILED || status === TASK_STATUS.TIMEOUT;
    }
    default:
      return true;
  }
}

const COUNTED_FILTERS = ['completed', 'generating', 'cloning', 'failed'];

/** The count of every tab filter over a list; anything that is not an array counts as empty. */
export function countByStatusFilter(list) {
  const items = Array.isArray(list) ? list : [];
  const counts = { all: items.length, 'my-voice': items.length };
  for (const filter of COUNTED_FILTERS) counts[filter] = items.filter((e) => matchesStatusFilter(e, filter)).length;
  return counts;
}

// ---------------------------------------------------------------------------------------------
// Backend task records -> the three in-memory lists.

export const TASK_LIST_KEYS = Object.freeze(['clonedAvatars', 'voiceCloneTasks', 'ttsTasks']);

const text = (v) => (v === undefined || v === null ? '' : v);

// The record's extra_data (JSON text) as an object. One unreadable record must not cost the
// user every other list entry, so a bad value gives {} and a warning.
function extraOf(record) {
  const raw = record.extra_data;
  if (raw === undefined || raw === null || raw === '') return {};
  if (typeof raw === 'object' && !Array.isArray(raw)) return raw;
  if (typeof raw === 'string') {
    try {
      const parsed = JSON.parse(raw);
      if (parsed && typeof parsed === 'object' && !Array.isArray(parsed)) return parsed;
    } catch {
      // reported below
    }
  }
  console.warn('[Backend] ⚠️ 任务记录的 extra_data 无法解析，按空对象处理:', text(record.task_id));
  return {};
}

const ENTRY_BUILDERS = {
  avatar_clone: (r, status) => ({
    task_type: 'avatar_clone',
    id: text(r.task_id),
    name: r.name,
    imgUrl: text(r.thumbnail),
    thumbnail: text(r.thumbnail),
    video_url: text(r.video_url),
    audio_url: text(r.audio_url),
    status: r.upload_status === 'upload_success' && r.video_url ? TASK_STATUS.COMPLETED : status,
    upload_status: text(r.upload_status),
    createdAt: text(r.created_at),
  }),
  lipsync: (r, status, extra) => ({
    task_type: 'lipsync',
    id: text(r.task_id),
    name: text(r.name),
    imgUrl: text(r.thumbnail),
    thumbnail: text(r.thumbnail),
    video_url: text(r.video_url),
    audio_url: text(r.audio_url),
    status,
    source_avatar_id: text(extra.source_avatar_id),
    source_avatar_name: text(extra.source_avatar_name),
    createdAt: text(r.created_at),
  }),
  clone_voice: (r, status, extra) => ({
    task_type: 'clone_voice',
    task_id: text(r.task_id),
    name: text(r.name),
    status,
    audio_url: text(r.audio_url),
    demo_url: text(extra.demo_url),
    voice_id: text(extra.voice_id),
    fail_reason: text(extra.fail_reason),
    createdAt: text(r.created_at),
  }),
  tts: (r, status, extra) => ({
    task_type: 'tts',
    task_id: text(r.task_id),
    name: text(r.name),
    status,
    audio_url: text(r.audio_url),
    fail_reason: text(extra.fail_reason),
    createdAt: text(r.created_at),
  }),
};

const LIST_OF_TYPE = {
  avatar_clone: 'clonedAvatars',
  lipsync: 'clonedAvatars',
  clone_voice: 'voiceCloneTasks',
  tts: 'ttsTasks',
};

/** One backend task record -> { list, entry }, or null for the types these lists do not hold. */
export function taskEntryFromRecord(record) {
  if (!record || typeof record !== 'object') return null;
  const build = Object.prototype.hasOwnProperty.call(ENTRY_BUILDERS, record.task_type) ? ENTRY_BUILDERS[record.task_type] : null;
  if (!build) return null;
  return { list: LIST_OF_TYPE[record.task_type], entry: build(record, toTaskStatus(record.status), extraOf(record)) };
}

const isTemporaryVoiceId = (id) => typeof id === 'string' && id.startsWith('clone_');

/**
 * The voice clones without the temporary entries (ids "clone_...") that a real entry of the same
 * name has replaced. Every real entry stays, even when two real voices share a name.
 */
export function dedupeVoiceCloneTasks(list) {
  const items = Array.isArray(list) ? list : [];
  const nameOf = (e) => String(text(e && e.name));
  const realNames = new Set(items.filter((e) => !isTemporaryVoiceId(e && e.task_id)).map(nameOf));
  return items.filter((e) => !isTemporaryVoiceId(e && e.task_id) || !realNames.has(nameOf(e)));
}

/** The records split into the three lists, in the backend's order. */
export function splitTaskRecords(records) {
  const lists = { clonedAvatars: [], voiceCloneTasks: [], ttsTasks: [] };
  for (const record of Array.isArray(records) ? records : []) {
    const made = taskEntryFromRecord(record);
    if (made) lists[made.list].push(made.entry);
  }
  lists.voiceCloneTasks = dedupeVoiceCloneTasks(lists.voiceCloneTasks);
  return lists;
}

// The one status model of every task list (works, avatar clones, voice clones, speech syntheses,
// task details): status numbers with their labels and CSS classes, the tab filters and counts.
// The mapping of each kind's task records to list entries lives under records/.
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

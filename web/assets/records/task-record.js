// What the task records of every kind share: reading a record's members and its extra_data, the
// status text a record carries, the members every saved record has, and the logging of a record
// call made in the background.

import { recordOwnerId } from '../session/user.js';

/** A missing member as the empty text; any other value as it is. */
export const text = (v) => (v === undefined || v === null ? '' : v);

// The record's extra_data (JSON text) as an object. One unreadable record must not cost the
// user every other list entry, so a bad value gives {} and a warning.
export function extraOf(record) {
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

/** A status number or text as the status text of a task record; "completed" when there is none. */
export function recordStatusText(status) {
  if (status === undefined || status === null || status === '') return 'completed';
  if (typeof status === 'string') return status;
  return { 0: 'pending', 1: 'completed', 2: 'failed', 3: 'timeout' }[status] || 'pending';
}

const plainUrl = (url) => (typeof url === 'string' && !/^data:/i.test(url) ? url : '');

// The members every record of an avatar clone or a work has. A job's own copy of its entry
// carries the user it started for (user_id, null when signed out): all its records stay that
// user's, whoever is signed in when they are saved.
export function baseRecord(fields, taskType) {
  return {
    user_id: Object.prototype.hasOwnProperty.call(fields, 'user_id') ? fields.user_id : recordOwnerId(),
    task_id: String(fields.id),
    task_type: taskType,
    name: fields.name || '',
    status: recordStatusText(fields.status),
    upload_status: fields.upload_status || '',
    video_url: fields.video_url || '',
    // A captured frame is a data URL of the whole picture: it is never sent to the backend.
    thumbnail: plainUrl(fields.thumbnail),
  };
}

/** Logs a failed background record call with its message; never throws. */
export function logFailure(promise, text) {
  Promise.resolve(promise).catch((err) => console.warn(text, (err && err.message) || err));
}

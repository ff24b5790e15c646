// Speech syntheses: the list entry made from a backend task record and the record saved for an
// entry.

import { recordOwnerId } from '../session/user.js';
import { text } from './task-record.js';

/** The `ttsTasks` entry of a "tts" record (`status`: its converted status). */
export function speechEntryFromRecord(r, status, extra) {
  return {
    task_type: 'tts',
    task_id: text(r.task_id),
    name: text(r.name),
    status,
    audio_url: text(r.audio_url),
    fail_reason: text(extra.fail_reason),
    createdAt: text(r.created_at),
  };
}

/** The record of a synthesis at one moment of its job: the entry's id and name, and `fields`. */
export function speechRecord(entry, fields) {
  return { user_id: recordOwnerId(), task_id: entry.task_id, task_type: 'tts', name: entry.name, ...fields };
}

// Voice clones: the list entry made from a backend task record, the one entry kept per name, and
// the record saved for an entry.

import { recordOwnerId } from '../session/user.js';
import { text } from './task-record.js';

/** The `voiceCloneTasks` entry of a "clone_voice" record (`status`: its converted status). */
export function voiceCloneEntryFromRecord(r, status, extra) {
  return {
    task_type: 'clone_voice',
    task_id: text(r.task_id),
    name: text(r.name),
    status,
    audio_url: text(r.audio_url),
    demo_url: text(extra.demo_url),
    voice_id: text(extra.voice_id),
    fail_reason: text(extra.fail_reason),
    createdAt: text(r.created_at),
  };
}

/** The record of a voice clone at one moment of its flow: the entry's id and name, and `fields`. */
export function voiceCloneRecord(entry, fields) {
  return { user_id: recordOwnerId(), task_id: entry.task_id, task_type: 'clone_voice', name: entry.name, ...fields };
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

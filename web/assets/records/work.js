// Lip-sync works: the list entry made from a backend task record and the complete record saved
// for a work, which entries are works, and a work card's placeholder cover.

import { baseRecord, text } from './task-record.js';
import { isTemporaryJobId } from './job-ids.js';

const svgUrl = (svg) => 'data:image/svg+xml;charset=utf-8,' + encodeURIComponent(svg);

/** Cover of a work without any picture: a play sign on a pale blue field, 256 x 144. */
export const WORK_PLACEHOLDER = svgUrl(
  '<svg xmlns="http://www.w3.org/2000/svg" width="256" height="144" viewBox="0 0 256 144">' +
    '<rect width="256" height="144" fill="#F0F5FF"/><circle cx="128" cy="72" r="30" fill="#D6E4FF"/>' +
    '<path d="M120 56 L120 88 L148 72 Z" fill="#1677FF"/></svg>',
);

/** The `clonedAvatars` entry of a "lipsync" record (`status`: its converted status). */
export function workEntryFromRecord(r, status, extra) {
  return {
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
    fail_reason: text(extra.fail_reason),
    createdAt: text(r.created_at),
  };
}

/**
 * The complete task record of a work: every field the page knows, so that a backend that
 * replaces records whole keeps the source avatar, the voice track and the cover. `extra` is
 * merged into extra_data (fail_reason, tts_task_id, the voice of a queued work).
 */
export function workRecord(work, overrides = {}, extra = {}) {
  const fields = { ...work, ...overrides };
  const extraData = { source_avatar_id: fields.source_avatar_id || '', source_avatar_name: fields.source_avatar_name || '' };
  if (fields.tts_task_id) extraData.tts_task_id = fields.tts_task_id;
  if (fields.fail_reason) extraData.fail_reason = fields.fail_reason;
  Object.assign(extraData, extra);
  return { ...baseRecord(fields, 'lipsync'), audio_url: fields.audio_url || '', extra_data: JSON.stringify(extraData) };
}

const idOf = (entry) => (entry && entry.id !== undefined && entry.id !== null ? String(entry.id) : '');
const foreignId = (id) => id.startsWith('avatar_') || id.startsWith('http') || id.startsWith('oss://');

/** A lip-sync work of the works page. */
export function isWorkEntry(entry) {
  const id = idOf(entry);
  if (!id || foreignId(id)) return false;
  if (entry.task_type && entry.task_type !== 'lipsync') return false;
  return Boolean(entry.audio_url || entry.source_avatar_id);
}

/** An entry whose id can be asked about on the platform (the works page's refresh): not a temporary one. */
export function isRefreshableId(entry) {
  const id = idOf(entry);
  return Boolean(id) && !foreignId(id) && !isTemporaryJobId(id);
}

// Speech syntheses: the list entry made from a backend task record, the record saved for an
// entry, and a synthesis's card.

import { escapeHtml } from '../shared/ui.js';
import { TASK_STATUS, getEffectiveStatus } from '../services/app-core.js';
import { recordOwnerId } from '../session/user.js';
import { text } from './task-record.js';

/** The name of a synthesis that was given none. */
export const DEFAULT_SPEECH_NAME = '未命名合成';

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

function twoDigits(n) {
  return String(n).padStart(2, '0');
}

// createdAt as month, day, hour and minute, two digits each.
function shortTime(iso) {
  const d = new Date(iso);
  if (!iso || Number.isNaN(d.getTime())) return '';
  return `${twoDigits(d.getMonth() + 1)}/${twoDigits(d.getDate())} ${twoDigits(d.getHours())}:${twoDigits(d.getMinutes())}`;
}

/** The card of a synthesis in the speech page's list: play sign, name, text, voice, date, status. */
export function speechCardHtml(e) {
  const status = getEffectiveStatus(e);
  const name = e.name || DEFAULT_SPEECH_NAME;
  const line = e.text || e.name || DEFAULT_SPEECH_NAME;
  const voice = e.voice_name || e.voice_id || '默认音色';
  let left;
  let badge;
  if (status === TASK_STATUS.COMPLETED) {
    left = '<button type="button" class="tts-result-play-btn" data-demo-url="' + escapeHtml(e.audio_url || '') +
      '" title="试听合成效果"><iconify-icon icon="ri:play-fill" width="18" height="18"></iconify-icon></button>';
    badge = '<span class="tts-result-badge success">已完成</span>';
  } else if (status === TASK_STATUS.PENDING) {
    left = '<span class="tts-result-spinner"><iconify-icon icon="ri:loader-4-line" width="18" height="18"></iconify-icon></span>';
    badge = '<span class="tts-result-badge pending">合成中</span>';
  } else {
    left = '<span class="tts-result-icon fail"><iconify-icon icon="ri:close-line" width="18" height="18"></iconify-icon></span>';
    badge = '<span class="tts-result-badge failed">失败</span>';
  }
  return (
    '<div class="tts-result-card" data-task-id="' + escapeHtml(e.task_id) + '">' +
    '<div class="tts-result-left">' + left + '</div>' +
    '<div class="tts-result-body"><div class="tts-result-name">' + escapeHtml(name) + '</div>' +
    '<p class="tts-result-text">' + escapeHtml(line) + '</p>' +
    '<div class="tts-result-meta"><span>' + escapeHtml(voice) + '</span><span class="tts-result-divider">·</span><span>' +
    escapeHtml(shortTime(e.createdAt)) + '</span></div></div>' +
    '<div class="tts-result-right">' + badge +
    '<button type="button" class="tts-result-delete-btn" data-task-id="' + escapeHtml(e.task_id) +
    '" title="删除"><iconify-icon icon="ri:delete-bin-line" width="16" height="16"></iconify-icon></button></div></div>'
  );
}

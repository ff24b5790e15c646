// Voice clones: the list entry made from a backend task record, the one entry kept per name, the
// record saved for an entry, and a voice clone's card with its upload badge.

import { escapeHtml } from '../shared/ui.js';
import { getEffectiveStatus } from '../services/app-core.js';
import { recordOwnerId } from '../session/user.js';
import { shortDateTime } from './cards.js';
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

const ICON = (name, size = 18, cls = '') =>
  `<iconify-icon icon="${name}" width="${size}" height="${size}"${cls ? ` class="${cls}"` : ''}></iconify-icon>`;

/** The card of a voice clone in the voice page's list: play sign, name, status, date, upload badge. */
export function voiceCloneCardHtml(t) {
  const effective = getEffectiveStatus(t);
  const state = effective === 1 ? 'completed' : effective === 2 || effective === 3 ? 'failed' : 'processing';
  const id = escapeHtml(t.task_id);
  let left;
  let badge;
  if (state === 'completed') {
    left = `<button type="button" class="vc-play-btn" data-demo-url="${escapeHtml(t.demo_url || '')}" title="试听">${ICON('ri:play-fill', 18)}</button>`;
    badge = '<span class="vc-badge vc-badge--done">已完成</span>';
  } else if (state === 'failed') {
    left = `<button type="button" class="vc-play-btn vc-play-btn--fail">${ICON('ri:close-line', 18)}</button>`;
    badge = `<span class="vc-badge vc-badge--fail">${escapeHtml(t.fail_reason || '克隆失败')}</span>`;
  } else {
    left = `<button type="button" class="vc-play-btn vc-play-btn--pending">${ICON('ri:loader-4-line', 18, 'spin-icon')}</button>`;
    badge = '<span class="vc-badge vc-badge--pending">处理中</span>';
  }
  const meta = [];
  if (typeof t.duration === 'number' && Number.isFinite(t.duration)) meta.push(`<span class="vc-meta">${t.duration}s</span>`);
  const time = shortDateTime(t.createdAt);
  if (time) meta.push(`<span class="vc-meta">${escapeHtml(time)}</span>`);
  return `<div class="voice-clone-task-card" data-task-id="${id}"><div class="vc-card-inner"><div class="vc-card-left">${left}</div><div class="vc-card-body"><div class="vc-card-title">${escapeHtml(
    t.name,
  )}</div><div class="vc-card-sub">${badge}${meta.join('')}${voiceCloneUploadBadgeHtml(t)}</div></div><div class="vc-card-right"><button type="button" class="vc-delete-btn" data-task-id="${id}" title="删除">${ICON(
    'ri:delete-bin-line',
    16,
  )}</button></div></div></div>`;
}

/** The upload badge of a voice clone's card by its sample's upload state ('' for none). */
export function voiceCloneUploadBadgeHtml(t) {
  switch (t.upload_status) {
    case 'wait_upload':
      return '<span class="task-upload-badge upload-wait">⏳ 等待上传</span>';
    case 'uploading': {
      const p = Math.max(0, Math.min(100, Number(t.upload_progress) || 0));
      return `<span class="avatar-upload-progress"><span class="upload-progress-bar-mini"><span class="upload-progress-fill-mini" style="width:${p}%"></span></span><span class="upload-progress-pct">${p}%</span></span>`;
    }
    case 'upload_success':
      return '<span class="task-upload-badge upload-done">✅ 已上传</span>';
    case 'upload_fail':
      return `<span class="task-upload-badge upload-failed">❌ 上传失败</span><button type="button" class="upload-retry-btn" data-task-id="${escapeHtml(t.task_id)}">重试</button>`;
    default:
      return '';
  }
}

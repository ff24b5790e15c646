// Pieces shared by the avatar page, the works page, the pickers and the create-work flow: which
// list entries are avatars and which are works, their cover and status on a card, the upload
// badge, dates, media addresses that may be played, and the task records they save.

import { escapeHtml } from '../shared/ui.js';
import { TASK_STATUS, TASK_STATUS_CLASSES, TASK_STATUS_LABELS, toTaskStatus } from '../services/app-core.js';
import { recordOwnerId } from '../session/user.js';

export const SNAPSHOT_SUFFIX = '?x-oss-process=video/snapshot,t_3000,f_jpg,w_450,h_800,m_fast';

const svgUrl = (svg) => 'data:image/svg+xml;charset=utf-8,' + encodeURIComponent(svg);

/** Cover of an avatar without any picture: a 450 x 800 diagonal gradient. */
export const AVATAR_PLACEHOLDER = svgUrl(
  '<svg xmlns="http://www.w3.org/2000/svg" width="450" height="800" viewBox="0 0 450 800">' +
    '<defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1">' +
    '<stop offset="0" stop-color="#667eea"/><stop offset="1" stop-color="#764ba2"/></linearGradient></defs>' +
    '<rect width="450" height="800" fill="url(#g)"/></svg>',
);

/** Cover of a work without any picture: a play sign on a pale blue field, 256 x 144. */
export const WORK_PLACEHOLDER = svgUrl(
  '<svg xmlns="http://www.w3.org/2000/svg" width="256" height="144" viewBox="0 0 256 144">' +
    '<rect width="256" height="144" fill="#F0F5FF"/><circle cx="128" cy="72" r="30" fill="#D6E4FF"/>' +
    '<path d="M120 56 L120 88 L148 72 Z" fill="#1677FF"/></svg>',
);

export const PLAY_ICON =
  '<div class="avatar-card-play-icon"><svg width="20" height="20" viewBox="0 0 24 24" fill="#fff"><path d="M8 5v14l11-7z"/></svg></div>';

const idOf = (entry) => (entry && entry.id !== undefined && entry.id !== null ? String(entry.id) : '');
const foreignId = (id) => id.startsWith('avatar_') || id.startsWith('http') || id.startsWith('oss://');

/** An avatar clone: task_type "avatar_clone", or no task_type and neither audio_url nor source_avatar_id. */
export function isAvatarEntry(entry) {
  if (!entry) return false;
  if (entry.task_type === 'avatar_clone') return true;
  return !entry.task_type && !entry.audio_url && !entry.source_avatar_id;
}

/** The entries the avatar picker lists: neither audio_url nor source_avatar_id. */
export function isPickerAvatar(entry) {
  return Boolean(entry) && !entry.audio_url && !entry.source_avatar_id;
}

/** A lip-sync work of the works page. */
export function isWorkEntry(entry) {
  const id = idOf(entry);
  if (!id || foreignId(id)) return false;
  if (entry.task_type && entry.task_type !== 'lipsync') return false;
  return Boolean(entry.audio_url || entry.source_avatar_id);
}

/** An entry whose id can be asked about on the platform (the works page's refresh). */
export function isRefreshableId(entry) {
  const id = idOf(entry);
  return Boolean(id) && !foreignId(id);
}

/** An avatar's status on its card: completed once its upload has succeeded with a video. */
export function avatarCardStatus(entry) {
  if (entry && entry.upload_status === 'upload_success' && entry.video_url) return TASK_STATUS.COMPLETED;
  return toTaskStatus(entry ? entry.status : undefined);
}

export function statusLabel(status) {
  return TASK_STATUS_LABELS[status] || '处理中';
}

export function statusClass(status) {
  return TASK_STATUS_CLASSES[status] || 'pending';
}

/** The status class of the task details page (row badge and detail status): completed, pending or failed. */
export function taskStatusClass(status) {
  if (status === TASK_STATUS.COMPLETED) return 'completed';
  if (status === TASK_STATUS.FAILED || status === TASK_STATUS.TIMEOUT) return 'failed';
  return 'pending';
}

/** A status number or text as the status text of a task record; "completed" when there is none. */
export function recordStatusText(status) {
  if (status === undefined || status === null || status === '') return 'completed';
  if (typeof status === 'string') return status;
  return { 0: 'pending', 1: 'completed', 2: 'failed', 3: 'timeout' }[status] || 'pending';
}

const pad = (n) => String(n).padStart(2, '0');

/** "2026-05-27 10:30" in local time; empty for a missing or unreadable date. */
export function formatDateTime(value) {
  if (!value) return '';
  const d = new Date(value);
  if (Number.isNaN(d.getTime())) return '';
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

// One formatter for every card: toLocaleString with options builds a new one per call, which
// costs milliseconds each and dominates drawing a long list. Made at first use.
let shortFormat = null;

/** The month, day, hour and minute as zh-CN writes them with two digits each; '' when unreadable. */
export function shortDateTime(value) {
  if (!value) return '';
  const d = new Date(value);
  if (Number.isNaN(d.getTime())) return '';
  shortFormat ||= new Intl.DateTimeFormat('zh-CN', { month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit' });
  return shortFormat.format(d);
}

/** Media that a player may load: http(s) and blob: addresses only. */
export function isPlayableUrl(url) {
  return typeof url === 'string' && /^(https?:|blob:)/i.test(url.trim());
}

/** Pictures that an image may show: playable addresses and inline images. */
export function isImageUrl(url) {
  return isPlayableUrl(url) || (typeof url === 'string' && /^data:image\//i.test(url.trim()));
}

/** The upload badge of an avatar card by its upload state ('' for none). */
export function uploadBadgeHtml(entry) {
  switch (entry && entry.upload_status) {
    case 'wait_upload':
      return '<div class="avatar-upload-status"><span class="task-upload-badge upload-wait">⏳ 等待上传</span></div>';
    case 'uploading': {
      const p = Math.max(0, Math.min(100, Number(entry.upload_progress) || 0));
      return (
        '<div class="avatar-upload-progress"><div class="upload-progress-bar-mini">' +
        `<div class="upload-progress-fill-mini" style="width:${p}%"></div></div>` +
        `<span class="upload-progress-pct">${p}%</span></div>`
      );
    }
    case 'upload_fail':
      return '<div class="avatar-upload-status"><span class="task-upload-badge upload-failed">❌ 上传失败</span></div>';
    default:
      return '';
  }
}

/** The cover markup of an avatar card (picture, else muted video, else the placeholder). */
export function avatarCoverHtml(entry, { imgClass = 'avatar-card-img' } = {}) {
  const name = escapeHtml(entry.name || '');
  const picture = entry.thumbnail || entry.imgUrl || '';
  const onError = `this.onerror=null;this.src='${AVATAR_PLACEHOLDER}'`;
  if (picture && isImageUrl(picture)) {
    return {
      url: picture,
      html: `<img class="${imgClass}" loading="lazy" src="${escapeHtml(picture)}" alt="${name}" data-reveal="load" onerror="${escapeHtml(onError)}">`,
    };
  }
  if (entry.video_url && isPlayableUrl(entry.video_url)) {
    return {
      url: entry.video_url,
      html: `<video class="${imgClass}" src="${escapeHtml(entry.video_url)}" muted playsinline preload="metadata" style="object-fit:cover" data-reveal="loadedmetadata"></video>`,
    };
  }
  return {
    url: AVATAR_PLACEHOLDER,
    html: `<img class="${imgClass} cover-placeholder" src="${AVATAR_PLACEHOLDER}" alt="${name}">`,
    placeholder: true,
  };
}

/** Makes the cards of a container visible once their picture or video metadata is there. */
export function revealCards(container, cardSelector) {
  container.querySelectorAll(cardSelector).forEach((card) => {
    const media = card.querySelector('[data-reveal]');
    if (!media) {
      card.style.opacity = '1';
      return;
    }
    const show = () => {
      card.style.opacity = '1';
    };
    media.addEventListener(media.getAttribute('data-reveal'), show, { once: true });
    media.addEventListener('error', show, { once: true });
    if ((media.tagName === 'IMG' && media.complete) || (media.tagName === 'VIDEO' && media.readyState >= 1)) show();
  });
}

const plainUrl = (url) => (typeof url === 'string' && !/^data:/i.test(url) ? url : '');

// A job's own copy of its entry carries the user it started for (user_id, null when signed out):
// all its records stay that user's, whoever is signed in when they are saved.
function baseRecord(fields, taskType) {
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

/** The complete task record of an avatar clone. */
export function avatarRecord(avatar, overrides = {}, extra = {}) {
  return { ...baseRecord({ ...avatar, ...overrides }, 'avatar_clone'), extra_data: JSON.stringify({ ...extra }) };
}

/** Logs a failed background record call with its message; never throws. */
export function logFailure(promise, text) {
  Promise.resolve(promise).catch((err) => console.warn(text, (err && err.message) || err));
}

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

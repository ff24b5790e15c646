// Avatar clones: the list entry made from a backend task record and the record saved for an
// entry, which entries are avatars, and an avatar card's cover, status and upload badge.

import { escapeHtml } from '../shared/ui.js';
import { TASK_STATUS, toTaskStatus } from '../services/app-core.js';
import { baseRecord, text } from './task-record.js';
import { isImageUrl, isPlayableUrl } from './cards.js';

const svgUrl = (svg) => 'data:image/svg+xml;charset=utf-8,' + encodeURIComponent(svg);

/** Cover of an avatar without any picture: a 450 x 800 diagonal gradient. */
export const AVATAR_PLACEHOLDER = svgUrl(
  '<svg xmlns="http://www.w3.org/2000/svg" width="450" height="800" viewBox="0 0 450 800">' +
    '<defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1">' +
    '<stop offset="0" stop-color="#667eea"/><stop offset="1" stop-color="#764ba2"/></linearGradient></defs>' +
    '<rect width="450" height="800" fill="url(#g)"/></svg>',
);

/** The `clonedAvatars` entry of an "avatar_clone" record (`status`: its converted status). */
export function avatarEntryFromRecord(r, status, extra = {}) {
  return {
    task_type: 'avatar_clone',
    id: text(r.task_id),
    name: r.name,
    imgUrl: text(r.thumbnail),
    thumbnail: text(r.thumbnail),
    video_url: text(r.video_url),
    audio_url: text(r.audio_url),
    status: r.upload_status === 'upload_success' && r.video_url ? TASK_STATUS.COMPLETED : status,
    upload_status: text(r.upload_status),
    fail_reason: text(extra.fail_reason),
    createdAt: text(r.created_at),
  };
}

/** The complete task record of an avatar clone. */
export function avatarRecord(avatar, overrides = {}, extra = {}) {
  return { ...baseRecord({ ...avatar, ...overrides }, 'avatar_clone'), extra_data: JSON.stringify({ ...extra }) };
}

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

/** An avatar's status on its card: completed once its upload has succeeded with a video. */
export function avatarCardStatus(entry) {
  if (entry && entry.upload_status === 'upload_success' && entry.video_url) return TASK_STATUS.COMPLETED;
  return toTaskStatus(entry ? entry.status : undefined);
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

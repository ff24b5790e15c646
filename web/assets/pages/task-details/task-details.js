// The task details page ("任务详情"): every job of every tool in one list, newest first, and a
// detail view of one job with its result (video, audio, image or text). For the kinds the AI
// platform runs, the detail view asks the platform for the job's current state and records it in
// the in-memory lists. The page starts nothing and deletes nothing.

import { icon } from '../../shared/icons.js';
import {
  store,
  getTaskDetail,
  getEffectiveStatus,
  readPlainList,
  toTaskStatus,
  platformTaskStatus,
  TASK_STATUS,
  TASK_STATUS_LABELS,
} from '../../services/app-core.js';
import { isTemporaryJobId } from '../../records/job-ids.js';
import { bindItemClicks, escapeHtml, webAddress } from '../../shared/ui.js';
import { drawCards, isPlayableUrl, shortDateTime, taskStatusClass } from '../../records/cards.js';
import { loadPlayer, stopPlayer } from '../../shared/media.js';

// The lists other pages keep in the web view's local storage, under these plain keys.
export const LOCAL_TASK_LISTS = Object.freeze(['coverTasks', 'copywriterTasks', 'douyin_publish_records']);

// The kinds whose state the AI platform knows, each with the method of the flow that finishes
// its jobs when an answer says one has ended.
const PLATFORM_KINDS = new Map([
  ['lipsync', '_settleWork'],
  ['clone_voice', '_settleVoiceClone'],
  ['tts', '_settleTtsTask'],
]);

export const KIND_STYLES = Object.freeze({
  lipsync: { icon: 'ri:user-smile-line', background: '#E8F3FF', color: '#1677FF' },
  clone_voice: { icon: 'ri:mic-line', background: '#F0E6FF', color: '#722ED1' },
  tts: { icon: 'ri:volume-up-line', background: '#E6FFFB', color: '#13C2C2' },
  cover_generator: { icon: 'ri:image-2-line', background: '#F6FFED', color: '#52C41A' },
  // The icon set has no second "file-text" drawing; this is the nearest one.
  copywriter: { icon: 'ri:file-paper-2-line', background: '#FFF0E6', color: '#FA8C16' },
  douyin_publish: { icon: 'ri:share-box-line', background: '#FFF1F0', color: '#FF4D4F' },
});
const OTHER_KIND = { icon: 'ri:file-text-line', background: '#F5F5F5', color: '#8C8C8C' };

const text = (v) => (v === undefined || v === null ? '' : String(v));
const isSet = (v) => v !== undefined && v !== null && v !== '';

const modelLabel = (status) => TASK_STATUS_LABELS[status] || '处理中';

// The local lists know only finished and failed jobs; anything else is still running.
function localStatus(value) {
  const status = toTaskStatus(value);
  return status === TASK_STATUS.COMPLETED || status === TASK_STATUS.FAILED ? status : TASK_STATUS.PENDING;
}

const localLabel = (status) => ({ [TASK_STATUS.COMPLETED]: '已完成', [TASK_STATUS.FAILED]: '失败' })[status] || '处理中';

/** One local-storage list; a damaged one counts as empty, so that it hides no other job. */
export function readLocalTaskList(key) {
  return readPlainList(key, '[TaskDetail] ⚠️ 本地列表 ' + key + ' 格式无效，按空列表处理');
}

const storeItem = (type, typeLabel, fallbackName, id, entry, status, fields) => ({
  id: text(id),
  name: text(entry.name) || fallbackName,
  type,
  typeLabel,
  status,
  statusLabel: modelLabel(status),
  ...fields,
  createdAt: text(entry.createdAt),
  updatedAt: text(entry.updatedAt),
});

const localItem = (type, typeLabel, id, name, status, fields, createdAt, updatedAt) => ({
  id: text(id),
  name,
  type,
  typeLabel,
  status,
  statusLabel: localLabel(status),
  ...fields,
  createdAt: text(createdAt),
  updatedAt: text(updatedAt),
});

/**
 * The rows of the page from its six sources, in source order (not yet sorted):
 * `lists` holds the store's clonedAvatars, voiceCloneTasks and ttsTasks, `local` the three
 * local-storage lists by key; `now` is the time that names publications without an id.
 */
export function taskListItems(lists, local, now = Date.now()) {
  const arr = (v) => (Array.isArray(v) ? v.filter((e) => e && typeof e === 'object') : []);
  const items = [];
  for (const e of arr(lists.clonedAvatars)) {
    const id = text(e.id);
    if (!id || id.startsWith('http') || id.startsWith('oss://')) continue;
    const done = e.upload_status === 'upload_success' && isSet(e.video_url);
    items.push(
      storeItem('lipsync', '形象克隆', '未命名作品', id, e, toTaskStatus(done ? 'completed' : e.status), {
        video_url: text(e.video_url),
        thumbnail: text(e.thumbnail) || text(e.imgUrl),
      }),
    );
  }
  // Voice clones and syntheses: entries with a task id; a voice clone also has its demo.
  for (const [list, type, label, fallback] of [
    [lists.voiceCloneTasks, 'clone_voice', '声音克隆', '未命名声音'],
    [lists.ttsTasks, 'tts', '语音合成', '未命名合成'],
  ]) {
    for (const e of arr(list)) {
      if (!isSet(e.task_id)) continue;
      const fields = { audio_url: text(e.audio_url), fail_reason: text(e.fail_reason) };
      if (type === 'clone_voice') fields.demo_url = text(e.demo_url);
      items.push(storeItem(type, label, fallback, e.task_id, e, toTaskStatus(e.status), fields));
    }
  }
  for (const e of arr(local.coverTasks)) {
    const id = isSet(e.id) ? e.id : e.task_id;
    if (!isSet(id)) continue;
    const name = text(e.title_text) || text(e.title) || '未命名封面';
    const image = text(e.image_url);
    items.push(
      localItem('cover_generator', '封面生成', id, name, localStatus(e.status), { image_url: image, thumbnail: image }, e.createdAt, e.updatedAt),
    );
  }
  for (const e of arr(local.copywriterTasks)) {
    if (!isSet(e.id)) continue;
    items.push(
      localItem(
        'copywriter',
        '文案仿写',
        e.id,
        text(e.title) || '文案仿写',
        localStatus(e.status),
        { original_text: text(e.original_text), rewritten_text: text(e.rewritten_text) },
        e.createdAt,
        e.updatedAt,
      ),
    );
  }
  arr(local.douyin_publish_records).forEach((e, index) => {
    const images = Array.isArray(e.imageUrls) ? e.imageUrls : [];
    items.push(
      localItem(
        'douyin_publish',
        '抖音发布',
        isSet(e.id) ? e.id : 'douyin_' + index + '_' + now,
        text(e.title) || '抖音发布',
        TASK_STATUS.COMPLETED,
        {
          video_url: text(e.videoUrl),
          thumbnail: text(images[0]),
          douyinUrl: text(e.douyinUrl),
          description: text(e.description),
          tags: Array.isArray(e.tags) ? e.tags.map(text) : [],
        },
        e.publishedAt,
        e.publishedAt,
      ),
    );
  });
  return items;
}

const createdTime = (item) => {
  const t = item.createdAt ? new Date(item.createdAt).getTime() : 0;
  return Number.isNaN(t) ? 0 : t;
};

/** The items newest first; one without a (readable) creation time counts as the epoch. */
export function sortTaskItems(items) {
  // Each time is read once, not at every comparison.
  const keyed = items.map((item) => ({ item, time: createdTime(item) }));
  keyed.sort((a, b) => b.time - a.time);
  return keyed.map((k) => k.item);
}

/** A date and time as zh-CN writes it, or '' when there is none. */
function fullDateTime(value) {
  if (!isSet(value)) return '';
  const d = new Date(value);
  return Number.isNaN(d.getTime()) ? '' : d.toLocaleString('zh-CN');
}

const title = (t) => `<h4 class="task-detail-section-title">${t}</h4>`;
const box = (inner, extra = '') => `<div class="task-detail-preview-box${extra}">${inner}</div>`;
const section = (heading, inner) => `<div class="td-section"><div class="td-section-label">${heading}</div>${inner}</div>`;
const para = (t) => `<div class="td-section-text">${escapeHtml(t)}</div>`;

/**
 * The markup of the result block of an item, or '' when its kind shows none. A video block
 * carries the video element without its source (set by the caller).
 */
export function taskResultHtml(item) {
  const video = box('<video class="task-detail-video" id="taskDetailVideo" playsinline></video>');
  switch (item.type) {
    case 'lipsync':
      return isSet(item.video_url) ? title('生成结果') + video : '';
    case 'douyin_publish': {
      if (isSet(item.video_url)) return title('生成结果') + video;
      const parts = [];
      if (isSet(item.description)) parts.push(section('发布文案', para(item.description)));
      const tags = (item.tags || []).filter(isSet);
      if (tags.length) {
        parts.push(section('话题标签', `<div class="td-tags">${tags.map((t) => `<span class="td-chip">#${escapeHtml(t)}</span>`).join('')}</div>`));
      }
      if (isSet(item.douyinUrl)) {
        // Only a web address becomes a link; anything else (javascript:, data: ...) stays text.
        const url = item.douyinUrl;
        const href = webAddress(url);
        const link = href
          ? `<a class="td-link" href="${escapeHtml(href)}" target="_blank" rel="noopener">${escapeHtml(url)}</a>`
          : `<span class="td-link-text">${escapeHtml(url)}</span>`;
        parts.push(section('发布链接', link));
      }
      return title('发布内容') + box(parts.join(''), ' td-left');
    }
    case 'clone_voice':
    case 'tts': {
      const url = item.demo_url || item.audio_url;
      return isSet(url) ? title('生成结果') + box(`<audio class="td-audio" controls src="${escapeHtml(url)}"></audio>`) : '';
    }
    case 'cover_generator': {
      const url = item.image_url || item.thumbnail;
      return isSet(url) ? title('生成结果') + box(`<img class="td-image" src="${escapeHtml(url)}" alt="${escapeHtml(item.name)}">`) : '';
    }
    case 'copywriter': {
      const parts = [];
      if (isSet(item.original_text)) parts.push(section('原文', para(item.original_text)));
      if (isSet(item.rewritten_text)) parts.push(section('仿写结果', para(item.rewritten_text)));
      return title('文案内容') + box(parts.join(''), ' td-left');
    }
    default:
      return '';
  }
}

// A platform status: a number, or a numeric text as some answers send it; else the status model.
function platformStatus(value) {
  const status = platformTaskStatus(value);
  return status === null ? toTaskStatus(value) : status;
}

export function cacheTaskDetailElements(app) {
  const byId = (id) => document.getElementById(id);
  for (const id of [
    'taskListView',
    'taskListCount',
    'taskListContainer',
    'taskListEmpty',
    'taskDetailView',
    'taskDetailPreview',
    'taskDetailLoading',
    'taskDetailError',
    'taskDetailErrorMessage',
    'taskDetailName',
    'taskDetailStatus',
    'taskDetailType',
    'taskDetailTaskId',
    'taskDetailCreatedAt',
    'taskDetailUpdatedAt',
  ]) {
    app[id] = byId(id);
  }
  app.taskDetailVideo = byId('taskDetailVideo');
  app._taskListItems = [];
  app._taskDetailSeq = 0;
}

/**
 * Empties the preview area of the detail view: the result block shown goes, the plain hidden
 * video takes its place, and an answer still on its way for the earlier detail is ignored.
 * Returns the number that the next detail's answer must carry.
 */
export function resetTaskDetailPreview(app) {
  const seq = (app._taskDetailSeq = (app._taskDetailSeq || 0) + 1);
  const preview = app.taskDetailPreview;
  if (!preview) return seq;
  app._stopTaskDetailVideo();
  const video = document.createElement('video');
  video.id = 'taskDetailVideo';
  video.playsInline = true;
  video.style.display = 'none';
  app._replaceTaskPreviewBlock(video);
  app.taskDetailVideo = video;
  if (app.taskDetailError) app.taskDetailError.style.display = 'none';
  return seq;
}

// The rows' clicks: the rows are the list's children in the order of the items last drawn, so a
// click on a row, or on its button, opens the item of the row that was clicked.
function bindTaskRowClicks(app, container) {
  bindItemClicks(container, '.td-list-item', '.td-list-btn', (row) => {
    const item = app._taskListItems[Array.prototype.indexOf.call(container.children, row)];
    if (!item) return;
    Promise.resolve(app.loadTaskDetail(item)).catch((err) => console.error('[TaskDetail] 打开详情失败:', err));
  });
}

export const TaskDetailMethods = {
  loadTaskList() {
    const local = Object.fromEntries(LOCAL_TASK_LISTS.map((key) => [key, readLocalTaskList(key)]));
    const lists = {
      clonedAvatars: store.get('clonedAvatars'),
      voiceCloneTasks: store.get('voiceCloneTasks'),
      ttsTasks: store.get('ttsTasks'),
    };
    const items = sortTaskItems(taskListItems(lists, local));
    this.renderTaskList(items);
  },

  renderTaskList(items) {
    const container = this.taskListContainer;
    if (!container) return;
    this._taskListItems = items;
    const count = this.taskListCount;
    if (!items.length) {
      container.style.display = 'none';
      container.innerHTML = '';
      if (this.taskListEmpty) this.taskListEmpty.style.display = '';
      if (count) count.textContent = '0 个任务';
      return;
    }
    container.style.display = '';
    if (this.taskListEmpty) this.taskListEmpty.style.display = 'none';
    if (count) count.textContent = items.length + ' 个任务';
    drawCards(container, items.map((item) => this._taskRowHtml(item)));
    bindTaskRowClicks(this, container);
  },

  _taskRowHtml(item) {
    const kind = KIND_STYLES[item.type] || OTHER_KIND;
    const time = shortDateTime(item.createdAt) || '-';
    return (
      `<div class="td-list-item" data-task-id="${escapeHtml(item.id)}" data-task-type="${escapeHtml(item.type)}">` +
      `<div class="td-list-icon" style="background:${kind.background};color:${kind.color}">${icon(kind.icon, { size: 18 })}</div>` +
      '<div class="td-list-info">' +
      `<span class="td-list-name">${escapeHtml(item.name)}</span>` +
      `<span class="td-list-meta">${escapeHtml(item.typeLabel)} · ${escapeHtml(time)}</span>` +
      '</div>' +
      `<span class="td-list-status ${taskStatusClass(item.status)}">${escapeHtml(item.statusLabel)}</span>` +
      '<button class="td-list-btn" type="button" data-action="detail" title="查看详情">' + icon('ri:arrow-right-s-line', { size: 18 }) + '</button>' +
      '</div>'
    );
  },

  _setTaskDetailStatus(status, label) {
    const el = this.taskDetailStatus;
    if (!el) return;
    el.className = 'td-status ' + taskStatusClass(status);
    el.textContent = label || '-';
  },

  _replaceTaskPreviewBlock(block) {
    const preview = this.taskDetailPreview;
    const old = preview.querySelector(':scope > .td-result, :scope > #taskDetailVideo');
    if (old) old.replaceWith(block);
    else preview.insertBefore(block, this.taskDetailError && this.taskDetailError.parentNode === preview ? this.taskDetailError : null);
  },

  _stopTaskDetailVideo() {
    stopPlayer(this.taskDetailVideo);
  },

  async loadTaskDetail(item) {
    if (!item) return;
    if (this.taskListView) this.taskListView.style.display = 'none';
    if (this.taskDetailView) this.taskDetailView.style.display = '';
    const seq = resetTaskDetailPreview(this);
    if (this.taskDetailPreview) this.taskDetailPreview.style.display = '';
    if (this.taskDetailLoading) this.taskDetailLoading.style.display = '';

    const set = (el, value) => {
      if (el) el.textContent = value;
    };
    set(this.taskDetailTaskId, '#' + item.id);
    set(this.taskDetailType, item.typeLabel || '-');
    set(this.taskDetailName, item.name || '-');
    set(this.taskDetailCreatedAt, fullDateTime(item.createdAt) || '-');
    const localUpdated = () => fullDateTime(item.updatedAt) || fullDateTime(item.createdAt) || '-';
    set(this.taskDetailUpdatedAt, localUpdated());
    this._setTaskDetailStatus(item.status, item.statusLabel);

    this._renderTaskPreviewFromLocal(item);
    const hideLoading = () => {
      if (this.taskDetailLoading) this.taskDetailLoading.style.display = 'none';
    };
    // A job still under its temporary id has not reached the platform, which cannot know it.
    if (!PLATFORM_KINDS.has(item.type) || isTemporaryJobId(item.id)) {
      hideLoading();
      return;
    }

    let detail;
    try {
      detail = (await getTaskDetail(item.type, item.id)) || {};
    } catch (err) {
      console.warn('[TaskDetail] 查询详情失败，显示本地内容:', (err && err.message) || err);
      if (seq !== this._taskDetailSeq) return;
      hideLoading();
      set(this.taskDetailUpdatedAt, localUpdated());
      return;
    }
    console.log('[TaskDetail] 任务详情:', JSON.stringify(detail));
    // The answer is still true of its job, so the in-memory lists take it; the screen takes it
    // only while this detail is the one shown.
    const shown = seq === this._taskDetailSeq;
    if (shown) {
      hideLoading();
      set(this.taskDetailUpdatedAt, fullDateTime(detail.updated_at) || localUpdated());
    }
    if (isSet(detail.status)) {
      const status = platformStatus(detail.status);
      if (shown) this._setTaskDetailStatus(status, modelLabel(status));
      this._recordTaskDetailStatus(item, status, detail);
    }
    if (!shown) return;
    const status = isSet(detail.status) ? platformStatus(detail.status) : null;
    const reason = detail.fail_reason || detail.error_msg;
    if (status === TASK_STATUS.FAILED && reason) {
      set(this.taskDetailErrorMessage, text(reason));
      if (this.taskDetailError) this.taskDetailError.style.display = '';
    }
    const overlay = { ...item };
    for (const [key, value] of Object.entries(detail)) if (isSet(value)) overlay[key] = value;
    overlay.type = item.type;
    overlay.name = item.name;
    this._renderTaskPreviewFromLocal(overlay);
  },

  // An answer saying that an unfinished job has ended goes to the flow that owns the job, which
  // finishes it as its own poll would (fields, record and, for a voice, the catalogue); an answer
  // about a job still running leaves its entry as it is. A lip-sync work that has ended already
  // takes the platform's last word on its result or its reason.
  _recordTaskDetailStatus(item, status, detail) {
    if (this[PLATFORM_KINDS.get(item.type)](item.id, detail)) return;
    if (item.type !== 'lipsync') return;
    const entry = (store.get('clonedAvatars') || []).find((e) => e && text(e.id) === item.id);
    if (!entry || getEffectiveStatus(entry) === TASK_STATUS.PENDING) return;
    if (status === TASK_STATUS.COMPLETED) {
      this.updateClonedAvatarStatus(item.id, {
        status: 'completed',
        video_url: detail.video_url || item.video_url || '',
        video_time: detail.video_time || 0,
        video_size: detail.video_size || 0,
      });
    } else if (status === TASK_STATUS.FAILED) {
      this.updateClonedAvatarStatus(item.id, { status: 'failed', fail_reason: detail.fail_reason || detail.error_msg || '未知错误' });
    }
  },

  _renderTaskPreviewFromLocal(item) {
    const preview = this.taskDetailPreview;
    if (!preview || !item) return;
    const html = taskResultHtml(item);
    if (!html) return;
    const block = document.createElement('div');
    block.className = 'td-result';
    block.innerHTML = html;
    this._stopTaskDetailVideo();
    preview.style.display = '';
    this._replaceTaskPreviewBlock(block);
    const video = block.querySelector('video');
    if (video) {
      if (isPlayableUrl(item.video_url)) loadPlayer(video, item.video_url);
      this.taskDetailVideo = video;
    }
  },

  showTaskListView() {
    // An answer still on its way belongs to the detail being left, and its player goes with it.
    resetTaskDetailPreview(this);
    if (this.taskListView) this.taskListView.style.display = '';
    if (this.taskDetailView) this.taskDetailView.style.display = 'none';
    this.loadTaskList();
  },
};

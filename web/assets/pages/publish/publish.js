// The Douyin publishing page ("抖音发布"): a video (a finished work, or a local MP4/MOV that is
// uploaded first) or one image, a title, a description and topic tags go to the publish-page
// service, which answers the link of a ready-made Douyin publish page and often a QR code for it.
// Each publish is kept in local storage (`douyin_publish_records`) and as a backend task record.

import { icon } from '../../shared/icons.js';
import {
  store,
  uploadFile,
  getTaskRecords,
  saveTaskRecord,
  publishToDouyin,
  readPlainList,
  handleError,
  ErrorType,
} from '../../services/app-core.js';
import { cacheElements, escapeHtml } from '../../shared/ui.js';
import { loadPlayer, stopPlayer } from '../../shared/media.js';
import { recordOwnerId } from '../../session/user.js';
import { errorMessage } from '../../shared/error-message.js';
import { storage } from '../../shared/storage.js';
import { isWorkEntry } from '../../records/work.js';

export const MAX_PUBLISH_VIDEO_BYTES = 500 * 1024 * 1024;
export const MAX_PUBLISH_IMAGE_BYTES = 20 * 1024 * 1024;
export const TITLE_MAX = 55;
export const DESC_MAX = 500;
export const MAX_TAGS = 10;
export const PUBLISH_RECORDS_KEY = 'douyin_publish_records';
export const MAX_PUBLISH_RECORDS = 50;
const VIDEO_TYPES = ['video/mp4', 'video/quicktime', ''];
const IMAGE_TYPES = ['image/jpeg', 'image/png', 'image/webp'];
const NO_WORK_OPTION = '<option value="">-- 请选择已完成作品 --</option>';

const mib = (bytes) => ((Number(bytes) || 0) / (1024 * 1024)).toFixed(1);
const isObjectUrl = (url) => typeof url === 'string' && url.startsWith('blob:');

/** Why a picked video is refused, or '' when it is taken. */
export function checkPublishVideo(file) {
  const name = String((file && file.name) || '').toLowerCase();
  const type = String((file && file.type) || '');
  if (!(name.endsWith('.mp4') || name.endsWith('.mov')) || !VIDEO_TYPES.includes(type)) return '仅支持 MP4、MOV 格式视频文件';
  if (file.size > MAX_PUBLISH_VIDEO_BYTES) return `文件大小 ${mib(file.size)}MB 超过限制（最大500MB）`;
  return '';
}

/** Why a picked image is refused (the toast text), or '' when it is taken. */
export function checkPublishImage(file) {
  const quoted = '"' + String((file && file.name) || '') + '"';
  if (!IMAGE_TYPES.includes(file && file.type)) return quoted + ' 格式不支持，仅支持 JPG/PNG/WebP';
  if (file.size > MAX_PUBLISH_IMAGE_BYTES) return `${quoted} 大小 ${mib(file.size)}MB 超过20MB限制`;
  return '';
}

/** A title made from a file or work name: the last extension gone, "_" and "-" as blanks. */
export function titleFromName(name) {
  return String(name ?? '')
    .replace(/\.[^.]*$/, '')
    .replace(/[_-]/g, ' ')
    .trim();
}

/** The counter's class for a length: `at-limit` at the maximum, `near-limit` from 80 % of it. */
export function counterClass(length, max) {
  if (length >= max) return 'at-limit';
  if (length >= max * 0.8) return 'near-limit';
  return '';
}

const escapeRegExp = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

/** The description with #tag appended (two blanks before it) unless it holds #tag already. */
export function appendTag(description, tag) {
  const marker = '#' + tag;
  const text = String(description ?? '');
  if (text.includes(marker)) return text;
  return text.trim() ? text.replace(/\s+$/, '') + '  ' + marker : marker;
}

/** The description without #tag and the white space around it, its white space made single blanks. */
export function removeTag(description, tag) {
  return String(description ?? '')
    .replace(new RegExp('\\s*' + escapeRegExp('#' + tag) + '\\s*', 'g'), ' ')
    .replace(/\s+/g, ' ')
    .trim();
}

/** The text the service gets: the description, then a line of the tags with "#", trimmed. */
export function serviceText(description, tags) {
  const line = tags.map((t) => '#' + t).join(' ');
  return (tags.length ? description + '\n' + line : description).trim();
}

/** "dy_" + milliseconds + "_" + six base-36 characters. */
export function publishTaskId(now = Date.now()) {
  let suffix = '';
  while (suffix.length < 6) suffix += Math.floor(Math.random() * 36).toString(36);
  return 'dy_' + now + '_' + suffix;
}

/** The stored publish records; an unreadable list counts as empty (with a warning). */
export function readPublishRecords() {
  return readPlainList(PUBLISH_RECORDS_KEY, '[Publish] ⚠️ 本地发布记录无法解析，按空列表处理');
}

const createdOf = (w) => (w && (w.created_at || w.createdAt)) || '';
const timeOf = (w) => {
  const t = Date.parse(createdOf(w));
  return Number.isFinite(t) ? t : 0;
};
// One formatter for the whole list, as toLocaleDateString() formats: called without one it builds
// a formatter per date, and each keeps native memory until the collector finds it (with a
// thousand works, tens of MiB at every visit of the page).
let dateFormat = null;
const dateText = (w) => {
  const t = Date.parse(createdOf(w));
  if (!Number.isFinite(t)) return '';
  dateFormat ||= new Intl.DateTimeFormat();
  return dateFormat.format(t);
};

const ELEMENT_IDS = [
  'publishVideoSection', 'publishVideoPreview', 'publishVideoPlaceholder', 'publishVideoPlayer',
  'publishVideoUploadOverlay', 'publishVideoUploadText', 'publishVideoInfo', 'publishVideoName',
  'publishVideoSize', 'publishVideoWarn', 'publishContentTypeTabs', 'publishWorkSelectorArea',
  'publishWorkSelect', 'publishLocalUploadBtn', 'publishLocalVideoInput', 'publishImageArea',
  'publishImageUploadZone', 'publishImageGrid', 'publishImageInput', 'publishTitle', 'publishTitleCount',
  'publishDesc', 'publishDescCount', 'publishTagsInput', 'publishTagsList', 'publishSubmitBtn',
  'publishSubmitHint', 'publishProgress', 'publishProgressFill', 'publishProgressText',
  'douyinPublishModal', 'douyinPublishCloseBtn', 'douyinPublishQrSection', 'douyinPublishQrImg',
  'douyinPublishLinkInput', 'douyinPublishCopyBtn',
];

const show = (el, display = '') => {
  if (el) el.style.display = display;
};
const hide = (el) => {
  if (el) el.style.display = 'none';
};

// Binds a handler once per element and event, however often the page is opened.
function bindOnce(el, event, handler) {
  if (!el) return;
  if (!el.__publishBound) el.__publishBound = new Set();
  if (el.__publishBound.has(event)) return;
  el.__publishBound.add(event);
  el.addEventListener(event, handler);
}

export function cachePublishElements(app) {
  cacheElements(app, Object.fromEntries(ELEMENT_IDS.map((id) => [id, '#' + id])));
}

export const PublishMethods = {
  _cachePublishElements() {
    return cachePublishElements(this);
  },

  _initPublishState() {
    if (!this._publishState) {
      this._publishState = {
        contentType: 'video',
        selectedVideoUrl: null,
        selectedVideoName: '',
        selectedVideoSize: 0,
        videoSource: null,
        images: [],
        tags: [],
        publishing: false,
        uploadingVideo: false,
      };
      // The works of the last list load, and a number that tells the latest video choice apart
      // from earlier ones whose uploads may still be running.
      this._publishWorks = [];
      this._publishWorksSeq = 0;
      this._publishVideoChoice = 0;
      this._publishVideoObjectUrl = null;
    }
    return this._publishState;
  },

  initPublishPage() {
    this._initPublishState();
    this._bindPublishEvents();
    this._loadCompletedWorks().catch((err) => console.error('[Publish] 加载作品失败:', err));
    this._switchContentType('video');
    this._updatePublishFormState();
    console.log('[Publish] 抖音发布页面已初始化');
  },

  _bindPublishEvents() {
    this._bindContentTypeTabs();
    this._bindVideoEvents();
    this._bindImageEvents();
    this._bindFormEvents();
    this._bindHotTags();
  },

  _bindContentTypeTabs() {
    const tabs = this.publishContentTypeTabs ? this.publishContentTypeTabs.querySelectorAll('.publish-ct-tab') : [];
    for (const tab of tabs) bindOnce(tab, 'click', () => this._switchContentType(tab.getAttribute('data-ctype')));
  },

  _bindVideoEvents() {
    bindOnce(this.publishWorkSelect, 'change', () => {
      const value = this.publishWorkSelect.value;
      if (value) this._selectWorkForPublish(value);
      else this._clearSelectedVideo();
      this._updatePublishFormState();
    });
    const input = this.publishLocalVideoInput;
    bindOnce(this.publishLocalUploadBtn, 'click', () => input && input.click());
    bindOnce(input, 'change', () => {
      const file = input.files && input.files[0];
      if (file) this._handleLocalVideoUpload(file);
      input.value = '';
    });
  },

  _bindImageEvents() {
    const zone = this.publishImageUploadZone;
    const input = this.publishImageInput;
    bindOnce(zone, 'click', () => input && input.click());
    bindOnce(input, 'change', () => {
      const files = Array.from(input.files || []);
      if (files.length) this._handleImageFiles(files);
      input.value = '';
    });
    bindOnce(zone, 'dragover', (e) => {
      e.preventDefault();
      zone.classList.add('drag-over');
    });
    bindOnce(zone, 'dragleave', () => zone.classList.remove('drag-over'));
    bindOnce(zone, 'drop', (e) => {
      e.preventDefault();
      zone.classList.remove('drag-over');
      const files = Array.from((e.dataTransfer && e.dataTransfer.files) || []).filter((f) => IMAGE_TYPES.includes(f.type));
      if (files.length) this._handleImageFiles(files);
    });
  },

  _bindFormEvents() {
    bindOnce(this.publishTitle, 'input', () => {
      this._updateCharCount('publishTitle', 'publishTitleCount', TITLE_MAX);
      this._updatePublishFormState();
    });
    bindOnce(this.publishDesc, 'input', () => {
      this._updateCharCount('publishDesc', 'publishDescCount', DESC_MAX);
      this._updatePublishFormState();
    });
    bindOnce(this.publishTagsInput, 'keydown', (e) => {
      if (e.key !== 'Enter') return;
      e.preventDefault();
      const text = this.publishTagsInput.value.trim();
      if (text) this._addPublishTag(text);
      this.publishTagsInput.value = '';
    });
    bindOnce(this.publishSubmitBtn, 'click', () => this._submitPublish());
    const modal = this.douyinPublishModal;
    bindOnce(this.douyinPublishCloseBtn, 'click', () => hide(modal));
    bindOnce(modal, 'click', (e) => {
      if (e.target === modal) hide(modal);
    });
    bindOnce(this.douyinPublishCopyBtn, 'click', () => this._copyPublishLink());
  },

  _bindHotTags() {
    for (const tag of document.querySelectorAll('#publishPage .publish-hot-tag')) {
      bindOnce(tag, 'click', () => this._addPublishTag(tag.getAttribute('data-tag')));
    }
  },

  _switchContentType(type) {
    const s = this._initPublishState();
    if (type !== 'video' && type !== 'image') return;
    s.contentType = type;
    const tabs = this.publishContentTypeTabs ? this.publishContentTypeTabs.querySelectorAll('.publish-ct-tab') : [];
    for (const tab of tabs) tab.classList.toggle('active', tab.getAttribute('data-ctype') === type);
    this._clearImages();
    const player = this.publishVideoPlayer;
    if (type === 'video') {
      show(this.publishVideoSection);
      show(this.publishWorkSelectorArea);
      hide(this.publishImageArea);
      // The chosen video comes back into view: what is shown is what gets published.
      if (player && player.getAttribute('src') && (s.selectedVideoUrl || s.uploadingVideo)) {
        hide(this.publishVideoPlaceholder);
        show(player);
        show(this.publishVideoInfo);
      }
    } else {
      show(this.publishImageArea);
      hide(this.publishWorkSelectorArea);
      hide(this.publishVideoInfo);
      show(this.publishVideoPlaceholder);
      if (player) player.pause();
      hide(player);
      this._showImageUploadZone();
    }
    this._updatePublishFormState();
  },

  async _loadCompletedWorks() {
    this._initPublishState();
    const select = this.publishWorkSelect;
    const seq = ++this._publishWorksSeq;
    const kept = select ? select.value : '';
    if (select) select.innerHTML = NO_WORK_OPTION;
    // The works of the works page (never an avatar clone) that are finished with a video.
    const localWorks = () =>
      (store.get('clonedAvatars') || []).filter((e) => isWorkEntry(e) && (e.status === 'completed' || e.status === 1) && e.video_url);
    let works;
    const owner = recordOwnerId();
    if (owner === null) {
      // Signed out, the backend holds no records of this user: the works made in this session.
      works = localWorks();
    } else {
      try {
        const answer = await getTaskRecords(owner, 'lipsync');
        const records = Array.isArray(answer) ? answer : answer && Array.isArray(answer.data) ? answer.data : [];
        works = records.filter((r) => r && r.status === 'completed' && r.video_url);
      } catch (err) {
        console.warn('[Publish] 后端加载作品失败，尝试本地:', errorMessage(err, ''));
        works = localWorks();
      }
    }
    // An older load answered after a newer one began: the newer one fills the list.
    if (seq !== this._publishWorksSeq) return;
    works = works.slice().sort((a, b) => timeOf(b) - timeOf(a));
    this._publishWorks = works;
    if (select) {
      select.innerHTML =
        NO_WORK_OPTION +
        works
          .map((w) => {
            const value = String(w.task_id || w.id || '');
            return `<option value="${escapeHtml(value)}">${escapeHtml(`${w.name || '未命名'} (${dateText(w)})`)}</option>`;
          })
          .join('');
      if (kept && works.some((w) => String(w.task_id || w.id || '') === kept)) select.value = kept;
    }
    console.log(`[Publish] 已加载 ${works.length} 个可发布作品`);
  },

  _selectWorkForPublish(id) {
    const s = this._initPublishState();
    const select = this.publishWorkSelect;
    const option = select ? Array.from(select.options).find((o) => o.value === id) : null;
    const text = option ? option.textContent : '';
    const cut = text.indexOf(' (');
    const fallback = (cut >= 0 ? text.slice(0, cut) : '') || '未命名作品';
    // The listed works first (the list shows them), then the task lists in the store.
    const listed = (this._publishWorks || []).find((w) => w && String(w.task_id || w.id || '') === id);
    const stored = store.get('clonedAvatars') || [];
    const work = listed || stored.find((e) => e && e.id === id) || stored.find((e) => e && e.task_id === id);
    if (!work || !work.video_url) {
      this._clearSelectedVideo();
      return;
    }
    this._publishVideoChoice++;
    s.uploadingVideo = false;
    hide(this.publishVideoUploadOverlay);
    s.selectedVideoUrl = work.video_url;
    s.selectedVideoName = work.name || fallback;
    s.selectedVideoSize = Number(work.video_size) || 0;
    s.videoSource = 'work';
    this._previewVideo(work.video_url, s.selectedVideoName);
    this._showVideoInfo(s.selectedVideoName, s.selectedVideoSize);
    this._hideVideoWarn();
    this._updatePublishFormState();
  },

  _handleLocalVideoUpload(file) {
    const refusal = checkPublishVideo(file);
    if (refusal) {
      this._showVideoWarn(refusal);
      return;
    }
    const url = URL.createObjectURL(file);
    this._previewVideo(url, file.name);
    this._publishVideoObjectUrl = url;
    this._showVideoInfo(file.name, file.size);
    this._hideVideoWarn();
    console.log(`[Publish] 已选择本地视频: ${file.name} (${mib(file.size)}MB)，开始上传OSS...`);
    return this._uploadLocalVideoToOss(file);
  },

  async _uploadLocalVideoToOss(file) {
    const s = this._initPublishState();
    // What was chosen before: it comes back when this upload fails.
    const previous = { url: s.selectedVideoUrl, name: s.selectedVideoName, size: s.selectedVideoSize, source: s.videoSource };
    const choice = ++this._publishVideoChoice;
    const current = () => choice === this._publishVideoChoice;
    const text = this.publishVideoUploadText;
    s.uploadingVideo = true;
    show(this.publishVideoUploadOverlay, 'flex');
    if (text) text.textContent = '上传视频中... 0%';
    this._updatePublishFormState();
    try {
      const url = await uploadFile(file, {
        onProgress: (p) => {
          if (current() && text) text.textContent = `上传视频中... ${p}%`;
        },
      });
      if (!current()) return;
      s.selectedVideoUrl = url;
      s.selectedVideoName = file.name;
      s.selectedVideoSize = file.size;
      s.videoSource = 'local';
      if (this.publishWorkSelect) this.publishWorkSelect.value = '';
      console.log('[Publish] 视频OSS上传成功:', url);
    } catch (err) {
      console.error('[Publish] 视频OSS上传失败:', err);
      if (!current()) return;
      // The phone goes back to what the state still holds, so what is shown is what gets published.
      if (previous.url) {
        this._previewVideo(previous.url, previous.name);
        this._showVideoInfo(previous.name, previous.size);
      } else {
        this._clearSelectedVideo();
      }
      this._showVideoWarn('视频上传失败: ' + errorMessage(err, ''));
      this._updatePublishFormState();
    } finally {
      if (current()) {
        s.uploadingVideo = false;
        hide(this.publishVideoUploadOverlay);
        this._updatePublishFormState();
      }
    }
  },

  _releaseVideoObjectUrl(keep = null) {
    const url = this._publishVideoObjectUrl;
    if (url && url !== keep) {
      URL.revokeObjectURL(url);
      this._publishVideoObjectUrl = null;
    }
  },

  _previewVideo(url, name) {
    const player = this.publishVideoPlayer;
    this._releaseVideoObjectUrl(url);
    hide(this.publishVideoPlaceholder);
    if (player) {
      show(player);
      loadPlayer(player, url);
    }
    if (this.publishTitle && !this.publishTitle.value.trim()) {
      this.publishTitle.value = titleFromName(name);
      this._updateCharCount('publishTitle', 'publishTitleCount', TITLE_MAX);
    }
  },

  _clearSelectedVideo() {
    const s = this._initPublishState();
    this._publishVideoChoice++;
    s.uploadingVideo = false;
    hide(this.publishVideoUploadOverlay);
    s.selectedVideoUrl = null;
    s.selectedVideoName = '';
    s.selectedVideoSize = 0;
    s.videoSource = null;
    show(this.publishVideoPlaceholder);
    const player = this.publishVideoPlayer;
    if (player) {
      stopPlayer(player);
      hide(player);
    }
    this._releaseVideoObjectUrl();
    if (this.publishVideoName) this.publishVideoName.textContent = '';
    if (this.publishVideoSize) this.publishVideoSize.textContent = '';
    hide(this.publishVideoInfo);
  },

  _showVideoInfo(name, size) {
    show(this.publishVideoInfo);
    if (this.publishVideoName) this.publishVideoName.textContent = name || '';
    if (this.publishVideoSize) this.publishVideoSize.textContent = mib(size) + ' MB';
  },

  _showVideoWarn(message) {
    const warn = this.publishVideoWarn;
    show(this.publishVideoInfo);
    if (!warn) return;
    warn.innerHTML = icon('ri:error-warning-line', { size: 14 }) + '<span></span>';
    warn.querySelector('span').textContent = message;
    show(warn, 'flex');
  },

  _hideVideoWarn() {
    hide(this.publishVideoWarn);
  },

  _handleImageFiles(files) {
    const s = this._initPublishState();
    let added = 0;
    for (const file of Array.from(files || [])) {
      if (s.images.length >= 1) break;
      const refusal = checkPublishImage(file);
      if (refusal) {
        this.showNotification(refusal, 'warning');
        continue;
      }
      const image = { url: URL.createObjectURL(file), file, name: file.name, size: file.size, ossUrl: null };
      s.images.push(image);
      added++;
      this._uploadImageToOss(image).catch((err) => console.warn('[Publish] 图片OSS上传失败，保留本地预览:', errorMessage(err, '')));
    }
    if (added) {
      this._renderImagePreview();
      console.log(`[Publish] 已添加 ${added} 张图片，共 ${s.images.length} 张`);
    }
  },

  /** Uploads one image; on success it shows the uploaded copy. Rejects with the upload's error. */
  async _uploadImageToOss(image, onProgress) {
    const url = await uploadFile(image.file, { onProgress });
    const local = image.url;
    image.ossUrl = url;
    image.url = url;
    if (isObjectUrl(local)) URL.revokeObjectURL(local);
    console.log('[Publish] 图片OSS上传成功:', url);
    if (this._initPublishState().images.includes(image)) this._renderImagePreview();
    return url;
  },

  _phoneImage(create) {
    const screen = this.publishVideoPreview;
    let img = screen ? screen.querySelector('img.dy-pub-phone-img') : null;
    if (!img && create && screen) {
      img = document.createElement('img');
      img.className = 'dy-pub-phone-img';
      img.alt = '';
      screen.appendChild(img);
    }
    return img;
  },

  _renderImagePreview() {
    const s = this._initPublishState();
    const image = s.images[0];
    const grid = this.publishImageGrid;
    if (image) {
      hide(this.publishVideoPlaceholder);
      if (this.publishVideoPlayer) this.publishVideoPlayer.pause();
      hide(this.publishVideoPlayer);
      const img = this._phoneImage(true);
      img.src = image.url;
      show(img);
      if (this.publishImageArea) this.publishImageArea.classList.add('has-images');
      if (grid) {
        grid.classList.add('single-image');
        grid.innerHTML =
          `<div class="publish-image-card"><img src="${escapeHtml(image.url)}" alt="${escapeHtml(image.name)}">` +
          '<button class="publish-image-card-remove" type="button" title="移除" data-index="0">×</button></div>';
        grid.querySelector('.publish-image-card-remove').addEventListener('click', (e) => {
          e.stopPropagation();
          this._removeImage(0);
        });
        show(grid);
      }
    } else {
      hide(this._phoneImage(false));
      const player = this.publishVideoPlayer;
      if (!player || player.style.display === 'none') show(this.publishVideoPlaceholder);
      if (this.publishImageArea) this.publishImageArea.classList.remove('has-images');
      if (grid) {
        grid.classList.remove('single-image');
        grid.innerHTML = '';
        hide(grid);
      }
    }
    this._updatePublishFormState();
  },

  _showImageUploadZone() {
    show(this.publishImageUploadZone);
  },

  _removeImage(index) {
    const s = this._initPublishState();
    if (!Number.isInteger(index) || index < 0 || index >= s.images.length) return;
    const [image] = s.images.splice(index, 1);
    if (isObjectUrl(image.url)) URL.revokeObjectURL(image.url);
    if (s.images.length) this._renderImagePreview();
    else this._clearImages();
  },

  _clearImages() {
    const s = this._initPublishState();
    for (const image of s.images) if (isObjectUrl(image.url)) URL.revokeObjectURL(image.url);
    s.images = [];
    hide(this._phoneImage(false));
    this._renderImagePreview();
  },

  _updateCharCount(inputId, counterId, max) {
    const input = document.getElementById(inputId);
    const counter = document.getElementById(counterId);
    if (!input || !counter) return;
    const length = input.value.length;
    counter.textContent = `${length}/${max}`;
    counter.classList.remove('at-limit', 'near-limit');
    const cls = counterClass(length, max);
    if (cls) counter.classList.add(cls);
  },

  _addPublishTag(text) {
    const s = this._initPublishState();
    const tag = String(text ?? '').replace(/^#/, '').trim();
    if (!tag || s.tags.includes(tag)) return;
    if (s.tags.length >= MAX_TAGS) {
      this.showNotification('最多添加10个话题标签', 'warning');
      return;
    }
    s.tags.push(tag);
    this._renderPublishTags();
    this._appendTagToDescription(tag);
  },

  _appendTagToDescription(tag) {
    this._rewriteDescription((text) => appendTag(text, tag));
  },

  // A change of the description made by the page counts as typing: counter and form state follow.
  _rewriteDescription(change) {
    if (!this.publishDesc) return;
    this.publishDesc.value = change(this.publishDesc.value);
    this._updateCharCount('publishDesc', 'publishDescCount', DESC_MAX);
    this._updatePublishFormState();
  },

  _removePublishTag(tag) {
    const s = this._initPublishState();
    s.tags = s.tags.filter((t) => t !== tag);
    this._renderPublishTags();
    this._removeTagFromDescription(tag);
  },

  _removeTagFromDescription(tag) {
    this._rewriteDescription((text) => removeTag(text, tag));
  },

  _renderPublishTags() {
    const list = this.publishTagsList;
    if (!list) return;
    const tags = this._initPublishState().tags;
    list.innerHTML = tags
      .map((t, i) => `<span class="publish-tag-item">#${escapeHtml(t)}<span class="publish-tag-remove" data-index="${i}">×</span></span>`)
      .join('');
    list.querySelectorAll('.publish-tag-remove').forEach((mark) => {
      mark.addEventListener('click', () => this._removePublishTag(tags[Number(mark.getAttribute('data-index'))]));
    });
  },

  _publishHint() {
    const s = this._initPublishState();
    const hasMaterial = s.contentType === 'video' ? !!s.selectedVideoUrl : s.images.length > 0;
    const title = this.publishTitle ? this.publishTitle.value.trim() : '';
    const desc = this.publishDesc ? this.publishDesc.value.trim() : '';
    if (s.uploadingVideo) return { ready: false, hint: '视频上传中，请稍候...' };
    if (!hasMaterial) return { ready: false, hint: s.contentType === 'video' ? '请先选择视频素材' : '请先上传图片素材' };
    if (!title) return { ready: false, hint: '请输入标题' };
    if (!desc) return { ready: false, hint: '请输入发布文案' };
    if (s.publishing) return { ready: false, hint: '发布中...' };
    return { ready: true, hint: '已满足发布条件，点击按钮一键发布' };
  },

  _updatePublishFormState() {
    const { ready, hint } = this._publishHint();
    if (this.publishSubmitBtn) this.publishSubmitBtn.disabled = !ready;
    if (this.publishSubmitHint) this.publishSubmitHint.textContent = hint;
  },

  async _submitPublish() {
    const s = this._initPublishState();
    if (s.publishing || s.uploadingVideo) return;
    const title = this.publishTitle ? this.publishTitle.value.trim() : '';
    const description = this.publishDesc ? this.publishDesc.value.trim() : '';
    const isVideo = s.contentType === 'video';
    const refusal = (() => {
      if (isVideo && !s.selectedVideoUrl) return '请先选择视频素材';
      if (isVideo && s.videoSource === 'local' && !String(s.selectedVideoUrl).startsWith('http')) return '视频还在上传中，请稍候...';
      if (!isVideo && !s.images.length) return '请先上传图片素材';
      if (!title) return '请输入标题';
      if (!description) return '请输入发布文案';
      return '';
    })();
    if (refusal) {
      this.showNotification(refusal, 'warning');
      return;
    }

    s.publishing = true;
    this._updatePublishFormState();
    const tags = s.tags.slice();
    console.log('[Publish] 开始发布:', { type: s.contentType, title, description: description.slice(0, 50), tags: tags.length });
    try {
      const images = isVideo ? [] : s.images.slice();
      const pending = images.filter((img) => !img.ossUrl);
      if (pending.length) {
        this._showPublishProgress(10, '正在上传图片到云端...');
        let done = 0;
        for (const [i, image] of pending.entries()) {
          try {
            await this._uploadImageToOss(image, (p) =>
              this._showPublishProgress(Math.round(10 + ((done + p / 100) / pending.length) * 60), `上传图片 ${i + 1}/${pending.length}... ${p}%`),
            );
          } catch (err) {
            throw new Error(`第${i + 1}张图片上传失败: ${errorMessage(err, '')}`, { cause: err });
          }
          done++;
        }
        console.log(`[Publish] 图片全部上传完成: ${done}/${pending.length}`);
      }
      const videoUrl = isVideo ? s.selectedVideoUrl : null;
      const imageUrls = images.map((img) => img.ossUrl || img.url);

      this._showPublishProgress(75, '正在提交到抖音平台...');
      this._showPublishProgress(80, '正在生成抖音发布链接...');
      const request = { shortTitle: title, title: serviceText(description, tags), hashtagList: tags };
      if (isVideo) request.videoPath = videoUrl;
      else request.imagePath = imageUrls[0];
      const result = await publishToDouyin(request);
      const link = (result && result.url) || '';
      const qrUrl = (result && result.qrcodeUrl) || '';
      // Without a link and without a QR code there is nothing to publish from.
      if (!link && !qrUrl) throw new Error('未获取到发布链接');

      this._showPublishProgress(100, '发布成功！');
      const publishedAt = new Date().toISOString();
      this._savePublishRecord({
        title,
        description,
        contentType: s.contentType,
        tags,
        visibility: 'public',
        videoName: s.selectedVideoName || null,
        videoUrl: videoUrl || null,
        imageUrls,
        imageCount: imageUrls.length,
        publishedAt,
        status: 'success',
        douyinUrl: link,
        douyinQrcodeUrl: qrUrl,
      });
      saveTaskRecord({
        user_id: recordOwnerId(),
        task_id: publishTaskId(),
        task_type: 'douyin_publish',
        name: title || '抖音发布',
        status: 'completed',
        video_url: videoUrl || '',
        audio_url: '',
        thumbnail: imageUrls[0] || '',
        extra_data: JSON.stringify({ description, tags, contentType: s.contentType, douyinUrl: link, publishedAt }),
      }).catch((err) => console.warn('[Publish] 同步后端任务记录失败:', errorMessage(err, '')));
      setTimeout(() => hide(this.publishProgress), 2000);
      this._showSuccessModal(link, qrUrl);
      this._resetPublishForm();
    } catch (err) {
      handleError(err, ErrorType.API, { context: '抖音发布' });
      console.error('[Publish] 发布失败:', err);
      this.showNotification('❌ 发布失败: ' + errorMessage(err), 'error', 5000);
      hide(this.publishProgress);
    } finally {
      s.publishing = false;
      this._updatePublishFormState();
    }
  },

  _showPublishProgress(percent, text) {
    show(this.publishProgress);
    if (this.publishProgressFill) this.publishProgressFill.style.width = percent + '%';
    if (this.publishProgressText) this.publishProgressText.textContent = text;
  },

  _resetPublishForm() {
    const s = this._initPublishState();
    if (this.publishWorkSelect) this.publishWorkSelect.value = '';
    if (this.publishTitle) this.publishTitle.value = '';
    if (this.publishDesc) this.publishDesc.value = '';
    this._updateCharCount('publishTitle', 'publishTitleCount', TITLE_MAX);
    this._updateCharCount('publishDesc', 'publishDescCount', DESC_MAX);
    s.tags = [];
    this._renderPublishTags();
    this._clearSelectedVideo();
    this._clearImages();
    this._switchContentType('video');
  },

  _savePublishRecord(record) {
    try {
      const list = [record, ...readPublishRecords()].slice(0, MAX_PUBLISH_RECORDS);
      storage().setItem(PUBLISH_RECORDS_KEY, JSON.stringify(list));
    } catch (err) {
      console.warn('[Publish] 保存发布记录失败:', err);
    }
  },

  _showSuccessModal(link, qrUrl) {
    if (this.douyinPublishLinkInput) this.douyinPublishLinkInput.value = link || '';
    if (qrUrl && this.douyinPublishQrImg) {
      this.douyinPublishQrImg.src = qrUrl;
      show(this.douyinPublishQrSection);
    } else {
      if (this.douyinPublishQrImg) this.douyinPublishQrImg.removeAttribute('src');
      hide(this.douyinPublishQrSection);
    }
    show(this.douyinPublishModal, 'flex');
  },

  async _copyPublishLink() {
    const link = this.douyinPublishLinkInput ? this.douyinPublishLinkInput.value : '';
    if (!link) return;
    try {
      if (!navigator.clipboard || typeof navigator.clipboard.writeText !== 'function') throw new Error('剪贴板不可用');
      await navigator.clipboard.writeText(link);
      this.showNotification('📋 链接已复制到剪贴板', 'success', 3000);
    } catch (err) {
      console.error('[Publish] 复制失败:', err);
      this.showNotification('复制失败，请重试', 'warning', 3000);
    }
  },
};

// The cover generator page ("封面生成"): the settings column (description, Douyin canvas presets
// with their safe areas, reference images, model, resolution and count), the creation of cover
// tasks on the backend, one card per task polled until it has an image, retries, the lightbox,
// the PNG download and the history kept in local storage (`coverTasks`) and in the backend's
// task records. The group also provides the application's clipboard function, which other pages
// (copywriting) call as `this.copyToClipboard`.

import { icon } from '../../shared/icons.js';
import {
  api, CLIENT_TOKEN, CLIENT_VERSION, downloadInShell, readPlainList, saveTaskRecord, uploadFile, handleError, ErrorType,
} from '../../services/app-core.js';
import { currentUserId, getCurrentUser } from '../../session/user.js';
import { whenSessionRestored } from '../../session/signin.js';
import { cacheElements, escapeHtml, webAddress } from '../../shared/ui.js';
import { errorMessage } from '../../shared/error-message.js';
import { copyToClipboard } from '../../shared/clipboard.js';
import { storage } from '../../shared/storage.js';

// Douyin canvas presets: the canvas, the core area and the margins the Douyin interface may cover.
const PRESET_ROWS = [
  // key, label, ratio, aspectRatio, core, top, bottom, left, right, padding, button name, icon
  ['douyin_vertical', '竖屏主视频', '9:16', '1080x1920', '1080x1248', 384, 288, 0, 0, 0, '竖屏', 'ri:smartphone-line'],
  ['douyin_landscape', '横屏视频', '16:9', '1920x1080', '1728x1080', 0, 0, 96, 96, 0, '横屏', 'ri:tv-line'],
  ['douyin_feed', '信息流卡片', '1080:608', '1080x608', '1040x568', 20, 20, 20, 20, 0, '信息流', 'ri:layout-masonry-line'],
  ['douyin_album', '合集封面', '1:1', '1080x1080', '980x980', 50, 50, 50, 50, 50, '合集', 'ri:image-line'],
];
export const COVER_PRESETS = Object.fromEntries(
  PRESET_ROWS.map(([key, label, ratio, aspectRatio, core, top, bottom, left, right, padding, name, icon]) => [
    key,
    { label, ratio, aspectRatio, core, top, bottom, left, right, padding, name, icon },
  ]),
);
const DEFAULT_PRESET = 'douyin_vertical';

export const COVER_MODELS = {
  'gpt-image-2': [['1K', '1K 标准']],
  'gpt-image-2-vip': [['2K', '2K 高清'], ['4K', '4K 超清']],
};
const DEFAULT_MODEL = 'gpt-image-2';

export const COVER_STYLES = {
  viral_bold: '爆款强钩子',
  product_premium: '商品高级感',
  people_emotion: '人物情绪冲击',
  tutorial_clean: '教程干货',
  local_life: '本地生活',
  tech_future: '科技质感',
  warm_daily: '生活方式',
  minimal_brand: '极简品牌',
};
export const STYLE_ALIASES = {
  modern: 'viral_bold',
  minimal: 'minimal_brand',
  bold: 'viral_bold',
  elegant: 'product_premium',
  tech: 'tech_future',
  warm: 'warm_daily',
};

const REF_LIMIT = 6;
const REF_MAX_BYTES = 5 * 1024 * 1024;
const REF_TYPES = ['image/jpeg', 'image/png', 'image/webp'];
const POLL_INTERVAL_MS = 3000;
const POLL_LIMIT = 80;
const HISTORY_KEY = 'coverTasks';
const HISTORY_LIMIT = 100;
const BAD_ANSWER = '返回数据格式异常';
const TIMEOUT_TEXT = '生成超时，请重试';

const own = (table, key) => Object.prototype.hasOwnProperty.call(table, key);
const text = (v) => (v === undefined || v === null ? '' : String(v));

/** The preset of a key; a key not in the table gives the vertical preset. */
export function coverPreset(key) {
  return own(COVER_PRESETS, key) ? COVER_PRESETS[key] : COVER_PRESETS[DEFAULT_PRESET];
}

/** The alias target of a style key, else the key itself, else (empty key) "viral_bold". */
export function normalizeStyle(key) {
  const k = text(key);
  if (!k) return 'viral_bold';
  return own(STYLE_ALIASES, k) ? STYLE_ALIASES[k] : k;
}

/** The safe area sent with a generate request for the preset `key`. */
export function buildSafeArea(key) {
  const p = coverPreset(key);
  return { label: p.label, canvas: p.aspectRatio, core: p.core, top: p.top, bottom: p.bottom, left: p.left, right: p.right, padding: p.padding };
}

/** The generate request's title: the first 20 characters of the trimmed description, else "封面". */
export function coverTitle(description) {
  const trimmed = text(description).trim();
  return trimmed ? Array.from(trimmed).slice(0, 20).join('') : '封面';
}

function parseBody(body) {
  if (body === '') return {};
  try {
    const value = JSON.parse(body);
    if (value && typeof value === 'object') return value;
  } catch {
    // not JSON: the text is the error
  }
  return { error: body };
}

/**
 * The cover generator's backend request: "/api/client" + path with the client token as its own
 * authorization. Resolves with the answer's object plus `status`; a status outside 2xx rejects
 * with the answer's `error`, else "请求失败（HTTP n）".
 */
export async function clientApi(path, options = {}) {
  const method = String(options.method || 'GET').toUpperCase();
  const headers = {
    'Content-Type': 'application/json',
    Authorization: 'Bearer ' + CLIENT_TOKEN,
    'X-Client-Version': CLIENT_VERSION,
    ...(options.headers || {}),
  };
  const target = '/api/client' + path;
  const res = method === 'GET' ? await api.legacyGet(target, headers) : await api.legacyPost(target, options.data, headers);
  const body = parseBody(await res.text());
  if (res.status < 200 || res.status >= 300) {
    throw new Error(typeof body.error === 'string' && body.error ? body.error : `请求失败（HTTP ${res.status}）`);
  }
  return { ...body, status: res.status };
}

// The `data` object of a 2xx answer; an answer without one holds nothing (no covers, no news).
function answerData(res) {
  const data = res && res.data;
  return data && typeof data === 'object' ? data : {};
}

/** The list `coverTasks`; anything but a JSON array (or an unreadable storage) counts as empty. */
export function readCoverTasks() {
  return readPlainList(HISTORY_KEY, '[CoverGen] ⚠️ 本地封面记录无法读取，按空列表处理');
}

function writeCoverTasks(list) {
  storage().setItem(HISTORY_KEY, JSON.stringify(list.slice(0, HISTORY_LIMIT)));
}

/** The backend task record of a saved cover. */
function coverTaskRecord(user, entry) {
  const status = entry.status === 'completed' || entry.status === 'failed' ? entry.status : 'pending';
  return {
    user_id: user.user_id,
    task_id: entry.id || entry.task_id,
    task_type: 'cover_image',
    name: entry.title_text || '未命名封面',
    status,
    thumbnail: entry.image_url || '',
    extra_data: JSON.stringify({
      style: entry.style,
      style_name: entry.style_name,
      ratio: entry.ratio,
      title_text: entry.title_text,
      subtitle: entry.subtitle,
    }),
  };
}

function parseExtra(value) {
  if (value && typeof value === 'object') return value;
  try {
    const parsed = JSON.parse(text(value));
    return parsed && typeof parsed === 'object' ? parsed : {};
  } catch {
    return {};
  }
}

/** A backend task record of type "cover_image" as a `coverTasks` entry. */
function historyEntry(record) {
  const extra = parseExtra(record.extra_data);
  return {
    id: text(record.task_id),
    task_id: text(record.task_id),
    title_text: text(record.name || extra.title_text),
    subtitle: text(extra.subtitle),
    prompt: text(extra.prompt),
    image_url: text(record.thumbnail || record.video_url),
    style: text(extra.style),
    style_name: text(extra.style_name),
    ratio: text(extra.ratio),
    status: text(record.status),
    createdAt: record.created_at,
    updatedAt: record.updated_at,
  };
}

const sameCover = (a, b) => a.id === b.id || (!!a.task_id && a.task_id === b.task_id);

/**
 * The backend's covers, each over its local copy (a field the backend leaves empty keeps the
 * local value), after the local covers the backend does not know (kept in their order, newest
 * first); cut to the list's limit.
 */
export function mergeCoverHistory(backend, local) {
  const merged = backend.map((entry) => {
    const mine = local.find((l) => sameCover(l, entry));
    if (!mine) return entry;
    const out = { ...mine };
    for (const [k, v] of Object.entries(entry)) if (v !== '' && v !== undefined && v !== null) out[k] = v;
    return out;
  });
  const localOnly = local.filter((l) => !backend.some((entry) => sameCover(l, entry)));
  return [...localOnly, ...merged].slice(0, HISTORY_LIMIT);
}

const spinner = (size) => `<span class="cg-spinner cg-spinner--${size}"></span>`;
const GENERATE_LABEL = icon('ri:sparkling-line', { size: 16 }) + ' 生成封面';

export function cacheCoverGeneratorElements(app) {
  cacheElements(app, {
    cgDescInput: '#cgDescInput',
    cgCharCount: '#cgCharCount',
    cgPresetCards: '#cgPresetCards',
    cgRefDropZone: '#cgRefDropZone',
    cgRefTags: '#cgRefTags',
    cgRefFileInput: '#cgRefFileInput',
    cgRefImageInput: '#cgRefImageInput',
    cgRefAddBtn: '#cgRefAddBtn',
    cgModelSelect: '#cgModelSelect',
    cgImageSizeSelect: '#cgImageSizeSelect',
    cgCountSelect: '#cgCountSelect',
    cgGenerateBtn: '#cgGenerateBtn',
    cgParamSummary: '#cgParamSummary',
    cgEmptyState: '#cgEmptyState',
    cgLoading: '#cgLoading',
    cgResult: '#cgResult',
    cgResultSummary: '#cgResultSummary',
    cgResultGrid: '#cgResultGrid',
    cgLightbox: '#cgLightbox',
    cgLightboxBackdrop: '#cgLightboxBackdrop',
    cgLightboxImg: '#cgLightboxImg',
    cgLightboxClose: '#cgLightboxClose',
  });
  app._refImages = [];
  app._lastCoverParams = null;
  app._selectedPreset = DEFAULT_PRESET;
  app._coverPollTimers = new Map();
  app._coverActionsBound = false;
  // The request of every generation of app run, by batch number: a retry repeats its own.
  app._coverBatches = new Map();
  app._coverBatchSeq = 0;
  if (app.cgPresetCards && !app.cgPresetCards.querySelector('[data-preset]')) {
    app.cgPresetCards.innerHTML = Object.entries(COVER_PRESETS)
      .map(
        ([key, p]) =>
          `<button class="cg-preset" type="button" data-preset="${escapeHtml(key)}">` +
          `${icon(p.icon, { size: 18 })}` +
          `<span class="cg-preset-name">${escapeHtml(p.name)}</span>` +
          `<span class="cg-preset-size">${escapeHtml(p.aspectRatio.replace('x', '×'))}</span></button>`,
      )
      .join('');
  }
}

export const CoverGeneratorMethods = {
  _cacheCoverGeneratorElements() {
    return cacheCoverGeneratorElements(this);
  },

  bindCoverGeneratorEvents() {
    const on = (el, event, fn) => {
      if (el) el.addEventListener(event, fn);
    };
    on(this.cgGenerateBtn, 'click', () => this.handleCoverGenerate());
    on(this.cgPresetCards, 'click', (e) => {
      const btn = e.target.closest && e.target.closest('[data-preset]');
      if (btn) this.setCoverPreset(btn.getAttribute('data-preset'));
    });
    on(this.cgDescInput, 'input', () => {
      if (this.cgCharCount) this.cgCharCount.textContent = this.cgDescInput.value.length + '/500';
      this.updateParamSummary();
    });
    on(this.cgModelSelect, 'change', () => this.updateImageSizeOptions());
    on(this.cgCountSelect, 'change', () => this.updateParamSummary());
    on(this.cgImageSizeSelect, 'change', () => this.updateParamSummary());
    on(this.cgRefAddBtn, 'click', () => this.addReferenceImage());
    on(this.cgRefImageInput, 'keydown', (e) => {
      if (e.key !== 'Enter') return;
      e.preventDefault();
      this.addReferenceImage();
    });
    this.bindReferenceDropZone();
    this.bindCoverCardActions();
    on(this.cgLightboxClose, 'click', () => this.closeLightbox());
    on(this.cgLightboxBackdrop, 'click', () => this.closeLightbox());
    // Escape closes the enlarged cover, as it closes other dialogs.
    document.addEventListener('keydown', (e) => {
      if (e.key !== 'Escape' || !this.cgLightbox || this.cgLightbox.style.display === 'none') return;
      e.preventDefault();
      this.closeLightbox();
    });

    Promise.resolve(this.loadCoverHistory()).catch((err) => console.warn('[CoverGen] 加载历史失败:', err));
    this.setCoverPreset(this._selectedPreset);
    this.updateImageSizeOptions();
    this.renderRefTags();
  },

  setCoverPreset(key) {
    if (!own(COVER_PRESETS, key)) return;
    this._selectedPreset = key;
    if (this.cgPresetCards) {
      this.cgPresetCards.querySelectorAll('[data-preset]').forEach((btn) => {
        btn.classList.toggle('active', btn.getAttribute('data-preset') === key);
      });
    }
    this.updateParamSummary();
  },

  updateImageSizeOptions() {
    const select = this.cgImageSizeSelect;
    if (!select) return;
    const model = this.cgModelSelect && own(COVER_MODELS, this.cgModelSelect.value) ? this.cgModelSelect.value : DEFAULT_MODEL;
    const previous = select.value;
    const options = COVER_MODELS[model];
    select.innerHTML = options.map(([value, label]) => `<option value="${escapeHtml(value)}">${escapeHtml(label)}</option>`).join('');
    select.value = options.some(([value]) => value === previous) ? previous : options[0][0];
    this.updateParamSummary();
  },

  _coverCount() {
    const n = parseInt(this.cgCountSelect && this.cgCountSelect.value, 10);
    return Number.isFinite(n) && n > 0 ? n : 4;
  },

  updateParamSummary() {
    if (!this.cgParamSummary) return;
    const preset = coverPreset(this._selectedPreset);
    const line = (name, value) =>
      `<div class="cg-summary-line"><span class="cg-summary-name">${escapeHtml(name)}</span><strong>${escapeHtml(value)}</strong></div>`;
    this.cgParamSummary.innerHTML =
      line('封面规格', `${preset.label} / ${preset.aspectRatio}`) +
      line('参考图', `${this.getReferenceUrls().length} 张`) +
      line('生成数量', `${this._coverCount()} 张`);
  },

  buildSafeAreaPayload() {
    return buildSafeArea(this._selectedPreset);
  },

  addReferenceImage() {
    const input = this.cgRefImageInput;
    if (!input) return;
    const parts = input.value.trim().split(/[,\n\r]+/);
    for (const part of parts) {
      const url = part.trim();
      if (url) this.pushReferenceImage({ url, source: 'url', status: 'ready' });
    }
    input.value = '';
    this.renderRefTags();
  },

  pushReferenceImage(entry) {
    if (!entry || !entry.url) return false;
    if (this._refImages.some((r) => r.url === entry.url)) return false;
    if (this._refImages.length >= REF_LIMIT) {
      this.showNotification('参考图最多支持 6 张', 'warning');
      return false;
    }
    this._refImages.push(entry);
    return true;
  },

  removeReferenceImage(index) {
    const [removed] = this._refImages.splice(index, 1);
    if (removed && removed.url && removed.url.startsWith('blob:')) URL.revokeObjectURL(removed.url);
    this.renderRefTags();
  },

  getReferenceUrls() {
    return (this._refImages || []).filter((r) => r.status === 'ready' && r.url).map((r) => r.url);
  },

  async handleReferenceFiles(files) {
    const list = Array.from(files || []);
    if (!list.length) return;
    const free = REF_LIMIT - this._refImages.length;
    if (free <= 0) {
      this.showNotification('参考图最多支持 6 张', 'warning');
      return;
    }
    for (const file of list.slice(0, free)) {
      if (!REF_TYPES.includes(file.type)) {
        this.showNotification(`${file.name} 格式不支持，请上传 JPG / PNG / WebP`, 'error');
        continue;
      }
      if (file.size > REF_MAX_BYTES) {
        this.showNotification(`${file.name} 超过 5MB`, 'error');
        continue;
      }
      const entry = { url: URL.createObjectURL(file), source: 'upload', name: file.name, status: 'uploading' };
      this._refImages.push(entry);
      this.renderRefTags();
      try {
        const url = await uploadFile(file);
        URL.revokeObjectURL(entry.url);
        entry.url = url;
        entry.status = 'ready';
        this.showNotification(`${file.name} 已上传到 OSS`, 'success');
      } catch (err) {
        entry.status = 'failed';
        entry.error = errorMessage(err);
        this.showNotification(`${file.name} 上传失败：${entry.error}`, 'error');
      }
      this.renderRefTags();
    }
  },

  bindReferenceDropZone() {
    const zone = this.cgRefDropZone;
    const input = this.cgRefFileInput;
    if (!zone) return;
    zone.addEventListener('click', () => {
      if (input) input.click();
    });
    if (input) {
      input.addEventListener('change', () => {
        const files = Array.from(input.files || []);
        input.value = '';
        this.handleReferenceFiles(files);
      });
    }
    for (const name of ['dragenter', 'dragover']) {
      zone.addEventListener(name, (e) => {
        e.preventDefault();
        zone.classList.add('is-dragover');
      });
    }
    for (const name of ['dragleave', 'drop']) {
      zone.addEventListener(name, (e) => {
        e.preventDefault();
        zone.classList.remove('is-dragover');
        if (name === 'drop' && e.dataTransfer) this.handleReferenceFiles(e.dataTransfer.files);
      });
    }
  },

  renderRefTags() {
    const box = this.cgRefTags;
    if (box) {
      const words = { uploading: '上传中', failed: '失败' };
      box.innerHTML = this._refImages
        .map((r, i) => {
          const status = words[r.status] || (r.source === 'upload' ? 'OSS' : 'URL');
          const line = r.status === 'failed' && r.error ? r.error : r.url;
          return (
            `<div class="cg-ref-card${r.status === 'failed' ? ' is-failed' : ''}">` +
            `<img class="cg-ref-thumb" src="${escapeHtml(r.url)}" alt="" loading="lazy" onerror="this.style.display='none'">` +
            `<div class="cg-ref-info"><b>${escapeHtml(r.name || status)}</b>` +
            `<span class="cg-ref-line" title="${escapeHtml(line)}">${escapeHtml(line)}</span></div>` +
            `<span class="cg-ref-status">${escapeHtml(status)}</span>` +
            `<button class="cg-ref-remove" type="button" title="移除" data-ref-index="${i}">` +
            icon('ri:close-line', { size: 14 }) + '</button></div>'
          );
        })
        .join('');
      box.querySelectorAll('.cg-ref-remove').forEach((btn) => {
        btn.addEventListener('click', () => this.removeReferenceImage(Number(btn.getAttribute('data-ref-index'))));
      });
    }
    this.updateParamSummary();
  },

  _setGenerating(busy) {
    const btn = this.cgGenerateBtn;
    if (btn) {
      btn.disabled = busy;
      btn.innerHTML = busy ? spinner('sm') + ' 正在创建任务' : GENERATE_LABEL;
    }
    if (this.cgLoading) this.cgLoading.style.display = busy ? '' : 'none';
  },

  _showCoverResults(visible) {
    if (this.cgEmptyState) this.cgEmptyState.style.display = visible ? 'none' : '';
    if (this.cgResult) this.cgResult.style.display = visible ? '' : 'none';
  },

  _coverCards() {
    return this.cgResultGrid ? Array.from(this.cgResultGrid.querySelectorAll('.cg-cover-card')) : [];
  },

  async handleCoverGenerate() {
    if (this._refImages.some((r) => r.status === 'uploading')) {
      this.showNotification('参考图还在上传，请稍等', 'warning');
      return;
    }
    const presetKey = own(COVER_PRESETS, this._selectedPreset) ? this._selectedPreset : DEFAULT_PRESET;
    const preset = COVER_PRESETS[presetKey];
    const description = text(this.cgDescInput && this.cgDescInput.value).trim();
    const model = (this.cgModelSelect && this.cgModelSelect.value) || DEFAULT_MODEL;
    const params = {
      user_id: currentUserId(),
      title: coverTitle(description),
      sub_title: '',
      description,
      ratio: preset.ratio,
      preset: presetKey,
      aspect_ratio: preset.aspectRatio,
      safe_area: buildSafeArea(presetKey),
      count: this._coverCount(),
      model,
      image_size: (this.cgImageSizeSelect && this.cgImageSizeSelect.value) || '1K',
      ref_images: this.getReferenceUrls(),
    };
    this._lastCoverParams = params;
    const batch = String(++this._coverBatchSeq);
    this._coverBatches.set(batch, params);

    this._setGenerating(true);
    this._showCoverResults(true);
    try {
      const res = await clientApi('/cover-generator/generate', { method: 'POST', data: params });
      const data = answerData(res);
      const covers = Array.isArray(data.covers) ? data.covers.filter((c) => c && typeof c === 'object') : [];
      if (!covers.length) {
        this.showNotification('未能生成封面，请调整描述后重试', 'error');
        if (!this._coverCards().length) this._showCoverResults(false);
        return;
      }
      const mode = params.ref_images.length ? '图生图' : '文生图';
      if (this.cgResultSummary) {
        const total = this._coverCards().length + covers.length;
        this.cgResultSummary.textContent = `${mode} · ${preset.label} · ${covers.length} 张新任务 · 共 ${total} 张`;
      }
      const records = await this.appendCoverResults(covers, batch);
      this.showNotification(`已创建 ${covers.length} 个封面生图任务`, 'success');
      for (const record of records) {
        if (record.task_id && record.status === 'pending') this.startCoverPolling(record.task_id);
      }
    } catch (err) {
      handleError(err, ErrorType.AI, { context: '封面生成' });
      this.showNotification('生成失败：' + errorMessage(err), 'error');
      if (!this._coverCards().length) this._showCoverResults(false);
    } finally {
      this._setGenerating(false);
    }
  },

  /** The request a card was made with: its own batch's, else the last one of this run. */
  _coverParamsOf(card) {
    const own = card && this._coverBatches.get(card.getAttribute('data-batch'));
    return own || this._lastCoverParams;
  },

  _coverRecord(cover, index, params, stamp = new Date().toISOString()) {
    const style = normalizeStyle(cover.style);
    return {
      id: text(cover.task_id) || `cover_${Date.now()}_${index}`,
      task_id: text(cover.task_id),
      title_text: text(cover.title_text),
      subtitle: text(cover.subtitle),
      ...(cover.prompt !== undefined ? { prompt: text(cover.prompt) } : {}),
      style,
      style_name: text(cover.style_name) || COVER_STYLES[normalizeStyle(params && params.style)] || '',
      ratio: text(cover.ratio) || text(params && params.aspect_ratio),
      image_url: text(cover.image_url),
      status: text(cover.status) || 'pending',
      ...(cover.error ? { error: text(cover.error) } : {}),
      createdAt: stamp,
      updatedAt: stamp,
    };
  },

  async appendCoverResults(covers, batch = '') {
    const params = this._coverBatches.get(batch) || this._lastCoverParams;
    const records = [];
    for (let i = 0; i < covers.length; i++) {
      const cover = covers[i];
      const card = this.createCoverCard(cover, i);
      if (batch) card.setAttribute('data-batch', batch);
      if (this.cgResultGrid) this.cgResultGrid.appendChild(card);
      const record = this._coverRecord(cover, i, params);
      records.push(record);
      await this._saveCoverTask(record);
    }
    return records;
  },

  async _saveCoverTask(record) {
    try {
      const list = readCoverTasks();
      const entry = { ...record };
      if (!entry.id) entry.id = entry.task_id || `cover_${Date.now()}_0`;
      const i = list.findIndex((e) => sameCover(e, entry));
      let saved;
      if (i !== -1) {
        saved = { ...list[i], ...entry, updatedAt: new Date().toISOString() };
        list[i] = saved;
      } else {
        saved = { createdAt: new Date().toISOString(), updatedAt: new Date().toISOString(), ...entry };
        list.unshift(saved);
      }
      writeCoverTasks(list);
      const user = getCurrentUser();
      if (user) await saveTaskRecord(coverTaskRecord(user, saved));
    } catch (err) {
      console.warn('[CoverGen] 保存任务失败:', err);
    }
  },

  _setCoverCardData(card, cover, index) {
    const hasImage = !!text(cover.image_url);
    card.setAttribute('data-prompt', text(cover.prompt));
    card.setAttribute('data-title', text(cover.title_text));
    card.setAttribute('data-task-id', text(cover.task_id));
    card.setAttribute('data-index', String(index));
    card.setAttribute('data-has-image', hasImage ? 'true' : 'false');
    card.setAttribute('data-ratio', text(cover.ratio));
    card.innerHTML = this.buildCoverCardHTML(cover, index);
  },

  createCoverCard(cover, index) {
    const card = document.createElement('div');
    card.className = 'cg-cover-card';
    card.style.animationDelay = index * 80 + 'ms';
    this._setCoverCardData(card, cover, index);
    return card;
  },

  buildCoverCardHTML(cover, index) {
    const image = text(cover.image_url);
    const hasImage = !!image;
    const status = text(cover.status) || (hasImage ? 'completed' : 'pending');
    const title = text(cover.title_text);
    let preview;
    if (hasImage) {
      preview =
        '<div class="cg-cover-preview cg-cover-preview--image">' +
        `<img class="cg-cover-img" src="${escapeHtml(image)}" alt="${escapeHtml(title)}" loading="lazy"></div>`;
    } else if (status === 'failed') {
      preview =
        '<div class="cg-cover-preview cg-cover-preview--failed">' +
        icon('ri:error-warning-line', { size: 24 }) +
        `<span class="cg-cover-preview-label">${escapeHtml(text(cover.error) || '生成失败')}</span></div>`;
    } else {
      preview = `<div class="cg-cover-preview cg-cover-preview--pending">${status === 'pending' ? spinner('md') : ''}</div>`;
    }
    let actions = '';
    if (hasImage) {
      const name = title || `cover-${index + 1}`;
      actions =
        `<button class="cg-icon-btn" type="button" data-action="copy-image-url" data-url="${escapeHtml(image)}">` +
        icon('ri:link', { size: 14 }) + ' 复制链接</button>' +
        `<button class="cg-icon-btn" type="button" data-action="download-image" data-url="${escapeHtml(image)}" data-title="${escapeHtml(name)}">` +
        icon('ri:download-line', { size: 14 }) + ' 下载</button>';
    } else if (status === 'failed') {
      actions =
        '<button class="cg-icon-btn cg-icon-btn-warn" type="button" data-action="retry-image">' +
        icon('ri:refresh-line', { size: 14 }) + ' 重试</button>';
    }
    return (
      preview +
      '<div class="cg-cover-footer">' +
      this.buildCoverMetaStatus(status, hasImage) +
      `<div class="cg-cover-actions">${actions}</div></div>`
    );
  },

  buildCoverMetaStatus(status, hasImage) {
    if (hasImage || status === 'completed') {
      return '<span class="cg-cover-meta-tag cg-cover-meta-tag--success">' + icon('ri:check-line', { size: 12 }) + ' 已完成</span>';
    }
    if (status === 'failed') {
      return '<span class="cg-cover-meta-tag cg-cover-meta-tag--failed">' + icon('ri:close-line', { size: 12 }) + ' 失败</span>';
    }
    return `<span class="cg-cover-meta-tag cg-cover-meta-tag--pending">${spinner('sm')}</span>`;
  },

  bindCoverCardActions() {
    if (this._coverActionsBound || !this.cgResultGrid) return;
    this._coverActionsBound = true;
    this.cgResultGrid.addEventListener('click', (e) => {
      const btn = e.target.closest && e.target.closest('[data-action]');
      if (btn && this.cgResultGrid.contains(btn)) {
        e.stopPropagation();
        const action = btn.getAttribute('data-action');
        const url = btn.getAttribute('data-url') || '';
        if (action === 'copy-image-url') this.copyToClipboard(url, '图片 URL');
        else if (action === 'download-image') this.downloadCoverImage(url, btn.getAttribute('data-title') || 'cover');
        else if (action === 'retry-image') this.retrySingleCover(btn.closest('.cg-cover-card'));
        return;
      }
      const card = e.target.closest && e.target.closest('.cg-cover-card');
      if (card && card.getAttribute('data-has-image') === 'true') {
        const img = card.querySelector('.cg-cover-img');
        if (img) this.openLightbox(img.getAttribute('src'), card);
      }
    });
  },

  openLightbox(src) {
    // Only web addresses are shown.
    const address = webAddress(src);
    if (!address || !this.cgLightbox || !this.cgLightboxImg) return;
    this.cgLightboxImg.src = address;
    this.cgLightbox.style.display = 'flex';
  },

  closeLightbox() {
    if (this.cgLightbox) this.cgLightbox.style.display = 'none';
    if (this.cgLightboxImg) this.cgLightboxImg.removeAttribute('src');
  },

  startCoverPolling(taskId) {
    if (!taskId || this._coverPollTimers.has(taskId)) return;
    // Attempts start every 3 seconds, one at a time: the next is scheduled when an answer is in,
    // 3 seconds after the previous attempt started (at once when the answer took longer). An
    // answer that arrives after the poll was stopped is ignored.
    const poll = { timer: null, attempts: 0 };
    this._coverPollTimers.set(taskId, poll);
    const live = () => this._coverPollTimers.get(taskId) === poll;
    const attempt = async () => {
      poll.timer = null;
      poll.attempts += 1;
      const started = Date.now();
      let cover = null;
      try {
        cover = answerData(await clientApi('/cover-generator/tasks/' + encodeURIComponent(taskId)));
      } catch (err) {
        if (live() && poll.attempts >= 3) console.warn('[CoverGen] poll failed:', err);
      }
      if (!live()) return;
      if (cover && (cover.status === 'completed' || cover.status === 'failed' || cover.image_url)) {
        this.stopCoverPolling(taskId);
        const status = cover.image_url ? 'completed' : text(cover.status) || 'failed';
        await this.updateCoverCard(taskId, { ...cover, task_id: taskId, status });
        if (status === 'completed') this.showNotification('封面图片已生成', 'success');
        return;
      }
      if (poll.attempts >= POLL_LIMIT) {
        this.stopCoverPolling(taskId);
        await this.updateCoverCard(taskId, { task_id: taskId, status: 'failed', error: TIMEOUT_TEXT });
        return;
      }
      poll.timer = setTimeout(attempt, Math.max(0, POLL_INTERVAL_MS - (Date.now() - started)));
    };
    attempt();
  },

  stopCoverPolling(taskId) {
    const poll = this._coverPollTimers.get(taskId);
    if (!poll) return;
    if (poll.timer) clearTimeout(poll.timer);
    this._coverPollTimers.delete(taskId);
  },

  async updateCoverCard(taskId, cover) {
    if (!this.cgResultGrid || !taskId) return;
    const card = this.cgResultGrid.querySelector(`.cg-cover-card[data-task-id="${CSS.escape(String(taskId))}"]`);
    if (!card) return;
    const params = this._coverParamsOf(card);
    const style = normalizeStyle(cover.style);
    const merged = {
      title_text: text(cover.title_text) || card.getAttribute('data-title') || '',
      subtitle: text(cover.subtitle),
      prompt: text(cover.prompt) || card.getAttribute('data-prompt') || '',
      style,
      style_name: text(cover.style_name) || COVER_STYLES[normalizeStyle(params && params.style)] || '',
      ratio: text(cover.ratio) || text(params && params.aspect_ratio),
      image_url: text(cover.image_url),
      task_id: text(taskId),
      status: text(cover.status),
      error: text(cover.error),
    };
    this._setCoverCardData(card, merged, Number(card.getAttribute('data-index')) || 0);
    await this._saveCoverTask(merged);
  },

  async retrySingleCover(card) {
    if (!card) return;
    const base = this._coverParamsOf(card);
    if (!base) {
      await this.handleCoverGenerate();
      return;
    }
    const index = Number(card.getAttribute('data-index')) || 0;
    const title = card.getAttribute('data-title') || base.title;
    const prompt = card.getAttribute('data-prompt') || '';
    const oldTaskId = card.getAttribute('data-task-id') || '';
    const params = { ...base, count: 1, title };
    this._setCoverCardData(card, { title_text: title, prompt, ratio: base.aspect_ratio, status: 'pending', task_id: oldTaskId }, index);
    try {
      const res = await clientApi('/cover-generator/generate', { method: 'POST', data: params });
      const data = answerData(res);
      const cover = Array.isArray(data.covers) ? data.covers[0] : null;
      const refused = res.error || data.error;
      if (refused || !cover || typeof cover !== 'object') throw new Error(text(refused) || '重新生成失败');
      const next = { ...cover, task_id: text(cover.task_id), title_text: text(cover.title_text) || title, prompt: text(cover.prompt) || prompt };
      this._setCoverCardData(card, next, index);
      // Saved now, whatever its status: a cover that comes back finished gets no poll to save it.
      const record = this._coverRecord(next, index, base);
      await this._saveCoverTask(record);
      if (record.task_id && record.status === 'pending') this.startCoverPolling(record.task_id);
    } catch (err) {
      const message = errorMessage(err);
      this._setCoverCardData(card, { title_text: title, prompt, ratio: base.aspect_ratio, status: 'failed', error: message, task_id: oldTaskId }, index);
      this.showNotification('重新生成失败：' + message, 'error');
    }
  },

  _renderCoverHistory(entries) {
    if (!this.cgResultGrid) return;
    this.cgResultGrid.innerHTML = '';
    this._showCoverResults(true);
    entries.forEach((entry, i) => {
      const cover = { ...entry, task_id: entry.task_id || entry.id, status: entry.status || 'pending' };
      this.cgResultGrid.appendChild(this.createCoverCard(cover, i));
    });
  },

  async loadCoverHistory() {
    const local = readCoverTasks();
    if (local.length) this._renderCoverHistory(local);
    try {
      // The records are those of the user the session restore brings back; signed out there are
      // none of this user's own to fetch.
      await whenSessionRestored();
      if (!getCurrentUser()) return;
      const res = await clientApi('/tasks?user_id=' + encodeURIComponent(String(currentUserId())));
      if (!Array.isArray(res.data)) throw new Error(BAD_ANSWER);
      const covers = res.data.filter((r) => r && r.task_type === 'cover_image');
      if (!covers.length) return;
      const merged = mergeCoverHistory(covers.map(historyEntry), readCoverTasks());
      writeCoverTasks(merged);
      this._renderCoverHistory(merged);
    } catch (err) {
      console.warn('[CoverGen] 加载历史失败:', err);
    }
  },

  async downloadCoverImage(url, title) {
    const address = webAddress(url);
    if (!address) {
      this.showNotification('封面图片地址无效', 'warning');
      return false;
    }
    try {
      // In the program the shell downloads the address itself; in a browser the page fetches it.
      if (await downloadInShell(address, `${text(title) || 'cover'}.png`)) {
        this.showNotification('封面图片已下载', 'success');
        return true;
      }
      const res = await fetch(address);
      if (!res.ok) throw new Error('HTTP ' + res.status);
      const blobUrl = URL.createObjectURL(await res.blob());
      const a = document.createElement('a');
      a.href = blobUrl;
      a.download = `${text(title) || 'cover'}.png`;
      a.style.display = 'none';
      document.body.appendChild(a);
      a.click();
      a.remove();
      // Released once the download has surely taken the data.
      setTimeout(() => URL.revokeObjectURL(blobUrl), 60000);
      this.showNotification('封面图片已下载', 'success');
      return true;
    } catch (err) {
      console.warn('[CoverGen] 下载失败:', err);
      window.open(address, '_blank', 'noopener');
      this.showNotification('已在新窗口打开封面图片', 'info');
      return false;
    }
  },

  // The application's clipboard function (shared/clipboard.js), which the copywriting page calls
  // through the application object as well.
  copyToClipboard,
};

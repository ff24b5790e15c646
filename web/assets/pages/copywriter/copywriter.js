// The copywriting page "文案仿写": a Douyin share link -> the video's script (extract), a new
// script for an industry, a strategy and a target length with its forbidden words marked
// (rewrite), then a title and topic tags (title-tags). The backend does the writing; the page
// sends the requests, shows the answers, keeps each rewrite as a local record (and, signed in,
// as a backend task record) and copies texts through the application's copyToClipboard.

import { icon } from '../../shared/icons.js';
import { api, ErrorType, handleError, readPlainList, saveTaskRecord } from '../../services/app-core.js';
import { currentUserId, getCurrentUser } from '../../session/user.js';
import { cacheElements, escapeHtml } from '../../shared/ui.js';
import { errorMessage } from '../../shared/error-message.js';
import { storage } from '../../shared/storage.js';

export const COPYWRITER_TASKS_KEY = 'copywriterTasks';
export const COPYWRITER_TASKS_LIMIT = 100;
const LOG = '[Copywriter]';

export const REWRITE_INDUSTRIES = [
  '通用', '美妆护肤', '服装穿搭', '餐饮美食', '本地生活', '探店团购', '健身运动',
  '母婴用品', '数码3C', '家居好物', '教育培训', '房产家居', '汽车服务', '知识付费',
];
export const REWRITE_STYLES = ['强钩子种草', '痛点转化', '本地探店', '知识口播', '情绪共鸣', '带货成交'];
// The title-and-tags list: the rewrite list with "旅游出行" after "教育培训"; "通用" is sent as "".
export const TITLE_TAGS_INDUSTRIES = [
  ...REWRITE_INDUSTRIES.slice(0, REWRITE_INDUSTRIES.indexOf('教育培训') + 1),
  '旅游出行',
  ...REWRITE_INDUSTRIES.slice(REWRITE_INDUSTRIES.indexOf('教育培训') + 1),
];

// ---------------------------------------------------------------------------------------------
// Share links and forbidden words

const SHARE_LINK = /https?:\/\/[^\s"'<>，。；、]+/i;
const LINK_TAIL = /[)\]）】,.，。!！?？]+$/;

/** The link inside a pasted share text; a text without one comes back trimmed as it is. */
export function extractShareUrl(text) {
  const trimmed = String(text ?? '').trim();
  if (!trimmed) return '';
  const m = SHARE_LINK.exec(trimmed);
  return m ? m[0].replace(LINK_TAIL, '') : trimmed;
}

/**
 * The text as markup with every forbidden word in a <mark class="cw-forbidden-mark">. Longer
 * words win where several begin at one place. Each candidate is compared against the text's own
 * characters at that place, lower-cased on their own, so a character whose lower case has another
 * length never shifts a mark away from the characters it stands for.
 */
export function markForbiddenWords(text, words) {
  const source = String(text ?? '');
  const seen = new Set();
  const list = [];
  for (const w of Array.isArray(words) ? words : []) {
    const word = w === null || w === undefined ? '' : String(w);
    if (!word || seen.has(word)) continue;
    seen.add(word);
    list.push({ length: word.length, lower: word.toLowerCase() });
  }
  if (!list.length) return escapeHtml(source);
  list.sort((a, b) => b.length - a.length); // stable: equal lengths keep their order

  let html = '';
  let plain = '';
  let i = 0;
  while (i < source.length) {
    const hit = list.find((w) => i + w.length <= source.length && source.substr(i, w.length).toLowerCase() === w.lower);
    if (hit) {
      html += escapeHtml(plain) + '<mark class="cw-forbidden-mark">' + escapeHtml(source.substr(i, hit.length)) + '</mark>';
      plain = '';
      i += hit.length;
    } else {
      plain += source[i];
      i += 1;
    }
  }
  return html + escapeHtml(plain);
}

// ---------------------------------------------------------------------------------------------
// Backend calls

function parseAnswer(text) {
  if (text === '') return {};
  try {
    const value = JSON.parse(text);
    return value && typeof value === 'object' && !Array.isArray(value) ? value : {};
  } catch {
    return { error: text };
  }
}

function hasError(answer) {
  return answer.error !== undefined && answer.error !== null && answer.error !== '';
}

/**
 * Posts a copywriting call under /api/client. Resolves with the answer object: one with `error`
 * for a refusal (the backend's own text, else "请求失败（HTTP n）"), else one whose `data` is an
 * object. A successful answer without `data` rejects with "返回数据格式异常"; a failed request
 * rejects with its own error.
 */
export async function clientPost(path, body) {
  const res = await api.legacyPost('/api/client' + path, body);
  const answer = parseAnswer(await res.text());
  const status = Number(res.status);
  if (!(status >= 200 && status <= 299)) {
    return { ...answer, error: hasError(answer) ? answer.error : `请求失败（HTTP ${status}）` };
  }
  if (hasError(answer)) return answer;
  if (!answer.data || typeof answer.data !== 'object' || Array.isArray(answer.data)) {
    throw new Error('返回数据格式异常');
  }
  return answer;
}

function textOf(value) {
  return value === undefined || value === null ? '' : String(value);
}

function numberOr(value, fallback) {
  const n = Number(value);
  return value === undefined || value === null || value === '' || !Number.isFinite(n) ? fallback : n;
}

function listOf(value) {
  return Array.isArray(value) ? value.filter((v) => v !== undefined && v !== null && v !== '').map(String) : [];
}

// ---------------------------------------------------------------------------------------------
// The method group

const ELEMENT_IDS = [
  'copywriterUrlInput', 'copywriterExtractBtn', 'copywriterUrlDisplay', 'copywriterExtractResult',
  'cwStatWords', 'copywriterOriginalText', 'copywriterCopyBtn', 'copywriterExtracting',
  'copywriterConfigBtn', 'copywriterConfigPanel', 'copywriterIndustry', 'copywriterStyle',
  'copywriterTargetWords', 'copywriterTargetWordsVal', 'copywriterRewriteBtn', 'copywriterRewriteResult',
  'cwStatRewrittenWords', 'cwStatSimilarity', 'cwStatForbidden', 'copywriterRewrittenText',
  'copywriterForbiddenPanel', 'copywriterForbiddenList', 'copywriterCopyRewriteBtn', 'copywriterRegenerateBtn',
  'copywriterRewriting', 'titleTagsInput', 'titleTagsIndustry', 'titleTagsLocation', 'titleTagsGenerateBtn',
  'titleTagsResult', 'titleTagsCopyAllBtn', 'titleTagsTitle', 'titleTagsTagList', 'titleTagsRecord',
  'titleTagsRecordId', 'titleTagsLoading',
];

const BUTTON_FACES = {
  extract: { icon: 'ri:archive-line', text: '提取视频文案', busy: ' 提取中...' },
  rewrite: { icon: 'ri:flashlight-line', text: '生成爆款文案', busy: ' 生成爆款中...' },
  titleTags: { icon: 'ri:flashlight-line', text: '自动生成', busy: ' 生成中...' },
};

function setBusy(btn, face, busy) {
  if (!btn) return;
  btn.disabled = busy;
  btn.innerHTML = busy
    ? '<span class="cw-spinner"></span>' + escapeHtml(face.busy)
    : icon(face.icon, { size: 16 }) + ' ' + escapeHtml(face.text);
}

function show(el, visible, display = '') {
  if (el) el.style.display = visible ? display : 'none';
}

// Runs one button's call: the button busy, `hidden` hidden and the indicator shown until it ends.
async function whileBusy({ btn, face, indicator, hidden = [] }, work) {
  setBusy(btn, face, true);
  hidden.forEach((el) => show(el, false));
  show(indicator, true);
  try {
    await work();
  } finally {
    setBusy(btn, face, false);
    show(indicator, false);
  }
}

function fillOptions(select, options) {
  if (!select || select.options.length) return;
  for (const [value, label] of options) select.appendChild(new Option(label, value));
}

function statWithTarget(el, count, target) {
  if (!el) return;
  el.innerHTML = '字数 ' + escapeHtml(count) + '/<span class="cw-stat-target">' + escapeHtml(target) + '</span>';
}

export function cacheCopywriterElements(app) {
  cacheElements(app, Object.fromEntries(ELEMENT_IDS.map((id) => [id, '#' + id])));
  app.currentCopywriterTab = 'extract';
  fillOptions(app.copywriterIndustry, REWRITE_INDUSTRIES.map((v) => [v, v]));
  fillOptions(app.copywriterStyle, REWRITE_STYLES.map((v) => [v, v]));
  fillOptions(app.titleTagsIndustry, TITLE_TAGS_INDUSTRIES.map((v) => [v === '通用' ? '' : v, v]));
}

export const CopywriterMethods = {
  _cacheCopywriterElements() {
    return cacheCopywriterElements(this);
  },

  bindCopywriterEvents() {
    const on = (el, handler) => {
      if (el) el.addEventListener('click', handler);
    };
    (this.copywriterTabs || []).forEach((tab) => on(tab, () => this.switchCopywriterTab(tab.getAttribute('data-cwtab'))));
    on(this.copywriterExtractBtn, () => this.handleExtractCopy());
    on(this.copywriterRewriteBtn, () => this.handleRewrite());
    on(this.copywriterRegenerateBtn, () => this.handleRewrite());
    on(this.copywriterCopyBtn, () => this.copyOriginalText());
    on(this.copywriterCopyRewriteBtn, () => this.copyRewrittenText());
    on(this.copywriterConfigBtn, () => this.toggleCopywriterConfig());
    on(this.titleTagsGenerateBtn, () => this.handleGenerateTitleTags());
    on(this.titleTagsCopyAllBtn, () => this.copyTitleTagsAll());
    const slider = this.copywriterTargetWords;
    if (slider) {
      slider.addEventListener('input', () => {
        if (this.copywriterTargetWordsVal) this.copywriterTargetWordsVal.textContent = slider.value + '字';
        const script = this.copywriterOriginalText ? this.copywriterOriginalText.textContent : '';
        statWithTarget(this.cwStatWords, script ? script.length : '...', slider.value);
      });
    }
  },

  switchCopywriterTab(tab) {
    if (!tab) return;
    this.currentCopywriterTab = tab;
    (this.copywriterTabs || []).forEach((el) => el.classList.toggle('active', el.getAttribute('data-cwtab') === tab));
    let target = null;
    (this.copywriterPanels || []).forEach((el) => {
      const active = el.getAttribute('data-cwpanel') === tab;
      el.classList.toggle('active', active);
      if (active) target = el;
    });
    // the panel keeps 96 pixels free above it (its scroll-margin-top in the stylesheet)
    if (target && typeof target.scrollIntoView === 'function') target.scrollIntoView({ behavior: 'smooth', block: 'start' });
  },

  _copywriterTarget() {
    return this.copywriterTargetWords ? this.copywriterTargetWords.value : '500';
  },

  async handleExtractCopy() {
    const input = this.copywriterUrlInput;
    const raw = input ? input.value : '';
    const url = extractShareUrl(raw);
    if (!url) {
      this.showNotification('请先粘贴抖音视频链接', 'error');
      return;
    }
    const busy = { btn: this.copywriterExtractBtn, face: BUTTON_FACES.extract, indicator: this.copywriterExtracting, hidden: [this.copywriterExtractResult] };
    await whileBusy(busy, async () => {
      try {
        const answer = await clientPost('/copywriter/extract', { url, user_id: currentUserId() });
        if (hasError(answer)) {
          this.showNotification(textOf(answer.error), 'error');
          return;
        }
        this._showExtractResult(answer.data, url, input && raw.trim() !== url ? input : null);
        this.switchCopywriterTab('rewrite');
        this.showNotification('提取成功！已自动跳转到爆款生成', 'success');
      } catch (err) {
        handleError(err, ErrorType.AI, { context: '文案提取' });
        this.showNotification('提取失败: ' + errorMessage(err), 'error');
      }
    });
  },

  _showExtractResult(data, url, inputToReplace) {
    const content = textOf(data.content);
    if (inputToReplace) inputToReplace.value = url;
    if (this.copywriterOriginalText) this.copywriterOriginalText.textContent = content;
    if (this.copywriterUrlDisplay) {
      this.copywriterUrlDisplay.innerHTML =
        '<span class="cw-url-tag">' + escapeHtml(url) + '</span>' +
        '<span class="cw-date-tag">' + escapeHtml(textOf(data.publish_date)) + '</span>';
      show(this.copywriterUrlDisplay, true);
    }
    statWithTarget(this.cwStatWords, numberOr(data.word_count, content.length), this._copywriterTarget());
    show(this.copywriterExtractResult, true);
  },

  async handleRewrite() {
    const source = this.copywriterOriginalText ? this.copywriterOriginalText.textContent.trim() : '';
    if (!source) {
      this.showNotification('请先在「爆款链接」页提取文案', 'error');
      this.switchCopywriterTab('extract');
      return;
    }
    const industry = this.copywriterIndustry ? this.copywriterIndustry.value : '通用';
    const style = this.copywriterStyle ? this.copywriterStyle.value : '强钩子种草';
    const busy = { btn: this.copywriterRewriteBtn, face: BUTTON_FACES.rewrite, indicator: this.copywriterRewriting, hidden: [this.copywriterRewriteResult] };
    await whileBusy(busy, async () => {
      try {
        const answer = await clientPost('/copywriter/rewrite', {
          user_id: currentUserId(),
          original_text: source,
          industry,
          style,
          target_words: parseInt(this._copywriterTarget(), 10),
        });
        if (hasError(answer)) {
          this.showNotification(textOf(answer.error), 'error');
          return;
        }
        const data = answer.data;
        const content = textOf(data.content);
        this._showRewriteResult(data, content);
        await this._saveCopywriterTask(this._copywriterRecord(source, content, industry, style));
        // reports its own failure: the rewrite result stays
        await this._titleTagsAfterRewrite(data, industry);
      } catch (err) {
        handleError(err, ErrorType.AI, { context: '爆款文案生成' });
        this.showNotification('生成失败: ' + errorMessage(err), 'error');
      }
    });
  },

  _showRewriteResult(data, content) {
    const title = textOf(data.title);
    const forbiddenList = listOf(data.forbidden_list);
    const forbiddenCount = numberOr(data.forbidden_words, 0);
    if (this.copywriterRewrittenText) {
      const head = title
        ? '<div class="cw-title-line"><strong>标题：</strong>' + escapeHtml(title) + '</div><hr class="cw-title-rule">'
        : '';
      this.copywriterRewrittenText.innerHTML = head + markForbiddenWords(content, forbiddenList);
    }
    if (this.cwStatRewrittenWords) this.cwStatRewrittenWords.textContent = '字数 ' + numberOr(data.word_count, content.length);
    if (this.cwStatSimilarity) this.cwStatSimilarity.textContent = '相似度 ' + numberOr(data.similarity, 0) + '%';
    if (this.cwStatForbidden) this.cwStatForbidden.textContent = '禁词 ' + forbiddenCount;
    const panel = this.copywriterForbiddenPanel;
    const chips = this.copywriterForbiddenList;
    if (forbiddenCount > 0) {
      if (this.cwStatForbidden) this.cwStatForbidden.classList.add('cw-stat-danger');
      if (chips) {
        chips.textContent = '';
        for (const word of forbiddenList) {
          const chip = document.createElement('button');
          chip.type = 'button';
          chip.className = 'cw-forbidden-chip';
          chip.textContent = word;
          chip.title = '点击复制，便于手动替换';
          chip.addEventListener('click', () => this.copyToClipboard(word, '禁词'));
          chips.appendChild(chip);
        }
      }
      show(panel, true, 'flex');
    } else {
      if (this.cwStatForbidden) this.cwStatForbidden.classList.remove('cw-stat-danger');
      show(panel, false);
      if (chips) chips.textContent = '';
    }
    show(this.copywriterRewriteResult, true);
  },

  _copywriterRecord(original, rewritten, industry, style) {
    const now = new Date();
    const iso = now.toISOString();
    return {
      id: 'copywriter_' + now.getTime(),
      title: '文案仿写 ' + now.toLocaleString('zh-CN'),
      original_text: original,
      rewritten_text: rewritten || '',
      status: 'completed',
      industry,
      style,
      createdAt: iso,
      updatedAt: iso,
    };
  },

  async _titleTagsAfterRewrite(data, industry) {
    try {
      const title = textOf(data.title);
      const tags = listOf(data.tags);
      if (title || tags.length) {
        if (title && this.titleTagsTitle) this.titleTagsTitle.textContent = title;
        if (tags.length) this._fillTitleTags(tags);
        show(this.titleTagsResult, true);
      } else {
        const content = textOf(data.content);
        if (this.titleTagsInput) this.titleTagsInput.value = content;
        if (this.titleTagsIndustry) this.titleTagsIndustry.value = industry === '通用' ? '' : industry;
        await this._callTitleTagsAPI(content);
      }
      this.switchCopywriterTab('titletags');
      this.showNotification('爆款文案完成，标题话题已自动生成', 'success');
    } catch (err) {
      this.showNotification('爆款文案已生成，但标题话题生成失败: ' + errorMessage(err), 'error');
    }
  },

  async _saveCopywriterTask(record) {
    try {
      // a stored value that is not a list reads as empty, so this write replaces it
      const list = [record, ...readPlainList(COPYWRITER_TASKS_KEY, LOG + ' ⚠️ 本地记录 copywriterTasks 不是有效列表，按空列表处理')];
      storage().setItem(COPYWRITER_TASKS_KEY, JSON.stringify(list.slice(0, COPYWRITER_TASKS_LIMIT)));
    } catch (err) {
      console.warn(LOG + ' 保存任务失败:', err);
    }
    const user = getCurrentUser();
    if (!user) return;
    try {
      await saveTaskRecord({
        user_id: user.user_id,
        task_id: record.id,
        task_type: 'copywriter',
        name: record.title || '文案仿写',
        status: record.status === 'completed' ? 'completed' : record.status === 'failed' ? 'failed' : 'pending',
        extra_data: JSON.stringify({
          original_text: record.original_text,
          rewritten_text: record.rewritten_text,
          industry: record.industry,
          style: record.style,
        }),
      });
    } catch (err) {
      console.warn(LOG + ' 保存任务失败:', err);
    }
  },

  _fillTitleTags(tags) {
    const list = this.titleTagsTagList;
    if (!list) return;
    list.textContent = '';
    for (const tag of tags) {
      const el = document.createElement('span');
      el.className = 'tt-tag';
      el.textContent = tag;
      el.title = '点击复制';
      el.addEventListener('click', () => this.copySingleTag(tag));
      list.appendChild(el);
    }
  },

  async handleGenerateTitleTags() {
    const core = this.titleTagsInput ? this.titleTagsInput.value.trim() : '';
    if (!core) {
      this.showNotification('请输入核心文案或关键词', 'error');
      return;
    }
    const busy = { btn: this.titleTagsGenerateBtn, face: BUTTON_FACES.titleTags, indicator: this.titleTagsLoading, hidden: [this.titleTagsResult, this.titleTagsRecord] };
    await whileBusy(busy, async () => {
      try {
        await this._callTitleTagsAPI(core);
        this.showNotification('标题和话题生成成功', 'success');
      } catch (err) {
        handleError(err, ErrorType.AI, { context: '标题话题生成' });
        this.showNotification('生成失败: ' + errorMessage(err), 'error');
      }
    });
  },

  async _callTitleTagsAPI(coreText) {
    const answer = await clientPost('/copywriter/title-tags', {
      user_id: currentUserId(),
      core_text: coreText,
      industry: this.titleTagsIndustry ? this.titleTagsIndustry.value : '',
      location: this.titleTagsLocation ? this.titleTagsLocation.value.trim() : '',
    });
    if (hasError(answer)) throw new Error(textOf(answer.error));
    const data = answer.data;
    if (this.titleTagsTitle) this.titleTagsTitle.textContent = textOf(data.title);
    this._fillTitleTags(listOf(data.tags));
    const recordId = textOf(data.record_id);
    if (this.titleTagsRecordId) this.titleTagsRecordId.textContent = '记录ID: ' + (recordId || '-');
    show(this.titleTagsRecord, true);
    show(this.titleTagsResult, true);
  },

  copyOriginalText() {
    const text = this.copywriterOriginalText ? this.copywriterOriginalText.textContent : '';
    if (text) return this.copyToClipboard(text, '原文案');
    return undefined;
  },

  copyRewrittenText() {
    const box = this.copywriterRewrittenText;
    // innerText keeps the title line on a line of its own
    const text = box ? (typeof box.innerText === 'string' ? box.innerText : box.textContent) : '';
    if (text) return this.copyToClipboard(text, '爆款文案');
    return undefined;
  },

  copyTitleTagsAll() {
    const title = this.titleTagsTitle ? this.titleTagsTitle.textContent.trim() : '';
    const tags = this.titleTagsTagList
      ? Array.from(this.titleTagsTagList.querySelectorAll('.tt-tag')).map((el) => el.textContent)
      : [];
    const whole = title + '\n\n' + tags.join(' ');
    if (!whole.trim()) return undefined;
    return this.copyToClipboard(whole, '标题、话题和文案');
  },

  async copySingleTag(tag) {
    try {
      await navigator.clipboard.writeText(tag);
      this.showNotification('话题 ' + tag + ' 已复制', 'success');
    } catch {
      await this.copyToClipboard(tag, '话题');
    }
  },

  toggleCopywriterConfig() {
    const panel = this.copywriterConfigPanel;
    if (!panel) return;
    const open = panel.style.display === 'none';
    panel.style.display = open ? '' : 'none';
    if (this.copywriterConfigBtn) {
      this.copywriterConfigBtn.innerHTML =
        icon('ri:settings-4-line', { size: 16 }) + ' ' + (open ? '收起' : '配置');
    }
  },
};

// AI polishing of the synthesis text: the dialog's "AI 优化" button sends the text to DeepSeek's
// chat completions with a fixed instruction and puts the answer in its place. The credentials are
// the ones the user keeps on the settings page, read from the native secret store on every use.

import { getInvoke, getSecret, NOT_IN_SHELL, SecretKeys } from '../../services/app-core.js';
import { llmDefaultBaseUrl } from '../../services/installation.js';
import { errorMessage } from '../../shared/error-message.js';

const DEFAULT_MODEL = 'deepseek-chat';
const BROWSER_TIMEOUT_MS = 30000;
const SUCCESS_SHOWN_MS = 4000;
const ERROR_SHOWN_MS = 5000;

export const POLISH_INSTRUCTION = [
  '你是一位专业的文案优化专家。请根据用户提供的原始文案，生成一个更加优美、流畅、有吸引力的版本。要求：',
  '1. 保持原文的核心意思和关键信息不变',
  '2. 优化语言表达，使其更加生动、专业、有感染力',
  '3. 适当运用修辞手法（排比、对偶、比喻等）增强表现力',
  '4. 输出结果只需要包含优化后的文案正文，不要添加任何前缀说明或解释',
  '5. 如果原文已经很好，可以在保持原意的基础上做适度润色',
].join('\n');

const STATUS_STYLES = {
  loading: { background: '', borderColor: '', color: '' },
  success: { background: 'linear-gradient(135deg, #ECFDF5, #D1FAE5)', borderColor: '#6EE7B7', color: '#059669' },
  error: { background: 'linear-gradient(135deg, #FEF2F2, #FEE2E2)', borderColor: '#FCA5A5', color: '#DC2626' },
};

/** The request body for a text and a model. */
export function polishRequestBody(text, model) {
  return {
    model,
    messages: [
      { role: 'system', content: POLISH_INSTRUCTION },
      { role: 'user', content: text },
    ],
    temperature: 0.8,
    max_tokens: 2000,
    stream: false,
  };
}

function parseJson(text) {
  try {
    return { ok: true, value: JSON.parse(text) };
  } catch {
    return { ok: false };
  }
}

// "HTTP {status}" and what the body says about the failure.
function httpFailure(status, body) {
  const text = typeof body === 'string' ? body : '';
  const parsed = parseJson(text);
  let detail;
  if (parsed.ok) {
    const err = parsed.value && parsed.value.error;
    detail = err && typeof err.message === 'string' ? err.message : text.slice(0, 200);
  } else {
    detail = text.slice(0, 200);
  }
  return new Error('HTTP ' + status + (detail ? ': ' + detail : ''));
}

// The polished text from the answer; an answer without usable text is a format failure, so the
// user's text is never replaced by nothing.
function contentOf(answerText) {
  const parsed = parseJson(answerText);
  if (!parsed.ok) throw new Error('无法解析API返回数据');
  const choices = parsed.value && parsed.value.choices;
  const message = Array.isArray(choices) && choices.length > 0 && choices[0] ? choices[0].message : null;
  if (!message) throw new Error('API返回数据格式异常：缺少choices字段');
  const content = message.content;
  if (typeof content !== 'string' || content.trim() === '') throw new Error('API返回数据格式异常：内容为空');
  return content;
}

async function sendInShell(invoke, url, headers, body) {
  const raw = await invoke('http_request', { args: { url, method: 'POST', headers, body, apiKey: '' } });
  const result = typeof raw === 'string' ? parseJson(raw) : { ok: raw && typeof raw === 'object', value: raw };
  if (!result.ok || !result.value || typeof result.value !== 'object') throw new Error('后端响应格式异常');
  const { status, body: text } = result.value;
  if (!(status >= 200 && status <= 299)) throw httpFailure(status, text);
  return typeof text === 'string' ? text : '';
}

async function sendDirect(url, headers, body) {
  console.log('[AI优化] 浏览器模式，直接调用 DeepSeek API');
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), BROWSER_TIMEOUT_MS);
  try {
    const response = await fetch(url, { method: 'POST', headers, body: JSON.stringify(body), signal: controller.signal });
    const text = await response.text();
    if (!response.ok) throw httpFailure(response.status, text);
    return text;
  } finally {
    clearTimeout(timer);
  }
}

export const AiPolishMethods = {
  async handleAiOptimize() {
    const area = this.synthesisTextarea || document.getElementById('synthesisTextarea');
    const text = area ? area.value.trim() : '';
    const model = (await getSecret(SecretKeys.DEEPSEEK_DEFAULT_MODEL)) || DEFAULT_MODEL;
    if (!text) {
      window.alert('请先输入需要优化的文案');
      return;
    }
    const key = await getSecret(SecretKeys.DEEPSEEK_API_KEY);
    if (!key) {
      window.alert('请先在「系统设置」中配置 DeepSeek API Key');
      return;
    }
    this._setAiOptimizeLoading(true);
    try {
      const answer = await this._callDeepSeekApi(text, model, key);
      area.value = answer;
      this.handleTextareaInput();
      console.log(`🤖 AI文案优化完成: ${text.length} → ${answer.length} 字符`);
      this._showAiOptimizeSuccess(`✅ 文案已优化（${text.length} → ${answer.length} 字符）`);
    } catch (err) {
      console.error('❌ AI文案优化失败:', err);
      const message = errorMessage(err, '优化失败，请重试');
      this._showAiOptimizeError('❌ ' + message);
    } finally {
      const btn = this.aiOptimizeBtn || document.getElementById('aiOptimizeBtn');
      if (btn) {
        btn.disabled = false;
        btn.classList.remove('optimizing');
      }
    }
  },

  async _callDeepSeekApi(text, model, key) {
    const configured = (await getSecret(SecretKeys.DEEPSEEK_BASE_URL)) || llmDefaultBaseUrl('deepseek', '[AI优化]');
    const url = String(configured).replace(/\/+$/, '') + '/v1/chat/completions';
    const headers = { 'Content-Type': 'application/json', Authorization: 'Bearer ' + key };
    const body = polishRequestBody(text, model);
    let invoke = null;
    try {
      invoke = await getInvoke();
    } catch (err) {
      if (!(err && err.message === NOT_IN_SHELL)) throw err;
    }
    const answerText = invoke ? await sendInShell(invoke, url, headers, body) : await sendDirect(url, headers, body);
    return contentOf(answerText);
  },

  _aiStatus(kind, text, hideAfterMs) {
    const status = this.aiOptimizeStatus || document.getElementById('aiOptimizeStatus');
    const label = this.aiOptimizeStatusText || document.getElementById('aiOptimizeStatusText');
    if (!status) return;
    if (this._aiStatusTimer) clearTimeout(this._aiStatusTimer);
    this._aiStatusTimer = null;
    const style = STATUS_STYLES[kind];
    status.style.display = 'flex';
    status.style.background = style.background;
    status.style.borderColor = style.borderColor;
    status.style.color = style.color;
    status.classList.toggle('loading', kind === 'loading');
    if (label) label.textContent = text;
    if (hideAfterMs) {
      this._aiStatusTimer = setTimeout(() => {
        this._aiStatusTimer = null;
        status.style.display = 'none';
      }, hideAfterMs);
    }
  },

  _setAiOptimizeLoading(on) {
    const btn = this.aiOptimizeBtn || document.getElementById('aiOptimizeBtn');
    if (btn) {
      btn.disabled = !!on;
      btn.classList.toggle('optimizing', !!on);
    }
    if (on) this._aiStatus('loading', 'AI 正在优化文案...', 0);
  },

  _showAiOptimizeSuccess(text) {
    this._aiStatus('success', text, SUCCESS_SHOWN_MS);
  },

  _showAiOptimizeError(text) {
    this._aiStatus('error', text, ERROR_SHOWN_MS);
  },
};

// Client of the AI digital-human platform ("workai"): lip-sync videos, voice clones, speech
// synthesis and the task-detail query the pages poll. Inside the shell the calls go to the
// platform through the native proxy with the user's platform key as the bearer credential;
// outside it they go through the backend's relay /api/client/workai/proxy.

import { api } from './backend.js';
import { provablyNotSent, proxyResult, serviceSetting, shellInvokeOrNull } from './transport.js';
import { NOT_IN_SHELL } from './bridge.js';
import { parseStoredUser } from './session-link.js';
import { errorMessage } from '../shared/error-message.js';

export const aiPlatformConfig = {
  baseURL: String(serviceSetting('ai_platform_base_url')),
  timeout: 30000,
  apiKey: '',
};

export const SUPPORTED_LANGUAGES = {
  'zh-cn': '中文',
  en: '英文',
  fr: '法语',
  de: '德语',
  ja: '日语',
  ko: '韩语',
  ru: '俄语',
  pt: '葡萄牙语',
  th: '泰语',
  id: '印尼语',
  vi: '越南语',
};

export const TASK_TYPES = {
  LIPSYNC: 'lipsync',
  CLONE_VOICE: 'clone_voice',
  TTS: 'tts',
  COPYWRITER: 'copywriter',
  COVER_GENERATOR: 'cover_generator',
  DOUYIN_PUBLISH: 'douyin_publish',
};

// Substrings of an error message that mark a network failure worth another attempt.
const RETRY_MARKS = ['Failed to fetch', 'fetch failed', '请求失败', '网络连接', 'timeout', 'CORS'];

// Whether a failed attempt is made again. A call that creates a job (`createsJob`) is repeated
// only when its request provably never left: one whose answer was lost may already have made the
// job, and a second attempt would make (and bill) it twice. Through the browser nothing can be
// shown to have stayed home, so such a call is not repeated there at all.
function worthRetrying(err, msg, createsJob) {
  if (!RETRY_MARKS.some((mark) => msg.includes(mark))) return false;
  return !createsJob || provablyNotSent(err);
}

export function setApiKey(key) {
  aiPlatformConfig.apiKey = key;
  console.log('[API] API Key已设置');
}

export function getApiKey() {
  return aiPlatformConfig.apiKey;
}

// The platform's user id: the signed-in user's id, 0 when nobody is signed in.
export function aiUserId() {
  try {
    const user = parseStoredUser();
    if (!user || typeof user !== 'object') return 0;
    const id = Number(user.user_id ?? user.id);
    return Number.isFinite(id) ? id : 0;
  } catch {
    return 0;
  }
}

// Turns a platform answer (status, status text, body) into its envelope, or fails.
function unwrapEnvelope(status, statusText, body, texts, attempt) {
  if (status < 200 || status >= 300) {
    let msg = `HTTP ${status}: ${statusText || ''}`;
    if (body) msg += ' - ' + body.slice(0, 200);
    throw new Error(msg);
  }
  if (body.trim() === '') return { errno: 0, data: {} };
  let envelope;
  try {
    envelope = JSON.parse(body);
  } catch {
    throw new Error(texts.unparsable(body.slice(0, 100)));
  }
  if (texts.logParsed) console.log(`[API] [${attempt + 1}] ✅ 解析成功: errno=${envelope && envelope.errno}`);
  if (envelope && envelope.errno !== undefined && envelope.errno !== null && envelope.errno !== 0) {
    throw new Error(envelope.message || texts.errnoDefault);
  }
  return envelope;
}

const SHELL_TEXTS = {
  unparsable: (head) => `服务器返回了无法解析的数据: ${head}`,
  errnoDefault: '服务器返回错误',
  logParsed: true,
};
const RELAY_TEXTS = {
  unparsable: (head) => `Invalid upstream JSON: ${head}`,
  errnoDefault: 'Upstream returned an error',
  logParsed: false,
};

async function shellAttempt(invoke, url, method, data, attempt, retries) {
  console.log(`[API] [${attempt + 1}/${retries + 1}] invoke http_request → ${url}`);
  const raw = await invoke('http_request', {
    args: {
      url,
      method,
      headers: { 'Content-Type': 'application/json' },
      body: data || null,
      apiKey: aiPlatformConfig.apiKey,
    },
  });
  let result;
  try {
    result = proxyResult(raw);
  } catch {
    throw new Error('后端响应格式异常');
  }
  const body = typeof result.body === 'string' ? result.body : '';
  console.log(`[API] [${attempt + 1}] HTTP ${result.status}, 响应长度 ${body.length}`);
  return unwrapEnvelope(Number(result.status), result.status_text, body, SHELL_TEXTS, attempt);
}

async function relayAttempt(url, method, data, attempt, retries) {
  console.log(`[API] [${attempt + 1}/${retries + 1}] qel-server proxy -> ${url}`);
  const res = await api.legacyPost('/api/client/workai/proxy', {
    url,
    method,
    body: data || {},
    api_key: aiPlatformConfig.apiKey,
    user_id: aiUserId(),
  });
  let answer;
  try {
    answer = (await res.json()) || {};
  } catch {
    answer = {};
  }
  if (!res.ok) throw new Error(answer.error || `qel-server proxy HTTP ${res.status}`);
  const status = Number(answer.status || answer.status_code || 0);
  const body = typeof answer.body === 'string' ? answer.body : '';
  return unwrapEnvelope(status, answer.status_text, body, RELAY_TEXTS, attempt);
}

function wait(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

export async function aiApi(path, options = {}) {
  const method = options.method || 'POST';
  const data = options.data;
  const retries = options.retries === undefined ? 2 : options.retries;
  const createsJob = !!options.createsJob;
  const url = aiPlatformConfig.baseURL + path;
  console.log(`[API] === ${method} ${path} ===`, data ? JSON.stringify(data) : '');

  // The route is decided once for all attempts.
  const invoke = await shellInvokeOrNull();
  if (invoke) console.log('[API] 模式: 桌面客户端原生代理 (http_request)');
  else console.log('[API] 模式: 原生fetch (⚠️ 可能受CORS限制)');

  for (let attempt = 0; ; attempt++) {
    try {
      return invoke
        ? await shellAttempt(invoke, url, method, data, attempt, retries)
        : await relayAttempt(url, method, data, attempt, retries);
    } catch (err) {
      const msg = errorMessage(err);
      console.warn(`[API] [${attempt + 1}] 异常: ${err && err.name} - ${msg}`);
      if (attempt < retries && worthRetrying(err, msg, createsJob)) {
        console.log(`[API] [${attempt + 1}] 网络错误，重试中... (${retries - attempt}次剩余)`);
        await wait(1000 * (attempt + 1));
        continue;
      }
      console.error(`[API] ${path} 最终失败 (${attempt + 1}次尝试后):`, err);
      throw err;
    }
  }
}

export async function createLipsyncTask(params = {}) {
  const res = await aiApi('/api/v1/lipsync', {
    createsJob: true,
    data: {
      user_id: params.user_id || aiUserId(),
      video_url: params.video_url,
      audio_url: params.audio_url,
      notify: params.notify || '',
    },
  });
  return res.data;
}

export async function createCloneVoiceTask(params = {}) {
  const res = await aiApi('/api/v1/cloneVoice', {
    createsJob: true,
    data: {
      user_id: params.user_id || aiUserId(),
      audio_url: params.audio_url,
      name: params.name || '未命名声音',
      lang: params.lang || 'zh-cn',
      notify: params.notify || '',
    },
  });
  return res.data;
}

export async function createTtsTask(params = {}) {
  const res = await aiApi('/api/v1/tts', {
    createsJob: true,
    data: {
      user_id: params.user_id || aiUserId(),
      text: params.text,
      voice_type: params.voice_type,
      voice_id: params.voice_id,
      lang: params.lang || 'zh-cn',
      speed: params.speed || 1,
      volume: params.volume || 1,
      notify: params.notify || '',
    },
  });
  return res.data;
}

export async function getTaskDetail(taskType, taskId) {
  const res = await aiApi('/api/v1/getTaskDetail', {
    data: { type: taskType, task_id: taskId },
    retries: 0,
  });
  return res.data;
}

const CONNECTIVITY_FAILURES = [
  [['Failed to fetch', '请求失败'], () => '无法连接到API服务器，请检查网络设置'],
  [['timeout'], () => '连接超时，请检查网络或防火墙设置'],
  [['DNS', 'resolve'], () => 'DNS解析失败，请检查网络连接'],
  [['SSL', 'certificate'], () => 'SSL证书验证失败'],
  [['proxy', 'Proxy'], () => '代理连接失败，请检查代理设置'],
  [['CORS'], () => '请求被浏览器跨域限制（CORS）拦截，请在桌面客户端中运行以避免此限制'],
  [['invalid args', 'missing required key'], (msg) => `后端参数格式异常: ${msg}`],
];

async function connectivityStatus(invoke, target) {
  if (invoke) {
    const raw = await invoke('http_request', {
      args: { url: target, method: 'GET', headers: {}, body: null, apiKey: aiPlatformConfig.apiKey },
    });
    return Number(proxyResult(raw).status);
  }
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), 10000);
  try {
    const res = await fetch(target, { method: 'GET', signal: controller.signal });
    return res.status;
  } finally {
    clearTimeout(timer);
  }
}

export async function checkApiConnectivity(skip = false) {
  if (skip) {
    console.log('[API] 跳过网络连通性预检');
    return { success: true, message: '已跳过预检' };
  }
  const start = Date.now();
  try {
    const invoke = await shellInvokeOrNull();
    console.log(invoke ? '[API] 连通性检测: 原生代理' : '[API] 连通性检测: 浏览器请求');
    console.log(`[API] 目标地址: ${aiPlatformConfig.baseURL}/`);
    const status = await connectivityStatus(invoke, aiPlatformConfig.baseURL + '/');
    const latency = Date.now() - start;
    if (status >= 200 && status < 400) {
      console.log(`[API] ✅ 连通性检测成功，延迟: ${latency}ms, status=${status}`);
      return { success: true, message: '连接正常', latency };
    }
    console.warn(`[API] 连通性检测返回异常状态: HTTP ${status}`);
    return { success: false, message: `服务器返回异常状态: HTTP ${status}` };
  } catch (err) {
    const latency = Date.now() - start;
    const msg = errorMessage(err);
    if (msg === NOT_IN_SHELL) {
      console.log('[API] 当前不在桌面客户端环境，跳过连通性预检');
      return { success: true, message: '浏览器模式（可能受CORS限制）', latency };
    }
    console.error(`[API] ❌ 连通性检测失败 (${latency}ms):`, msg);
    const hit = CONNECTIVITY_FAILURES.find(([marks]) => marks.some((m) => msg.includes(m)));
    return { success: false, message: hit ? hit[1](msg) : '网络连接失败', latency };
  }
}

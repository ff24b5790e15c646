// Client of the publish-page service for Douyin: sends the media URLs, titles and topic tags and
// gets back the URL of a page from which the post is completed on Douyin (often with a QR code).

import { proxyResult, serviceSetting, shellInvokeOrNull } from './transport.js';
import * as aiPlatform from './ai-platform.js';
import * as publicConfig from './public-config.js';
import * as tasks from './tasks.js';

const PUBLISH_TIMEOUT_MS = 15000;

function publishEndpoint() {
  const base = String(serviceSetting('publish_page_url')).replace(/\/+$/, '');
  if (!base) throw new Error('抖音发布服务未配置（publish_page_url）');
  return base + '/api/page/dy';
}

export function buildPublishBody(params = {}) {
  const { videoPath, imageListPath, imagePath, shortTitle, title, hashtagList } = params;
  const body = { key: String(serviceSetting('publish_page_key')) };
  if (videoPath) body.video_path = videoPath;
  else if (Array.isArray(imageListPath) && imageListPath.length > 1) {
    body.image_list_path = imageListPath.join(',');
  } else if (imagePath) body.image_path = imagePath;
  if (shortTitle) body.short_title = shortTitle;
  if (title) body.title = title;
  if (Array.isArray(hashtagList) && hashtagList.length > 0) {
    body.hashtag_list = hashtagList.map((tag) => String(tag).replace(/^#/, '')).join(',');
  }
  return body;
}

const FORMAT_ERROR = '抖音API响应格式异常';

// A body that is not JSON stands for the page URL only when, trimmed, it is one absolute http(s)
// address; anything else (an error page a gateway answered with 200, a stray text) is a failure.
function textResult(text) {
  const url = text.trim();
  let parsed = null;
  try {
    if (!/\s/.test(url)) parsed = new URL(url);
  } catch {
    parsed = null;
  }
  if (!parsed || (parsed.protocol !== 'http:' && parsed.protocol !== 'https:') || !parsed.hostname) {
    throw new Error(FORMAT_ERROR);
  }
  return { url, qrcodeUrl: '', data: { raw: text } };
}

// A body that parses to a JSON object or array; anything else is read as text.
function parseAnswer(text) {
  try {
    const value = JSON.parse(text);
    return value && typeof value === 'object' ? value : null;
  } catch {
    return null;
  }
}

function readAnswer(answer) {
  const code = answer.code;
  if (code !== undefined && code !== null && String(code) !== '0' && String(code) !== '200') {
    throw new Error(answer.msg || `抖音API返回错误: ${code}`);
  }
  const page = answer.data && typeof answer.data === 'object' ? answer.data : answer;
  const url = page.page_url || page.url || page.link || page.share_url || page.h5_url || '';
  const qrcodeUrl = page.qrcode_url || '';
  console.log('[Douyin API] ✅ 成功:', url, qrcodeUrl, page);
  return { url, qrcodeUrl, data: answer };
}

export async function publishToDouyin(params = {}) {
  const body = buildPublishBody(params);
  const { key: _omitted, ...logged } = body;
  console.log('[Douyin API] 请求参数:', JSON.stringify(logged, null, 2));
  const endpoint = publishEndpoint();

  const invoke = await shellInvokeOrNull();
  if (invoke) {
    const raw = await invoke('http_request', {
      args: {
        url: endpoint,
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body,
        apiKey: '',
      },
    });
    let result;
    try {
      result = proxyResult(raw);
    } catch {
      throw new Error(FORMAT_ERROR);
    }
    const status = Number(result.status);
    const text = typeof result.body === 'string' ? result.body : '';
    console.log('[Douyin API] 响应状态:', status);
    console.log('[Douyin API] 响应体:', text.slice(0, 400));
    if (status < 200 || status >= 300) {
      throw new Error(`抖音API返回错误: HTTP ${status} - ${text.slice(0, 200)}`);
    }
    const answer = parseAnswer(text);
    if (!answer) {
      console.log('[Douyin API] 响应非JSON，当作URL文本处理');
      return textResult(text);
    }
    return readAnswer(answer);
  }

  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), PUBLISH_TIMEOUT_MS);
  try {
    const res = await fetch(endpoint, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
      signal: controller.signal,
    });
    if (!res.ok) throw new Error(`抖音API返回错误: HTTP ${res.status}`);
    const type = res.headers.get('content-type') || '';
    const text = await res.text();
    if (type.includes('application/json')) {
      const answer = parseAnswer(text);
      if (!answer) throw new Error(FORMAT_ERROR);
      return readAnswer(answer);
    }
    console.log('[Douyin API] ✅ 文本响应:', text.slice(0, 300));
    return textResult(text);
  } finally {
    clearTimeout(timer);
  }
}

// The service functions in one plain object (the module's default export).
export default {
  aiApi: aiPlatform.aiApi,
  setApiKey: aiPlatform.setApiKey,
  getApiKey: aiPlatform.getApiKey,
  createLipsyncTask: aiPlatform.createLipsyncTask,
  createCloneVoiceTask: aiPlatform.createCloneVoiceTask,
  createTtsTask: aiPlatform.createTtsTask,
  getTaskDetail: aiPlatform.getTaskDetail,
  checkApiConnectivity: aiPlatform.checkApiConnectivity,
  uploadFile: tasks.uploadFile,
  configureOss: publicConfig.configureOss,
  loadRuntimeConfig: publicConfig.loadRuntimeConfig,
  getPublicConfig: publicConfig.getPublicConfig,
  initApi: publicConfig.initApi,
  publishToDouyin,
};

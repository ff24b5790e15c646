// Start-up configuration from the backend: the public configuration (AI platform base URL,
// storage settings, help link, business-contact QR picture), the runtime configuration taken from
// it, and the keys the backend distributes, which go into the native secret store unless the
// user already holds a value of the same name.

import { BACKEND_BASE_URL, api, backendJson, errorText } from './backend.js';
import { proxyResult, raiseVersionMismatch, serviceSetting } from './transport.js';
import { getInvoke } from './bridge.js';
import { readSecret } from './secrets.js';
import { aiPlatformConfig } from './ai-platform.js';

const PUBLIC_CONFIG_PATH = '/api/config/public';

export const ossClientConfig = {
  region: 'oss-cn-hangzhou',
  bucket: String(serviceSetting('oss_default_bucket')),
  accessKeyId: '',
  accessKeySecret: '',
  endpoint: String(serviceSetting('oss_default_endpoint')),
  timeout: 60000,
};

// Storage settings the user saved (given through configureOss). The runtime configuration loads
// concurrently with the settings page and may finish after it; the user's own values stay.
const userStorageSettings = new Set();

function setRuntimeStorage(name, value) {
  if (!userStorageSettings.has(name)) ossClientConfig[name] = value;
}

// The object-storage vendor domain under which the regional endpoints lie: the proxy's allow-list
// entry 5 of the installation.
function objectStorageDomain() {
  const hosts = serviceSetting('proxy_allowed_hosts');
  const domain = Array.isArray(hosts) ? hosts[4] : '';
  if (!domain) console.warn('[API] installation setting missing:', 'proxy_allowed_hosts[4]');
  return domain ? String(domain) : '';
}

// "https://oss-<region>.<domain>"; a region already written with its "oss-" prefix (the form of
// the default region) is not prefixed twice.
export function regionEndpoint(region, domain = objectStorageDomain()) {
  if (!domain) return '';
  const bare = String(region).replace(/^oss-/, '');
  return `https://oss-${bare}.${domain}`;
}

function configOf(answer) {
  return answer && typeof answer === 'object' && answer.data ? answer.data : answer;
}

export async function loadPublicConfig() {
  const url = BACKEND_BASE_URL + PUBLIC_CONFIG_PATH;
  let answer;
  try {
    try {
      const invoke = await getInvoke();
      const raw = await invoke('http_request', {
        args: {
          url,
          method: 'GET',
          headers: { 'Content-Type': 'application/json' },
          body: null,
          apiKey: '',
        },
      });
      const result = proxyResult(raw);
      const status = Number(result.status);
      if (status < 200 || status >= 300) throw new Error(`HTTP ${status}`);
      answer = JSON.parse(result.body);
    } catch {
      const controller = new AbortController();
      const timer = setTimeout(() => controller.abort(), 5000);
      try {
        const res = await fetch(url, { signal: controller.signal });
        if (!res.ok) throw new Error(`HTTP ${res.status}`);
        answer = await res.json();
      } finally {
        clearTimeout(timer);
      }
    }
    window.__qel_public_config = configOf(answer);
    console.log('[Config] 公开配置已加载');
    return true;
  } catch (err) {
    console.warn('[Config] 获取公开配置失败（不影响使用）:', errorText(err));
    return false;
  }
}

export async function loadRuntimeConfig() {
  try {
    const res = await api.legacyGet(PUBLIC_CONFIG_PATH);
    if (!res.ok) {
      console.warn('[ApiClient] 无法获取运行时配置: HTTP', res.status);
      return;
    }
    const config = configOf(await res.json()) || {};
    if (config.api_base_url) {
      aiPlatformConfig.baseURL = config.api_base_url;
      console.log('[ApiClient] API baseURL 已配置:', config.api_base_url);
    }
    if (config.oss_bucket) setRuntimeStorage('bucket', config.oss_bucket);
    if (config.oss_region && !userStorageSettings.has('region')) {
      setRuntimeStorage('region', config.oss_region);
      const derived = regionEndpoint(config.oss_region);
      if (derived) setRuntimeStorage('endpoint', derived);
    }
    if (config.oss_endpoint) setRuntimeStorage('endpoint', config.oss_endpoint);
    console.log('[ApiClient] 运行时配置已加载:', {
      baseURL: aiPlatformConfig.baseURL,
      bucket: ossClientConfig.bucket,
      region: ossClientConfig.region,
    });
  } catch (err) {
    console.warn('[ApiClient] 加载运行时配置异常:', errorText(err));
  }
}

export function getPublicConfig() {
  return backendJson(PUBLIC_CONFIG_PATH);
}

export async function fetchBackendKeys() {
  try {
    const res = await api.legacyGet(BACKEND_BASE_URL + '/api/client/keys');
    if (res.status === 426) {
      raiseVersionMismatch();
      return null;
    }
    if (!res.ok) throw new Error(`HTTP ${res.status}`);
    const answer = await res.json();
    const data = answer && answer.data;
    const keys = data && typeof data === 'object' && !Array.isArray(data) ? data : {};
    console.log('[ApiClient] ✅ 获取密钥成功，共', Object.keys(keys).length, '个');
    return keys;
  } catch (err) {
    console.warn('[ApiClient] ⚠️ 后端连接失败:', errorText(err));
    return null;
  }
}

export async function syncSecretsFromBackend() {
  try {
    const keys = await fetchBackendKeys();
    if (!keys || Object.keys(keys).length === 0) {
      console.log('[Secrets] 后端无数据，使用本地密钥');
      return false;
    }
    let invoke = null;
    try {
      invoke = await getInvoke();
    } catch {
      invoke = null; // outside the shell there is no store to put them in
    }
    let synced = 0;
    if (invoke) {
      for (const [name, value] of Object.entries(keys)) {
        if (typeof value !== 'string' || value === '') continue;
        try {
          // Read the way getSecret reads: a legacy clear-text copy in local storage is the
          // user's own value; it moves into the native store (and out of local storage) and
          // then stays.
          const current = await readSecret(name);
          if (current !== '') continue; // the user's value stays
          await invoke('save_secret', { key: name, value });
          synced += 1;
        } catch {
          // a failing native call skips this name
        }
      }
    }
    console.log(`[Secrets] ✅ 从后端同步了 ${synced} 个密钥到本地`);
    return true;
  } catch (err) {
    console.warn('[Secrets] 后端同步失败，使用本地密钥:', errorText(err));
    return false;
  }
}

export function configureOss(accessKeyId, accessKeySecret, region, bucket, endpoint) {
  ossClientConfig.accessKeyId = accessKeyId;
  ossClientConfig.accessKeySecret = accessKeySecret;
  for (const [name, value] of [['region', region], ['bucket', bucket], ['endpoint', endpoint]]) {
    if (!value) continue;
    ossClientConfig[name] = value;
    userStorageSettings.add(name);
  }
  console.log('[OSS] 凭证已配置:', { region: ossClientConfig.region, bucket: ossClientConfig.bucket });
}

export function initApi() {
  console.log('[API] 初始化完成');
  console.log('[OSS] 存储方案: 阿里云OSS');
  console.log('[OSS] 配置:', {
    region: ossClientConfig.region,
    bucket: ossClientConfig.bucket,
    hasCredentials: !!(ossClientConfig.accessKeyId && ossClientConfig.accessKeySecret),
  });
}

initApi();

// Backend request helpers: where the product backend is, how a request names the client (client
// token, client version) and the signed-in user (session token), and the two shapes of call:
// api.legacyGet / api.legacyPost (a response object, the caller reads the status) and backendJson
// (checks the status itself and resolves with the parsed JSON).
// Inside the shell every request goes through the native proxy command http_request; outside it
// the page runs on the backend's own origin and the same requests are made with fetch.

import { getInvoke, isShell } from './bridge.js';
import { provablyNotSent, proxyResult, raiseVersionMismatch, serviceSetting, shellInvokeOrNull } from './transport.js';
import { parseStoredUser, storeUser } from './session-link.js';
import { errorMessage } from '../shared/error-message.js';

const SESSION_TOKEN_KEY = 'session_token';
const SIGN_KEY_KEY = 'sign_key';

function shellGlobalPresent() {
  return typeof window !== 'undefined' && !!window.__VT__;
}

export const BACKEND_BASE_URL = shellGlobalPresent()
  ? String(serviceSetting('backend_url')).replace(/\/+$/, '')
  : '';
export const CLIENT_TOKEN = String(serviceSetting('client_token'));
export const CLIENT_VERSION = '1.0.0';

export const TOKEN_MISMATCH_MESSAGE =
  '客户端认证令牌不匹配 — 请确认后端 CLIENT_TOKEN 配置正确，或重启后端以自动生成新令牌';

let sessionToken = null;
// Remembered by setUid and setAuth for the session; nothing reads it yet.
// eslint-disable-next-line no-unused-vars
let currentUid = 0;

// The text of any thrown value for the service layer's log lines ("unknown error" for none).
export function errorText(err) {
  return errorMessage(err, 'unknown error');
}

function urlOf(path) {
  return String(path).startsWith('http') ? path : BACKEND_BASE_URL + path;
}

function legacyResponse(result) {
  const status = Number(result.status);
  const body = typeof result.body === 'string' ? result.body : '';
  return {
    ok: status >= 200 && status < 300,
    status,
    statusText: result.status_text || '',
    async json() {
      return body === '' ? {} : JSON.parse(body);
    },
    async text() {
      return body;
    },
  };
}

async function nativeLegacyRequest(invoke, method, url, body, extraHeaders) {
  const raw = await invoke('http_request', {
    args: {
      url,
      method,
      headers: {
        'Content-Type': 'application/json',
        'X-Client-Version': CLIENT_VERSION,
        ...(extraHeaders || {}),
      },
      body,
      apiKey: sessionToken || CLIENT_TOKEN,
    },
  });
  return legacyResponse(proxyResult(raw));
}

async function legacyRequest(method, path, body, extraHeaders) {
  const url = urlOf(path);
  if (isShell()) {
    let invoke = null;
    try {
      invoke = await getInvoke();
    } catch (err) {
      console.warn(`[API] ⚠️ 原生 ${method} 请求失败，改用浏览器请求:`, errorText(err));
    }
    if (invoke) {
      try {
        return await nativeLegacyRequest(invoke, method, url, body, extraHeaders);
      } catch (err) {
        // A POST that may have reached the backend is not sent again: the backend would act
        // twice. A GET is repeated through the browser whatever the failure.
        if (method === 'POST' && !provablyNotSent(err)) {
          console.error(`[API] ❌ 原生 ${method} 请求失败（请求可能已送达，不再重发）:`, errorText(err));
          throw err instanceof Error ? err : new Error(errorText(err));
        }
        console.warn(`[API] ⚠️ 原生 ${method} 请求失败，改用浏览器请求:`, errorText(err));
      }
    }
  }
  const init = {
    method,
    headers: {
      'Content-Type': 'application/json',
      Authorization: 'Bearer ' + CLIENT_TOKEN,
      'X-Client-Version': CLIENT_VERSION,
      ...(extraHeaders || {}),
    },
  };
  if (method !== 'GET') init.body = JSON.stringify(body);
  return fetch(url, init);
}

function checkBackendStatus(status) {
  if (status === 401) throw new Error(TOKEN_MISMATCH_MESSAGE);
  if (status === 426) {
    console.warn('[ApiClient] 版本不匹配，触发升级弹窗');
    raiseVersionMismatch();
    throw new Error('VERSION_MISMATCH');
  }
  if (status < 200 || status >= 300) throw new Error(`后端请求失败: HTTP ${status}`);
}

function browserHeaders() {
  return {
    'Content-Type': 'application/json',
    Authorization: 'Bearer ' + CLIENT_TOKEN,
    'X-Client-Version': CLIENT_VERSION,
  };
}

export async function backendJson(path, options = {}) {
  const method = String(options.method || 'GET').toUpperCase();
  const data = options.data;
  const invoke = await shellInvokeOrNull();
  if (invoke) {
    const raw = await invoke('http_request', {
      args: {
        url: BACKEND_BASE_URL + path,
        method,
        headers: browserHeaders(),
        body: data || null,
        apiKey: '',
      },
    });
    const result = proxyResult(raw);
    checkBackendStatus(Number(result.status));
    return JSON.parse(typeof result.body === 'string' ? result.body : '');
  }

  if (method === 'DELETE') {
    const res = await fetch(urlOf(path), { method: 'DELETE', headers: browserHeaders() });
    if (!res.ok) throw new Error(`删除失败: HTTP ${res.status}`);
    return res.json();
  }
  let res;
  if (method === 'GET') res = await api.legacyGet(path);
  else if (method === 'POST') res = await api.legacyPost(path, data);
  else {
    res = await fetch(urlOf(path), {
      method,
      headers: browserHeaders(),
      body: JSON.stringify(data),
    });
  }
  checkBackendStatus(res.status);
  return res.json();
}

async function saveNative(key, value) {
  const invoke = await getInvoke();
  await invoke('local_config_save', { key, value });
}

async function deleteNative(key) {
  const invoke = await getInvoke();
  await invoke('delete_secret', { key });
}

export const api = {
  legacyGet(path, extraHeaders = undefined) {
    return legacyRequest('GET', path, null, extraHeaders);
  },

  legacyPost(path, body = {}, extraHeaders = undefined) {
    return legacyRequest('POST', path, body, extraHeaders);
  },

  setUid(uid) {
    currentUid = uid;
  },

  setAuth(token, signKey, uid) {
    sessionToken = token;
    if (uid !== undefined && uid !== null) currentUid = uid;
    if (!isShell()) return;
    // Not awaited: a request made right after this already uses the token from memory.
    saveNative(SESSION_TOKEN_KEY, token).catch(() => {});
    // A session without a signing key must not sign with the previous session's key.
    if (signKey) saveNative(SIGN_KEY_KEY, signKey).catch(() => {});
    else deleteNative(SIGN_KEY_KEY).catch(() => {});
  },

  clearAuth() {
    sessionToken = null;
  },

  // Deletes the stored session (token and signing key) from the native store: a session that
  // ended must not come back at the next start. Failures are ignored.
  async forgetStoredAuth() {
    if (!isShell()) return;
    for (const key of [SESSION_TOKEN_KEY, SIGN_KEY_KEY]) {
      try {
        await deleteNative(key);
      } catch {
        // outside the shell, or the store refused: nothing more to do
      }
    }
  },

  async _getStoredToken() {
    if (sessionToken) return sessionToken;
    if (isShell()) {
      try {
        const invoke = await getInvoke();
        const stored = await invoke('local_config_load', { key: SESSION_TOKEN_KEY });
        if (typeof stored === 'string' && stored !== '') {
          sessionToken = stored;
          return sessionToken;
        }
      } catch {
        // the next source is tried
      }
    }
    // An earlier version kept the token inside the signed-in user object in local storage: move it
    // into the native store and take it out of local storage.
    try {
      const user = parseStoredUser();
      if (user && typeof user === 'object' && 'token' in user) {
        const legacy = user.token;
        delete user.token;
        if (typeof legacy === 'string' && legacy !== '') {
          sessionToken = legacy;
          if (isShell()) await saveNative(SESSION_TOKEN_KEY, legacy).catch(() => {});
        }
        storeUser(user);
        if (sessionToken) return sessionToken;
      }
    } catch {
      // an unreadable object is ignored
    }
    sessionToken = null;
    return null;
  },
};

// Task records kept by the backend (one per remote job of a user) and file uploads, which the
// backend stores in object storage and answers with a public URL.

import { toast } from '../shared/toast.js';
import { BACKEND_BASE_URL, CLIENT_TOKEN, CLIENT_VERSION, backendJson } from './backend.js';

const UPLOAD_TIMEOUT_MS = 120000;

function recordPath(taskId) {
  return '/api/client/tasks/' + encodeURIComponent(String(taskId));
}

// The writes of one record (saves, updates, upload callbacks, the delete) are sent one after the
// other, in the order they were made: a late save of an older state ("pending") can never
// overwrite a newer one ("completed") sent after it, and a save made before the delete can never
// bring the deleted record back.
const pendingWrites = new Map();

function inOrder(taskId, send) {
  const key = taskId === undefined || taskId === null ? null : String(taskId);
  if (key === null) return send();
  const previous = pendingWrites.get(key) || Promise.resolve();
  const result = previous.then(send, send);
  const settled = result.then(
    () => {},
    () => {},
  );
  pendingWrites.set(key, settled);
  settled.then(() => {
    if (pendingWrites.get(key) === settled) pendingWrites.delete(key);
  });
  return result;
}

// Records of nobody: made while signed out (no user_id). They are never sent, for the backend
// would keep them under the shared default user, where every installation could read them and
// no user ever sees them again. The work stays in this session's lists, later writes of the same
// task are kept back as well, and the user is told once that signing in keeps the work.
const SESSION_ONLY_NOTICE = '未登录：作品只保留到关闭程序，登录后创作才会保存';
const sessionOnlyIds = new Set();
let sessionOnlyNoticeShown = false;

function keptInSession(taskId) {
  return taskId !== undefined && taskId !== null && sessionOnlyIds.has(String(taskId));
}

function keepInSession(record) {
  if (record.task_id !== undefined && record.task_id !== null) sessionOnlyIds.add(String(record.task_id));
  console.log('[Backend] 未登录，任务记录只保留在本次会话:', record.task_id);
  if (!sessionOnlyNoticeShown) {
    sessionOnlyNoticeShown = true;
    toast.show({ message: SESSION_ONLY_NOTICE, type: 'info', duration: 5000, position: 'top-right' });
  }
  return Promise.resolve(null);
}

const ownerless = (record) => !record || record.user_id === undefined || record.user_id === null || record.user_id === '';

export function saveTaskRecord(record) {
  if (ownerless(record)) return keepInSession(record || {});
  return inOrder(record ? record.task_id : null, () => backendJson('/api/client/tasks', { method: 'POST', data: record }));
}

export function getTaskRecords(userId, taskType) {
  let path = '/api/client/tasks?user_id=' + encodeURIComponent(String(userId));
  if (taskType) path += '&type=' + encodeURIComponent(String(taskType));
  return backendJson(path);
}

export function deleteTaskRecord(taskId) {
  if (keptInSession(taskId)) return Promise.resolve(null);
  return inOrder(taskId, () => backendJson(recordPath(taskId), { method: 'DELETE' }));
}

export function updateTaskRecord(taskId, partial) {
  if (keptInSession(taskId)) return Promise.resolve(null);
  return inOrder(taskId, () => backendJson(recordPath(taskId), { method: 'PUT', data: partial }));
}

export function uploadCallback(taskId, data) {
  if (keptInSession(taskId)) return Promise.resolve(null);
  return inOrder(taskId, () => backendJson(recordPath(taskId) + '/upload-callback', { method: 'PUT', data }));
}

function parseJson(text) {
  try {
    return { ok: true, value: JSON.parse(text) };
  } catch {
    return { ok: false };
  }
}

// Multipart upload through the backend, made by the web view itself so that upload progress can
// be reported. Resolves with the stored file's public URL.
export function uploadFile(file, options = {}) {
  const { objectName, onProgress } = options;
  const start = Date.now();
  const sizeMb = ((file && file.size) || 0) / (1024 * 1024);
  console.log(`[Upload] 开始上传（服务器中转）: ${file && file.name} (${sizeMb.toFixed(2)}MB)`);

  return new Promise((resolve, reject) => {
    const fail = (err) => {
      console.error('[Upload] ❌ 上传失败:', err);
      reject(err);
    };

    const form = new FormData();
    form.append('file', file);
    if (objectName) form.append('folder', String(objectName).split('/')[0]);

    const xhr = new XMLHttpRequest();
    xhr.open('POST', BACKEND_BASE_URL + '/api/client/upload');
    xhr.setRequestHeader('Authorization', 'Bearer ' + CLIENT_TOKEN);
    xhr.setRequestHeader('X-Client-Version', CLIENT_VERSION);
    xhr.timeout = UPLOAD_TIMEOUT_MS;

    xhr.upload.onprogress = (event) => {
      if (!event.lengthComputable || !event.total || typeof onProgress !== 'function') return;
      try {
        onProgress(Math.round((event.loaded / event.total) * 100));
      } catch (err) {
        console.warn('[Upload] 进度回调异常:', err);
      }
    };

    xhr.onload = () => {
      const parsed = parseJson(xhr.responseText);
      if (xhr.status < 200 || xhr.status >= 300) {
        const error = parsed.ok && parsed.value && parsed.value.error;
        fail(new Error(typeof error === 'string' && error ? error : `HTTP ${xhr.status}`));
        return;
      }
      if (!parsed.ok) {
        fail(new Error('服务器返回异常'));
        return;
      }
      const url = (parsed.value && parsed.value.url) || '';
      if (!url) {
        fail(new Error('服务器未返回文件URL'));
        return;
      }
      const seconds = ((Date.now() - start) / 1000).toFixed(2);
      console.log(`[Upload] ✅ 上传成功 (${seconds}s): ${url}`);
      resolve(url);
    };
    xhr.onerror = () => fail(new Error('网络连接失败，请检查网络'));
    xhr.ontimeout = () => fail(new Error('上传超时'));

    xhr.send(form);
  });
}

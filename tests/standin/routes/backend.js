// The product backend's feeds and client calls, the AI platform, the backend's relay to it and
// the media host that serves uploaded files (the publish-page service is routes/publish.js).
//
// Everything a test may switch lives in standin.state (POST /__standin/state merges into it;
// reset empties it and the defaults below apply again):
//   clientToken       when set, backend calls must carry "Bearer <clientToken>" or
//                     "Bearer <one of sessionTokens>" (the public configuration may carry none);
//                     otherwise 401 {error}
//   sessionTokens     [text] session tokens the backend accepts besides the client token
//   requiredVersion   when set, a backend call whose X-Client-Version differs gets 426 {error}
//                     (the public configuration may also come without the header; the version
//                     feed answers every version)
//   publicConfig      object: the `data` of GET /api/config/public (merged over the defaults)
//   publicConfigBare  true: answer the configuration itself, without the `data` wrapper
//   keys              object: the `data` of GET /api/client/keys (default {})
//   versionConfig     object: the `data` of GET /api/version-config (merged over the defaults)
//   announcement      object or null: the `data` of GET /api/announcement (default null)
//   tasks             [TaskRecord] the stored task records (seedable; kept in arrival order)
//   uploads           [{ id, name, folder, size, type, url }] what was uploaded (read-only view)
//   uploadDelayMs     the upload's answer waits this long after the body has arrived
//   uploadHold        (set on the in-process state, not through /__standin/state) a promise the
//                     upload's answer waits for, so a test decides when a running upload ends
//   uploadFail        { status, json? | body? } the next uploads fail with this answer
//   taskSaveMode      'replace': a saved record replaces the stored one whole (the default
//                     merges the new fields over the stored ones), so tests see lost fields
//   platformKey       when set, AI platform calls must carry "Bearer <platformKey>", else
//                     HTTP 401 with {errno: 401, message}
//   aiProgress        { <task_id> | lipsync | clone_voice | tts: [status, ...] } the statuses
//                     that successive getTaskDetail queries of one task report (the last one
//                     repeats); by task id first, then by kind; default [0, 1]
//   aiFail            { [task_id]: 'reason' } a task that ends with status 2 and that reason
//   aiErrorMsg        { [task_id]: 'message' } the same, the message given as error_msg only
//   aiTasks           { [task_id]: { type, polls, params } } the platform's tasks; a test may seed
//                     { [task_id]: { type } } for ids the platform should know
//   relayFail         { status, json? | body? } replaces the relay's answer
// Per-request failures of any route (5xx, non-JSON, empty body, delays, dropped connections) come
// from the stand-in's own scripts (POST /__standin/script).
//
// The media host: uploaded files at /uploads/<id>/<name> and the AI platform's results at
// /uploads/ai/<task>.<ext> (a lip-sync result is the H.264/AAC clip of tests/fixtures), all with
// Range support; any of them with the query x-oss-process=video/snapshot,... answers the object
// store's snapshot (a small JPEG); /media/<name> serves the files of tests/fixtures.

import http from 'node:http';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { wavBytes } from '../../support/wav.js';

const FIXTURES = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'fixtures');
const fixture = (name) => fs.readFileSync(path.join(FIXTURES, name));

// Uploaded file contents are kept per stand-in (a Map by id, in register); their descriptions
// are in state.uploads. With a state folder (standin.stateDir) each file is also kept there as
// uploads/<id>, read back after a restart.

function keepFile(standin, id, data) {
  if (!standin.stateDir) return;
  const dir = path.join(standin.stateDir, 'uploads');
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, id), data);
}

function keptFile(standin, id) {
  if (!standin.stateDir || !/^[0-9a-f]+$/.test(id)) return null;
  const entry = (standin.state.uploads || []).find((u) => u && u.id === id);
  if (!entry) return null;
  try {
    return { data: fs.readFileSync(path.join(standin.stateDir, 'uploads', id)), type: entry.type };
  } catch {
    return null;
  }
}

function defaultPublicConfig(origin) {
  return {
    api_base_url: origin,
    oss_bucket: 'standin-bucket',
    oss_region: 'cn-hangzhou',
    oss_endpoint: '',
    help_link: origin + '/tutorial',
    wx_qrcode_url: origin + '/uploads/qr/wechat.png',
  };
}

function defaultVersionConfig(origin) {
  return {
    enabled: true,
    min_compatible: '1.0.0',
    latest: '1.0.0',
    title: '发现新版本',
    changelog: '',
    btn_text: '立即升级',
    download_url: origin + '/downloads/VelmoraTorvane-setup.exe',
  };
}

export function answerFrom(spec) {
  const status = spec.status ?? 200;
  if (spec.json !== undefined) return { status, body: spec.json };
  return {
    status,
    body: spec.body ?? '',
    headers: { 'Content-Type': spec.contentType || 'text/plain; charset=utf-8' },
  };
}

function bearer(ctx) {
  const auth = ctx.headers.authorization;
  return typeof auth === 'string' && auth.startsWith('Bearer ') ? auth.slice(7) : null;
}

// The backend's own checks: client version first (426), then the credential (401). The version
// feed (`anyVersion`) is never refused for the version: it tells a refused client where its
// installer is.
function backendRefusal(ctx, { publicRoute = false, anyVersion = false } = {}) {
  const s = ctx.standin.state;
  const version = ctx.headers['x-client-version'];
  // The public feed is also read without any client headers (the start-up load sends none).
  const versionChecked = !anyVersion && !(publicRoute && version === undefined);
  if (s.requiredVersion && versionChecked && version !== s.requiredVersion) {
    return { status: 426, body: { error: '客户端版本过低，请升级', required: s.requiredVersion } };
  }
  if (s.clientToken) {
    const token = bearer(ctx);
    if (token === null && publicRoute) return null;
    const accepted = [s.clientToken, ...(s.sessionTokens || [])];
    if (!accepted.includes(token)) return { status: 401, body: { error: 'invalid client token' } };
  }
  return null;
}

export function guarded(handler, options) {
  return (ctx) => backendRefusal(ctx, options) || handler(ctx);
}

function tasksOf(state) {
  if (!Array.isArray(state.tasks)) state.tasks = [];
  return state.tasks;
}

function now() {
  return new Date().toISOString();
}

// multipart/form-data -> [{ name, filename, type, data }]
function parseMultipart(ctx) {
  const type = ctx.headers['content-type'] || '';
  const m = /boundary=(?:"([^"]+)"|([^;]+))/i.exec(type);
  if (!/^multipart\/form-data/i.test(type) || !m) return null;
  const boundary = Buffer.from('--' + (m[1] || m[2]).trim());
  const body = ctx.body;
  const parts = [];
  let pos = body.indexOf(boundary);
  while (pos !== -1) {
    const start = pos + boundary.length;
    if (body.slice(start, start + 2).toString() === '--') break;
    const headerEnd = body.indexOf('\r\n\r\n', start);
    if (headerEnd === -1) break;
    const next = body.indexOf(boundary, headerEnd + 4);
    if (next === -1) break;
    const head = body.slice(start + 2, headerEnd).toString('utf8');
    const data = body.slice(headerEnd + 4, next - 2); // the CRLF before the boundary
    const disp = /content-disposition:([^\r\n]*)/i.exec(head);
    const name = disp && /\bname="([^"]*)"/i.exec(disp[1]);
    const filename = disp && /\bfilename="([^"]*)"/i.exec(disp[1]);
    const ctype = /content-type:\s*([^\r\n]*)/i.exec(head);
    parts.push({
      name: name ? name[1] : '',
      filename: filename ? filename[1] : null,
      type: ctype ? ctype[1].trim() : 'application/octet-stream',
      data,
    });
    pos = next;
  }
  return parts;
}

function mediaType(name) {
  const ext = String(name).split('.').pop().toLowerCase();
  return { mp4: 'video/mp4', mp3: 'audio/mpeg', wav: 'audio/wav', png: 'image/png', jpg: 'image/jpeg', jpeg: 'image/jpeg' }[ext] || 'application/octet-stream';
}

function serveFile(ctx, file) {
  const size = file.data.length;
  const base = {
    'Content-Type': file.type || 'application/octet-stream',
    'Accept-Ranges': 'bytes',
    'Cache-Control': 'no-store',
  };
  const range = ctx.headers.range;
  if (!range) return { status: 200, body: file.data, headers: { ...base, 'Content-Length': String(size) } };
  const m = /^bytes=(\d*)-(\d*)$/.exec(String(range).trim());
  let start;
  let end;
  if (m && m[1] !== '') {
    start = Number(m[1]);
    end = m[2] !== '' ? Math.min(Number(m[2]), size - 1) : size - 1;
  } else if (m && m[2] !== '') {
    const suffix = Number(m[2]);
    start = Math.max(size - suffix, 0);
    end = size - 1;
  }
  if (start === undefined || start >= size || start > end) {
    return { status: 416, body: '', headers: { ...base, 'Content-Range': `bytes */${size}` } };
  }
  return {
    status: 206,
    body: file.data.subarray(start, end + 1),
    headers: {
      ...base,
      'Content-Range': `bytes ${start}-${end}/${size}`,
      'Content-Length': String(end - start + 1),
    },
  };
}

// The relay makes the platform call itself (a real request, so scripted answers apply to it).
function relayCall(target, method, body, apiKey) {
  return new Promise((resolve, reject) => {
    let url;
    try {
      url = new URL(target);
    } catch {
      reject(new Error('invalid url'));
      return;
    }
    if (!['127.0.0.1', 'localhost'].includes(url.hostname)) {
      reject(new Error('relay target not on loopback: ' + url.hostname));
      return;
    }
    const payload = Buffer.from(JSON.stringify(body ?? {}), 'utf8');
    const headers = { 'Content-Type': 'application/json', 'Content-Length': payload.length };
    if (apiKey) headers.Authorization = 'Bearer ' + apiKey;
    const req = http.request(
      { hostname: url.hostname, port: url.port || 80, path: url.pathname + url.search, method, headers },
      (res) => {
        const chunks = [];
        res.on('data', (c) => chunks.push(c));
        res.on('end', () =>
          resolve({
            status: res.statusCode,
            status_text: http.STATUS_CODES[res.statusCode] || 'Unknown',
            body: Buffer.concat(chunks).toString('utf8'),
          }),
        );
        res.on('error', reject);
      },
    );
    req.on('error', reject);
    req.end(payload);
  });
}


// The AI platform's results (/uploads/ai/<task>.<ext>): a playable WAV for speech, otherwise a
// placeholder of the right type.
function aiResult(name) {
  if (name.endsWith('.wav')) return { data: wavBytes(0.4, 8000, 440), type: 'audio/wav' };
  return { data: Buffer.from('standin media ' + name), type: mediaType(name) };
}

const AI_KINDS = { '/api/v1/lipsync': 'lipsync', '/api/v1/cloneVoice': 'clone_voice', '/api/v1/tts': 'tts' };

function platformRefusal(ctx) {
  const key = ctx.standin.state.platformKey;
  if (key && bearer(ctx) !== key) return { status: 401, body: { errno: 401, message: 'invalid api key' } };
  return null;
}

function taskDetail(ctx, task, taskId) {
  const s = ctx.standin.state;
  const progress = (s.aiProgress && (s.aiProgress[taskId] || s.aiProgress[task.type])) || [0, 1];
  const polls = task.polls || 0;
  const status = progress[Math.min(polls, progress.length - 1)];
  task.polls = polls + 1;
  if (!task.created) task.created = Math.floor(Date.now() / 1000);
  const failReason = s.aiFail && s.aiFail[taskId];
  const errorMsg = s.aiErrorMsg && s.aiErrorMsg[taskId];
  const done = status === 1 || status === '1';
  const detail = {
    task_id: taskId,
    status: (failReason || errorMsg) && done ? 2 : status,
    create_time: task.created,
    finish_time: done ? task.created + 5 : 0,
    updated_at: now(),
  };
  if (failReason && done) {
    detail.fail_reason = failReason;
  } else if (errorMsg && done) {
    detail.error_msg = errorMsg;
  } else if (done && task.type === 'lipsync') {
    Object.assign(detail, { video_url: `${ctx.origin}/uploads/ai/${taskId}.mp4`, video_time: 5, video_size: 1024 });
  } else if (done && task.type === 'clone_voice') {
    Object.assign(detail, { voice_id: 'voice-' + taskId, demo_url: `${ctx.origin}/uploads/ai/${taskId}-demo.mp3`, price: 1 });
  } else if (done && task.type === 'tts') {
    detail.audio_url = `${ctx.origin}/uploads/ai/${taskId}.wav`;
  }
  return detail;
}

export default function register(standin) {
  const files = new Map();
  // ---- product backend: feeds ----
  standin.route(
    'GET',
    '/api/config/public',
    guarded(
      (ctx) => {
        const s = ctx.standin.state;
        const config = { ...defaultPublicConfig(ctx.origin), ...(s.publicConfig || {}) };
        return s.publicConfigBare ? config : { data: config };
      },
      { publicRoute: true },
    ),
  );

  standin.route(
    'GET',
    '/api/version-config',
    guarded((ctx) => ({ data: { ...defaultVersionConfig(ctx.origin), ...(ctx.standin.state.versionConfig || {}) } }), { anyVersion: true }),
  );

  standin.route('GET', '/api/announcement', guarded((ctx) => ({ data: ctx.standin.state.announcement ?? null })));

  standin.route('GET', '/api/client/keys', guarded((ctx) => ({ data: ctx.standin.state.keys || {} })));

  // ---- task records ----
  standin.route(
    'GET',
    '/api/client/tasks',
    guarded((ctx) => {
      const userId = ctx.query.get('user_id');
      const type = ctx.query.get('type');
      const list = tasksOf(ctx.standin.state).filter(
        (r) => (userId === null || String(r.user_id) === userId) && (!type || r.task_type === type),
      );
      return { data: list };
    }),
  );

  standin.route(
    'POST',
    '/api/client/tasks',
    guarded((ctx) => {
      const rec = ctx.json;
      if (!rec || typeof rec !== 'object' || typeof rec.task_id !== 'string' || rec.task_id === '') {
        return { status: 400, body: { error: 'task_id is required' } };
      }
      const list = tasksOf(ctx.standin.state);
      const i = list.findIndex((r) => r.task_id === rec.task_id);
      const stamp = now();
      const replace = ctx.standin.state.taskSaveMode === 'replace';
      const stored =
        i === -1
          ? { ...rec, created_at: stamp, updated_at: stamp }
          : { ...(replace ? { created_at: list[i].created_at } : list[i]), ...rec, updated_at: stamp };
      if (i === -1) list.push(stored);
      else list[i] = stored;
      return { success: true, data: stored };
    }),
  );

  const updateRecord = (ctx, fields) => {
    const list = tasksOf(ctx.standin.state);
    const rec = list.find((r) => r.task_id === ctx.params.id);
    if (!rec) return { status: 404, body: { error: 'task not found' } };
    Object.assign(rec, fields, { updated_at: now() });
    return { success: true, data: rec };
  };

  standin.route(
    'PUT',
    '/api/client/tasks/:id/upload-callback',
    guarded((ctx) => {
      const b = ctx.json || {};
      const fields = {};
      if (b.audio_url) fields.audio_url = b.audio_url;
      if (b.video_url) fields.video_url = b.video_url;
      return updateRecord(ctx, fields);
    }),
  );

  standin.route(
    'PUT',
    '/api/client/tasks/:id',
    guarded((ctx) => updateRecord(ctx, ctx.json && typeof ctx.json === 'object' ? ctx.json : {})),
  );

  standin.route(
    'DELETE',
    '/api/client/tasks/:id',
    guarded((ctx) => {
      const list = tasksOf(ctx.standin.state);
      const i = list.findIndex((r) => r.task_id === ctx.params.id);
      if (i !== -1) list.splice(i, 1);
      return { success: true, deleted: i !== -1 };
    }),
  );

  // ---- uploads and the media host ----
  standin.route(
    'POST',
    '/api/client/upload',
    guarded(async (ctx) => {
      const s = ctx.standin.state;
      if (s.uploadDelayMs) await new Promise((r) => setTimeout(r, s.uploadDelayMs));
      if (s.uploadHold) await s.uploadHold;
      if (s.uploadFail) return answerFrom(s.uploadFail);
      const parts = parseMultipart(ctx);
      const file = parts && parts.find((p) => p.name === 'file' && p.filename !== null);
      if (!file) return { status: 400, body: { error: '缺少文件' } };
      const folderPart = parts.find((p) => p.name === 'folder');
      const folder = folderPart ? folderPart.data.toString('utf8') : null;
      const id = crypto.randomBytes(6).toString('hex');
      const name = file.filename || 'file';
      files.set(id, { data: file.data, type: file.type });
      keepFile(ctx.standin, id, file.data);
      const url = `${ctx.origin}/uploads/${id}/${encodeURIComponent(name)}`;
      if (!Array.isArray(s.uploads)) s.uploads = [];
      s.uploads.push({ id, name, folder, size: file.data.length, type: file.type, url });
      return { url };
    }),
  );

  standin.route('GET', '/uploads/:id/:name', (ctx) => {
    // The AI platform's results (/uploads/ai/<task>.<ext>): a lip-sync video is the fixture clip.
    const result = (name) => (/\.mp4$/i.test(name) ? { data: fixture('clip.mp4'), type: 'video/mp4' } : aiResult(name));
    const file =
      files.get(ctx.params.id) || (ctx.params.id === 'ai' ? result(ctx.params.name) : null) || keptFile(ctx.standin, ctx.params.id);
    if (!file) return { status: 404, body: { error: 'not found' } };
    if (/^video\/snapshot/.test(ctx.query.get('x-oss-process') || '')) {
      return serveFile(ctx, { data: fixture('snapshot.jpg'), type: 'image/jpeg' });
    }
    return serveFile(ctx, file);
  });

  standin.route('GET', '/media/:name', (ctx) => {
    const name = path.basename(ctx.params.name);
    let data;
    try {
      data = fixture(name);
    } catch {
      return { status: 404, body: { error: 'not found' } };
    }
    return serveFile(ctx, { data, type: mediaType(name) });
  });

  // ---- the backend's relay to the AI platform (browser mode) ----
  standin.route(
    'POST',
    '/api/client/workai/proxy',
    guarded(async (ctx) => {
      const s = ctx.standin.state;
      if (s.relayFail) return answerFrom(s.relayFail);
      const b = ctx.json || {};
      if (typeof b.url !== 'string') return { status: 400, body: { error: 'url is required' } };
      try {
        const upstream = await relayCall(b.url, String(b.method || 'POST').toUpperCase(), b.body, b.api_key);
        return { status: 200, body: upstream };
      } catch (err) {
        return { status: 502, body: { error: 'upstream request failed: ' + err.message } };
      }
    }),
  );

  // ---- AI platform ----
  for (const [path, type] of Object.entries(AI_KINDS)) {
    standin.route('POST', path, (ctx) => {
      const refusal = platformRefusal(ctx);
      if (refusal) return refusal;
      const s = ctx.standin.state;
      if (!s.aiTasks) s.aiTasks = {};
      const taskId = `${type}-${crypto.randomBytes(4).toString('hex')}`;
      s.aiTasks[taskId] = { type, polls: 0, params: ctx.json || {}, created: Math.floor(Date.now() / 1000) };
      return { errno: 0, message: 'ok', data: { task_id: taskId } };
    });
  }

  standin.route('POST', '/api/v1/getTaskDetail', (ctx) => {
    const refusal = platformRefusal(ctx);
    if (refusal) return refusal;
    const b = ctx.json || {};
    const task = ctx.standin.state.aiTasks && ctx.standin.state.aiTasks[b.task_id];
    if (!task || (b.type && b.type !== task.type)) return { errno: 404, message: '任务不存在' };
    return { errno: 0, message: 'ok', data: taskDetail(ctx, task, b.task_id) };
  });

  standin.onReset(() => files.clear());
}

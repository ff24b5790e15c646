// Routes for the native HTTP client: an echo of what arrived, raw answers, delays, redirects,
// and the backend's signed task detail.
//
//   * /http/echo[/...]?status=N      answers JSON { method, url, rawHeaders, body, bodyBase64,
//                                    remotePort }: the request line's target as sent, the header
//                                    lines in arrival order with duplicates, the body (text and
//                                    bytes), the client's port (the same one = a reused connection)
//   * /http/bytes?hex=..&status=N    answers exactly those bytes (invalid UTF-8 included)
//   * /http/delay?ms=N[&status=N]    waits, then echoes
//   * /http/slow-body?ms=N           sends the head and part of the body, waits, then ends
//   * /http/large?bytes=N[&chunked=1] answers N bytes of "x" (text/plain), written in parts;
//                                    with its Content-Length, or chunked without one
//   * /http/redirect?to=URL&status=N answers N (default 302) with Location: URL (may be relative)
//   * /http/redirect-chain/:n        redirects to /http/redirect-chain/(n-1), then echoes at 0
//
//   GET /api/client/tasks/:id        the signed task detail: recomputes Sign over
//       Timestamp, "GET", "/api/client/tasks/" + the decoded id and {"task_id": id} (JSON)
//       with the key, checks "Bearer <token>" and, when configured, Device-Fingerprint.
//       A good request answers state.taskDetails[id] (default: a completed record with the
//       four required fields); a bad one answers 401 { error }.
//       Every request is recorded in state.signedRequests: { target (raw request target),
//       id, signedPath, timestamp, sign, expected, valid, reason }.
//   state: detailSignKey (default "standin-sign-key"), detailSessionToken (default
//          "standin-session-token"), detailFingerprint (checked when set), taskDetails.

import crypto from 'node:crypto';

function echo(ctx, status = 200) {
  return {
    status,
    headers: { 'Content-Type': 'application/json; charset=utf-8' },
    body: JSON.stringify({
      method: ctx.method,
      url: ctx.req.url,
      rawHeaders: ctx.rawHeaders,
      body: ctx.text,
      bodyBase64: ctx.body.toString('base64'),
      remotePort: ctx.req.socket.remotePort,
    }),
  };
}

function statusOf(ctx, fallback = 200) {
  const s = Number(ctx.query.get('status'));
  return Number.isInteger(s) && s >= 100 && s <= 999 ? s : fallback;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function checkSigned(ctx) {
  const s = ctx.standin.state;
  const key = s.detailSignKey ?? 'standin-sign-key';
  const token = s.detailSessionToken ?? 'standin-session-token';
  const id = ctx.params.id;
  const signedPath = '/api/client/tasks/' + id;
  const timestamp = ctx.headers.timestamp ?? '';
  const sign = ctx.headers.sign ?? '';
  const message = [timestamp, 'GET', signedPath, JSON.stringify({ task_id: id })].join('\n');
  const expected = crypto.createHmac('sha256', Buffer.from(key, 'utf8')).update(message, 'utf8').digest('hex');
  let reason = '';
  if (!/^\d+$/.test(timestamp)) reason = 'bad timestamp';
  else if (sign !== expected) reason = 'bad signature';
  else if (ctx.headers.authorization !== 'Bearer ' + token) reason = 'bad session token';
  else if (s.detailFingerprint !== undefined && ctx.headers['device-fingerprint'] !== s.detailFingerprint) reason = 'bad device fingerprint';
  const record = { target: ctx.req.url, id, signedPath, timestamp, sign, expected, valid: !reason, reason };
  (s.signedRequests ||= []).push(record);
  return record;
}

export default function register(standin) {
  standin.route('*', /^\/http\/echo(?:\/.*)?$/, (ctx) => echo(ctx, statusOf(ctx)));

  standin.route('*', '/http/bytes', (ctx) => ({
    status: statusOf(ctx),
    headers: { 'Content-Type': 'text/plain' },
    body: Buffer.from(ctx.query.get('hex') || '', 'hex'),
  }));

  standin.route('*', '/http/delay', async (ctx) => {
    await sleep(Number(ctx.query.get('ms')) || 0);
    return echo(ctx, statusOf(ctx));
  });

  standin.route('*', '/http/slow-body', async (ctx) => {
    ctx.res.writeHead(200, { 'Content-Type': 'text/plain', 'Content-Length': '20' });
    ctx.res.write('0123456789');
    await sleep(Number(ctx.query.get('ms')) || 0);
    if (!ctx.res.destroyed) ctx.res.end('0123456789');
    return undefined;
  });

  standin.route('*', '/http/large', async (ctx) => {
    const total = Math.max(0, Number(ctx.query.get('bytes')) || 0);
    const chunk = Buffer.alloc(Math.min(total, 1 << 20), 'x');
    const headers = { 'Content-Type': 'text/plain' };
    if (ctx.query.get('chunked') !== '1') headers['Content-Length'] = String(total);
    ctx.res.writeHead(200, headers);
    for (let sent = 0; sent < total && !ctx.res.destroyed;) {
      const part = chunk.subarray(0, Math.min(chunk.length, total - sent));
      sent += part.length;
      if (!ctx.res.write(part)) await new Promise((r) => { ctx.res.once('drain', r); ctx.res.once('close', r); });
    }
    if (!ctx.res.destroyed) ctx.res.end();
    return undefined;
  });

  standin.route('*', '/http/redirect', (ctx) => ({
    status: statusOf(ctx, 302),
    headers: { Location: ctx.query.get('to') || '/http/echo' },
    body: '',
  }));

  standin.route('*', '/http/redirect-chain/:n', (ctx) => {
    const n = Number(ctx.params.n);
    if (!(n > 0)) return echo(ctx);
    return { status: 302, headers: { Location: `/http/redirect-chain/${n - 1}` }, body: '' };
  });

  standin.route('GET', '/api/client/tasks/:id', (ctx) => {
    const record = checkSigned(ctx);
    if (!record.valid) return { status: 401, body: { error: record.reason } };
    const details = ctx.standin.state.taskDetails || {};
    if (details[record.id] !== undefined) return details[record.id];
    return { task_id: record.id, task_type: 'lipsync', name: '任务 ' + record.id, status: 'completed' };
  });
}

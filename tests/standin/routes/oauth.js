// The product backend's Douyin sign-in: the authorize and status calls, and the authorization
// page that the user "scans" in the system browser.
//
//   GET /api/oauth/douyin/authorize      { auth_url, state } for a new state (see oauthAuthorize)
//   GET /api/oauth/douyin/status?state=S { status: 'pending' } until the state's outcome is due,
//                                        then the outcome; an unknown state answers
//                                        { status: 'expired', error }
//   GET /douyin/authorize?state=S        the authorization page: a title and the link #scan
//   GET /douyin/authorize/scan?state=S   "scanning": marks the state as confirmed
//   GET /img/avatar.png                  a small avatar image (any other /img/ path is a 404)
//
// What a test may switch, in standin.state (reset empties it):
//   oauthAuthorize  { status?, json? | body? } replaces the authorize answer (an error, empty
//                   fields, a text that is not JSON ...); no new state is made then
//   oauthOutcome    the outcome of the states handed out from now on (default below):
//                     pending  answer 'pending' for this many polls first (default 0)
//                     scan     true: also 'pending' until the page was scanned (default true)
//                     result   the JSON answer once due (merged over the default success
//                              answer unless `exact` is true)
//                     exact    true: `result` as it stands
//                     body     a raw text answer once due (not JSON), instead of `result`
//   oauthStates     { [state]: { polls, scanned, outcome } }, kept by the routes; a test may seed
//                   a state it made up (for the page-address callback)
// A success answer adds its token to state.sessionTokens, so the backend accepts it afterwards.

import { guarded } from './backend.js';

export const STATUS_PATH = '/api/oauth/douyin/status';
export const AUTHORIZE_PATH = '/api/oauth/douyin/authorize';
export const PAGE_PATH = '/douyin/authorize';

let counter = 0;

// A 1x1 PNG.
const AVATAR_PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==',
  'base64',
);

/** The success answer for a state: what the backend tells about the user who confirmed it. */
export function successAnswer(state, origin) {
  return {
    status: 'success',
    user_id: 1001,
    nickname: '测试用户',
    avatar_url: origin + '/img/avatar.png',
    token: 'session-' + state,
    sign_key: 'sign-' + state,
  };
}

function statesOf(s) {
  if (!s.oauthStates || typeof s.oauthStates !== 'object') s.oauthStates = {};
  return s.oauthStates;
}

function outcomeAnswer(ctx, state, entry) {
  const o = entry.outcome || {};
  if (o.body !== undefined) return { status: 200, body: String(o.body), headers: { 'Content-Type': 'text/html; charset=utf-8' } };
  const answer = o.exact ? { ...(o.result || {}) } : { ...successAnswer(state, ctx.origin), ...(o.result || {}) };
  if (answer.status === 'success' && typeof answer.token === 'string' && answer.token) {
    const s = ctx.standin.state;
    s.sessionTokens = [...(s.sessionTokens || []), answer.token];
  }
  return answer;
}

function page(title, body) {
  return {
    status: 200,
    headers: { 'Content-Type': 'text/html; charset=utf-8' },
    body: `<!DOCTYPE html><html lang="zh-CN"><head><meta charset="UTF-8"><title>${title}</title></head><body>${body}</body></html>`,
  };
}

const escapeText = (t) => String(t).replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);

export default function register(standin) {
  standin.route(
    'GET',
    AUTHORIZE_PATH,
    guarded((ctx) => {
      const s = ctx.standin.state;
      if (s.oauthAuthorize) {
        const spec = s.oauthAuthorize;
        if (spec.json !== undefined) return { status: spec.status ?? 200, body: spec.json };
        return { status: spec.status ?? 200, body: spec.body ?? '', headers: { 'Content-Type': 'text/plain; charset=utf-8' } };
      }
      counter += 1;
      const state = `st-${process.pid}-${counter}`;
      statesOf(s)[state] = { polls: 0, scanned: false, outcome: s.oauthOutcome || {} };
      return { auth_url: `${ctx.origin}${PAGE_PATH}?state=${encodeURIComponent(state)}`, state };
    }),
  );

  standin.route(
    'GET',
    STATUS_PATH,
    guarded((ctx) => {
      const state = ctx.query.get('state') ?? '';
      const entry = statesOf(ctx.standin.state)[state];
      if (!entry) return { status: 'expired', error: '登录会话不存在' };
      entry.polls = (entry.polls || 0) + 1;
      const o = entry.outcome || {};
      const waitsForScan = o.scan !== false && !entry.scanned;
      if (waitsForScan || entry.polls <= (o.pending || 0)) return { status: 'pending' };
      return outcomeAnswer(ctx, state, entry);
    }),
  );

  standin.route('GET', PAGE_PATH, (ctx) => {
    const state = ctx.query.get('state') ?? '';
    return page(
      '抖音授权',
      `<h1>抖音扫码授权</h1><p>state: ${escapeText(state)}</p>` +
        `<a id="scan" href="${PAGE_PATH}/scan?state=${encodeURIComponent(state)}">扫码确认</a>`,
    );
  });

  standin.route('GET', '/img/avatar.png', () => ({
    status: 200,
    headers: { 'Content-Type': 'image/png', 'Cache-Control': 'no-store' },
    body: AVATAR_PNG,
  }));

  standin.route('GET', PAGE_PATH + '/scan', (ctx) => {
    const state = ctx.query.get('state') ?? '';
    const entry = statesOf(ctx.standin.state)[state];
    if (!entry) return { status: 404, ...page('授权失败', '<p>未知的登录会话</p>') };
    entry.scanned = true;
    return page('授权成功', '<p id="done">已确认登录</p>');
  });
}

/**
 * What the user does in the system browser: opens the authorization page and follows its scan
 * link. Resolves with the scan page's status.
 */
export async function scanAuthorization(authUrl) {
  const res = await fetch(authUrl);
  const html = await res.text();
  const m = /<a id="scan" href="([^"]+)"/.exec(html);
  if (!m) throw new Error('no scan link on the authorization page: ' + html.slice(0, 200));
  const scan = await fetch(new URL(m[1].replace(/&amp;/g, '&'), authUrl));
  await scan.text();
  return scan.status;
}

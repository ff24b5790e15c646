// The product backend's copywriting calls: extract a video's script from its share link, rewrite
// a script for an industry and a strategy, and propose a title and topic tags. The backend's own
// checks (client version, credential) apply first; a missing or empty required field is 400
// {error}.
//
//   POST /api/client/copywriter/extract     { url, user_id }
//        -> { data: { content, publish_date, word_count } }; a url that is not http(s) gets
//           400 { error: "无效的抖音链接" }. The script is made from the link, so a test can tell
//           which link arrived.
//   POST /api/client/copywriter/rewrite     { user_id, original_text, industry, style, target_words }
//        -> { data: { title: "", content, word_count, similarity, forbidden_words, forbidden_list,
//           tags: [] } }: the content is a header line naming the industry and the strategy, then
//           the original text; every word of FORBIDDEN_WORDS found in it (case-insensitively) is
//           listed and counted. No title and no tags unless state.copywriting.rewrite adds them.
//   POST /api/client/copywriter/title-tags  { user_id, core_text, industry, location }
//        -> { data: { title, tags, record_id } }, record ids "tt_1", "tt_2", ... per reset.
//
// state.copywriting (all optional):
//   extract | rewrite | titleTags   an object merged over the answer's `data`
//   fail    { extract | rewrite | titleTags: <shape name> | { status?, json? | body? } } the
//           answer of that call instead (for every request, until the state changes)
// Shapes: error-2xx 200 {error}; error-4xx 400 {error}; bare-500 500 {}; html-502 502 an HTML
// page; no-data 200 {}; data-null 200 {data: null}; non-json 200 a plain text.
import { guarded } from './backend.js';

export const FORBIDDEN_WORDS = ['最好', '第一', '绝对', '国家级', 'No.1'];
export const STANDIN_PUBLISH_DATE = '2026-11-28';

const SHAPES = {
  'error-2xx': { status: 200, body: { error: '文案服务繁忙（测试服务）' } },
  'error-4xx': { status: 400, body: { error: '链接解析失败（测试服务）' } },
  'bare-500': { status: 500, body: {} },
  'html-502': { status: 502, body: '<html><body>Bad Gateway</body></html>', headers: { 'Content-Type': 'text/html; charset=utf-8' } },
  'no-data': { status: 200, body: {} },
  'data-null': { status: 200, body: { data: null } },
  'non-json': { status: 200, body: 'upstream says hello', headers: { 'Content-Type': 'text/plain; charset=utf-8' } },
};

let titleTagsCount = 0;

function conf(ctx) {
  return ctx.standin.state.copywriting || {};
}

function failure(ctx, call) {
  const chosen = conf(ctx).fail && conf(ctx).fail[call];
  if (!chosen) return null;
  if (typeof chosen === 'string') return SHAPES[chosen] || { status: 500, body: { error: 'unknown copywriting shape: ' + chosen } };
  const status = chosen.status ?? 200;
  if (chosen.json !== undefined) return { status, body: chosen.json };
  return { status, body: chosen.body ?? '', headers: { 'Content-Type': 'text/plain; charset=utf-8' } };
}

function missing(body, fields) {
  const absent = fields.filter((f) => body[f] === undefined || body[f] === null || body[f] === '');
  return absent.length ? { status: 400, body: { error: '缺少参数: ' + absent.join(', ') } } : null;
}

/** The script the stand-in "extracts" from a link. */
export function scriptFor(url) {
  return `这是视频 ${url} 的原文案。\n第一句：今天教你三招。`;
}

/** What the stand-in's rewrite of `original` says, before any override. */
export function rewriteOf({ original_text, industry, style, target_words }) {
  const content = `【${industry}·${style}·${target_words}字】\n${original_text}`;
  const lower = content.toLowerCase();
  const found = FORBIDDEN_WORDS.filter((w) => lower.includes(w.toLowerCase()));
  return {
    title: '',
    content,
    word_count: content.length,
    similarity: 28,
    forbidden_words: found.length,
    forbidden_list: found,
    tags: [],
  };
}

function handler(call, fields, answer) {
  return guarded((ctx) => {
    const failed = failure(ctx, call);
    if (failed) return failed;
    const body = ctx.json && typeof ctx.json === 'object' ? ctx.json : {};
    const refused = missing(body, fields);
    if (refused) return refused;
    const data = answer(body, ctx);
    if (data.refuse) return data.refuse;
    return { data: { ...data, ...(conf(ctx)[call] || {}) } };
  });
}

export default function register(standin) {
  standin.onReset(() => {
    titleTagsCount = 0;
  });

  standin.route(
    'POST',
    '/api/client/copywriter/extract',
    handler('extract', ['url', 'user_id'], (b) => {
      if (!/^https?:\/\//i.test(String(b.url))) return { refuse: { status: 400, body: { error: '无效的抖音链接' } } };
      const content = scriptFor(b.url);
      return { content, publish_date: STANDIN_PUBLISH_DATE, word_count: content.length };
    }),
  );

  standin.route(
    'POST',
    '/api/client/copywriter/rewrite',
    handler('rewrite', ['user_id', 'original_text', 'industry', 'style', 'target_words'], (b) => rewriteOf(b)),
  );

  standin.route(
    'POST',
    '/api/client/copywriter/title-tags',
    handler('titleTags', ['user_id', 'core_text'], (b) => {
      titleTagsCount += 1;
      const industry = b.industry || '通用';
      const place = b.location ? String(b.location) : '';
      return {
        title: `${place}${industry}｜${String(b.core_text).slice(0, 12)}`,
        tags: [`#${industry}`, '#爆款文案', ...(place ? [`#${place}探店`] : [])],
        record_id: `tt_${titleTagsCount}`,
      };
    }),
  );
}

// The product backend's cover generator: the creation of cover tasks, their queries with a
// scripted progress, and the finished covers (a small PNG).
//
//   POST /api/client/cover-generator/generate   { count, title, description, aspect_ratio, ... }
//       answers { data: { covers: [CoverItem] } }, `count` covers (1 to 4, default 1), numbered
//       across the run: the n-th cover created has the task id "cover-<n>"
//   GET  /api/client/cover-generator/tasks/:id   { data: CoverItem }; unknown ids: 404 {error}
//   GET  /covers/<id>.png                        COVER_PNG
//
// Both backend calls go through the backend's own checks (client version, credential).
// State a test may set (POST /__standin/state):
//   coverProgress   the steps that successive queries of a task report (the last one repeats):
//                   an array for every task, or { '<n>': [...], default: [...] } by cover number;
//                   default ['pending', 'completed']. Steps:
//                     'pending'      status "pending", no image
//                     'processing'   status "processing", no image
//                     'image'        status "processing" with an image address
//                     'completed'    status "completed" with an image address
//                     'failed'       status "failed" with the error "内容不合规"
//                     'bare'         a 2xx answer without data
//   coverCreated    { '<n>': step } the status the n-th cover has in the generate answer, or
//                   one step for every cover (default 'pending'); 'completed' gives it its
//                   image at once
//   coverQueryDelayMs  every task query waits this long before it answers
//   coverGenerate   { status?, json? | body? } replaces the generate answer
// Read-only: state.coverTasks { [task id]: { n, polls, params } }.

import { guarded } from './backend.js';

export const COVER_PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAEklEQVR4nGP4z8DA0PCfAUIBACFyBP1TVaZ3AAAAAElFTkSuQmCC',
  'base64',
);

function stepsOf(state, n) {
  const p = state.coverProgress;
  if (Array.isArray(p)) return p;
  if (p && typeof p === 'object') return p[String(n)] || p.default || ['pending', 'completed'];
  return ['pending', 'completed'];
}

function coverItem(ctx, id, task, step) {
  const image = `${ctx.origin}/covers/${encodeURIComponent(id)}.png`;
  const base = {
    task_id: id,
    title_text: `${task.params.title || '封面'} #${task.n}`,
    subtitle: '副标题',
    prompt: `prompt of ${task.params.description || ''}`.trim(),
    style: 'modern',
    style_name: '',
    ratio: task.params.aspect_ratio || '',
    image_url: '',
    status: 'pending',
  };
  if (step === 'processing') return { ...base, status: 'processing' };
  if (step === 'image') return { ...base, status: 'processing', image_url: image };
  if (step === 'completed') return { ...base, status: 'completed', image_url: image };
  if (step === 'failed') return { ...base, status: 'failed', error: '内容不合规' };
  return base;
}

function answerFrom(spec) {
  const status = spec.status ?? 200;
  if (spec.json !== undefined) return { status, body: spec.json };
  return { status, body: spec.body ?? '', headers: { 'Content-Type': 'text/plain; charset=utf-8' } };
}

export default function register(standin) {
  let created = 0;
  standin.onReset(() => {
    created = 0;
  });

  standin.route(
    'POST',
    '/api/client/cover-generator/generate',
    guarded((ctx) => {
      const s = ctx.standin.state;
      if (s.coverGenerate) return answerFrom(s.coverGenerate);
      const params = ctx.json && typeof ctx.json === 'object' ? ctx.json : {};
      const count = Math.min(Math.max(Number(params.count) || 1, 1), 4);
      if (!s.coverTasks) s.coverTasks = {};
      const covers = [];
      for (let i = 0; i < count; i++) {
        // Numbers taken by covers kept from an earlier run are skipped.
        let n = ++created;
        while (s.coverTasks[`cover-${n}`]) n = ++created;
        const id = `cover-${n}`;
        const task = { n, polls: 0, params };
        s.coverTasks[id] = task;
        const createdAs = typeof s.coverCreated === 'string' ? s.coverCreated : s.coverCreated && s.coverCreated[String(n)];
        covers.push(coverItem(ctx, id, task, createdAs || 'pending'));
      }
      return { success: true, data: { covers } };
    }),
  );

  standin.route(
    'GET',
    '/api/client/cover-generator/tasks/:id',
    guarded(async (ctx) => {
      const s = ctx.standin.state;
      if (s.coverQueryDelayMs) await new Promise((r) => setTimeout(r, s.coverQueryDelayMs));
      const task = s.coverTasks && s.coverTasks[ctx.params.id];
      if (!task) return { status: 404, body: { error: '任务不存在' } };
      const steps = stepsOf(s, task.n);
      const step = steps[Math.min(task.polls, steps.length - 1)];
      task.polls += 1;
      if (step === 'bare') return { success: true };
      return { success: true, data: coverItem(ctx, ctx.params.id, task, step) };
    }),
  );

  standin.route('GET', '/covers/:name', (ctx) => {
    const id = ctx.params.name.replace(/\.png$/, '');
    if (!ctx.standin.state.coverTasks || !ctx.standin.state.coverTasks[id]) return { status: 404, body: { error: 'not found' } };
    return { status: 200, headers: { 'Content-Type': 'image/png', 'Cache-Control': 'no-store' }, body: COVER_PNG };
  });
}

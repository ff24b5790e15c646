// Shared by the works, avatar and create-work page tests: seeded task records, the record journal
// in a compact form, toasts, and the steps of the create-work dialog through its controls.

import { until } from '../support/until.js';

export const INJECTION = '"><img src=x onerror="window.__x=1">';

/** A completed avatar-clone record whose video is the stand-in's fixture clip. */
export function avatarRecord(origin, id, name, extra = {}) {
  return {
    user_id: 1,
    task_id: id,
    task_type: 'avatar_clone',
    name,
    status: 'completed',
    upload_status: 'upload_success',
    video_url: `${origin}/media/clip.mp4`,
    thumbnail: '',
    extra_data: '{}',
    created_at: '2026-12-01T10:00:00.000Z',
    ...extra,
  };
}

/** A lip-sync work record made from the avatar `avatarId`. */
export function workRecord(id, name, status, extra = {}) {
  const { source_avatar_id = 'avatar_1', ...rest } = extra;
  return {
    user_id: 1,
    task_id: id,
    task_type: 'lipsync',
    name,
    status,
    video_url: '',
    audio_url: 'http://127.0.0.1:9/a.mp3',
    thumbnail: '',
    extra_data: JSON.stringify({ source_avatar_id, source_avatar_name: '分身' }),
    created_at: '2026-12-02T10:00:00.000Z',
    ...rest,
  };
}

/** The task-record calls of the journal: [method, id, status, upload_status] (saves) or [method, id]. */
export function recordJournal(h) {
  return h
    .journal((e) => e.path.startsWith('/api/client/tasks') && e.method !== 'GET')
    .map((e) => {
      const m = /^\/api\/client\/tasks(?:\/([^/]+))?(\/upload-callback)?$/.exec(e.path);
      const id = m && m[1] ? decodeURIComponent(m[1]) : null;
      if (e.method === 'POST') {
        const b = JSON.parse(e.body);
        return ['POST', b.task_id, b.status, b.upload_status, b];
      }
      if (m && m[2]) return ['CALLBACK', id, JSON.parse(e.body)];
      return [e.method, id];
    });
}

/** Waits until a record call of the journal satisfies `pred` (writes of one id go out in turn). */
export async function waitForRecord(h, pred) {
  await until(() => recordJournal(h).some(pred), {
    what: `a record write matching ${pred}`,
    explain: () => 'the record writes so far: ' + JSON.stringify(recordJournal(h).map((r) => r.slice(0, 4))),
  });
}

/** The toasts shown so far, as [type, text]. */
export function toasts(app) {
  return app.page.evaluate(() =>
    [...document.querySelectorAll('.toast-item')].map((t) => [
      ['success', 'error', 'warning', 'info'].find((c) => t.classList.contains(c)),
      t.querySelector('.toast-text').textContent,
    ]),
  );
}

/** From now on every toast shown is kept in the page, in order: toastLog(app) gives [type, text]. */
export const recordToasts = (app) => app.recordToasts();
export const toastLog = (app) => app.toasts().then((l) => l.map(({ type, text }) => [type, text]));
export const toastTexts = (app) => toastLog(app).then((l) => l.map(([, text]) => text));

/** Waits for a toast of this text; a miss names the toasts shown and the page's last log lines. */
export async function waitForToast(app, text) {
  try {
    await app.waitFor((t) => [...document.querySelectorAll('.toast-text')].some((e) => e.textContent === t), text);
  } catch (e) {
    const shown = await toasts(app).catch((err) => String(err));
    e.message += `\nthe toast: ${text}\nthe toasts shown: ${JSON.stringify(shown)}\nthe page's last log lines:\n` + app.logText().split('\n').slice(-40).join('\n');
    throw e;
  }
}

/** Navigates through the menu and waits for the router's completion line of that page. */
export async function gotoPage(app, page) {
  const count = () => app.logs.filter((l) => l.text === '📍 导航到: ' + page).length;
  const before = count();
  await app.page.click(`.menu-item[data-page="${page}"] .menu-link`);
  while (count() === before) await new Promise((r) => setTimeout(r, 20));
}

export const TEST_USER = { user_id: 1, nickname: '测试用户', avatar_url: '' };

/**
 * Opens the page in shell mode with records seeded and waits for the home page. `user` (null
 * for nobody) is the user an earlier start left signed in, restored by the start-up;
 * signInAs(app, user) changes the signed-in user afterwards.
 */
export async function openSeeded(h, tasks, { user = TEST_USER, ...options } = {}) {
  await h.setState({ tasks });
  const localStorage = { ...(user ? { qel_user: JSON.stringify(user) } : {}), ...(options.localStorage || {}) };
  const app = await h.open({ mode: 'shell', ...options, localStorage });
  await app.waitForLog('📍 导航到: home');
  return app;
}

/** Makes `user` (null for nobody) the signed-in user of the open page. */
export function signInAs(app, user) {
  return app.evalModule('/assets/session/user.js', (m, u) => m.setCurrentUser(u), user);
}

/** Chooses the avatar `name` in the avatar picker and confirms. */
export async function pickAvatar(app, name) {
  await app.page.click('#avatarSelectorArea');
  await app.page.click(`#avatarGrid .avatar-card[data-avatar-name="${name}"]`);
  await app.page.click('#confirmAvatarBtn');
}

/** Chooses the built-in voice `id` in the voice picker and confirms. */
export async function pickVoice(app, id) {
  await app.page.click('#voiceSelectorBtn');
  await app.page.click(`#chineseVoices .voice-card[data-voice-id="${id}"] .voice-name`);
  await app.page.click('#confirmVoiceBtn');
}

/** Writes a file of `size` bytes (content repeated) for setInputFiles. */
export function fileSpec(name, mimeType, size = 2048) {
  return { name, mimeType, buffer: Buffer.alloc(size, 7) };
}

/**
 * Records the click handlers bound on elements from now on; the function it resolves to stops
 * recording and gives how many were bound on elements inside the element `id`, itself left out
 * (a list that serves its cards with one handler of its own binds none on them).
 */
export async function recordClickBindings(app) {
  await app.page.evaluate(() => {
    const add = EventTarget.prototype.addEventListener;
    const targets = [];
    window.__stopClickBindings = (id) => {
      EventTarget.prototype.addEventListener = add;
      const list = document.getElementById(id);
      return targets.filter((el) => list.contains(el) && el !== list).length;
    };
    EventTarget.prototype.addEventListener = function (type, ...rest) {
      if (type === 'click' && this instanceof Element) targets.push(this);
      return add.call(this, type, ...rest);
    };
  });
  return (id) => app.page.evaluate((list) => window.__stopClickBindings(list), id);
}

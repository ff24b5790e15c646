// Shared by the voice clone and record panel tests: a small WAV sample, the voice page opened for
// a signed-in user, the task records the page saved and the toasts it shows.
import { until } from '../support/until.js';
import { wavBytes } from '../support/wav.js';

export { until, wavBytes };
export const BLANK = '/__blank.html';

// The voice page (shell mode unless told), signed in (records are kept only for a signed-in
// user); `init` is a script run in the page before its own.
export const USER = { user_id: 1, nickname: '测试用户', avatar_url: '' };
export async function openVoicePage(h, { init, ...options } = {}) {
  const localStorage = { qel_user: JSON.stringify(USER), ...(options.localStorage || {}) };
  const app = await h.open({ mode: 'shell', ...options, localStorage, goto: false });
  if (init) await app.page.addInitScript({ content: init });
  await app.goto('/index.html');
  await app.waitForLog('📍 导航到: home');
  await app.page.click('.menu-item[data-page="voice"] .menu-link');
  await app.waitForLog('📍 导航到: voice');
  return app;
}

/** The task records the page saved, in order: [task id ('temp' for a temporary one), status, upload status, extra data]. */
export const cloneRecords = (h) =>
  h.journal((e) => e.method === 'POST' && e.path === '/api/client/tasks').map((e) => {
    const r = JSON.parse(e.body);
    return [/^clone_\d+_[a-z0-9]+$/.test(r.task_id) ? 'temp' : r.task_id, r.status, r.upload_status ?? null, r.extra_data ?? null];
  });

/** Waits for a toast holding the text. */
export const toastShown = (app, text) =>
  app.waitFor((t) => [...document.querySelectorAll('.toast-item')].some((e) => e.textContent.includes(t)), text);

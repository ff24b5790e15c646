// Shared by the sign-in page tests: booting the page, the fake clock's rounds of the status poll,
// the toasts shown, and what the header and local storage say.
import { STATUS_PATH, AUTHORIZE_PATH, scanAuthorization } from '../standin/routes/oauth.js';
import { limit } from '../support/limits.js';

export { STATUS_PATH, AUTHORIZE_PATH, scanAuthorization };
export const DONE = '✅ 数字人工作台初始化完成';
export const SIGNIN = '/assets/session/signin.js';

const realSleep = (ms) => new Promise((r) => setTimeout(r, ms));

/**
 * Opens the page, waits for the end of the boot and stops the clock: from here on the sign-in's
 * one-second rounds run only on app.tick. Shell mode: the opener records each address and, unless
 * `scan` is false, "scans" it like the user in the system browser.
 */
export async function openSignin(h, mode, options = {}) {
  const { scan = true, ...rest } = options;
  const app = await h.open({ mode, ...rest });
  app.opened = [];
  if (mode === 'shell') {
    app.answer('plugin:opener|open_url', async (args) => {
      app.opened.push(args.url);
      if (scan) await scanAuthorization(args.url);
      return null;
    });
  }
  await app.waitForLog(DONE);
  await app.pauseClock();
  await app.recordToasts();
  return app;
}

export function statusPolls(h, state) {
  return h.journal(STATUS_PATH).filter((e) => state === undefined || new URLSearchParams(e.query).get('state') === state);
}

// The clock belongs to the browser context: a tick may meet the sign-in window just as it closes.
async function tick(app, ms) {
  try {
    await app.tick(ms);
  } catch (e) {
    if (app.page.isClosed() || !/closed/.test(String(e && e.message))) throw e;
  }
}

/**
 * Runs the fake clock a second at a time until fn(arg) holds in the page; each second lets one
 * status round go out once the previous answer is in. Resolves with the value.
 */
export async function tickUntil(app, fn, arg, { maxTicks = 400 } = {}) {
  const source = fn.toString();
  const check = () =>
    app.page.evaluate(({ source, arg }) => new Function('return (' + source + ')')()(arg), { source, arg }); // eslint-disable-line no-new-func
  for (let i = 0; i < maxTicks; i++) {
    const value = await check();
    if (value) return value;
    await tick(app, 1000);
    await realSleep(5);
  }
  throw new Error('not reached after ' + maxTicks + ' seconds of the page clock: ' + source + '\n' + app.logText());
}

// The pause before the next status round: the page's one-second timeout due soonest, if any.
async function roundPause(app) {
  const pauses = (await app.timers()).filter((t) => t.type === 'Timeout' && t.delay === 1000);
  return pauses.length ? Math.max(0, Math.min(...pauses.map((t) => t.dueIn))) : null;
}

/**
 * Runs `n` status rounds: ticks until the journal holds n more status requests. The clock runs
 * only to the end of a pause the page has set, once it has set it (after the previous answer),
 * so each round costs one tick and no time passes in the page while an answer is on its way.
 */
export async function runRounds(h, app, n, { timeout = limit(60000 + n * 1000) } = {}) {
  const target = statusPolls(h).length + n;
  const end = Date.now() + timeout;
  while (statusPolls(h).length < target) {
    if (Date.now() > end) {
      throw new Error(`status rounds did not run: ${statusPolls(h).length - target + n} of ${n}\n${app.logText()}`);
    }
    const pause = await roundPause(app);
    if (pause !== null) await tick(app, pause);
    else await realSleep(1);
  }
}

export { until } from '../support/until.js';

export const toasts = (app) => app.toasts();

/** What the header and the session say. */
export function headerState(app) {
  return app.page.evaluate(async () => {
    const btn = document.getElementById('douyinLoginBtn');
    const info = document.getElementById('userInfoDisplay');
    const overlay = document.getElementById('douyinLoginOverlay');
    const { getCurrentUser } = await import('/assets/session/signin.js');
    return {
      button: {
        display: btn.style.display,
        disabled: btn.disabled,
        loading: btn.classList.contains('loading'),
        text: btn.querySelector('span').textContent,
      },
      info: info.style.display,
      nickname: info.querySelector('.user-nickname').textContent,
      welcome: document.getElementById('homeWelcomeName').textContent,
      overlay: overlay ? overlay.classList.contains('show') : null,
      user: getCurrentUser(),
      stored: localStorage.getItem('qel_user'),
    };
  });
}

/** Every local storage entry, for "never in local storage" checks. */
export function localStorageDump(app) {
  return app.page.evaluate(() => Object.fromEntries(Object.keys(localStorage).map((k) => [k, localStorage.getItem(k)])));
}

/** A backend call through the request helpers after the flow under test; the journal entry it made. */
export async function probeBackend(h, app, path = '/api/client/keys?probe=' + Date.now()) {
  await app.evalModule('/assets/services/app-core.js', (m, p) => m.api.legacyGet(p).then((r) => r.status), path);
  return h.journal((e) => e.path === path.split('?')[0] && e.query === (path.split('?')[1] || '')).at(-1);
}

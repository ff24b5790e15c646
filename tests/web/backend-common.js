// Shared by the backend-*.test.js files: run a core-module function inside the page and bring
// back its outcome as plain data.

export const CORE = '/assets/services/app-core.js';
// The session module hands the signed-in user's stored copy to the services when it loads; a
// call loads it first, as the application does.
export const SESSION_USER = '/assets/session/user.js';

// Calls the core module's function `name` (dotted for members, e.g. 'api.legacyGet') with args.
// Resolves with { ok: true, value } or { ok: false, error, name } where error is the rejection's
// message (or the rejected string itself) and name its constructor's name ('string' for strings).
// A response object (anything with text()) comes back as { ok, status, statusText, body }.
export function call(app, name, ...args) {
  return app.evalModule(
    CORE,
    async (m, a) => {
      await import(a.session);
      let self = m;
      let fn = m;
      for (const p of a.name.split('.')) [self, fn] = [fn, fn[p]];
      try {
        let value = await fn.apply(self, a.args);
        if (value && typeof value.text === 'function' && 'status' in value) {
          value = { ok: value.ok, status: value.status, statusText: value.statusText, body: await value.text() };
        }
        return { ok: true, value: value === undefined ? null : value };
      } catch (e) {
        if (typeof e === 'string') return { ok: false, error: e, name: 'string' };
        return { ok: false, error: e && e.message, name: e && e.name };
      }
    },
    { name, args, session: SESSION_USER },
  );
}

// Starts a call without waiting; its outcome is kept in the page under window.__pending[key].
export function start(app, key, name, ...args) {
  return app.evalModule(
    CORE,
    async (m, a) => {
      await import(a.session);
      window.__pending = window.__pending || {};
      let self = m;
      let fn = m;
      for (const p of a.name.split('.')) [self, fn] = [fn, fn[p]];
      window.__pending[a.key] = { done: false };
      Promise.resolve()
        .then(() => fn.apply(self, a.args))
        .then(
          (value) => (window.__pending[a.key] = { done: true, ok: true, value: value ?? null }),
          (e) =>
            (window.__pending[a.key] = {
              done: true,
              ok: false,
              error: typeof e === 'string' ? e : e && e.message,
            }),
        );
      return true;
    },
    { key, name, args, session: SESSION_USER },
  );
}

export function outcome(app, key) {
  return app.page.evaluate((k) => (window.__pending || {})[k] || null, key);
}

// Counts the window events of the given type from now on (from 0 again on every call).
export function countEvents(app, type) {
  return app.page.evaluate((t) => {
    window.__events = window.__events || {};
    if (!(t in window.__events)) window.addEventListener(t, () => (window.__events[t] += 1));
    window.__events[t] = 0;
  }, type);
}

export function eventCount(app, type) {
  return app.page.evaluate((t) => (window.__events || {})[t], type);
}

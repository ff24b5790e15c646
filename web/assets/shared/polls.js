// The registry of cancellable polls: a map on the application object from a poll key to the
// function that cancels that poll. Navigation cancels them all.

/** Keeps `cancel` under `key`, replacing (without calling) what was kept there. */
export function registerPoll(app, key, cancel) {
  if (!app._activePollTimers) app._activePollTimers = new Map();
  app._activePollTimers.set(key, cancel);
}

/** Forgets the poll under `key` and cancels it; an unknown key does nothing. */
export function cancelPoll(app, key) {
  if (!app._activePollTimers || !app._activePollTimers.has(key)) return;
  const cancel = app._activePollTimers.get(key);
  app._activePollTimers.delete(key);
  cancel();
}

/** Cancels every poll and empties the registry. */
export function cancelAllPolls(app) {
  if (!app._activePollTimers) return;
  for (const cancel of app._activePollTimers.values()) {
    try {
      cancel();
    } catch {
      // a failing cancel function must not keep the others running
    }
  }
  app._activePollTimers.clear();
}

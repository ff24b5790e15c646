// Waits, in node, for something outside the page (a file, a line of the debug log): polls fn
// until it returns a truthy value and resolves with it; on timeout rejects with `what` and the
// program's debug log and standard error.
export async function until(app, fn, what, timeout = 30000) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = fn();
    if (v) return v;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what + '\n' + app.debugLog() + '\n' + app.stderr);
    await new Promise((r) => setTimeout(r, 100));
  }
}

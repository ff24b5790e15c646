// Waits, in node and in real time, for something another process or the page does on its own
// (a journal entry, a file, a line of a log, an unawaited save): polls fn (sync or async) until
// it gives a truthy value and resolves with that value.
//
//   await until(() => journal().length === 2)
//   await until(() => fs.existsSync(file), { what: 'the saved file', timeout: limit(60000) })
//
// options: what (named in the timeout error; default fn's source), timeout (ms; default limit(20000)),
// interval (ms between polls, default 20), explain (a function whose text is added to the
// timeout error, e.g. the program's log).
import { limit } from './limits.js';

export async function until(fn, { what, timeout = limit(20000), interval = 20, explain } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await fn();
    if (value) return value;
    if (Date.now() > end) {
      const extra = explain ? '\n' + explain() : '';
      throw new Error(`timed out after ${timeout} ms waiting for ${what || fn.toString()}${extra}`);
    }
    await new Promise((r) => setTimeout(r, interval));
  }
}

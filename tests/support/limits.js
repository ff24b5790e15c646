// Upper bounds of the tests' waits for the thing itself (a launch, a page state, a log line, a
// file): each is written in ms as it suits a quiet machine and stretched here by one scale, the
// environment variable VT_WAIT_SCALE (a positive number; default 3, room for a 2-core machine
// under heavy load). A wait still ends as soon as its thing comes: the scale only moves the
// point at which a test gives up and says what it waited for.
//
//   import { limit } from '../support/limits.js';
//   await app.waitFor(ready, { timeout: limit(30000) });
const given = Number(process.env.VT_WAIT_SCALE);
export const waitScale = Number.isFinite(given) && given > 0 ? given : 3;

export const limit = (ms) => Math.round(ms * waitScale);

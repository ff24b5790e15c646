// What the service modules share to reach the native host: the installation settings they read,
// the invoke function inside the shell, the proxy's result, and the version-mismatch event. The
// core module does not export these: the pages reach the services, never this layer.

import { getInvoke, isShell } from './bridge.js';
import { installationSetting } from './installation.js';
import { errorMessage } from '../shared/error-message.js';

/** An installation setting as the service modules read it. */
export function serviceSetting(name) {
  return installationSetting(name, '[API]');
}

// The invoke function when the page runs inside the shell, null outside it. Waits for the bridge
// lookup, so that a first call made before anyone has looked takes the right route instead of
// failing with the not-in-shell error.
export async function shellInvokeOrNull() {
  try {
    return await getInvoke();
  } catch (err) {
    if (!isShell()) return null;
    throw err;
  }
}

// The proxy's result: JSON text (or, from some bridges, the parsed object).
export function proxyResult(raw) {
  const result = typeof raw === 'string' ? JSON.parse(raw) : raw;
  if (!result || typeof result !== 'object') throw new SyntaxError('proxy result is not an object');
  return result;
}

// Every failure text of the proxy says whether the request left: this phrase only when it
// provably never did (refused before sending, connection refused, name not resolved, ...).
const NOT_SENT = 'the request was not sent';

/**
 * True when the failure shows that the request never reached the network, so that sending it
 * again cannot make the remote party act twice. Anything else (a time-out once sent, a reset, an
 * unreadable answer, a browser's network error, which cannot tell) counts as possibly received.
 */
export function provablyNotSent(err) {
  return errorMessage(err, '').includes(NOT_SENT);
}

/** Tells the version check that the backend refused this client's version. */
export function raiseVersionMismatch() {
  window.dispatchEvent(new CustomEvent('qel:version-mismatch'));
}

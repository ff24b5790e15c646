// The signed-in user: the one owner of the user in memory and of its stored copy in local
// storage under `qel_user` (`LoginUser`: `user_id`, `nickname`, `avatar_url`). The session token
// and the signing key are never part of it; the request helpers keep them.
//
// The service layer reads the stored copy through the link it offers (`linkSession`), so that
// services never import the session; this module links itself when it loads.

import { linkSession } from '../services/app-core.js';
import { storage } from '../shared/storage.js';

const USER_KEY = 'qel_user';
const DEFAULT_NAME = '抖音用户';

let currentUser = null;

/** The signed-in user, or null when nobody is signed in. */
export function getCurrentUser() {
  return currentUser;
}

/**
 * Makes `user` (null for nobody) the signed-in user in memory only: the stored copy, the header
 * and the request helpers are the sign-in flow's business. Page tests set the user through it.
 */
export function setCurrentUser(user) {
  currentUser = user || null;
}

/** The window event that says the signed-in user has changed (a sign-in or a sign-out). */
export const SESSION_CHANGED_EVENT = 'qel:session-changed';

/** Tells the pages that the signed-in user has changed, so that what is in view is drawn anew. */
export function announceSessionChange() {
  window.dispatchEvent(new CustomEvent(SESSION_CHANGED_EVENT));
}

/** The signed-in user's id, or 1 when nobody is signed in (or the id is empty). */
export function currentUserId() {
  const id = currentUser ? currentUser.user_id : null;
  return id === undefined || id === null || id === '' ? 1 : id;
}

/**
 * The id under which the user's task records are kept: the signed-in user's, or null when nobody
 * is signed in (nothing is then kept under the shared default user).
 */
export function recordOwnerId() {
  const id = currentUser ? currentUser.user_id : null;
  return id === undefined || id === null || id === '' ? null : id;
}

/** Nickname, else name, else "抖音用户", as trimmed text; never empty. */
export function userDisplayName(user) {
  const name = String((user && (user.nickname || user.name)) || DEFAULT_NAME).trim();
  return name || DEFAULT_NAME;
}

/** The first character (code point) of the trimmed name in upper case; "抖" for an empty name. */
export function avatarInitial(name) {
  const first = Array.from(String(name ?? '').trim())[0];
  return first ? first.toUpperCase() : '抖';
}

// ---- the stored copy --------------------------------------------------------------------------

/** The stored text under `qel_user`, or null. */
function storedText() {
  const ls = storage();
  return ls ? ls.getItem(USER_KEY) : null;
}

/** The stored user as parsed, whatever its shape; throws on text that is not JSON. */
function parseStoredUser() {
  const raw = storedText();
  return raw ? JSON.parse(raw) : null;
}

/** The stored user object; a stored value that is not one is removed. Null when none. */
export function readStoredUser() {
  const raw = storedText();
  if (raw === null) return null;
  try {
    const user = JSON.parse(raw);
    if (user === null) return null;
    if (typeof user !== 'object' || Array.isArray(user)) throw new Error('not an object');
    return user;
  } catch {
    forgetStoredUser();
    return null;
  }
}

/** Stores `user` under `qel_user`. */
export function storeUser(user) {
  const ls = storage();
  if (ls) ls.setItem(USER_KEY, JSON.stringify(user));
}

/** Removes the stored user. */
export function forgetStoredUser() {
  const ls = storage();
  if (ls) ls.removeItem(USER_KEY);
}

linkSession({ parseStoredUser, storeUser });

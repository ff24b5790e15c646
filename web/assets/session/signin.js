// The sign-in module: the account session's flow (Douyin sign-in through the backend's OAuth
// flow, the session restored at start-up, sign-out) and the user part of the header. The
// signed-in user itself is session/user.js's; the toasts are shared/toast.js's, exported here too.

import { icon } from '../shared/icons.js';
import { webAddress } from '../shared/ui.js';
import { storage } from '../shared/storage.js';
import { toast } from '../shared/toast.js';
import { api, BACKEND_BASE_URL } from '../services/backend.js';
import {
  announceSessionChange,
  avatarInitial,
  forgetStoredUser,
  readStoredUser,
  setCurrentUser,
  storeUser,
  userDisplayName,
} from './user.js';

export { toast };
export { avatarInitial, currentUserId, getCurrentUser, recordOwnerId, userDisplayName } from './user.js';

// ---------------------------------------------------------------------------------------------
// Account session.
//
// The signed-in user (`LoginUser`: `user_id`, `nickname`, `avatar_url`) is kept by session/user.js,
// in memory and in local storage; its session token and signing key go to the request helpers
// (`api.setAuth`), which keep them in memory and in the native secret store, never in local
// storage.
//
// Every sign-in is an attempt with its own number. Only the current attempt may change the page:
// closing the overlay or a newer sign-in ends the old one for good, so that its loop, still
// sleeping or waiting for an answer, stops without touching the overlay, the button or the
// session.

// The state of a sign-in started in this browser, with its time: a page address that comes back
// with `oauth_state` is accepted only for it, and only while it is fresh.
const PENDING_KEY = 'qel_oauth_pending';
const PENDING_MAX_AGE_MS = 10 * 60 * 1000;

const AUTHORIZE_PATH = '/api/oauth/douyin/authorize';
const STATUS_PATH = '/api/oauth/douyin/status?state=';
const POLL_INTERVAL_MS = 1000;
const POLL_ROUNDS = 120;

const LOGIN_WINDOW_NAME = 'qel_douyin_login';
const LOGIN_WINDOW_FEATURES =
  'popup=yes,width=520,height=720,menubar=no,toolbar=no,location=yes,status=no,resizable=yes,scrollbars=yes';

const LOGIN_TEXT = '抖音登录';
const BUSY_TEXT = '登录中...';
const BAD_ADDRESS = '登录地址生成失败，请稍后重试';
const TOAST_OPTIONS = { position: 'top', duration: 3000 };

let loginWindow = null;
let attemptSeq = 0;
let activeAttempt = 0; // the number of the sign-in under way, 0 when none

const errorToast = (message) => toast.error(message, TOAST_OPTIONS);

function shellInterface() {
  return typeof window !== 'undefined' && window.__VT__ ? window.__VT__ : null;
}

/** A promise resolved after that many milliseconds. */
export function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// The avatar address when the page may load it: http(s) only.
function avatarAddress(user) {
  return (user && webAddress(user.avatar_url)) || '';
}

// ---- the header -------------------------------------------------------------------------------

function loginButton() {
  return document.getElementById('douyinLoginBtn');
}

function setButtonText(btn, text) {
  const span = btn.querySelector('span');
  if (span) span.textContent = text;
  else btn.textContent = text;
}

export function setLoginButtonBusy() {
  const btn = loginButton();
  if (!btn) return;
  btn.classList.add('loading');
  btn.disabled = true;
  setButtonText(btn, BUSY_TEXT);
}

export function resetLoginButton() {
  const btn = loginButton();
  if (!btn) return;
  btn.classList.remove('loading');
  btn.disabled = false;
  setButtonText(btn, LOGIN_TEXT);
}

export function renderUserHeader(user) {
  const btn = loginButton();
  const info = document.getElementById('userInfoDisplay');
  if (!btn || !info) return;
  const clickable = info.querySelector('.user-avatar-clickable');
  const img = info.querySelector('.user-avatar-img');
  const nickname = info.querySelector('.user-nickname');
  const welcome = document.getElementById('homeWelcomeName');
  resetLoginButton();
  if (user) {
    const name = userDisplayName(user);
    const avatar = avatarAddress(user);
    btn.style.display = 'none';
    info.style.display = 'flex';
    if (clickable) {
      clickable.dataset.initial = avatarInitial(name);
      clickable.classList.toggle('no-avatar', !avatar);
    }
    if (img) {
      img.onerror = () => {
        img.style.display = 'none';
        if (clickable) clickable.classList.add('no-avatar');
      };
      if (avatar) img.src = avatar;
      else img.removeAttribute('src');
      img.style.display = avatar ? '' : 'none';
    }
    if (nickname) nickname.textContent = name;
    if (welcome) welcome.textContent = name;
  } else {
    btn.style.display = 'flex';
    info.style.display = 'none';
    if (img) {
      img.removeAttribute('src');
      img.style.display = 'none';
    }
    closeUserDropdown();
    if (welcome) welcome.textContent = '用户';
  }
}

export function toggleUserDropdown() {
  const menu = document.getElementById('userDropdownMenu');
  if (!menu) return;
  if (menu.style.display === 'block') {
    closeUserDropdown();
    return;
  }
  menu.style.display = 'block';
  const arrow = document.querySelector('.user-dropdown-arrow');
  if (arrow) arrow.classList.add('open');
}

export function closeUserDropdown() {
  const menu = document.getElementById('userDropdownMenu');
  if (menu) menu.style.display = 'none';
  const arrow = document.querySelector('.user-dropdown-arrow');
  if (arrow) arrow.classList.remove('open');
}

// A click anywhere outside the avatar and the open dropdown closes the dropdown.
if (typeof document !== 'undefined') {
  document.addEventListener('click', (e) => {
    const menu = document.getElementById('userDropdownMenu');
    if (!menu || menu.style.display !== 'block') return;
    const avatar = document.getElementById('userAvatarClickable');
    const target = e.target;
    if ((avatar && avatar.contains(target)) || menu.contains(target)) return;
    closeUserDropdown();
  });
}

// ---- the overlay and the sign-in window ---------------------------------------------------------

const OVERLAY_MARKUP =
  '<div class="douyin-login-dialog" role="dialog" aria-modal="true" aria-label="抖音扫码登录">' +
  '<button class="douyin-login-close" type="button" data-action="close" title="关闭">' +
  icon('ri:close-line', { size: 18 }) + '</button>' +
  '<div class="douyin-login-mark">' + icon('ri:music-fill', { size: 30 }) + '</div>' +
  '<h3>抖音扫码登录</h3>' +
  '<p class="douyin-login-desc">请在抖音授权窗口完成扫码，登录成功后这里会自动关闭</p>' +
  '<div class="douyin-login-status"><span class="douyin-login-spinner"></span><span>等待扫码确认...</span></div>' +
  '<div class="douyin-login-actions">' +
  '<button class="douyin-login-action-btn is-primary" type="button" data-action="open">打开登录窗口</button>' +
  '<button class="douyin-login-action-btn" type="button" data-action="focus">查看扫码窗口</button>' +
  '</div></div>';

function openLoginWindow(address) {
  const win = window.open(address, LOGIN_WINDOW_NAME, LOGIN_WINDOW_FEATURES);
  if (win) loginWindow = win;
  return win;
}

function closeLoginWindow() {
  try {
    if (loginWindow && !loginWindow.closed) loginWindow.close();
  } catch {
    // a window of another origin may refuse; it is forgotten all the same
  }
  loginWindow = null;
}

function hasLoginWindow() {
  return !!(loginWindow && !loginWindow.closed);
}

function overlayElement() {
  let overlay = document.getElementById('douyinLoginOverlay');
  if (overlay) return overlay;
  overlay = document.createElement('div');
  overlay.id = 'douyinLoginOverlay';
  overlay.className = 'douyin-login-overlay';
  overlay.innerHTML = OVERLAY_MARKUP;
  overlay.addEventListener('click', (e) => {
    const el = e.target && e.target.closest ? e.target.closest('[data-action]') : null;
    if (!el || !overlay.contains(el)) return;
    const address = overlay.dataset.authUrl || '';
    switch (el.getAttribute('data-action')) {
      case 'close':
        activeAttempt = 0;
        hideLoginOverlay();
        resetLoginButton();
        break;
      case 'open':
        if (address) openLoginWindow(address);
        break;
      case 'focus':
        if (hasLoginWindow()) loginWindow.focus();
        else if (address) openLoginWindow(address);
        break;
      default:
        break;
    }
  });
  document.body.appendChild(overlay);
  return overlay;
}

export function showLoginOverlay(address, hasWindow) {
  const overlay = overlayElement();
  overlay.dataset.authUrl = address || '';
  overlay.classList.add('show');
  const open = overlay.querySelector('[data-action="open"]');
  const focus = overlay.querySelector('[data-action="focus"]');
  if (open) open.style.display = hasWindow ? 'none' : '';
  if (focus) focus.style.display = hasWindow ? '' : 'none';
}

export function hideLoginOverlay() {
  const overlay = document.getElementById('douyinLoginOverlay');
  if (overlay) overlay.classList.remove('show');
}

// ---- sign-in attempts ---------------------------------------------------------------------------

function beginAttempt() {
  attemptSeq += 1;
  activeAttempt = attemptSeq;
  return attemptSeq;
}

const isCurrent = (attempt) => attempt !== 0 && attempt === activeAttempt;

function endAttempt(attempt) {
  if (activeAttempt === attempt) activeAttempt = 0;
}

function rememberPendingState(state) {
  const ls = storage();
  if (!ls) return;
  try {
    ls.setItem(PENDING_KEY, JSON.stringify({ state: String(state), time: Date.now() }));
  } catch {
    // without the note the page address callback is refused; the polling here still works
  }
}

function forgetPendingState(state) {
  const ls = storage();
  if (!ls) return;
  try {
    const pending = JSON.parse(ls.getItem(PENDING_KEY) || 'null');
    if (state === undefined || !pending || pending.state === String(state)) ls.removeItem(PENDING_KEY);
  } catch {
    ls.removeItem(PENDING_KEY);
  }
}

// Whether this browser started a sign-in for the state within the last ten minutes.
function isPendingState(state) {
  const ls = storage();
  if (!ls) return false;
  try {
    const pending = JSON.parse(ls.getItem(PENDING_KEY) || 'null');
    if (!pending || typeof pending !== 'object' || pending.state !== state) return false;
    const age = Date.now() - Number(pending.time);
    return Number.isFinite(age) && age >= 0 && age <= PENDING_MAX_AGE_MS;
  } catch {
    return false;
  }
}

async function readJson(path) {
  const res = await api.legacyGet(BACKEND_BASE_URL + path);
  return res.json();
}

function successUserId(answer) {
  for (const key of ['user_id', 'userID', 'userId', 'uid']) {
    if (answer[key] !== undefined && answer[key] !== null) return answer[key];
  }
  return undefined;
}

function signIn(answer, userId) {
  const user = { user_id: userId, nickname: answer.nickname, avatar_url: answer.avatar_url };
  setCurrentUser(user);
  api.setUid(userId);
  api.setAuth(answer.token, answer.sign_key || '', userId);
  storeUser(user);
  renderUserHeader(user);
  console.log('[Auth] 登录成功: ' + userDisplayName(user));
  announceSessionChange();
}

function failAttempt(attempt, message) {
  endAttempt(attempt);
  errorToast(message);
  hideLoginOverlay();
  resetLoginButton();
}

/**
 * Asks the backend for the state's outcome once a second, at most 120 times. Resolves with true
 * once the user is signed in; false on an error, expiry, the limit, or when the attempt is no
 * longer the current one.
 */
export async function pollLoginStatus(state, attempt = beginAttempt()) {
  for (let round = 0; round < POLL_ROUNDS; round++) {
    await sleep(POLL_INTERVAL_MS);
    if (!isCurrent(attempt)) return false;
    let answer;
    try {
      answer = await readJson(STATUS_PATH + encodeURIComponent(state));
      if (!isCurrent(attempt)) return false;
      if (!answer || typeof answer !== 'object') throw new Error('状态应答不是对象');
      if (answer.status === 'success') {
        const userId = successUserId(answer);
        if (userId === undefined) throw new Error('登录成功但未返回 user_id');
        endAttempt(attempt);
        forgetPendingState(state);
        signIn(answer, userId);
        return true;
      }
    } catch (err) {
      if (!isCurrent(attempt)) return false;
      console.warn('[Auth] 轮询失败:', err && err.message ? err.message : err);
      continue;
    }
    if (answer.status === 'error' || answer.status === 'expired') {
      forgetPendingState(state);
      failAttempt(attempt, '登录失败: ' + (answer.error || '会话已过期'));
      return false;
    }
  }
  if (!isCurrent(attempt)) return false;
  forgetPendingState(state);
  failAttempt(attempt, '登录超时，请重试');
  return false;
}

function writeWaitingPage(win) {
  try {
    win.document.title = '抖音登录';
    win.document.body.style.cssText = 'font-family: system-ui, sans-serif; padding: 24px; color: #333;';
    win.document.body.textContent = '正在打开抖音登录...';
  } catch {
    // a window the page cannot write to still serves for the authorization page
  }
}

/** Starts a Douyin sign-in (the header's button). A second call while one is under way is refused. */
export async function loginWithDouyin() {
  if (activeAttempt) return;
  const attempt = beginAttempt();
  setLoginButtonBusy();
  const shell = shellInterface();
  if (!shell) {
    // Opened inside the user's click, or the browser blocks it.
    const win = openLoginWindow('about:blank');
    if (win) writeWaitingPage(win);
  }
  try {
    const answer = await readJson(AUTHORIZE_PATH);
    if (!isCurrent(attempt)) return;
    if (answer && answer.error) {
      closeLoginWindow();
      endAttempt(attempt);
      errorToast(answer.error);
      resetLoginButton();
      return;
    }
    const state = answer ? answer.state : '';
    const address = answer ? webAddress(answer.auth_url) : '';
    if (!address || state === undefined || state === null || state === '') {
      closeLoginWindow();
      endAttempt(attempt);
      errorToast(BAD_ADDRESS);
      resetLoginButton();
      return;
    }
    const stateText = String(state);
    if (!shell) rememberPendingState(stateText);
    showLoginOverlay(address, hasLoginWindow());
    if (shell) await shell.opener.openUrl(address);
    else if (hasLoginWindow()) loginWindow.location.href = address;
    if (!isCurrent(attempt)) return; // the overlay was closed meanwhile
    setLoginButtonBusy();
    const ok = await pollLoginStatus(stateText, attempt);
    if (ok) {
      hideLoginOverlay();
      closeLoginWindow();
    }
  } catch (err) {
    if (!isCurrent(attempt)) return;
    endAttempt(attempt);
    closeLoginWindow();
    hideLoginOverlay();
    console.error('[Auth] 登录失败:', err);
    const message = typeof err === 'string' ? err : err && err.message;
    errorToast('登录失败: ' + (message || '网络错误'));
    resetLoginButton();
  }
}

/**
 * A browser sign-in that comes back to this page with `oauth_state` in its address: the parameter
 * is taken out of the address, and the state is polled only when this browser started that
 * sign-in within the last ten minutes. Resolves with whether a user is signed in now.
 */
export async function handleOAuthCallback() {
  const loc = window.location;
  const params = new URLSearchParams(loc.search);
  if (!params.has('oauth_state')) return false;
  const state = params.get('oauth_state');
  // Only the oauth_state pairs leave the address; the other parameters stay as they were written.
  const kept = loc.search
    .slice(1)
    .split('&')
    .filter((pair) => pair !== '' && !new URLSearchParams(pair).has('oauth_state'));
  const search = kept.length ? '?' + kept.join('&') : '';
  window.history.replaceState(window.history.state, '', loc.pathname + search + loc.hash);
  if (!state || !isPendingState(state) || activeAttempt) {
    console.warn('[Auth] 忽略未知的登录回调');
    return false;
  }
  forgetPendingState(state);
  setLoginButtonBusy();
  return pollLoginStatus(state);
}

let markSessionRestored;
const sessionRestored = new Promise((resolve) => {
  markSessionRestored = resolve;
});

/** Resolves once the start-up's session restore has finished, whoever it brought back. */
export function whenSessionRestored() {
  return sessionRestored;
}

/** The boot's step: the signed-in user of an earlier start, restored. Never rejects. */
export async function restoreSession() {
  try {
    await restoreStoredSession();
  } finally {
    markSessionRestored();
  }
}

async function restoreStoredSession() {
  try {
    if (await handleOAuthCallback()) return;
  } catch (err) {
    console.warn('[Auth] 登录回调处理失败:', err);
  }
  try {
    const stored = readStoredUser();
    if (!stored) {
      // A stored token without a stored user belongs to nobody: it is not used, and it goes.
      await api.forgetStoredAuth();
      return;
    }
    if (stored.user_id !== undefined && stored.user_id !== null) api.setUid(stored.user_id);
    await api._getStoredToken();
    // Secrets of an earlier version's session never stay in local storage.
    const user = readStoredUser() || stored;
    if ('token' in user || 'sign_key' in user) {
      delete user.token;
      delete user.sign_key;
      storeUser(user);
    }
    setCurrentUser(user);
    if (user.user_id !== undefined && user.user_id !== null) api.setUid(user.user_id);
    renderUserHeader(user);
    console.log('[Auth] 已从缓存恢复: ' + userDisplayName(user));
  } catch (err) {
    console.warn('[Auth] 恢复登录状态失败:', err);
    setCurrentUser(null);
    forgetStoredUser();
  }
}

/** Signs out: the session ends here and in the native store. */
export async function logout() {
  setCurrentUser(null);
  api.clearAuth();
  forgetStoredUser();
  renderUserHeader(null);
  announceSessionChange();
  await api.forgetStoredAuth();
  console.log('[Auth] 已退出登录');
}

// Three header actions backed by the product backend: the announcement ("公告", shown in a modal
// the user must confirm, and shown by itself at start-up while a forced one is unconfirmed), the
// tutorial ("使用教程", opened with the system's handler) and the business contact ("商务合作",
// a WeChat QR picture named by the public configuration).

import { NOT_IN_SHELL, api, errorText, getPublicConfig } from '../../services/app-core.js';
import { installationSetting } from '../../services/installation.js';
import { storage } from '../../shared/storage.js';
import { escapeHtml } from '../../shared/ui.js';

const ANNOUNCEMENT_PATH = '/api/announcement';
export const CONFIRMED_KEY = 'qel_announcement_confirmed';
export const STARTUP_POPUP_DELAY_MS = 1200;
const DEFAULT_ANNOUNCEMENT = Object.freeze({
  title: '系统公告',
  content: '暂无公告内容',
  button_text: '我知道了',
  require_scroll: false,
});
const QR_FIELDS = ['wx_qrcode_url', 'wechat_qrcode_url', 'wx_qr_code_url', 'qrcode_url'];

let kept = null; // the last announcement received, its `id` replaced by its identity
let readToEnd = false;
let scrollTarget = null; // the body whose scrolling is being watched

const byId = (id) => document.getElementById(id);

/** The first of id, version, title that is present, as text; an empty value gives "default". */
export function announcementIdentity(announcement) {
  let value;
  for (const field of ['id', 'version', 'title']) {
    const v = announcement ? announcement[field] : undefined;
    if (v !== null && v !== undefined) {
      value = v;
      break;
    }
  }
  return value ? String(value) : 'default';
}

/** The confirmed map (identity -> time of confirmation); missing or unreadable, empty. */
function readConfirmed() {
  try {
    const raw = storage() && storage().getItem(CONFIRMED_KEY);
    const map = raw ? JSON.parse(raw) : {};
    return map && typeof map === 'object' && !Array.isArray(map) ? map : {};
  } catch {
    return {};
  }
}

function isConfirmed(identity) {
  return Object.prototype.hasOwnProperty.call(readConfirmed(), identity);
}

export async function fetchAnnouncement() {
  try {
    const res = await api.legacyGet(ANNOUNCEMENT_PATH);
    const answer = await res.json();
    const data = answer && typeof answer === 'object' ? answer.data : null;
    if (!data || typeof data !== 'object') return null;
    kept = { ...data, id: announcementIdentity(data) };
    return kept;
  } catch (err) {
    console.warn('[Announcement] 获取公告失败:', errorText(err));
    return null;
  }
}

function markRead() {
  readToEnd = true;
  const btn = byId('announcementConfirmBtn');
  if (btn) btn.disabled = false;
  const hint = byId('announcementScrollHint');
  if (hint) hint.classList.add('done');
  stopWatchingScroll();
}

function onBodyScroll() {
  if (readToEnd || !scrollTarget) return;
  const body = scrollTarget;
  if (body.scrollHeight - body.scrollTop - body.clientHeight <= 5) markRead();
}

function stopWatchingScroll() {
  if (scrollTarget) scrollTarget.removeEventListener('scroll', onBodyScroll);
  scrollTarget = null;
}

export function showAnnouncementModal(announcement) {
  const modal = byId('announcementModal');
  const title = byId('announcementTitle');
  const body = byId('announcementBody');
  const btn = byId('announcementConfirmBtn');
  if (!modal || !title || !body || !btn) return;
  const a = announcement || kept || DEFAULT_ANNOUNCEMENT;

  title.textContent = a.title || '系统公告';
  const content = a.content === null || a.content === undefined || a.content === '' ? '暂无公告内容' : String(a.content);
  body.innerHTML = escapeHtml(content).replace(/\n/g, '<br>');
  const label = byId('announcementBtnText');
  if (label) label.textContent = a.button_text || '我已阅读并确认';
  readToEnd = false;
  stopWatchingScroll();

  // Shown first: whether the body fits can only be measured once it is laid out.
  modal.style.display = 'flex';
  document.body.style.overflow = 'hidden';

  const hint = byId('announcementScrollHint');
  if (a.require_scroll) {
    btn.disabled = true;
    if (hint) hint.classList.remove('done');
    body.scrollTop = 0;
    scrollTarget = body;
    body.addEventListener('scroll', onBodyScroll);
    if (body.scrollHeight <= body.clientHeight + 1) markRead();
  } else {
    btn.disabled = false;
    if (hint) hint.classList.add('done');
  }
}

export function confirmAnnouncement() {
  const modal = byId('announcementModal');
  if (!modal) return;
  stopWatchingScroll();
  if (kept) {
    const map = readConfirmed();
    map[kept.id] = Date.now();
    try {
      storage().setItem(CONFIRMED_KEY, JSON.stringify(map));
    } catch (err) {
      console.warn('[Announcement] 保存确认记录失败:', errorText(err));
    }
  }
  modal.style.display = 'none';
  document.body.style.overflow = '';
  readToEnd = false;
  const btn = byId('announcementConfirmBtn');
  if (btn) btn.disabled = true;
}

export async function checkAnnouncementOnStartup() {
  const announcement = await fetchAnnouncement();
  if (!announcement || !announcement.force_popup || isConfirmed(announcement.id)) return;
  setTimeout(() => {
    // Confirmed through the header button in the meantime: not shown again.
    if (isConfirmed(announcement.id)) return;
    showAnnouncementModal(announcement);
  }, STARTUP_POPUP_DELAY_MS);
}

// ---------------------------------------------------------------------------------------------
// Tutorial.

/** Whether a text is an absolute http(s) address. */
export function isWebAddress(text) {
  if (typeof text !== 'string' || text.trim() === '') return false;
  try {
    const url = new URL(text);
    return url.protocol === 'http:' || url.protocol === 'https:';
  } catch {
    return false;
  }
}

/** Opens an address with the shell's opener; rejects outside the shell. */
function openWithSystem(address) {
  const shell = typeof window !== 'undefined' ? window.__VT__ : null;
  const opener = shell && shell.opener;
  if (!opener || typeof opener.openUrl !== 'function') return Promise.reject(new Error(NOT_IN_SHELL));
  return Promise.resolve(opener.openUrl(address));
}

export async function handleTutorialClick(event) {
  if (event && typeof event.preventDefault === 'function') event.preventDefault();
  let address = String(installationSetting('tutorial_url', '[Tutorial]'));
  try {
    const answer = await getPublicConfig();
    const link = answer && answer.data ? answer.data.help_link : undefined;
    if (link !== undefined && link !== null && link !== '') {
      // Only a web address from the backend is opened; anything else keeps the built-in one.
      if (isWebAddress(link)) address = link;
      else console.warn('[Tutorial] help_link is not an http(s) address; the built-in address is used');
    }
  } catch {
    // the built-in address stays
  }
  try {
    await openWithSystem(address);
  } catch {
    window.open(address, '_blank');
  }
}

// ---------------------------------------------------------------------------------------------
// Business contact.

export function hideBizContactModal() {
  const modal = byId('bizContactModal');
  if (modal) modal.style.display = 'none';
}

export async function handleBizContactClick(event) {
  if (event && typeof event.preventDefault === 'function') event.preventDefault();
  const modal = byId('bizContactModal');
  const wrap = byId('bizContactQrWrap');
  const img = byId('bizContactQrImg');
  const status = byId('bizContactQrStatus');
  if (!modal || !wrap || !img || !status) return;

  const loaded = () => wrap.classList.remove('is-loading');
  status.textContent = '二维码加载中...';
  wrap.classList.add('is-loading');
  img.removeAttribute('src');
  img.style.display = 'none';
  img.onload = () => {
    img.style.display = 'block';
    status.textContent = '';
    loaded();
  };
  img.onerror = () => {
    img.style.display = 'none';
    status.textContent = '二维码加载失败，请检查后台配置的图片链接';
    loaded();
  };

  try {
    const answer = await getPublicConfig();
    const config = (answer && answer.data) || answer || {};
    const address = QR_FIELDS.map((f) => config[f]).find((v) => typeof v === 'string' && v !== '');
    if (address) {
      img.src = address;
    } else {
      status.textContent = '暂未配置商务合作二维码，请在后台系统设置中填写二维码图片链接';
      loaded();
    }
  } catch (err) {
    status.textContent = '二维码配置读取失败：' + ((err && err.message) || '请检查后端服务');
    loaded();
  }
  modal.style.display = 'flex';
}

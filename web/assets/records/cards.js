// Pieces every kind of card shares (the avatar page, the works page, the pickers, the task
// details): status labels and classes, dates, media addresses that may be played or shown, the
// play sign and the reveal of a card once its picture is there. What belongs to one kind of
// record lives in that kind's module beside this one.

import { TASK_STATUS, TASK_STATUS_CLASSES, TASK_STATUS_LABELS } from '../services/app-core.js';
import { escapeHtml } from '../shared/ui.js';

export const SNAPSHOT_SUFFIX = '?x-oss-process=video/snapshot,t_3000,f_jpg,w_450,h_800,m_fast';

export const PLAY_ICON =
  '<div class="avatar-card-play-icon"><svg width="20" height="20" viewBox="0 0 24 24" fill="#fff"><path d="M8 5v14l11-7z"/></svg></div>';

export function statusLabel(status) {
  return TASK_STATUS_LABELS[status] || '处理中';
}

export function statusClass(status) {
  return TASK_STATUS_CLASSES[status] || 'pending';
}

/** The status class of the task details page (row badge and detail status): completed, pending or failed. */
export function taskStatusClass(status) {
  if (status === TASK_STATUS.COMPLETED) return 'completed';
  if (status === TASK_STATUS.FAILED || status === TASK_STATUS.TIMEOUT) return 'failed';
  return 'pending';
}

/** Why a failed (or timed-out) job failed, as a line of its card; '' for any other job or no reason. */
export function failReasonHtml(status, reason) {
  if ((status !== TASK_STATUS.FAILED && status !== TASK_STATUS.TIMEOUT) || !reason) return '';
  const text = escapeHtml(String(reason));
  return `<div class="card-fail-reason" title="${text}">${text}</div>`;
}

const pad = (n) => String(n).padStart(2, '0');

/** "2026-05-27 10:30" in local time; empty for a missing or unreadable date. */
export function formatDateTime(value) {
  if (!value) return '';
  const d = new Date(value);
  if (Number.isNaN(d.getTime())) return '';
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

// One formatter for every card: toLocaleString with options builds a new one per call, which
// costs milliseconds each and dominates drawing a long list. Made at first use.
let shortFormat = null;

/** The month, day, hour and minute as zh-CN writes them with two digits each; '' when unreadable. */
export function shortDateTime(value) {
  if (!value) return '';
  const d = new Date(value);
  if (Number.isNaN(d.getTime())) return '';
  shortFormat ||= new Intl.DateTimeFormat('zh-CN', { month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit' });
  return shortFormat.format(d);
}

/** Media that a player may load: http(s) and blob: addresses only. */
export function isPlayableUrl(url) {
  return typeof url === 'string' && /^(https?:|blob:)/i.test(url.trim());
}

/** Pictures that an image may show: playable addresses and inline images. */
export function isImageUrl(url) {
  return isPlayableUrl(url) || (typeof url === 'string' && /^data:image\//i.test(url.trim()));
}

/** Makes the cards of a container visible once their picture or video metadata is there. */
export function revealCards(container, cardSelector) {
  container.querySelectorAll(cardSelector).forEach((card) => {
    const media = card.querySelector('[data-reveal]');
    if (!media) {
      card.style.opacity = '1';
      return;
    }
    const show = () => {
      card.style.opacity = '1';
    };
    media.addEventListener(media.getAttribute('data-reveal'), show, { once: true });
    media.addEventListener('error', show, { once: true });
    if ((media.tagName === 'IMG' && media.complete) || (media.tagName === 'VIDEO' && media.readyState >= 1)) show();
  });
}

// What each list drawn by drawCards holds: its cards by the markup they were made from, and the
// cards changed since (an image fallen back to its placeholder, say), seen by an observer.
const drawnLists = new WeakMap();

function listState(container) {
  let state = drawnLists.get(container);
  if (state) return state;
  state = { byMarkup: new Map(), changed: new WeakSet() };
  // The card of a change: the container's child holding it, or the top of a card taken out.
  state.note = (records) => {
    for (const r of records) {
      let node = r.target;
      let card = node;
      while (node && node !== container) {
        card = node;
        node = node.parentNode;
      }
      if (card !== container) state.changed.add(card);
    }
  };
  state.observer = new MutationObserver(state.note);
  state.observer.observe(container, { subtree: true, childList: true, attributes: true, characterData: true });
  drawnLists.set(container, state);
  return state;
}

/**
 * Fills `container` with one card per markup string (each makes one element), in order. A card
 * drawn last time from the same markup, and unchanged since, keeps its element; the others are
 * made from their markup, all in one go. A long list drawn again at every visit then makes only
 * what changed: the web engine does not give back all it took for elements made and dropped.
 */
export function drawCards(container, markups) {
  const state = listState(container);
  state.note(state.observer.takeRecords());
  const cards = new Array(markups.length);
  const missing = [];
  for (let i = 0; i < markups.length; i++) {
    const pool = state.byMarkup.get(markups[i]);
    let card = null;
    while (pool && pool.length && !card) {
      const candidate = pool.pop();
      if (!state.changed.has(candidate)) card = candidate;
    }
    if (card) cards[i] = card;
    else missing.push(i);
  }
  if (missing.length) {
    const template = document.createElement('template');
    template.innerHTML = missing.map((i) => markups[i]).join('');
    const made = [...template.content.children];
    if (made.length !== missing.length) throw new Error(`drawCards: ${missing.length} cards made ${made.length} elements`);
    missing.forEach((i, k) => (cards[i] = made[k]));
  }
  container.replaceChildren(...cards);
  state.byMarkup = new Map();
  markups.forEach((markup, i) => {
    const pool = state.byMarkup.get(markup);
    if (pool) pool.push(cards[i]);
    else state.byMarkup.set(markup, [cards[i]]);
  });
  // The draw's own changes are not the cards'.
  state.observer.takeRecords();
}

// Transient notifications (toasts): one container per position ("top", "top-right"), each toast
// with its icon, text and close button, gone after its duration unless the pointer rests on it.

import { icon } from './icons.js';
import { escapeHtml } from './ui.js';

const TOAST_ICONS = {
  success: 'ri:checkbox-circle-fill',
  error: 'ri:close-circle-fill',
  warning: 'ri:error-warning-fill',
  info: 'ri:information-fill',
};

// Removal waits for the exit animation; this bound covers a page where it never ends (animations
// switched off, or the container not rendered), so that a dismissed toast never lingers.
const EXIT_FALLBACK_MS = 400;

const containers = new Map();

function containerFor(position) {
  let el = containers.get(position);
  if (el && el.isConnected) return el;
  el = document.createElement('div');
  el.className = 'toast-container toast-container--' + position;
  el.setAttribute('data-toast-container', position);
  document.body.appendChild(el);
  containers.set(position, el);
  return el;
}

function dismiss(item) {
  if (item._dismissed) return;
  item._dismissed = true;
  if (item._timer) {
    clearTimeout(item._timer);
    item._timer = null;
  }
  item.classList.add('toast-exit');
  let removed = false;
  const remove = () => {
    if (removed) return;
    removed = true;
    item.remove();
  };
  item.addEventListener('animationend', remove, { once: true });
  setTimeout(remove, EXIT_FALLBACK_MS);
}

function show(options = {}) {
  const message = options.message;
  const type = options.type || 'info';
  const duration = options.duration === undefined || options.duration === null ? 3000 : Number(options.duration);
  const position = options.position === 'top-right' ? 'top-right' : 'top';

  const item = document.createElement('div');
  item.className = 'toast-item ' + type;
  const iconName = TOAST_ICONS[type] || TOAST_ICONS.info;
  item.innerHTML =
    '<span class="toast-icon">' + icon(iconName, { size: 18 }) + '</span>' +
    '<span class="toast-text">' + escapeHtml(String(message)) + '</span>' +
    '<button class="toast-close" type="button" aria-label="关闭">×</button>';
  item._timer = null;
  item._dismissed = false;
  item.querySelector('.toast-close').addEventListener('click', () => dismiss(item));

  containerFor(position).appendChild(item);

  const schedule = (ms) => {
    item._timer = setTimeout(() => {
      item._timer = null;
      dismiss(item);
    }, ms);
  };
  if (duration > 0) schedule(duration);

  item.addEventListener('mouseenter', () => {
    if (item._timer) {
      clearTimeout(item._timer);
      item._timer = null;
    }
  });
  item.addEventListener('mouseleave', () => {
    if (!item._timer && !item._dismissed && duration > 0) schedule(Math.max(1000, duration - 1000));
  });
  return item;
}

export const toast = {
  show,
  /** Closes a toast that show() gave (one shown without a duration stays until then). */
  dismiss: (item) => {
    if (item) dismiss(item);
  },
  success: (message, options = {}) => show({ ...options, message, type: 'success' }),
  error: (message, options = {}) => show({ ...options, message, type: 'error' }),
  warning: (message, options = {}) => show({ ...options, message, type: 'warning' }),
  info: (message, options = {}) => show({ ...options, message, type: 'info' }),
};


// The application's clipboard function: the system clipboard, else the document's copy command
// through a hidden off-screen textarea; a toast says which way it went.

import { errorMessage } from './error-message.js';
import { toast } from './toast.js';

const text = (v) => (v === undefined || v === null ? '' : String(v));

/** Copies with the copy command; true when the command reports that it copied. */
function copyWithTextarea(value) {
  const area = document.createElement('textarea');
  area.value = value;
  area.setAttribute('readonly', '');
  area.style.position = 'fixed';
  area.style.left = '-9999px';
  area.style.top = '0';
  document.body.appendChild(area);
  try {
    area.select();
    return document.execCommand('copy') === true;
  } catch {
    return false;
  } finally {
    area.remove();
  }
}

function notify(message, type) {
  toast.show({ message, type, duration: 3000, position: 'top-right' });
}

/**
 * Writes the text to the system clipboard, else through the copy command; the toast says which
 * way it went: success only when one of the two copied. Resolves with true when copied.
 */
export async function copyToClipboard(value, label) {
  const content = text(value);
  const name = text(label);
  let copied = false;
  try {
    if (navigator.clipboard && typeof navigator.clipboard.writeText === 'function') {
      await navigator.clipboard.writeText(content);
      copied = true;
    }
  } catch (err) {
    console.warn('[Clipboard] 系统剪贴板不可用，改用复制命令:', errorMessage(err));
  }
  if (!copied) copied = copyWithTextarea(content);
  if (copied) notify(name + '已复制到剪贴板', 'success');
  else notify(name + '复制失败，请手动复制', 'warning');
  return copied;
}

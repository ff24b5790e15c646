// The cover generator page ("封面生成") and the application's clipboard function, which other
// pages (copywriting) call as `this.copyToClipboard`.

/**
 * Copies `text` with the document's copy command through a hidden off-screen textarea; true when
 * the command reports that it copied.
 */
function copyWithTextarea(text) {
  const area = document.createElement('textarea');
  area.value = text;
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

export const CoverGeneratorMethods = {
  /**
   * Writes the text to the system clipboard, else through the copy command; the toast says which
   * way it went: success only when one of the two copied. Resolves with true when copied.
   */
  async copyToClipboard(text, label) {
    const value = text === undefined || text === null ? '' : String(text);
    const name = label === undefined || label === null ? '' : String(label);
    let copied = false;
    try {
      if (navigator.clipboard && typeof navigator.clipboard.writeText === 'function') {
        await navigator.clipboard.writeText(value);
        copied = true;
      }
    } catch (err) {
      console.warn('[Clipboard] 系统剪贴板不可用，改用复制命令:', err && err.message ? err.message : err);
    }
    if (!copied) copied = copyWithTextarea(value);
    if (copied) this.showNotification(name + '已复制到剪贴板', 'success');
    else this.showNotification(name + '复制失败，请手动复制', 'warning');
    return copied;
  },
};

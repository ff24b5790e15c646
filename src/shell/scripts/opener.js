/*
 * The opener part of the shell's script interface: window.__VT__.opener. Does nothing when the
 * interface is absent.
 *   openUrl(url) -> Promise<null>: opens http(s), mailto and tel addresses with the system's
 *   handler; anything else rejects with a plain string.
 * With link opening switched on, a primary-button click (no Meta or Alt) on an anchor with a
 * non-empty href whose target is "_blank" or that is clicked with Ctrl or Shift, and whose
 * scheme is http, https, mailto or tel, opens the address with the system's handler instead
 * of the web view. A click that another handler already cancelled is left alone.
 */
(() => {
  'use strict';
  const api = window.__VT__;
  if (!api || api.opener) return;
  const invoke = api.core.invoke;
  const openUrl = (url, openWith) => {
    const args = { url: String(url) };
    if (openWith !== undefined) args.with = openWith;
    return invoke('plugin:opener|open_url', args);
  };
  api.opener = Object.freeze({ openUrl });

  // "true" or "false", written in by the shell when it injects this script.
  const OPEN_LINKS = '@@VT_OPEN_LINKS@@';
  if (OPEN_LINKS !== 'true') return;
  const schemes = ['http:', 'https:', 'mailto:', 'tel:'];
  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const path = typeof event.composedPath === 'function' ? event.composedPath() : [];
    const anchor = path.find((node) => node instanceof HTMLAnchorElement);
    if (!anchor) return;
    const href = anchor.getAttribute('href');
    if (!href) return;
    if (!(anchor.target === '_blank' || event.ctrlKey || event.shiftKey)) return;
    let url;
    try {
      url = new URL(anchor.href, document.baseURI);
    } catch {
      return;
    }
    if (!schemes.includes(url.protocol)) return;
    event.preventDefault();
    openUrl(url.href).catch((e) => console.warn('[opener] 打开链接失败:', e));
  });
})();

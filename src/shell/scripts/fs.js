/*
 * The file-system part of the shell's script interface: window.__VT__.fs. Does nothing when
 * the interface is absent.
 *   readFile(path, { baseDir: "AppData" }) -> Promise<Uint8Array>
 *     Reads a whole file, the path taken relative to the base folder; only files under the
 *     application data folder may be read. Rejects with a plain string.
 */
(() => {
  'use strict';
  const api = window.__VT__;
  if (!api || api.fs) return;
  const invoke = api.core.invoke;
  const decode = (base64) => {
    const text = atob(base64);
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
    return bytes;
  };
  api.fs = Object.freeze({
    readFile: (path, options) =>
      invoke('plugin:fs|read_file', { path: String(path), options: options || {} }).then(decode),
  });
})();

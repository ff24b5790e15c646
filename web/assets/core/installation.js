// A web-facing installation setting (window.__VT_INSTALLATION__, set by /installation.js before
// any module runs). A missing one is logged by its name only; the value is never logged.
export function installationSetting(name, prefix = '[Config]') {
  const settings = (typeof window !== 'undefined' && window.__VT_INSTALLATION__) || {};
  const value = settings[name];
  if (value === undefined || value === null || value === '') {
    console.warn(`${prefix} installation setting missing:`, name);
    return '';
  }
  return value;
}

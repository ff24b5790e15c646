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

// The default base URL of a language-model provider: the member `provider` of the installation
// setting llm_default_base_urls, without a trailing slash. A missing one is logged by name.
export function llmDefaultBaseUrl(provider, prefix = '[Config]') {
  const table = installationSetting('llm_default_base_urls', prefix);
  const value = table && typeof table === 'object' ? table[provider] : '';
  if (typeof value !== 'string' || value === '') {
    if (table) console.warn(`${prefix} installation setting missing:`, 'llm_default_base_urls.' + provider);
    return '';
  }
  return value.replace(/\/+$/, '');
}

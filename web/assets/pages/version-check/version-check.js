// The version check: asks the backend which client versions may still be used (at start-up,
// every 30 seconds and when the user clicks the version indicator), shows the answer in the
// sidebar's indicator, and blocks the application with the forced-upgrade dialog when the client
// is too old or when a backend call was refused with HTTP 426 (the window event
// `qel:version-mismatch`). The dialog downloads the installer with the web view's own fetch and
// hands it to the web view's download handling; the program never runs it.

import { CLIENT_VERSION, api, errorText } from '../../services/app-core.js';
import { toast } from '../../shared/toast.js';
import { escapeHtml } from '../../shared/ui.js';

export const BUILD_DATE = '2026-05-29';
export const VERSION_POLL_INTERVAL_MS = 30000;
const VERSION_CONFIG_PATH = '/api/version-config';
const FALLBACK_INSTALLER_NAME = 'setup.exe';
const MIB = 1024 * 1024;

// status -> [class, icon of sidebarVersionStatus, its title]
const VERSION_STATUSES = {
  up_to_date: ['up-to-date', 'ri:check-double-line', '已是最新版本'],
  update_available: ['update-available', 'ri:arrow-up-circle-line', '发现新版本，点击检测更新'],
  outdated: ['outdated', 'ri:error-warning-line', '版本过低需升级'],
  checking: ['checking', 'ri:loader-4-line', '正在检测更新...'],
  paused: ['paused', 'ri:pause-circle-line', '版本校验已暂停'],
  error: ['error', 'ri:close-circle-line', '版本检测异常'],
};
const STATUS_CLASSES = Object.values(VERSION_STATUSES).map(([cls]) => cls);

const FORCED_TITLE = '系统软件版本升级提示';
const FORCED_SUBTITLE = '当前软件版本过低，已不兼容最新业务功能，请升级后继续使用';
const OPTIONAL_TITLE = '发现新版本可用';
const OPTIONAL_SUBTITLE = '检测到线上有新版本发布，建议您更新以获得更好的体验';
const INSECURE_ADDRESS = '下载地址不是安全的 https 地址';

// Module state, for the life of the page.
const state = {
  config: null, // the last VersionConfig received
  dialogShown: false,
  dialogForced: false, // the open dialog is the forced one
  controller: null, // cancels the running download
  installer: null, // the downloaded pieces
  installerName: null,
  pollTimer: null,
  mismatchInProgress: false,
  clockTimer: null,
  inertElements: [], // what the forced dialog made inert, given back when it closes
};

const byId = (id) => document.getElementById(id);
const two = (n) => String(n).padStart(2, '0');

// ---- the page behind the forced dialog -------------------------------------------------------
// While the forced dialog is shown the rest of the page is inert (no focus, no pointer), the keys
// reach no page handler (a capturing listener stops them before any other; the dialog's own
// buttons still act on Enter and Space) and Tab goes round the dialog's controls.

const FOCUSABLE = 'button, [href], input, select, textarea, [tabindex]:not([tabindex="-1"])';

function dialogControls(modal) {
  return [...modal.querySelectorAll(FOCUSABLE)].filter((el) => !el.disabled && el.getClientRects().length > 0);
}

function focusInside(modal) {
  if (modal.contains(document.activeElement)) return;
  const [first] = dialogControls(modal);
  const dialog = modal.querySelector('.version-upgrade-dialog') || modal;
  if (first) first.focus();
  else {
    if (!dialog.hasAttribute('tabindex')) dialog.setAttribute('tabindex', '-1');
    dialog.focus();
  }
}

function keepKeysInside(e) {
  const modal = byId('versionUpgradeModal');
  if (!modal) return;
  e.stopImmediatePropagation();
  if (e.key !== 'Tab') return;
  const controls = dialogControls(modal);
  const at = controls.indexOf(document.activeElement);
  if (!controls.length) {
    e.preventDefault();
    focusInside(modal);
  } else if (at < 0 || (e.shiftKey && at === 0) || (!e.shiftKey && at === controls.length - 1)) {
    e.preventDefault();
    controls[e.shiftKey ? controls.length - 1 : 0].focus();
  }
}

function blockPageBehind(modal) {
  if (!state.inertElements.length) {
    for (let node = modal; node.parentElement && node !== document.body; node = node.parentElement) {
      for (const sibling of node.parentElement.children) {
        if (sibling === node || sibling.inert) continue;
        sibling.inert = true;
        state.inertElements.push(sibling);
      }
    }
    window.addEventListener('keydown', keepKeysInside, true);
  }
  focusInside(modal);
}

function releasePageBehind() {
  for (const el of state.inertElements) el.inert = false;
  state.inertElements = [];
  window.removeEventListener('keydown', keepKeysInside, true);
}

function indicatorText(now = new Date()) {
  const time = two(now.getHours()) + ':' + two(now.getMinutes()) + ':' + two(now.getSeconds());
  return 'v' + CLIENT_VERSION + ' (' + BUILD_DATE + ' ' + time + ')';
}

/** GET /api/version-config; the `data` of the answer, or null when it has none. */
async function readVersionConfig(bustCache) {
  const path = bustCache ? VERSION_CONFIG_PATH + '?_t=' + Date.now() : VERSION_CONFIG_PATH;
  const res = await api.legacyGet(path);
  const answer = await res.json();
  const data = answer && typeof answer === 'object' ? answer.data : null;
  return data && typeof data === 'object' ? data : null;
}

function parseVersion(version, label) {
  if (typeof version !== 'string' || version.trim() === '') {
    console.error(`[VersionCheck] Missing ${label} version; skip forced upgrade`);
    return null;
  }
  const pieces = version
    .trim()
    .split('.')
    .map((p) => (p === '' ? 0 : Number(p)));
  if (pieces.length < 3 || pieces.slice(0, 3).some((n) => Number.isNaN(n))) {
    console.error(`[VersionCheck] Invalid ${label} version "${version}"; skip forced upgrade`);
    return null;
  }
  return pieces;
}

/** The file name of an installer address: the last segment of its path, else "setup.exe". */
export function installerNameOf(address) {
  try {
    const segments = new URL(address).pathname.split('/');
    return segments[segments.length - 1] || FALLBACK_INSTALLER_NAME;
  } catch {
    return FALLBACK_INSTALLER_NAME;
  }
}

function isLoopbackHost(host) {
  return host === '127.0.0.1' || host === 'localhost' || host === '[::1]';
}

/**
 * Whether the installer may be fetched from this address: https only; plain http to the
 * loopback host only when the installation allows it (test installations).
 */
export function installerAddressAllowed(address) {
  let url;
  try {
    url = new URL(address);
  } catch {
    return false;
  }
  if (url.protocol === 'https:') return true;
  const settings = (typeof window !== 'undefined' && window.__VT_INSTALLATION__) || {};
  return url.protocol === 'http:' && settings.installer_allow_loopback_http === true && isLoopbackHost(url.hostname);
}

function setDisplay(el, value) {
  if (el) el.style.display = value;
}

function setText(id, text) {
  const el = byId(id);
  if (el) el.textContent = text;
}

function setProgress(percent) {
  setText('versionDownloadPercent', percent + '%');
  const fill = byId('versionDownloadBarFill');
  if (fill) fill.style.width = percent + '%';
}

function setDownloadStatus(text, type = '') {
  const el = byId('versionDownloadStatus');
  if (!el) return;
  el.textContent = text;
  el.className = 'version-download-status' + (type ? ' ' + type : '');
}

export async function initVersionCheck(app) {
  app._bindVersionMismatchListener();
  let config;
  try {
    config = await readVersionConfig(false);
  } catch (err) {
    console.warn('[VersionCheck] 版本检测接口请求失败，临时放行:', errorText(err));
    app._setVersionStatus('error');
    app._startVersionPolling();
    return;
  }
  if (!config) return;
  state.config = config;
  app._updateVersionIndicator();
  if (!config.enabled) {
    console.log('[VersionCheck] 版本校验总控开关已关闭，跳过检测');
    app._setVersionStatus('paused');
    app._stopVersionPolling();
    return;
  }
  if (app._compareLocalWithServer(config.min_compatible)) {
    console.warn('[VersionCheck] 本地版本过低，触发强制升级');
    app._setVersionStatus('outdated');
    app._showUpgradeModal(true);
    app._startVersionPolling();
    return;
  }
  app._setVersionStatus(app._compareLocalWithServer(config.latest) ? 'update_available' : 'up_to_date');
  console.log('[VersionCheck] 版本校验通过');
  app._startVersionPolling();
}

export function bindVersionIndicatorEvents(app) {
  const indicator = byId('sidebarVersion');
  if (!indicator) return;
  indicator.style.cursor = 'pointer';
  indicator.addEventListener('click', () => {
    app._manualVersionCheck().catch((err) => console.warn('[VersionCheck] 手动检测失败:', errorText(err)));
  });
}

export const VersionCheckMethods = {
  _initVersionCheck() {
    return initVersionCheck(this);
  },

  _bindVersionIndicatorEvents() {
    return bindVersionIndicatorEvents(this);
  },

  _bindVersionMismatchListener() {
    if (this._versionMismatchBound) return;
    this._versionMismatchBound = true;
    window.addEventListener('qel:version-mismatch', () => {
      this._handleVersionMismatch().catch((err) => console.error('[VersionCheck]', errorText(err)));
    });
    console.log('[VersionCheck] 已绑定全局版本不匹配事件监听');
  },

  async _handleVersionMismatch() {
    // An optional dialog that is open is turned into the forced one below, not left closable.
    if (state.mismatchInProgress || (state.dialogShown && state.dialogForced)) {
      console.warn('[VersionCheck] Version mismatch already handled; skipping duplicate event');
      return;
    }
    state.mismatchInProgress = true;
    console.warn('[VersionCheck] 收到版本不匹配事件，立即弹出升级弹窗');
    try {
      try {
        const config = await readVersionConfig(true);
        if (config) {
          state.config = config;
          this._updateVersionIndicator();
        }
      } catch {
        console.warn('[VersionCheck] 刷新版本配置失败，使用缓存配置');
      }
      this._setVersionStatus('outdated');
      this._showUpgradeModal(true);
      this._startVersionPolling();
    } finally {
      state.mismatchInProgress = false;
    }
  },

  _startVersionPolling() {
    if (!state.config || !state.config.enabled) {
      console.log('[VersionCheck] polling skipped because version checks are disabled');
      return;
    }
    if (state.pollTimer) {
      console.log('[VersionCheck] 轮询已在运行中');
      return;
    }
    console.log('[VersionCheck] 启动后台轮询，间隔', VERSION_POLL_INTERVAL_MS / 1000, '秒');
    state.pollTimer = setInterval(() => {
      this._pollVersionCheck();
    }, VERSION_POLL_INTERVAL_MS);
  },

  _stopVersionPolling() {
    if (!state.pollTimer) return;
    clearInterval(state.pollTimer);
    state.pollTimer = null;
    console.log('[VersionCheck] 已停止后台轮询');
  },

  async _pollVersionCheck() {
    let config;
    try {
      config = await readVersionConfig(true);
    } catch (err) {
      console.warn('[VersionCheck] 轮询检测失败:', errorText(err));
      return;
    }
    if (!config) return;
    state.config = config;
    this._updateVersionIndicator();
    if (!config.enabled) {
      console.log('[VersionCheck] 轮询: 版本校验已关闭，解除阻塞');
      this._setVersionStatus('paused');
      if (state.dialogShown) this._closeUpgradeModal();
      return;
    }
    if (this._compareLocalWithServer(config.min_compatible)) {
      console.warn('[VersionCheck] 轮询: 版本过低，触发强制升级弹窗');
      this._setVersionStatus('outdated');
      if (!(state.dialogShown && state.dialogForced)) this._showUpgradeModal(true);
      return;
    }
    this._setVersionStatus(this._compareLocalWithServer(config.latest) ? 'update_available' : 'up_to_date');
  },

  async _manualVersionCheck() {
    const statusEl = byId('sidebarVersionStatus');
    if (statusEl) statusEl.classList.add('checking');
    this._setVersionStatus('checking');
    try {
      let config;
      try {
        config = await readVersionConfig(true);
      } catch (err) {
        console.warn('[VersionCheck] 手动检测失败:', errorText(err));
        this._showVersionToast('检测更新失败，请检查网络连接', 'error');
        this._setVersionStatus('error');
        return;
      }
      if (!config) {
        this._showVersionToast('无法获取版本信息，请稍后重试', 'error');
        this._setVersionStatus('error');
        return;
      }
      state.config = config;
      this._updateVersionIndicator();
      if (!config.enabled) {
        this._showVersionToast('版本校验已暂停', 'info');
        this._setVersionStatus('paused');
        return;
      }
      if (this._compareLocalWithServer(config.min_compatible)) {
        this._setVersionStatus('outdated');
        this._showUpgradeModal(true);
        return;
      }
      if (this._compareLocalWithServer(config.latest)) {
        this._setVersionStatus('update_available');
        this._showUpgradeModal(false);
      } else {
        this._setVersionStatus('up_to_date');
        this._showVersionToast('已是最新版本 v' + CLIENT_VERSION, 'success');
      }
    } finally {
      if (statusEl) statusEl.classList.remove('checking');
    }
  },

  _updateVersionIndicator() {
    const text = byId('sidebarVersionText');
    if (text) text.textContent = indicatorText();
    if (state.clockTimer) return;
    state.clockTimer = setInterval(() => {
      const el = byId('sidebarVersionText');
      if (el) el.textContent = indicatorText();
    }, 1000);
  },

  _setVersionStatus(status) {
    const statusEl = byId('sidebarVersionStatus');
    const indicator = byId('sidebarVersion');
    if (!statusEl || !indicator) return;
    const entry = VERSION_STATUSES[status];
    for (const el of [statusEl, indicator]) {
      el.classList.remove(...STATUS_CLASSES);
      if (entry) el.classList.add(entry[0]);
    }
    statusEl.title = entry ? entry[2] : '点击检测更新';
    const icon = statusEl.querySelector('iconify-icon');
    if (entry && icon) icon.setAttribute('icon', entry[1]);
  },

  _showVersionToast(message, type) {
    return toast.show({ message, type, duration: 3000, position: 'top' });
  },

  /** True when the client version is lower than `serverVersion` (numerically, three pieces). */
  _compareLocalWithServer(serverVersion) {
    try {
      const local = parseVersion(CLIENT_VERSION, 'local');
      const server = parseVersion(serverVersion, 'server');
      if (!local || !server) return false;
      for (let i = 0; i < 3; i++) {
        if (local[i] !== server[i]) return local[i] < server[i];
      }
      return false;
    } catch (err) {
      console.error('[VersionCheck] 版本对比异常，触发兜底升级:', errorText(err));
      return false;
    }
  },

  _showUpgradeModal(forced) {
    if (state.dialogShown) {
      // A forced request while the optional dialog is open makes it the forced one.
      if (forced && !state.dialogForced && byId('versionUpgradeModal')) {
        this._renderUpgradeModal(true);
        blockPageBehind(byId('versionUpgradeModal'));
      }
      return;
    }
    state.dialogShown = true;
    const modal = byId('versionUpgradeModal');
    if (!modal) {
      this._setVersionStatus('error');
      this._showVersionToast('升级提示组件缺失，请联系管理员处理', 'error');
      return;
    }
    this._renderUpgradeModal(forced);
    setDisplay(modal, 'flex');
    setDisplay(byId('versionUpgradeDownload'), 'none');
    setDisplay(modal.querySelector('.version-upgrade-footer'), '');
    if (forced) blockPageBehind(modal);
  },

  // Writes the dialog's mode, texts and handlers (the download area is left as it is).
  _renderUpgradeModal(forced) {
    const modal = byId('versionUpgradeModal');
    const config = state.config || {};
    state.dialogForced = !!forced;
    modal.classList.remove('forced', 'optional');
    modal.classList.add(forced ? 'forced' : 'optional');
    setText('versionUpgradeTitle', forced ? config.title || FORCED_TITLE : OPTIONAL_TITLE);
    setText('versionUpgradeSubtitle', forced ? FORCED_SUBTITLE : OPTIONAL_SUBTITLE);
    const changelog = byId('versionUpgradeChangelog');
    if (changelog) {
      changelog.innerHTML = config.changelog ? this._sanitizeContent(config.changelog) : '<p>暂无更新日志</p>';
    }
    const btn = byId('versionUpgradeBtn');
    if (btn) {
      btn.textContent = config.btn_text || '立即升级版本';
      btn.onclick = () => this._handleUpgrade(forced);
    }
    setText('versionUpgradeLatest', config.latest || '--');
    setText('versionUpgradeLocal', CLIENT_VERSION);
    const close = byId('versionUpgradeClose');
    if (close) {
      close.style.display = forced ? 'none' : 'flex';
      close.onclick = forced ? null : () => this._closeUpgradeModal();
    }
    if (forced) document.body.style.overflow = 'hidden';
  },

  _closeUpgradeModal() {
    state.dialogShown = false;
    state.dialogForced = false;
    if (state.controller) state.controller.abort();
    state.controller = null;
    state.installer = null;
    state.installerName = null;
    const modal = byId('versionUpgradeModal');
    setDisplay(modal, 'none');
    document.body.style.overflow = '';
    releasePageBehind();
  },

  _handleUpgrade(forced) {
    const address = state.config && state.config.download_url;
    if (!address) {
      this._showVersionToast('未配置下载链接，请联系管理员', 'error');
      return;
    }
    const modal = byId('versionUpgradeModal');
    setDisplay(modal && modal.querySelector('.version-upgrade-footer'), 'none');
    setDisplay(byId('versionUpgradeDownload'), '');
    return this._startDownload(address, forced);
  },

  async _startDownload(address, forced) {
    state.installer = null;
    if (state.controller) state.controller.abort();
    const controller = new AbortController();
    state.controller = controller;

    const name = installerNameOf(address);
    state.installerName = name;
    setText('versionDownloadFilename', name);
    const install = byId('versionInstallBtn');
    if (install) {
      // A new download can be installed again, also after an earlier one was handed over.
      install.textContent = '点击安装新版本';
      install.disabled = false;
      install.style.opacity = '';
    }
    setDisplay(install, 'none');
    setDisplay(byId('versionRetryBtn'), 'none');
    setDownloadStatus('正在下载升级包...');
    setProgress(0);

    try {
      if (!installerAddressAllowed(address)) throw new Error(INSECURE_ADDRESS);
      const res = await fetch(address, { signal: controller.signal });
      if (!res.ok) throw new Error('HTTP ' + res.status);
      const total = Number(res.headers.get('Content-Length')) || 0;
      const pieces = [];
      let received = 0;
      const reader = res.body.getReader();
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        pieces.push(value);
        received += value.length;
        const got = (received / MIB).toFixed(1);
        if (total > 0) {
          setProgress(Math.min(100, Math.round((received / total) * 100)));
          setDownloadStatus('正在下载升级包... ' + got + 'MB / ' + (total / MIB).toFixed(1) + 'MB');
        } else {
          setDownloadStatus('正在下载升级包... 已下载 ' + got + 'MB');
          const fill = byId('versionDownloadBarFill');
          if (fill) fill.style.width = '50%';
        }
      }
      state.installer = pieces;
      setProgress(100);
      setDownloadStatus('✅ 下载完成，请点击下方按钮安装新版本', 'success');
      if (install) {
        install.onclick = () => this._installUpgrade();
        setDisplay(install, '');
      }
    } catch (err) {
      if (controller.signal.aborted) {
        console.log('[VersionCheck] 下载已取消');
        return;
      }
      const message = err && err.message ? err.message : '';
      console.error('[VersionCheck] 下载失败:', message);
      setProgress(0);
      setDownloadStatus('❌ 升级包下载失败：' + (message || '网络错误'), 'error');
      const retry = byId('versionRetryBtn');
      if (retry) {
        retry.onclick = () => this._startDownload(address, forced);
        setDisplay(retry, '');
      }
      if (forced || state.dialogForced) this._showVersionToast('升级包下载失败，请检查网络后重试', 'error');
    } finally {
      if (state.controller === controller) state.controller = null;
    }
  },

  _installUpgrade() {
    if (!state.installer) {
      this._showVersionToast('未找到下载的安装包，请重新下载', 'error');
      return;
    }
    try {
      const blob = new Blob(state.installer, { type: 'application/octet-stream' });
      const url = URL.createObjectURL(blob);
      const a = document.createElement('a');
      a.href = url;
      a.download = state.installerName || FALLBACK_INSTALLER_NAME;
      a.style.display = 'none';
      document.body.appendChild(a);
      a.click();
      a.remove();
      setTimeout(() => URL.revokeObjectURL(url), 5000);
      setDownloadStatus('✅ 安装包已保存到本地，请运行安装程序完成升级', 'success');
      const install = byId('versionInstallBtn');
      if (install) {
        install.textContent = '已触发下载，请手动安装';
        install.disabled = true;
        install.style.opacity = '0.6';
      }
    } catch (err) {
      console.error('[VersionCheck] 安装触发失败:', err);
      this._showVersionToast('安装触发失败：' + errorText(err), 'error');
    }
  },

  /** The text escaped for element content, each line feed a line break. */
  _sanitizeContent(text) {
    return escapeHtml(text === null || text === undefined ? '' : String(text)).replace(/\n/g, '<br>');
  },
};

// The settings page: the key of the AI digital-human platform, the DeepSeek chat settings and the
// object-storage credentials. Every save has the product backend test the values first; only
// values that pass are written, to the native secret store. At start-up the stored settings are
// loaded into the panels and handed to the AI platform client, the storage client and the model
// registry.

import { icon } from '../../shared/icons.js';
import { SecretKeys, api, configureOss, getSecret, saveSecret, setApiKey } from '../../services/app-core.js';
import { installationSetting, llmDefaultBaseUrl } from '../../services/installation.js';
import { cacheElements } from '../../shared/ui.js';
import { errorMessage } from '../../shared/error-message.js';

const DEEPSEEK_TEMPERATURE = 'deepseek_temperature';
const DEEPSEEK_MAX_TOKENS = 'deepseek_max_tokens';

const DEFAULT_MODEL = 'deepseek-chat';
const DEFAULT_TEMPERATURE = 0.7;
const DEFAULT_MAX_TOKENS = 2000;
const DEFAULT_REGION = 'oss-cn-hangzhou';

// The buttons' own labels, given back when a flow ends.
const SAVE_LABEL = '保存配置';
const TEST_LABEL = '测试连接';

const CLEAR_AFTER_MS = 3000;

// A write the native store refused: the panel is not (fully) saved.
const STORE_FAILED = '保存失败：本地密钥库写入失败';

const deepseekDefaultBaseUrl = () => llmDefaultBaseUrl('deepseek', '[Settings]');
const defaultBucket = () => String(installationSetting('oss_default_bucket', '[Settings]'));
const defaultEndpoint = () => String(installationSetting('oss_default_endpoint', '[Settings]'));

const trimmed = (el) => (el && typeof el.value === 'string' ? el.value.trim() : '');

function numberOr(text, fallback, parse) {
  const n = parse(String(text ?? ''));
  return Number.isFinite(n) ? n : fallback;
}
const temperatureOf = (text) => numberOr(text, DEFAULT_TEMPERATURE, Number.parseFloat);
const maxTokensOf = (text) => numberOr(text, DEFAULT_MAX_TOKENS, (t) => Number.parseInt(t, 10));

// The balance of a test result: its own `balance`, else the one inside its `data`. Null and a
// missing balance both come back as undefined.
function balanceOf(result) {
  if (!result || typeof result !== 'object') return undefined;
  let balance = result.balance;
  if ((balance === undefined || balance === null) && result.data && typeof result.data === 'object') {
    balance = result.data.balance;
  }
  return balance === null ? undefined : balance;
}

// Writes the values in order, each awaited; stops at the first write the store refuses.
async function storeAll(entries) {
  for (const [key, value] of entries) {
    if (!(await saveSecret(key, value))) throw new Error(STORE_FAILED);
  }
}

// The storage-settings dialog: a second form for the storage credentials. No control of the
// frame opens it; `openOssConfigModal` does.
export const templates = {
  'oss-config-modal': `
<div class="oss-modal-overlay" id="ossConfigModal">
  <div class="oss-modal" role="dialog" aria-labelledby="ossModalTitle">
    <div class="oss-modal-header">
      <span class="oss-modal-title" id="ossModalTitle">阿里云 OSS 存储</span>
      <button class="oss-modal-close" id="closeOssModalBtn" type="button" title="关闭">${icon('ri:close-line', { size: 18 })}</button>
    </div>
    <div class="oss-modal-body">
      <label class="oss-form-label" for="ossModalAkId">AccessKey ID</label>
      <input class="oss-form-input" id="ossModalAkId" type="text" autocomplete="off" placeholder="LTAI...">
      <label class="oss-form-label" for="ossModalAkSk">AccessKey Secret</label>
      <input class="oss-form-input" id="ossModalAkSk" type="password" autocomplete="off" placeholder="AccessKey Secret">
      <label class="oss-form-label">区域与 Bucket</label>
      <div class="oss-form-row">
        <input class="oss-form-input" id="ossModalRegion" type="text" value="oss-cn-hangzhou" placeholder="Region">
        <input class="oss-form-input" id="ossModalBucket" type="text" placeholder="Bucket">
      </div>
      <label class="oss-form-label" for="ossModalEndpoint">Endpoint</label>
      <input class="oss-form-input" id="ossModalEndpoint" type="text" placeholder="Endpoint">
      <span class="set-save-status" id="ossModalStatus"></span>
    </div>
    <div class="oss-modal-footer">
      <button class="oss-modal-save" id="saveOssModalBtn" type="button">保存OSS密钥</button>
    </div>
  </div>
</div>`,
};

const OSS_MODAL_SAVE_LABEL = '保存OSS密钥';

export function cacheSettingsElements(app) {
  const ids = [
    'settingsSidebar',
    'settingsGlobalStatus',
    'platformApiBadge',
    'deepseekBadge',
    'ossBadge',
    'settingsPlatformApiKey',
    'testPlatformApiBtn',
    'savePlatformApiConfigBtn',
    'platformApiSaveStatus',
    'settingsDeepseekApiKey',
    'toggleSettingsDeepseekPwd',
    'settingsDeepseekBaseUrl',
    'settingsDeepseekModel',
    'settingsDeepseekMaxTokens',
    'settingsDeepseekTemp',
    'settingsDeepseekTempValue',
    'saveDeepseekConfigBtn',
    'testDeepseekBtn',
    'deepseekSaveStatus',
    'settingsOssAkId',
    'settingsOssAkSk',
    'toggleSettingsOssSkPwd',
    'settingsOssRegion',
    'settingsOssBucket',
    'settingsOssEndpoint',
    'saveOssConfigBtn',
    'testOssBtn',
    'ossSaveStatus',
    // the storage-settings dialog of the frame
    'ossConfigModal',
    'closeOssModalBtn',
    'ossModalAkId',
    'ossModalAkSk',
    'ossModalRegion',
    'ossModalBucket',
    'ossModalEndpoint',
    'ossModalStatus',
    'saveOssModalBtn',
  ];
  cacheElements(app, Object.fromEntries(ids.map((id) => [id, '#' + id])));

  // The defaults that come with the installation, in the markup's value and placeholder.
  const withDefault = (el, value) => {
    if (!el) return;
    el.value = value;
    el.placeholder = el.placeholder || value;
  };
  withDefault(app.settingsDeepseekBaseUrl, deepseekDefaultBaseUrl());
  withDefault(app.settingsOssBucket, defaultBucket());
  withDefault(app.settingsOssEndpoint, defaultEndpoint());
  withDefault(app.ossModalBucket, defaultBucket());
  withDefault(app.ossModalEndpoint, defaultEndpoint());

  // The dialog closes by its close button and by a click on its backdrop.
  if (app.closeOssModalBtn) app.closeOssModalBtn.addEventListener('click', () => app.closeOssConfigModal());
  if (app.ossConfigModal) {
    app.ossConfigModal.addEventListener('click', (e) => {
      if (e.target === app.ossConfigModal) app.closeOssConfigModal();
    });
  }
}

export function initSettingsSidebar(app) {
  const sidebar = app.settingsSidebar || document.getElementById('settingsSidebar');
  if (!sidebar) return;
  const buttons = Array.from(sidebar.querySelectorAll('.settings-nav-item'));
  const panels = Array.from(document.querySelectorAll('.settings-panel'));
  for (const btn of buttons) {
    btn.addEventListener('click', () => {
      const tab = btn.getAttribute('data-setting-tab');
      if (!tab) return;
      buttons.forEach((b) => b.classList.toggle('active', b === btn));
      panels.forEach((p) => p.classList.toggle('active', p.getAttribute('data-setting-panel') === tab));
    });
  }
  // The eye buttons show or hide their secret input.
  for (const [btnId, inputId] of [
    ['toggleSettingsDeepseekPwd', 'settingsDeepseekApiKey'],
    ['toggleSettingsOssSkPwd', 'settingsOssAkSk'],
  ]) {
    const btn = document.getElementById(btnId);
    const input = document.getElementById(inputId);
    if (!btn || !input) continue;
    btn.addEventListener('click', () => {
      input.type = input.type === 'password' ? 'text' : 'password';
    });
  }
}

export const SettingsMethods = {
  _cacheSettingsElements() {
    return cacheSettingsElements(this);
  },

  _initSettingsSidebar() {
    return initSettingsSidebar(this);
  },

  // ---- status line -------------------------------------------------------------------------

  _setSaveStatus(el, text, type) {
    if (!el) return;
    el.textContent = text;
    el.className = 'set-save-status ' + (type || 'info');
    el.style.display = 'block';
  },

  _clearSaveStatus(el) {
    if (!el) return;
    el.textContent = '';
    el.style.display = 'none';
  },

  _clearSaveStatusLater(el) {
    setTimeout(() => this._clearSaveStatus(el), CLEAR_AFTER_MS);
  },

  // ---- loading -------------------------------------------------------------------------------

  async loadAllSettings() {
    await this._loadPlatformApiConfig();
    await this._loadDeepseekConfig();
    await this._loadOssConfig();
    await this._loadDeepseekModelConfig();
    await this.refreshSettingsBadges();
    console.log('[Settings] 系统配置已全部加载');
  },

  async _loadPlatformApiConfig() {
    const key = await getSecret(SecretKeys.PLATFORM_API_KEY);
    if (!key) return;
    if (this.settingsPlatformApiKey) this.settingsPlatformApiKey.value = key;
    setApiKey(key);
    console.log('[Settings] 已注入平台 API Key');
  },

  async _loadDeepseekConfig() {
    const key = await getSecret(SecretKeys.DEEPSEEK_API_KEY);
    if (key && this.settingsDeepseekApiKey) this.settingsDeepseekApiKey.value = key;
    const baseUrl = (await getSecret(SecretKeys.DEEPSEEK_BASE_URL)) || deepseekDefaultBaseUrl();
    if (this.settingsDeepseekBaseUrl) this.settingsDeepseekBaseUrl.value = baseUrl;
  },

  async _loadOssConfig() {
    const id = await getSecret(SecretKeys.OSS_ACCESS_KEY_ID);
    const secret = await getSecret(SecretKeys.OSS_ACCESS_KEY_SECRET);
    const region = (await getSecret(SecretKeys.OSS_REGION)) || DEFAULT_REGION;
    const bucket = (await getSecret(SecretKeys.OSS_BUCKET)) || defaultBucket();
    const endpoint = (await getSecret(SecretKeys.OSS_ENDPOINT)) || defaultEndpoint();
    if (id && this.settingsOssAkId) this.settingsOssAkId.value = id;
    if (secret && this.settingsOssAkSk) this.settingsOssAkSk.value = secret;
    if (this.settingsOssRegion) this.settingsOssRegion.value = region;
    if (this.settingsOssBucket) this.settingsOssBucket.value = bucket;
    if (this.settingsOssEndpoint) this.settingsOssEndpoint.value = endpoint;
    if (id && secret) {
      configureOss(id, secret, region, bucket, endpoint);
      console.log('[Settings] OSS客户端已自动激活', { region, bucket });
    }
  },

  async _loadDeepseekModelConfig() {
    const model = (await getSecret(SecretKeys.DEEPSEEK_DEFAULT_MODEL)) || DEFAULT_MODEL;
    const temperature = temperatureOf((await getSecret(DEEPSEEK_TEMPERATURE)) || String(DEFAULT_TEMPERATURE));
    const maxTokens = maxTokensOf((await getSecret(DEEPSEEK_MAX_TOKENS)) || String(DEFAULT_MAX_TOKENS));
    if (model && this.settingsDeepseekModel) this.settingsDeepseekModel.value = model;
    if (this.settingsDeepseekTemp) this.settingsDeepseekTemp.value = String(temperature);
    if (this.settingsDeepseekTempValue) this.settingsDeepseekTempValue.textContent = String(temperature);
    if (this.settingsDeepseekMaxTokens) this.settingsDeepseekMaxTokens.value = String(maxTokens);
    if (window.aiModelManager) window.aiModelManager.updateModelConfig('deepseek', { model, temperature, maxTokens });
  },

  async refreshSettingsBadges() {
    const platform = (await getSecret(SecretKeys.PLATFORM_API_KEY)) !== '';
    const deepseek = (await getSecret(SecretKeys.DEEPSEEK_API_KEY)) !== '';
    const oss =
      (await getSecret(SecretKeys.OSS_ACCESS_KEY_ID)) !== '' && (await getSecret(SecretKeys.OSS_ACCESS_KEY_SECRET)) !== '';
    const states = [
      [this.platformApiBadge, platform],
      [this.deepseekBadge, deepseek],
      [this.ossBadge, oss],
    ];
    for (const [badge, configured] of states) {
      if (!badge) continue;
      badge.textContent = configured ? '已配置' : '未配置';
      badge.classList.toggle('configured', configured);
    }
    const count = states.filter(([, configured]) => configured).length;
    if (this.settingsGlobalStatus) {
      this.settingsGlobalStatus.textContent = count === 3 ? '全部已配置' : count > 0 ? `${count}/3 已配置` : '尚未配置';
    }
  },

  // ---- backend tests ---------------------------------------------------------------------------

  // One test call: the result (the answer's `data`, else the whole answer) when the backend
  // answered 2xx without `error`; otherwise an Error with the backend's text or the HTTP status.
  async _runSettingsTest(path, body, httpFailure) {
    const res = await api.legacyPost(path, body);
    // A body that is not JSON fails with the parse error; so does an empty one, in both modes
    // (the shell's response object would read it as an empty object, which is no passed test).
    const answer = JSON.parse(await res.text());
    const refusal = answer && typeof answer === 'object' ? answer : {};
    if (res.ok && !refusal.error) return (answer && answer.data) || answer;
    throw new Error(String(refusal.error || refusal.msg || `${httpFailure}：HTTP ${res.status}`));
  },

  _testPlatformApiKey(key) {
    const config = window.__qel_public_config;
    const baseUrl = (config && config.api_base_url) || String(installationSetting('ai_platform_base_url', '[Settings]'));
    return this._runSettingsTest(
      '/api/client/settings/test-platform-api',
      { api_key: key, base_url: baseUrl },
      '平台 API 校验失败',
    );
  },

  _testDeepseekConfig(key, baseUrl) {
    return this._runSettingsTest('/api/client/settings/test-deepseek', { api_key: key, base_url: baseUrl }, 'DeepSeek 校验失败');
  },

  _testOssConfig(id, secret, region, bucket, endpoint) {
    return this._runSettingsTest(
      '/api/client/settings/test-oss',
      { access_key_id: id, access_key_secret: secret, region, bucket, endpoint },
      'OSS 校验失败',
    );
  },

  // ---- flows -------------------------------------------------------------------------------------

  // Runs one flow with its button busy, and gives the button its label back at the end.
  async _withBusyButton(btn, busyText, label, flow) {
    if (btn) {
      btn.disabled = true;
      btn.textContent = busyText;
    }
    try {
      return await flow();
    } finally {
      if (btn) {
        btn.disabled = false;
        btn.textContent = label;
      }
    }
  },

  // A save: test, write every value, apply (also after a refused write); the badges are read back
  // from the store afterwards whether the writes succeeded or not. Resolves with true when saved. `badgesFirst`: the badges before the success line.
  async _saveFlow({ btn, status, label = SAVE_LABEL, test, entries, apply, success, fallback, badgesFirst }) {
    return this._withBusyButton(btn, '校验中...', label, async () => {
      let writing = false;
      try {
        const result = await test();
        writing = true;
        try {
          await storeAll(entries);
        } finally {
          // Values that passed their test are in force for the session even when the store
          // refused them, so that this panel's save and test agree.
          apply();
        }
        if (badgesFirst) await this.refreshSettingsBadges();
        this._setSaveStatus(status, success(result), 'success');
        this._clearSaveStatusLater(status);
        if (!badgesFirst) await this.refreshSettingsBadges();
        return true;
      } catch (err) {
        this._setSaveStatus(status, '❌ ' + errorMessage(err, fallback), 'error');
        if (writing) await this.refreshSettingsBadges();
        return false;
      }
    });
  },

  async _testFlow({ btn, status, label, test, success, fallback }) {
    await this._withBusyButton(btn, '测试中...', label, async () => {
      try {
        this._setSaveStatus(status, success(await test()), 'success');
      } catch (err) {
        this._setSaveStatus(status, '❌ ' + errorMessage(err, fallback), 'error');
      }
    });
  },

  async handleSavePlatformApiConfig() {
    const status = this.platformApiSaveStatus;
    const key = trimmed(this.settingsPlatformApiKey);
    if (!key) return this._setSaveStatus(status, '请输入 API Key', 'error');
    await this._saveFlow({
      btn: this.savePlatformApiConfigBtn,
      status,
      test: () => this._testPlatformApiKey(key),
      entries: [[SecretKeys.PLATFORM_API_KEY, key]],
      apply: () => setApiKey(key),
      badgesFirst: true,
      success: (result) => {
        const balance = balanceOf(result);
        return balance === undefined ? '✅ 校验通过，已保存' : `✅ 校验通过，已保存，余额：${balance}`;
      },
      fallback: '校验失败，未保存',
    });
  },

  async handleTestPlatformApi() {
    const status = this.platformApiSaveStatus;
    const key = trimmed(this.settingsPlatformApiKey);
    if (!key) return this._setSaveStatus(status, '请先输入 API Key', 'error');
    await this._testFlow({
      btn: this.testPlatformApiBtn,
      status,
      label: TEST_LABEL,
      test: async () => {
        const result = await this._testPlatformApiKey(key);
        // Only a key that passed replaces the one in use.
        setApiKey(key);
        return result;
      },
      success: (result) => {
        const balance = balanceOf(result);
        return balance === undefined ? '✅ 连接成功' : `✅ 有效，余额：${balance}`;
      },
      fallback: '验证失败，请检查 Key',
    });
  },

  _deepseekValues() {
    return {
      apiKey: trimmed(this.settingsDeepseekApiKey),
      baseUrl: trimmed(this.settingsDeepseekBaseUrl) || deepseekDefaultBaseUrl(),
      model: (this.settingsDeepseekModel && this.settingsDeepseekModel.value) || DEFAULT_MODEL,
      temperature: temperatureOf(this.settingsDeepseekTemp && this.settingsDeepseekTemp.value),
      maxTokens: maxTokensOf(this.settingsDeepseekMaxTokens && this.settingsDeepseekMaxTokens.value),
    };
  },

  async handleSaveDeepseekConfig() {
    const status = this.deepseekSaveStatus;
    const v = this._deepseekValues();
    if (!v.apiKey) return this._setSaveStatus(status, '请输入 API Key', 'error');
    await this._saveFlow({
      btn: this.saveDeepseekConfigBtn,
      status,
      test: () => this._testDeepseekConfig(v.apiKey, v.baseUrl),
      entries: [
        [SecretKeys.DEEPSEEK_API_KEY, v.apiKey],
        [SecretKeys.DEEPSEEK_BASE_URL, v.baseUrl],
        [SecretKeys.DEEPSEEK_DEFAULT_MODEL, v.model],
        [DEEPSEEK_TEMPERATURE, String(v.temperature)],
        [DEEPSEEK_MAX_TOKENS, String(v.maxTokens)],
      ],
      apply: () => {
        if (window.aiModelManager) window.aiModelManager.updateModelConfig('deepseek', { ...v });
      },
      success: () => '✅ 校验通过，配置已保存',
      fallback: '连接失败，未保存',
    });
  },

  async handleTestDeepseekConnection() {
    const status = this.deepseekSaveStatus;
    const v = this._deepseekValues();
    if (!v.apiKey) return this._setSaveStatus(status, '请先输入 DeepSeek API Key', 'error');
    await this._testFlow({
      btn: this.testDeepseekBtn,
      status,
      label: TEST_LABEL,
      test: () => this._testDeepseekConfig(v.apiKey, v.baseUrl),
      success: () => '✅ 连接成功',
      fallback: '连接失败',
    });
  },

  _ossValues(inputs = this._ossPanelInputs()) {
    return {
      id: trimmed(inputs.id),
      secret: trimmed(inputs.secret),
      region: trimmed(inputs.region) || DEFAULT_REGION,
      bucket: trimmed(inputs.bucket) || defaultBucket(),
      endpoint: trimmed(inputs.endpoint) || defaultEndpoint(),
    };
  },

  _ossPanelInputs() {
    return {
      id: this.settingsOssAkId,
      secret: this.settingsOssAkSk,
      region: this.settingsOssRegion,
      bucket: this.settingsOssBucket,
      endpoint: this.settingsOssEndpoint,
    };
  },

  _ossModalInputs() {
    return {
      id: this.ossModalAkId,
      secret: this.ossModalAkSk,
      region: this.ossModalRegion,
      bucket: this.ossModalBucket,
      endpoint: this.ossModalEndpoint,
    };
  },

  async handleSaveOssFromSettings() {
    return this._saveOss(this._ossPanelInputs(), this.saveOssConfigBtn, this.ossSaveStatus, SAVE_LABEL);
  },

  // ---- storage-settings dialog ---------------------------------------------------------------

  /** Opens the dialog with the values the storage panel holds. */
  openOssConfigModal() {
    if (!this.ossConfigModal) return;
    const panel = this._ossPanelInputs();
    const modal = this._ossModalInputs();
    for (const name of Object.keys(modal)) {
      if (modal[name] && panel[name]) modal[name].value = panel[name].value;
    }
    this._clearSaveStatus(this.ossModalStatus);
    this.ossConfigModal.classList.add('active');
  },

  closeOssConfigModal() {
    if (this.ossConfigModal) this.ossConfigModal.classList.remove('active');
  },

  /** The dialog's save: the storage panel's flow on the dialog's values; the panel follows. */
  async handleSaveOssConfig() {
    const inputs = this._ossModalInputs();
    const v = this._ossValues(inputs);
    if (!(await this._saveOss(inputs, this.saveOssModalBtn, this.ossModalStatus, OSS_MODAL_SAVE_LABEL))) return;
    const panel = this._ossPanelInputs();
    for (const name of Object.keys(panel)) if (panel[name]) panel[name].value = v[name];
  },

  async _saveOss(inputs, btn, status, label) {
    const v = this._ossValues(inputs);
    if (!v.id || !v.secret) {
      this._setSaveStatus(status, '请填写完整的 AccessKey 信息', 'error');
      return false;
    }
    return this._saveFlow({
      btn,
      status,
      label,
      test: () => this._testOssConfig(v.id, v.secret, v.region, v.bucket, v.endpoint),
      entries: [
        [SecretKeys.OSS_ACCESS_KEY_ID, v.id],
        [SecretKeys.OSS_ACCESS_KEY_SECRET, v.secret],
        [SecretKeys.OSS_REGION, v.region],
        [SecretKeys.OSS_BUCKET, v.bucket],
        [SecretKeys.OSS_ENDPOINT, v.endpoint],
      ],
      apply: () => configureOss(v.id, v.secret, v.region, v.bucket, v.endpoint),
      success: () => '✅ OSS 校验通过，配置已保存',
      fallback: 'OSS 校验失败，未保存',
    });
  },

  async handleTestOssConnection() {
    const status = this.ossSaveStatus;
    const v = this._ossValues();
    if (!v.id || !v.secret) return this._setSaveStatus(status, '请先填写 AccessKey ID 和 Secret', 'error');
    await this._testFlow({
      btn: this.testOssBtn,
      status,
      label: TEST_LABEL,
      test: () => this._testOssConfig(v.id, v.secret, v.region, v.bucket, v.endpoint),
      success: () => '✅ OSS 连接成功',
      fallback: 'OSS 连接失败',
    });
  },
};

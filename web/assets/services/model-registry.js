// The registry of large-language-model providers: per-provider settings and the current model,
// kept in the store under `aiModels` (local storage qel_aiModels). The entry module creates one
// instance and publishes it as window.aiModelManager.
//
// Credentials (apiKey, apiSecret, secretId, secretKey) live in memory only: the stored form never
// carries them. Their durable home is the native secret store (the settings page keeps the DeepSeek
// key there). appId is an application identifier, not a secret, and is stored with the rest.

import { store } from './store.js';
import { llmDefaultBaseUrl } from './installation.js';

const STORE_KEY = 'aiModels';
const DEFAULT_MODEL = 'deepseek';
const CREDENTIAL_FIELDS = ['apiKey', 'apiSecret', 'secretId', 'secretKey'];

function chatgptBaseUrl() {
  const base = llmDefaultBaseUrl('openai', '[AIModelManager]');
  return base ? base + '/v1' : '';
}

function provider(name, logo, credentials, baseUrl, model, models, { temperature = 0.7, maxTokens = 2000 } = {}) {
  const entry = { name, logo };
  for (const field of credentials) entry[field] = '';
  if (baseUrl !== null) entry.baseUrl = baseUrl;
  Object.assign(entry, { model, temperature, maxTokens, models });
  return entry;
}

// The built-in providers, in their fixed order, with the credential fields each one needs.
function defaultModels() {
  return {
    deepseek: provider('DeepSeek', '🔮', ['apiKey'], llmDefaultBaseUrl('deepseek', '[AIModelManager]'), 'deepseek-chat', [
      'deepseek-chat',
      'deepseek-reasoner',
    ]),
    chatgpt: provider('ChatGPT', '💬', ['apiKey'], chatgptBaseUrl(), 'gpt-4', ['gpt-4', 'gpt-4-turbo', 'gpt-3.5-turbo', 'custom'], {
      maxTokens: 4096,
    }),
    wenxin: provider('文心一言', '🌸', ['apiKey', 'secretKey'], null, 'ernie-4.0-8k', ['ernie-4.0-8k', 'ernie-3.5-8k', 'ernie-speed-8k'], {
      temperature: 0.8,
    }),
    spark: provider('讯飞星火', '🔥', ['appId', 'apiKey', 'apiSecret'], null, 'spark-v4.0', ['spark-v4.0', 'spark-v3.5', 'spark-v2.0']),
    qwen: provider('通义千问', '🌟', ['apiKey'], null, 'qwen-max', ['qwen-max', 'qwen-plus', 'qwen-turbo']),
    hunyuan: provider('腾讯混元', '🐉', ['secretId', 'secretKey'], null, 'hunyuan-pro', ['hunyuan-pro', 'hunyuan-standard', 'hunyuan-lite']),
    zhipu: provider('智谱 AI', '🧠', ['apiKey'], null, 'glm-4', ['glm-4', 'glm-4-flash', 'glm-3-turbo']),
    kimi: provider('Kimi', '🌙', ['apiKey'], null, 'moonshot-v1-8k', ['moonshot-v1-8k', 'moonshot-v1-32k', 'moonshot-v1-128k']),
    doubao: provider('豆包 AI', '🫘', ['apiKey'], null, 'doubao-pro-4k', ['doubao-pro-4k', 'doubao-pro-32k', 'doubao-lite-4k']),
  };
}

// The fields a provider needs before it counts as configured.
const REQUIRED_CREDENTIALS = {
  wenxin: ['apiKey', 'secretKey'],
  spark: ['appId', 'apiKey', 'apiSecret'],
  hunyuan: ['secretId', 'secretKey'],
};

const isPlainObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const filled = (v) => v !== undefined && v !== null && String(v) !== '';

export class AIModelManager {
  constructor() {
    this.currentModel = DEFAULT_MODEL;
    this.models = defaultModels();
    this.loadFromStorage();
  }

  _known(key) {
    return typeof key === 'string' && Object.prototype.hasOwnProperty.call(this.models, key);
  }

  loadFromStorage() {
    try {
      const saved = store.get(STORE_KEY);
      if (!isPlainObject(saved)) return;
      this.currentModel = saved.currentModel || DEFAULT_MODEL;
      const stored = isPlainObject(saved.models) ? saved.models : {};
      const defaults = defaultModels();
      let carriedCredentials = false;
      for (const key of Object.keys(stored)) {
        if (!Object.prototype.hasOwnProperty.call(defaults, key) || !isPlainObject(stored[key])) continue;
        this.models[key] = { ...defaults[key], ...stored[key] };
        if (CREDENTIAL_FIELDS.some((f) => filled(stored[key][f]))) carriedCredentials = true;
      }
      // A registry written by an earlier version may hold credentials in clear: they stay in memory
      // for this session, and the stored form is rewritten without them at once.
      if (carriedCredentials) this.saveToStorage();
    } catch (err) {
      console.error('[AIModelManager] 加载配置失败:', err);
    }
  }

  saveToStorage() {
    try {
      const models = {};
      for (const [key, entry] of Object.entries(this.models)) {
        const copy = { ...entry };
        for (const field of CREDENTIAL_FIELDS) delete copy[field];
        models[key] = copy;
      }
      store.set(STORE_KEY, { currentModel: this.currentModel, models }, true);
      console.log('[AIModelManager] 配置已保存');
    } catch (err) {
      console.error('[AIModelManager] 保存配置失败:', err);
    }
  }

  switchModel(key) {
    if (!this._known(key)) return false;
    this.currentModel = key;
    this.saveToStorage();
    console.log('[AIModelManager] 已切换到: ' + this.models[key].name);
    return true;
  }

  getCurrentModel() {
    return this._known(this.currentModel) ? this.models[this.currentModel] : null;
  }

  updateModelConfig(key, changes) {
    if (!this._known(key)) return false;
    this.models[key] = { ...this.models[key], ...(isPlainObject(changes) ? changes : {}) };
    this.saveToStorage();
    console.log('[AIModelManager] 已更新 ' + this.models[key].name + ' 配置');
    return true;
  }

  getModelConfig(key) {
    return this._known(key) ? this.models[key] : null;
  }

  isModelConfigured(key) {
    if (!this._known(key)) return false;
    const entry = this.models[key];
    return (REQUIRED_CREDENTIALS[key] || ['apiKey']).every((field) => filled(entry[field]));
  }
}

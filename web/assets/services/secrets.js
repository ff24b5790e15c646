// Secret helpers: the user's credentials and related settings live only in the native encrypted
// store (commands save_secret and get_secret). Nothing here writes a secret to local storage or
// to the console; log lines name keys only.
//
// An earlier version kept a clear-text copy of each secret in local storage under "secret_" +
// key. getSecret moves such a copy into the native store the first time the native store has no
// value for the key, and removes it once the native store has saved it.

import { getInvoke } from './bridge.js';
import { storage } from '../shared/storage.js';

export const SecretKeys = Object.freeze({
  PLATFORM_API_KEY: 'platform_api_key',
  DEEPSEEK_API_KEY: 'deepseek_api_key',
  DEEPSEEK_BASE_URL: 'deepseek_base_url',
  DEEPSEEK_DEFAULT_MODEL: 'deepseek_default_model',
  OSS_ACCESS_KEY_ID: 'oss_access_key_id',
  OSS_ACCESS_KEY_SECRET: 'oss_access_key_secret',
  OSS_REGION: 'oss_region',
  OSS_BUCKET: 'oss_bucket',
  OSS_ENDPOINT: 'oss_endpoint',
  AI_MODELS_CONFIG: 'qel_ai_models',
});

const LEGACY_PREFIX = 'secret_';

function readLegacyCopy(key) {
  try {
    const ls = storage();
    return ls ? ls.getItem(LEGACY_PREFIX + key) : null;
  } catch {
    return null; // storage unavailable: there is no copy to use
  }
}

/** Saves a value in the native store; true when it was saved, false otherwise. Never rejects. */
export async function saveSecret(key, value) {
  try {
    const invoke = await getInvoke();
    await invoke('save_secret', { key, value });
    console.info('[Secrets] ✅ 已保存到安全存储:', key);
    return true;
  } catch {
    console.warn('[Secrets] ⚠️ 未能保存到安全存储:', key);
    return false;
  }
}

/**
 * The stored value, or '' when there is none; a legacy copy is moved into the native store on
 * the way (and removed from local storage once saved). Rejects when the native store cannot be
 * reached or read, so that a caller can tell "nothing stored" from "not known".
 */
export async function readSecret(key) {
  const invoke = await getInvoke();
  const value = await invoke('get_secret', { key });
  if (typeof value === 'string' && value !== '') return value;

  const legacy = readLegacyCopy(key);
  if (!legacy) return '';
  await invoke('save_secret', { key, value: legacy });
  storage().removeItem(LEGACY_PREFIX + key);
  console.info('[Secrets] 🔄 已从 localStorage 迁移到安全存储:', key);
  return legacy;
}

/** The stored value, or '' when there is none. Never rejects. */
export async function getSecret(key) {
  try {
    return await readSecret(key);
  } catch {
    // The copy stays where it is, so that a later call can still move it.
    console.warn('[Secrets] ⚠️ 未能从安全存储读取:', key);
    return readLegacyCopy(key) || '';
  }
}

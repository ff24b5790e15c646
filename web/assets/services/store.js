// The keyed store: named values shared by the page modules, each optionally mirrored to the
// web view's local storage under "qel_" + key, with listeners per key.

import { storage } from '../shared/storage.js';
import { installationSetting } from './installation.js';

const STORAGE_PREFIX = 'qel_';

export class Store {
  constructor() {
    this._state = new Map();
    this._listeners = new Map();
    this._persistFlags = new Map();
    this._registeredKeys = new Set();
  }

  register(key, defaultValue = null, persist = true) {
    if (this._registeredKeys.has(key)) return;
    this._registeredKeys.add(key);
    this._persistFlags.set(key, persist !== false);
    let value = defaultValue;
    if (persist !== false) {
      try {
        const ls = storage();
        const raw = ls ? ls.getItem(STORAGE_PREFIX + key) : null;
        if (raw !== null && raw !== undefined) value = JSON.parse(raw);
      } catch (err) {
        console.warn('[Store] 读取' + key + '失败，使用默认值:', err);
        value = defaultValue;
      }
    }
    this._state.set(key, value);
  }

  get(key) {
    if (!this._registeredKeys.has(key)) this.register(key, null, true);
    return this._state.get(key);
  }

  set(key, value, persist = true) {
    // A key set before anyone registered it becomes registered here (persisted), so that a later
    // get() returns this value instead of re-reading local storage over it.
    if (!this._registeredKeys.has(key)) {
      this._registeredKeys.add(key);
      this._persistFlags.set(key, true);
    }
    const previous = this._state.get(key);
    this._state.set(key, value);
    if (persist !== false && this._persistFlags.get(key) !== false) {
      try {
        const ls = storage();
        if (!ls) throw new Error('localStorage unavailable');
        if (value === null || value === undefined) ls.removeItem(STORAGE_PREFIX + key);
        else ls.setItem(STORAGE_PREFIX + key, JSON.stringify(value));
      } catch (err) {
        console.warn('[Store] 持久化' + key + '失败:', err);
      }
    }
    const listeners = this._listeners.get(key);
    if (listeners) {
      for (const listener of [...listeners]) {
        try {
          listener(value, previous);
        } catch (err) {
          console.error('[Store] 监听器异常(' + key + ')', err);
        }
      }
    }
  }

  subscribe(key, listener) {
    let set = this._listeners.get(key);
    if (!set) {
      set = new Set();
      this._listeners.set(key, set);
    }
    // A function subscribed twice is called twice: wrap it so each subscription is its own entry.
    const entry = (value, previous) => listener(value, previous);
    set.add(entry);
    return () => {
      set.delete(entry);
    };
  }
}

/**
 * A list that a page keeps as a JSON array under a plain local-storage key (no prefix, not
 * through the store). A missing key or an unavailable storage is an empty list; so is a value
 * that is not a JSON array, reported with `warning`. Entries that are not objects are left out.
 */
export function readPlainList(key, warning) {
  let raw;
  try {
    raw = storage() ? storage().getItem(key) : null;
  } catch {
    return [];
  }
  if (raw === null || raw === undefined) return [];
  try {
    const list = JSON.parse(raw);
    if (Array.isArray(list)) return list.filter((e) => e && typeof e === 'object');
  } catch {
    // reported below
  }
  console.warn(warning);
  return [];
}

function installationValue(name) {
  return installationSetting(name, '[Store]');
}

export const store = new Store();

store.register('works', [], true);
store.register('voiceCloneTasks', [], false);
store.register('ttsTasks', [], false);
store.register('clonedAvatars', [], false);
store.register('clonedVoices', [], true);
// The two configuration objects carry credential fields (accessKeySecret, apiKey); they are kept in
// memory only so that no credential can ever land in local storage in clear.
store.register(
  'ossConfig',
  {
    accessKeyId: '',
    accessKeySecret: '',
    region: 'oss-cn-hangzhou',
    bucket: installationValue('oss_default_bucket'),
    endpoint: installationValue('oss_default_endpoint'),
  },
  false,
);
store.register('apiConfig', { apiKey: '', baseURL: installationValue('ai_platform_base_url') }, false);
store.register('aiModels', {}, true);
store.register('currentPage', 'works', false);
store.register('currentTab', 'all', false);

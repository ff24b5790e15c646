// The task-list loader and the list operations of the application object: the user's backend
// task records become the three in-memory lists the creation pages draw from (avatar clones and
// works, voice clones, speech syntheses), with a 30-second cache; plus the counts on a page's
// tab buttons.

import { store, getTaskRecords, saveTaskRecord, countByStatusFilter, getEffectiveStatus, toTaskStatus, TASK_STATUS } from '../services/app-core.js';
import { currentUserId, getCurrentUser } from '../session/user.js';
import { extraOf, logFailure } from './task-record.js';
import { avatarEntryFromRecord, avatarRecord } from './avatar.js';
import { workEntryFromRecord, workRecord } from './work.js';
import { dedupeVoiceCloneTasks, voiceCloneEntryFromRecord, voiceCloneRecord } from './voice-clone.js';
import { speechEntryFromRecord, speechRecord } from './speech.js';
import { INTERRUPTED_REASON, isDeleted, isInterruptedJob, isStartedJob } from './job-ids.js';

const TASK_CACHE_MS = 30000;

export const TASK_LIST_KEYS = Object.freeze(['clonedAvatars', 'voiceCloneTasks', 'ttsTasks']);

// Each record kind the lists hold: its list and the mapping of its records to entries.
const KINDS = {
  avatar_clone: { list: 'clonedAvatars', entryOf: avatarEntryFromRecord },
  lipsync: { list: 'clonedAvatars', entryOf: workEntryFromRecord },
  clone_voice: { list: 'voiceCloneTasks', entryOf: voiceCloneEntryFromRecord },
  tts: { list: 'ttsTasks', entryOf: speechEntryFromRecord },
};

/** One backend task record -> { list, entry }, or null for the types these lists do not hold. */
export function taskEntryFromRecord(record) {
  if (!record || typeof record !== 'object') return null;
  const kind = Object.prototype.hasOwnProperty.call(KINDS, record.task_type) ? KINDS[record.task_type] : null;
  if (!kind) return null;
  return { list: kind.list, entry: kind.entryOf(record, toTaskStatus(record.status), extraOf(record)) };
}

/** The records split into the three lists, in the backend's order. */
export function splitTaskRecords(records) {
  const lists = { clonedAvatars: [], voiceCloneTasks: [], ttsTasks: [] };
  for (const record of Array.isArray(records) ? records : []) {
    const made = taskEntryFromRecord(record);
    if (made) lists[made.list].push(made.entry);
  }
  lists.voiceCloneTasks = dedupeVoiceCloneTasks(lists.voiceCloneTasks);
  return lists;
}

function signedInUser() {
  const user = getCurrentUser();
  if (!user || user.user_id === undefined || user.user_id === null || user.user_id === '') return null;
  return user;
}

// The records of a list answer; an answer without records is an empty list, one whose records
// are not a list is a failure (it must not empty the lists).
function recordsOf(answer) {
  const data = answer && typeof answer === 'object' ? answer.data : undefined;
  if (data === undefined || data === null) return [];
  if (!Array.isArray(data)) throw new Error('任务列表格式异常');
  return data;
}

// How an entry whose job was interrupted ends, by its list: the entry's failed fields and the
// record that says so.
const INTERRUPTED = {
  clonedAvatars: (e) => {
    const failed = { status: TASK_STATUS.FAILED, upload_status: 'upload_fail', fail_reason: e.fail_reason || INTERRUPTED_REASON };
    const record =
      e.task_type === 'avatar_clone' ? avatarRecord({ ...e, ...failed }, {}, { fail_reason: failed.fail_reason }) : workRecord({ ...e, ...failed });
    return { failed, record };
  },
  voiceCloneTasks: (e) => {
    const failed = { status: TASK_STATUS.FAILED, fail_reason: e.fail_reason || INTERRUPTED_REASON };
    const extra = JSON.stringify({ fail_reason: failed.fail_reason });
    return { failed, record: voiceCloneRecord(e, { status: 'failed', audio_url: e.audio_url || '', extra_data: extra }) };
  },
  ttsTasks: (e) => {
    const failed = { status: TASK_STATUS.FAILED, fail_reason: e.fail_reason || INTERRUPTED_REASON };
    return { failed, record: speechRecord(e, { status: 'failed', extra_data: JSON.stringify({ fail_reason: failed.fail_reason }) }) };
  },
};

/**
 * Ends the entries of freshly loaded lists that are still unfinished under one of our own ids
 * while no job of this run moves them on (the program was closed during their upload, speech
 * wait or submission): each is failed with a reason and its record is saved so. Nothing else
 * would ever finish them, and the platform cannot be asked about an id it never gave.
 */
export function endInterruptedJobs(lists) {
  const records = [];
  for (const key of TASK_LIST_KEYS) {
    for (const entry of lists[key]) {
      const id = key === 'clonedAvatars' ? entry.id : entry.task_id;
      if (!isInterruptedJob(id) || getEffectiveStatus(entry) !== TASK_STATUS.PENDING) continue;
      const { failed, record } = INTERRUPTED[key](entry);
      Object.assign(entry, failed);
      records.push(record);
    }
  }
  return records;
}

const listedId = (key, entry) => String(key === 'clonedAvatars' ? entry.id : entry.task_id);

/**
 * Keeps in freshly loaded lists the entries that a job of this run ended as failed while their
 * records could not be written (the backend unreachable at the time): the backend does not hold
 * them, yet a failure stays on its card, with its reason, until the user deletes it. `current`
 * holds the lists shown until now.
 */
export function keepFailedJobs(lists, current) {
  for (const key of TASK_LIST_KEYS) {
    const loaded = new Set(lists[key].map((e) => listedId(key, e)));
    for (const entry of Array.isArray(current[key]) ? current[key] : []) {
      if (!entry || typeof entry !== 'object') continue;
      const id = listedId(key, entry);
      if (loaded.has(id) || !isStartedJob(id) || isDeleted(id) || getEffectiveStatus(entry) !== TASK_STATUS.FAILED) continue;
      lists[key].push(entry);
    }
  }
  return lists;
}

const countsOf = (lists) => TASK_LIST_KEYS.map((key) => key + '=' + lists[key].length).join(', ');

/** Puts the count of each button's filter on it (a `span.tab-badge`, hidden at 0). */
export function updateTabBadges(buttons, list, attribute = 'data-tab') {
  if (!buttons || !buttons.length) return;
  const counts = countByStatusFilter(list);
  for (const button of Array.from(buttons)) {
    if (!button || typeof button.getAttribute !== 'function') continue;
    const key = button.getAttribute(attribute || 'data-tab');
    const count = key !== null && Object.prototype.hasOwnProperty.call(counts, key) ? counts[key] : 0;
    let badge = Array.from(button.children).find((c) => c.tagName === 'SPAN' && c.classList.contains('tab-badge'));
    if (count > 0) {
      if (!badge) {
        badge = document.createElement('span');
        badge.className = 'tab-badge';
        button.appendChild(badge);
      }
      badge.textContent = String(count);
      badge.style.display = '';
    } else if (badge) {
      badge.style.display = 'none';
    }
  }
}

export const TaskListMethods = {
  /** Loads the task lists (from the cache when it is recent); never rejects. */
  async loadTasksFromBackend() {
    try {
      if (!signedInUser()) {
        // Signed out nothing is fetched: the shared default user's records belong to nobody here.
        // Lists loaded for a user who has signed out since are emptied; entries made in this
        // session while signed out stay.
        console.log('[Backend] 未登录，不加载任务列表');
        const owner = this._taskCache ? this._taskCache.userId : this._taskListsOwner;
        this._taskCache = null;
        if (owner !== undefined && owner !== null) this._commitTaskLists({ clonedAvatars: [], voiceCloneTasks: [], ttsTasks: [] });
        this._taskListsOwner = null;
        return;
      }
      const userId = currentUserId();

      const cache = this._taskCache;
      const age = cache ? Date.now() - cache.timestamp : Infinity;
      if (cache && cache.userId === userId && age >= 0 && age < TASK_CACHE_MS) {
        console.log('[Backend] 使用缓存数据（距上次请求', Math.round(age / 1000), '秒）');
        // The store holds what the pages made of the lists since; a page that deleted an entry
        // replaced its list by a filtered copy, which must not be undone by the older one here.
        const lists = {};
        for (const key of TASK_LIST_KEYS) {
          const current = store.get(key);
          lists[key] = Array.isArray(current) ? current : cache[key];
          cache[key] = lists[key];
        }
        this._commitTaskLists(lists);
        return;
      }

      console.log('[Backend] 从 qel-server 加载任务列表, user_id:', userId);
      const records = recordsOf(await getTaskRecords(userId));
      console.log('[Backend] 加载了', records.length, '条任务记录');
      if (!signedInUser() || currentUserId() !== userId) {
        console.log('[Backend] 登录用户已变化，丢弃此次加载结果');
        return;
      }
      // Built aside and committed at the end: a failure leaves the previous lists as they were.
      const lists = splitTaskRecords(records);
      // What the user deleted in this run stays deleted, though the backend may still list it
      // (its delete not yet there, or failed).
      for (const key of TASK_LIST_KEYS) lists[key] = lists[key].filter((e) => !e || !isDeleted(listedId(key, e)));
      // The lists shown until now are this user's (or nobody's yet): their failed jobs stay.
      if (this._taskListsOwner === userId || this._taskListsOwner === undefined) {
        keepFailedJobs(lists, Object.fromEntries(TASK_LIST_KEYS.map((key) => [key, store.get(key)])));
      }
      const ended = endInterruptedJobs(lists);
      this._commitTaskLists(lists);
      for (const record of ended) {
        console.log('[Backend] 任务已中断，标记为失败:', record.task_id);
        logFailure(saveTaskRecord(record), '[Backend] 保存中断任务状态失败:');
      }
      console.log('[Backend] 任务数据已恢复到内存:', countsOf(lists));
      this._taskCache = { timestamp: Date.now(), userId, ...lists };
      this._taskListsOwner = userId;
    } catch (err) {
      console.warn('[Backend] 加载任务列表失败（后端可能未启动）:', err && err.message ? err.message : String(err));
    }
  },

  /** Forgets the cache: the next load asks the backend. */
  invalidateTaskCache() {
    this._taskCache = null;
  },

  _commitTaskLists(lists) {
    for (const key of TASK_LIST_KEYS) {
      this[key] = lists[key];
      store.set(key, lists[key], false);
    }
  },

  /** `updateTabBadges` on the application object; its first argument is not used. */
  _updateTabBadges(_unused, buttons, list, attribute = 'data-tab') {
    updateTabBadges(buttons, list, attribute);
  },

  /** Adds an avatar clone or work to the list unless its id is there; returns the list. */
  saveClonedAvatar(entry) {
    const given = entry || {};
    const current = store.get('clonedAvatars');
    const list = Array.isArray(current) ? current : [];
    if (list.some((e) => e && e.id === given.id)) return list;
    const or = (v, fallback) => (v === undefined || v === null ? fallback : v);
    const stored = {
      task_type: given.task_type || (given.source_avatar_id || given.audio_url ? 'lipsync' : 'avatar_clone'),
      id: given.id,
      name: given.name,
      imgUrl: given.thumbnail || given.imgUrl || '',
      video_url: or(given.video_url, ''),
      thumbnail: or(given.thumbnail, ''),
      audio_url: or(given.audio_url, ''),
      source_avatar_id: or(given.source_avatar_id, ''),
      source_avatar_name: or(given.source_avatar_name, ''),
      upload_status: or(given.upload_status, ''),
      upload_progress: or(given.upload_progress, 0),
      status: or(given.status, 'pending'),
      createdAt: new Date().toISOString(),
    };
    list.push(stored);
    store.set('clonedAvatars', list, false);
    console.log('[Avatar] 已保存克隆分身:', stored.name, '状态:', stored.status);
    return list;
  },

  /** Copies the changes onto the entry with this id; returns the list. */
  updateClonedAvatarStatus(id, changes) {
    const current = store.get('clonedAvatars');
    const list = Array.isArray(current) ? current : [];
    const entry = list.find((e) => e && e.id === id);
    if (entry) {
      Object.assign(entry, changes || {});
      store.set('clonedAvatars', list, false);
      console.log('[Avatar] 已更新分身状态:', entry.name, (changes || {}).status);
    }
    return list;
  },
};

// The background job of a queued work: the voice track (speech synthesis and its wait, or the
// upload of the chosen file), the lip-sync job on the AI platform, the switch from the temporary
// id to the platform's id, and the polling of the lip-sync job until its video is ready.

import {
  store,
  createLipsyncTask,
  getTaskDetail,
  platformTaskStatus,
  saveTaskRecord,
  deleteTaskRecord,
  uploadCallback,
  uploadFile,
} from '../../services/app-core.js';
import { workRecord } from '../../records/work.js';
import { logFailure } from '../../records/task-record.js';
import { isDeleted, jobStarted, linkIds } from '../../records/job-ids.js';
import { recordOwnerId } from '../../session/user.js';
import { registerPoll } from '../../shared/polls.js';
import { submitSynthesis } from '../tts/tts.js';
import { errorMessage } from '../../shared/error-message.js';

export const TTS_WAIT = { intervalMs: 2000, rounds: 60 };
export const LIPSYNC_POLL = { intervalMs: 2000, retryMs: 4000, attempts: 120 };
const TIMEOUT_REASON = '轮询超时（约4分钟）';

const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** A deleted work's job ends quietly at its next step. */
class WorkDeleted extends Error {}

const FAILURE_TEXTS = {
  tts: {
    console: '[CreateWork] background tts/lipsync failed:',
    started: '[Backend] update tts status failed:',
    callback: '[CreateWork] tts audio callback failed:',
    real: '[Backend] save real lipsync task failed:',
    deleteTemp: '[Backend] delete temp lipsync task failed:',
    failed: '[Backend] update failed tts/lipsync task failed:',
    toast: (name, msg) => `作品「${name}」后台提交失败: ${msg}`,
  },
  upload: {
    console: '[CreateWork] 后台上传/创建失败:',
    started: '[Backend] 更新上传状态失败:',
    callback: '[CreateWork] 上传回调失败:',
    real: '[Backend] 更新lipsync任务失败:',
    deleteTemp: '[Backend] 删除临时lipsync任务失败:',
    failed: '[Backend] 更新失败状态失败:',
    toast: (name, msg) => `❌「${name}」失败: ${msg}`,
  },
};

/** The job of a work whose voice is synthesised from its text. */
export async function backgroundSubmitLipsyncFromTts(app, entry, avatar, { textContent, voiceId, voiceType } = {}) {
  await app._runWorkJob('tts', entry, avatar, async (work, texts) => {
    app._advanceWork(work, { upload_status: 'tts_processing' });
    logFailure(saveTaskRecord(workRecord(work)), texts.started);
    const task = await submitSynthesis(textContent, voiceId, voiceType);
    if (!task || !task.task_id) throw new Error('TTS task creation failed');
    app._advanceWork(work, { tts_task_id: task.task_id });
    const audioUrl = await app._pollTtsForAudioUrl(task.task_id);
    return audioUrl;
  });
}

/** The job of a work whose voice is an uploaded audio file. */
export async function backgroundUploadLipsyncAudio(app, entry, file, avatar) {
  await app._runWorkJob('upload', entry, avatar, async (work, texts) => {
    app._advanceWork(work, { upload_status: 'uploading', upload_progress: 0 });
    logFailure(saveTaskRecord(workRecord(work)), texts.started);
    console.log('[CreateWork] 后台开始上传音频:', file && file.name);
    const url = await uploadFile(file, {
      onProgress: (p) => {
        if (isDeleted(work.id)) return;
        try {
          app._advanceWork(work, { upload_progress: p });
        } catch {
          return;
        }
        if (p % 25 === 0) console.log(`[CreateWork] 后台上传音频进度: ${p}%`);
      },
    });
    console.log('[CreateWork] 音频后台上传成功:', url);
    return url;
  });
}

export const LipsyncJobMethods = {
  /**
   * One stage of a work: the job's own copy and the list entry that holds the work's id take the
   * fields. Fails with WorkDeleted once the user has deleted the work.
   */
  _advanceWork(work, fields, id = work.id) {
    if (isDeleted(id) || isDeleted(work.id)) throw new WorkDeleted();
    Object.assign(work, fields);
    const list = store.get('clonedAvatars') || [];
    const entry = list.find((e) => e && e.id === id);
    if (entry) {
      Object.assign(entry, fields);
      store.set('clonedAvatars', list, false);
    }
    this._redrawWorkViews();
  },

  /** The pages that show works follow a change of one at once (each draws only when it is shown). */
  _redrawWorkViews() {
    this.renderFilteredAvatarGrid();
    this.renderWorksIfShown();
  },

  _backgroundSubmitLipsyncFromTts(entry, avatar, voice) {
    return backgroundSubmitLipsyncFromTts(this, entry, avatar, voice);
  },

  _backgroundUploadLipsyncAudio(entry, file, avatar) {
    return backgroundUploadLipsyncAudio(this, entry, file, avatar);
  },

  /**
   * The common road of both jobs: `voiceTrack` yields the audio URL; then the callback, the
   * lip-sync job, the switch to its id and the polling. Any failure before the switch ends the
   * work as failed under its temporary id.
   */
  async _runWorkJob(mode, entry, avatar, voiceTrack) {
    const texts = FAILURE_TEXTS[mode];
    // The job's own copy of the work: what it saves never depends on a list that a load from the
    // backend may have replaced meanwhile.
    const work = { ...entry, user_id: recordOwnerId() };
    const tempId = work.id;
    jobStarted(tempId);
    try {
      const audioUrl = await voiceTrack(work, texts);
      this._advanceWork(work, { upload_status: 'upload_success', upload_progress: 100, audio_url: audioUrl });
      logFailure(uploadCallback(tempId, { audio_url: audioUrl }), texts.callback);
      if (mode === 'upload') this.showNotification(`🔊「${work.name}」正在提交对口型任务...`, 'info');

      const job = await createLipsyncTask({ video_url: avatar.video_url, audio_url: audioUrl });
      if (!job || !job.task_id) throw new Error(mode === 'tts' ? 'lipsync task creation failed' : '对口型任务创建失败');
      const realId = String(job.task_id);
      if (mode === 'upload') console.log('[CreateWork] 对口型任务已创建:', realId);

      linkIds(tempId, realId);
      const accepted = { id: realId, status: 'pending', upload_status: 'upload_success', audio_url: audioUrl };
      if (mode === 'tts') accepted.tts_task_id = work.tts_task_id;
      this._advanceWork(work, accepted, tempId);
      logFailure(saveTaskRecord(workRecord(work)), texts.real);
      if (realId !== tempId) logFailure(deleteTaskRecord(tempId), texts.deleteTemp);

      this.startLipsyncTaskPolling(realId, work);
      this.showNotification(mode === 'tts' ? `作品「${work.name}」已提交对口型任务` : `✅「${work.name}」对口型任务已提交`, 'success');
    } catch (err) {
      if (err instanceof WorkDeleted || isDeleted(tempId) || isDeleted(work.id)) {
        console.log('[CreateWork] 作品已删除，后台任务结束:', tempId);
        return;
      }
      const message = errorMessage(err);
      console.error(texts.console, err);
      try {
        this._advanceWork(work, { upload_status: 'upload_fail', status: 'failed', fail_reason: message }, tempId);
      } catch {
        return;
      }
      logFailure(saveTaskRecord(workRecord(work)), texts.failed);
      this.showNotification(texts.toast(work.name, message), 'error', 6000);
    }
  },

  async _pollTtsForAudioUrl(taskId) {
    for (let round = 1; round <= TTS_WAIT.rounds; round++) {
      await wait(TTS_WAIT.intervalMs);
      let detail;
      try {
        detail = (await getTaskDetail('tts', taskId)) || {};
      } catch (err) {
        const message = errorMessage(err);
        if (message.includes('失败') || message.includes('未返回')) throw err;
        console.warn('[CreateWork] TTS轮询异常，继续重试:', message);
        continue;
      }
      const status = platformTaskStatus(detail.status);
      console.log(`[CreateWork] TTS轮询 ${round}/${TTS_WAIT.rounds}: 状态=${status}`);
      if (status === 1) {
        const url = detail.audio_url || detail.result_url || detail.url;
        if (!url) throw new Error('TTS完成但未返回音频URL');
        return url;
      }
      if (status === 2) throw new Error(detail.fail_reason || '语音合成失败');
    }
    throw new Error('语音合成超时，请稍后重试');
  },

  /**
   * Polls a lip-sync job: first after 2 s, then every 2 s (4 s after a failed query), at most 120
   * attempts. Registered under "lipsync_<id>", so navigation cancels it. `work` is the job's own
   * copy of the work's fields (for the records it saves when the list entry is gone).
   */
  startLipsyncTaskPolling(taskId, work = null) {
    const id = String(taskId);
    const key = 'lipsync_' + id;
    let stopped = false;
    let timer = null;
    let attempts = 0;
    const known = () => {
      const entry = (store.get('clonedAvatars') || []).find((e) => e && e.id === id);
      return { ...(work || {}), ...(entry || {}), id };
    };
    const end = () => {
      stopped = true;
      if (timer) clearTimeout(timer);
      timer = null;
      if (this._activePollTimers && this._activePollTimers.get(key) === cancel) this._activePollTimers.delete(key);
    };
    const cancel = () => {
      stopped = true;
      if (timer) clearTimeout(timer);
      timer = null;
    };
    const next = (ms) => {
      if (!stopped) timer = setTimeout(query, ms);
    };
    const query = async () => {
      timer = null;
      if (stopped) return;
      let detail;
      try {
        detail = (await getTaskDetail('lipsync', id)) || {};
      } catch (err) {
        console.error(`[Lipsync] 轮询任务 ${id} 失败:`, err);
        attempts += 1;
        if (attempts >= LIPSYNC_POLL.attempts) end();
        else next(LIPSYNC_POLL.retryMs);
        return;
      }
      // An answer that arrives after the work was deleted changes nothing.
      if (isDeleted(id)) return end();
      const status = platformTaskStatus(detail.status);
      console.log(`[Lipsync] 轮询任务 ${id}, 状态: ${detail.status} → ${status}`, detail);
      if (status === 1) {
        const done = {
          status: 'completed',
          video_url: detail.video_url || '',
          video_time: detail.video_time || 0,
          video_size: detail.video_size || 0,
        };
        this.updateClonedAvatarStatus(id, done);
        this._redrawWorkViews();
        logFailure(saveTaskRecord(workRecord(known(), done)), '[Backend] 更新lipsync状态失败:');
        this.showNotification('✅ 对口型视频生成成功！', 'success');
        return end();
      }
      if (status === 2) {
        const failed = { status: 'failed', fail_reason: detail.fail_reason || '未知错误' };
        this.updateClonedAvatarStatus(id, failed);
        this._redrawWorkViews();
        logFailure(saveTaskRecord(workRecord(known(), failed)), '[Backend] 更新lipsync状态失败:');
        this.showNotification('❌ 对口型任务失败: ' + failed.fail_reason, 'error');
        return end();
      }
      attempts += 1;
      if (attempts >= LIPSYNC_POLL.attempts) {
        this.updateClonedAvatarStatus(id, { status: 'timeout', fail_reason: TIMEOUT_REASON });
        this._redrawWorkViews();
        this.showNotification('⚠️ 对口型任务处理超时，请稍后查看', 'warning');
        return end();
      }
      next(LIPSYNC_POLL.intervalMs);
    };
    registerPoll(this, key, cancel);
    console.log('[Lipsync] 开始轮询任务: ' + id);
    next(LIPSYNC_POLL.intervalMs);
  },
};

// The avatar clone page and the create-work dialog: what files they take (at their size limits),
// the avatar's captured cover and background upload with its records, an upload that fails, an
// avatar deleted during its upload, and the dialog's checks in their order with their toasts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { useHarness, REPO_ROOT } from './harness.js';
import {
  avatarRecord,
  gotoPage,
  openSeeded,
  pickAvatar,
  pickVoice,
  recordJournal,
  recordToasts,
  signInAs,
  toastLog,
  waitForToast,
} from './works-common.js';

const h = useHarness();
const MiB = 1024 * 1024;
const CLIP = { name: 'clip.mp4', mimeType: 'video/mp4', buffer: fs.readFileSync(path.join(REPO_ROOT, 'tests/fixtures/clip.mp4')) };

// Hands the page a file of the given name, type and (claimed) size through `method`; answers the
// toasts it showed and the file the page kept.
function offer(app, method, kept, file) {
  return app.page.evaluate(
    ({ method, kept, file }) => {
      const before = document.querySelectorAll('.toast-item').length;
      const f = new File([new Uint8Array(16)], file.name, { type: file.type });
      Object.defineProperty(f, 'size', { value: file.size });
      window.app[method](f);
      const toastsNow = [...document.querySelectorAll('.toast-item')].slice(before).map((t) => t.querySelector('.toast-text').textContent);
      const k = window.app[kept];
      return { toasts: toastsNow, kept: k ? k.name : null };
    },
    { method, kept, file },
  );
}

test('video acceptance: type, else extension, and at most 300 MiB', async () => {
  const app = await openSeeded(h, []);
  const bad = '请选择MP4或MOV格式的视频文件';
  const rows = [
    [{ name: 'a.mp4', type: 'video/mp4', size: 1000 }, 'a.mp4'],
    [{ name: 'clip.MOV', type: '', size: 1000 }, 'clip.MOV'],
    [{ name: 'b.avi', type: 'video/x-msvideo', size: 1000 }, 'b.avi'],
    [{ name: 'c.webm', type: 'video/webm', size: 1000 }, bad],
    [{ name: 'max.mp4', type: 'video/mp4', size: 300 * MiB }, 'max.mp4'],
    [{ name: 'over.mp4', type: 'video/mp4', size: 300 * MiB + 1 }, '视频文件大小不能超过300MB'],
  ];
  for (const [file, expected] of rows) {
    await app.page.evaluate(() => window.app.removeVideoFile());
    const out = await offer(app, 'handleVideoFileSelect', '_selectedVideoFile', file);
    if (expected === file.name) {
      assert.equal(out.kept, file.name, file.name);
      assert.deepEqual(out.toasts, ['已选择视频：' + file.name], file.name);
    } else {
      assert.equal(out.kept, null, file.name);
      assert.deepEqual(out.toasts, [expected], file.name);
    }
  }
  await app.close();
});

test('audio acceptance: the platform formats (and their Linux names), at most 100 MiB; a refused file keeps the earlier one', async () => {
  const app = await openSeeded(h, []);
  const bad = '请选择音频文件（支持 MP3/WAV/OGG/M4A 格式）';
  const rows = [
    [{ name: 'a.mp3', type: 'audio/mpeg', size: 1000 }, 'a.mp3', '1000'],
    [{ name: 'b.wav', type: 'audio/x-wav', size: 2048 }, 'b.wav', '2.0 KB'],
    [{ name: 'c.m4a', type: 'audio/mp4', size: MiB }, 'c.m4a', '1.00 MB'],
    [{ name: 'd.ogg', type: '', size: 10 }, 'd.ogg'],
    [{ name: 'max.mp3', type: 'audio/mp3', size: 100 * MiB }, 'max.mp3', '100.00 MB'],
    [{ name: 'e.flac', type: 'audio/flac', size: 10 }, bad],
    [{ name: 'over.mp3', type: 'audio/mpeg', size: 100 * MiB + 1 }, '音频文件大小不能超过 100MB'],
  ];
  let kept = null;
  for (const [file, expected, size] of rows) {
    const out = await offer(app, 'handleWorkAudioFileSelect', '_workAudioFile', file);
    if (expected === file.name) {
      kept = file.name;
      assert.deepEqual(out.toasts, ['已选择音频：' + file.name], file.name);
      if (size && size !== '1000') assert.equal(await app.page.textContent('#audioFileMeta'), size, file.name);
    } else {
      assert.deepEqual(out.toasts, [expected], file.name);
    }
    assert.equal(out.kept, kept, file.name + ': the chosen file');
  }
  await app.close();
});

test('create-work checks in their order, each with its warning; an avatar without its video; a reset dialog after a submission', async () => {
  const app = await openSeeded(h, [
    avatarRecord(h.origin, 'avatar_1', '主播'),
    avatarRecord(h.origin, 'avatar_2', '未上传', { status: 'failed', upload_status: 'upload_fail', video_url: '' }),
  ]);
  await gotoPage(app, 'works');
  await app.page.click('#createWorkBtn');
  await recordToasts(app);
  const submit = async () => {
    const before = (await toastLog(app)).length;
    await app.page.click('#submitBtn');
    await app.waitFor((n) => window.__toasts.length > n, before);
    const all = await toastLog(app);
    return all[all.length - 1];
  };
  const focused = () => app.page.evaluate(() => document.activeElement && document.activeElement.id);
  // The name input is required: the form's own check stops an empty one; blanks reach the page.
  await app.page.fill('#workName', '   ');
  assert.deepEqual(await submit(), ['warning', '请输入作品名称']);
  assert.equal(await focused(), 'workName');
  await app.page.fill('#workName', '作品');
  assert.deepEqual(await submit(), ['warning', '请选择分身']);
  await pickAvatar(app, '主播');
  assert.deepEqual(await submit(), ['warning', '请输入文案内容']);
  assert.equal(await focused(), 'textContent');
  await app.page.fill('#textContent', '文案');
  assert.deepEqual(await submit(), ['warning', '请选择音色']);
  await app.page.check('input[name="voiceType"][value="upload"]');
  assert.equal(await app.page.inputValue('#textContent'), '', 'upload mode empties the text');
  assert.deepEqual(await submit(), ['warning', '请上传音频文件']);
  assert.equal(h.journal((e) => e.path.startsWith('/api/client/tasks') && e.method !== 'GET').length, 0, 'nothing saved');

  // An avatar whose upload has failed: it has no video.
  await app.page.check('input[name="voiceType"][value="synthesis"]');
  await app.page.fill('#textContent', '文案');
  await pickVoice(app, 'xiaoling');
  await app.page.click('#removeAvatarSelectionBtn');
  await pickAvatar(app, '未上传');
  assert.deepEqual(await submit(), ['error', '❌ 创建失败: 分身视频不存在，请重新创建分身']);
  assert.equal(await app.page.evaluate(() => document.getElementById('createWorkModal').classList.contains('active')), true);
  assert.equal(await app.page.textContent('#submitBtn'), '提交任务');
  assert.equal(await app.page.evaluate(() => document.getElementById('submitBtn').disabled), false);

  // A queued work closes the dialog; reopened, it is empty again.
  await app.page.click('#removeAvatarSelectionBtn');
  await pickAvatar(app, '主播');
  // The background job starts with the chosen avatar and voice; its speech stays unfinished.
  await h.setState({ aiProgress: { tts: [0] } });
  await app.page.click('#submitBtn');
  await waitForToast(app, '作品「作品」已加入队列，后台会继续合成语音并提交对口型任务');
  while (!h.journal('/api/v1/tts').length) await new Promise((r) => setTimeout(r, 20));
  const asked = JSON.parse(h.journal('/api/v1/tts')[0].body);
  assert.deepEqual([asked.text, asked.voice_id, asked.voice_type], ['文案', 'xiaoling', 'public']);
  const work = await app.evalModule('/assets/services/app-core.js', (m) =>
    (m.store.get('clonedAvatars') || []).find((e) => e.task_type === 'lipsync'),
  );
  assert.match(work.id, /^lipsync_\d{13}_[0-9a-z]{1,4}$/);
  assert.equal(work.source_avatar_id, 'avatar_1');
  await app.page.click('#createWorkBtn');
  const dialog = await app.page.evaluate(() => ({
    name: document.getElementById('workName').value,
    avatarShown: !document.getElementById('selectedAvatarPreview').classList.contains('hidden'),
    voice: document.querySelector('#voiceSelectorBtn span').textContent,
    mode: document.querySelector('input[name="voiceType"]:checked').value,
    audio: window.app._workAudioFile,
    selected: [window.app.selectedAvatarId, window.app.selectedVoiceId, window.app.selectedVoiceType],
  }));
  assert.deepEqual(dialog, { name: '', avatarShown: false, voice: '点击选择音色', mode: 'synthesis', audio: null, selected: [null, null, 'public'] });
  await app.close();
});

const avatarEntry = (app, id) =>
  app.evalModule('/assets/services/app-core.js', (m, i) => (m.store.get('clonedAvatars') || []).find((e) => e.id === i) || null, id);

// Records the seeks of videos outside the document (the cover capture's) and the time a video
// stood at when it was drawn on a canvas.
function watchCoverCapture(app) {
  return app.page.evaluate(() => {
    window.__seeks = [];
    window.__drawnAt = [];
    const time = Object.getOwnPropertyDescriptor(HTMLMediaElement.prototype, 'currentTime');
    Object.defineProperty(HTMLMediaElement.prototype, 'currentTime', {
      configurable: true,
      get() {
        return time.get.call(this);
      },
      set(v) {
        if (!this.isConnected) window.__seeks.push({ to: v, duration: this.duration });
        time.set.call(this, v);
      },
    });
    const draw = CanvasRenderingContext2D.prototype.drawImage;
    CanvasRenderingContext2D.prototype.drawImage = function (image, ...rest) {
      if (image instanceof HTMLVideoElement) window.__drawnAt.push(image.currentTime);
      return draw.call(this, image, ...rest);
    };
  });
}

async function submitAvatar(app, name) {
  await gotoPage(app, 'avatar');
  await app.page.click('#createWorkBtn');
  await app.page.fill('#avatarName', name);
  await app.page.setInputFiles('#videoInput', CLIP);
  await app.waitForLog('[AvatarClone] 视频封面已生成');
  await app.page.click('#submitCloneBtn');
}

test('avatar clone: the cover from the video, the upload with its records, the snapshot cover after it', async () => {
  const app = await openSeeded(h, []);
  await watchCoverCapture(app);
  await submitAvatar(app, '新分身');
  // A 2 s clip gives its last frame: one seek to its end, and the frame drawn there.
  const capture = await app.page.evaluate(() => ({ seeks: window.__seeks, drawnAt: window.__drawnAt }));
  assert.equal(capture.seeks.length, 1, JSON.stringify(capture));
  const [{ to, duration }] = capture.seeks;
  assert.ok(duration >= 1.9 && duration <= 2.1, JSON.stringify(capture));
  assert.ok(to > duration - 0.1 && to <= duration, JSON.stringify(capture));
  assert.equal(capture.drawnAt.length, 1, JSON.stringify(capture));
  assert.ok(Math.abs(capture.drawnAt[0] - to) < 0.1, JSON.stringify(capture));
  await waitForToast(app, '✅ 分身「新分身」创建成功！可在作品中选择使用');
  // the record writes of one id go out one after the other: wait for the last one itself
  while (!recordJournal(h).some((r) => r[2] === 'completed')) await new Promise((r) => setTimeout(r, 20));
  const journal = recordJournal(h);
  const id = journal[0][1];
  assert.match(id, /^avatar_\d{13}$/);
  const [upload] = h.standin.state.uploads;
  assert.deepEqual([upload.name, upload.size], ['clip.mp4', CLIP.buffer.length]);
  assert.deepEqual(
    journal.map((r) => r.slice(0, 4)),
    [
      ['POST', id, 'pending', 'wait_upload'],
      ['POST', id, 'pending', 'uploading'],
      ['CALLBACK', id, { video_url: upload.url }],
      ['POST', id, 'completed', 'upload_success'],
    ],
  );
  // The captured frame (a data URL) stays in the page; the records carry no data URL.
  assert.ok(journal.filter((r) => r[0] === 'POST').every((r) => !r[4].thumbnail.startsWith('data:')));
  assert.equal(journal[3][4].thumbnail, upload.url + '?x-oss-process=video/snapshot,t_3000,f_jpg,w_450,h_800,m_fast');
  const entry = await avatarEntry(app, id);
  assert.deepEqual([entry.status, entry.upload_status, entry.upload_progress, entry.video_url], ['completed', 'upload_success', 100, upload.url]);
  const card = await app.page.evaluate(() => {
    const c = document.querySelector('#avatarCloneCardList .avatar-clone-card');
    return { playable: !c.classList.contains('no-video'), status: c.querySelector('.avatar-clone-card-status').textContent, img: c.querySelector('img').getAttribute('src') };
  });
  assert.deepEqual(card, { playable: true, status: '已完成', img: entry.thumbnail });
  await app.close();
});

test('avatar clone: an upload keeps the user it started for when that user signs out', async () => {
  const app = await openSeeded(h, [], { user: { user_id: 9, nickname: '九号', avatar_url: '' } });
  await h.setState({ uploadDelayMs: 1500 });
  await submitAvatar(app, '签出分身');
  while (!recordJournal(h).some((r) => r[3] === 'uploading')) await new Promise((r) => setTimeout(r, 20));
  await signInAs(app, null);
  await waitForToast(app, '✅ 分身「签出分身」创建成功！可在作品中选择使用');
  const end = Date.now() + 20000;
  while (!recordJournal(h).some((r) => r[2] === 'completed')) {
    assert.ok(Date.now() < end, 'the completed record was not saved: ' + JSON.stringify(recordJournal(h).map((r) => r.slice(0, 3))));
    await new Promise((r) => setTimeout(r, 20));
  }
  const posts = recordJournal(h).filter((r) => r[0] === 'POST');
  assert.deepEqual(posts.map((r) => [r[2], r[4].user_id]), [['pending', 9], ['pending', 9], ['completed', 9]]);
  assert.equal(recordJournal(h).filter((r) => r[0] === 'CALLBACK').length, 1);
  await app.close();
});

const avatarCards = (app) =>
  app.page.evaluate(() =>
    [...document.querySelectorAll('#avatarCloneCardList .avatar-clone-card')].map((c) => {
      const text = (sel) => (c.querySelector(sel) || {}).textContent || null;
      return [text('.avatar-clone-card-name'), text('.avatar-clone-card-status'), text('.task-upload-badge'), text('.card-fail-reason')];
    }),
  );

test('avatar clone: a failed upload shows a failed card with its reason, kept until deleted (also with the backend unreachable); an avatar deleted during its upload is not saved again', async () => {
  let app = await openSeeded(h, []);
  await h.setState({ uploadFail: { status: 500, json: { error: '磁盘已满' } } });
  await submitAvatar(app, '传不上');
  await waitForToast(app, '❌ 「传不上」视频上传失败: 磁盘已满');
  while (!recordJournal(h).some((r) => r[3] === 'upload_fail')) await new Promise((r) => setTimeout(r, 20));
  const journal = recordJournal(h);
  const last = journal[journal.length - 1];
  assert.deepEqual(last.slice(0, 4), ['POST', journal[0][1], 'failed', 'upload_fail']);
  assert.deepEqual(JSON.parse(last[4].extra_data), { fail_reason: '上传失败: 磁盘已满' });
  assert.equal(await app.page.textContent('#avatarCloneCardList .task-upload-badge'), '❌ 上传失败');
  assert.deepEqual(await avatarCards(app), [['传不上', '失败', '❌ 上传失败', '上传失败: 磁盘已满']]);
  await app.close();

  // The backend unreachable: neither the upload nor any record gets through. The failed card
  // stays, also over a later load of the lists from the backend (back again, holding nothing of
  // it), until the user deletes it.
  h.standin.reset();
  app = await openSeeded(h, []);
  await h.script([
    { method: 'POST', path: '/api/client/upload', drop: true, times: 0 },
    { method: 'POST', path: '/api/client/tasks', drop: true, times: 0 },
  ]);
  await submitAvatar(app, '断网了');
  await waitForToast(app, '❌ 「断网了」视频上传失败: 网络连接失败，请检查网络');
  assert.deepEqual(await avatarCards(app), [['断网了', '失败', '❌ 上传失败', '上传失败: 网络连接失败，请检查网络']]);
  await app.waitForLog('[Backend] 更新失败状态失败:');
  h.standin.reset();
  await app.page.evaluate(() => window.app.invalidateTaskCache());
  await gotoPage(app, 'home');
  const loads = h.journal((e) => e.method === 'GET' && e.path === '/api/client/tasks').length;
  await gotoPage(app, 'avatar');
  assert.equal(h.journal((e) => e.method === 'GET' && e.path === '/api/client/tasks').length, loads + 1, 'loaded from the backend');
  assert.deepEqual(await avatarCards(app), [['断网了', '失败', '❌ 上传失败', '上传失败: 网络连接失败，请检查网络']]);
  await app.page.click('#avatarCloneCardList [data-action="delete"]');
  await app.page.click('#qelConfirmOk');
  await waitForToast(app, '已删除分身：断网了');
  await app.page.evaluate(() => window.app.invalidateTaskCache());
  await gotoPage(app, 'home');
  await gotoPage(app, 'avatar');
  assert.deepEqual(await avatarCards(app), []);
  await app.close();

  h.standin.reset();
  app = await openSeeded(h, []);
  await h.setState({ uploadDelayMs: 3000 });
  await submitAvatar(app, '删掉');
  await app.waitFor(() => document.querySelector('#avatarCloneCardList [data-action="delete"]'));
  await app.page.click('#avatarCloneCardList [data-action="delete"]');
  await app.page.click('#qelConfirmOk');
  await waitForToast(app, '已删除分身：删掉');
  while (!app.logs.some((l) => l.text.startsWith('[Upload] ✅ 上传成功'))) await new Promise((r) => setTimeout(r, 20));
  // Barrier: a sentinel record call after the upload's end is the only call after the delete.
  await app.evalModule('/assets/services/app-core.js', (m) => m.saveTaskRecord({ user_id: 1, task_id: 'sentinel', task_type: 'avatar_clone' }));
  const calls = recordJournal(h);
  const after = calls.slice(calls.findIndex((r) => r[0] === 'DELETE') + 1);
  assert.deepEqual(after.map((r) => r.slice(0, 2)), [['POST', 'sentinel']]);
  assert.equal(await app.page.evaluate(() => document.querySelectorAll('#avatarCloneCardList .avatar-clone-card').length), 0);
  await app.close();
});

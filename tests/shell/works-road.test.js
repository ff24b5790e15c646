// The road of one work in the real window against the stand-in: an avatar cloned from the
// fixture video with its cover captured in the web view, a work created from it with a built-in
// voice and a text, polled to finished, played in the video dialog (a decoded frame) and
// downloaded into the download folder.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { useProgram, startSignedOutRoad, limit } from './driver.js';

const s = useProgram();
const { app } = s;

const click = (selector) => app.click(selector);
const gotoPage = async (page) => {
  await click(`.menu-item[data-page="${page}"] .menu-link`);
  await app.waitFor(`window.app.currentPage === ${JSON.stringify(page)} && !!document.querySelector('.page-view.active[data-view="${page}"]')`);
};
const entry = (id) =>
  app.eval((i) => import('/assets/services/app-core.js').then((m) => (m.store.get('clonedAvatars') || []).find((e) => e.id === i) || null), id);

test('avatar from the fixture video, a work polled to finished, played and downloaded', { timeout: limit(240000) }, async () => {
  await startSignedOutRoad(app);

  // 1. The avatar: the fixture video picked in the dialog, its cover captured by the web view.
  await gotoPage('avatar');
  await click('#createWorkBtn');
  await app.eval(
    (url) =>
      fetch(url)
        .then((r) => r.blob())
        .then((blob) => {
          document.getElementById('avatarName').value = '真人分身';
          const dt = new DataTransfer();
          dt.items.add(new File([blob], 'clip.mp4', { type: 'video/mp4' }));
          const input = document.getElementById('videoInput');
          input.files = dt.files;
          input.dispatchEvent(new Event('change', { bubbles: true }));
          return true;
        }),
    s.origin + '/media/clip.mp4',
  );
  const cover = await app.waitFor('window.app._tempVideoCover', { timeout: limit(30000) });
  assert.match(cover, /^data:image\/jpeg;base64,/);
  const size = await app.eval(
    (c) =>
      new Promise((resolve) => {
        const img = new Image();
        img.onload = () => resolve([img.naturalWidth, img.naturalHeight]);
        img.src = c;
      }),
    cover,
  );
  assert.deepEqual(size, [96, 64], 'the frame at the video size');
  await click('#submitCloneBtn');
  const avatarId = await app.waitFor(() =>
    import('/assets/services/app-core.js').then((m) => {
      const a = (m.store.get('clonedAvatars') || []).find((e) => e.task_type === 'avatar_clone');
      return a && a.upload_status === 'upload_success' ? a.id : null;
    }),
  );
  const avatar = await entry(avatarId);
  assert.equal(s.standin.state.uploads[0].size, fs.statSync(path.join(import.meta.dirname, '../fixtures/clip.mp4')).size);
  assert.equal(avatar.video_url, s.standin.state.uploads[0].url);

  // 2. The work, made on the open works page: avatar and voice chosen in the pickers, the text,
  // submitted.
  await gotoPage('works');
  await app.eval(() => {
    window.app.openCreateWorkModal();
    document.getElementById('workName').value = '第一条作品';
    document.getElementById('textContent').value = '欢迎来到直播间';
    return true;
  });
  await click('#avatarSelectorArea');
  await click(`#avatarGrid .avatar-card[data-avatar-id="${avatarId}"]`);
  await click('#confirmAvatarBtn');
  await click('#voiceSelectorBtn');
  await app.waitFor('!!document.querySelector(\'#chineseVoices .voice-card[data-voice-id="xiaoling"]\')');
  await click('#chineseVoices .voice-card[data-voice-id="xiaoling"] .voice-name');
  await click('#confirmVoiceBtn');
  await click('#submitBtn');
  // Its card is on the grid at once, under the temporary id.
  const queued = await app.waitFor(() => {
    const c = document.querySelector('#worksGrid .work-card');
    return c ? [c.dataset.workId, c.querySelector('.avatar-clone-card-name').textContent, c.querySelector('.avatar-clone-card-status').textContent] : null;
  });
  assert.match(queued[0], /^lipsync_\d{13}_[0-9a-z]{1,4}$/);
  assert.deepEqual(queued.slice(1), ['第一条作品', '处理中']);

  // 3. Speech, lip-sync and the poll run on their real timers (2 s each) to the finished work,
  // announced by its toast (shown for 3 s from the moment the work is finished).
  const work = await app.waitFor(
    () =>
      import('/assets/services/app-core.js').then((m) => {
        const w = (m.store.get('clonedAvatars') || []).find((e) => e.task_type === 'lipsync');
        const told = [...document.querySelectorAll('.toast-text')].some((t) => t.textContent === '✅ 对口型视频生成成功！');
        return w && w.status === 'completed' ? { ...w, told } : null;
      }),
    { timeout: limit(90000) },
  );
  assert.equal(work.told, true);
  assert.match(work.id, /^lipsync-/);
  assert.equal(work.video_url, `${s.origin}/uploads/ai/${work.id}.mp4`);
  const lipsync = s.standin.journal.filter((e) => e.path === '/api/v1/lipsync').map((e) => JSON.parse(e.body));
  assert.deepEqual(lipsync.map((b) => b.video_url), [avatar.video_url]);

  // 4. The open works grid shows it finished, without leaving the page; its video plays in the
  // dialog.
  await app.waitFor(`!!document.querySelector('.work-card[data-work-id="${work.id}"] .avatar-clone-card-status.success')`);
  assert.equal(await app.eval(() => window.app.currentPage), 'works');
  assert.equal(await app.eval(() => document.querySelectorAll('#worksGrid .work-card').length), 1);
  await click(`.work-card[data-work-id="${work.id}"] [data-action="preview"]`);
  const frame = await app.waitFor(
    () => {
      const v = document.getElementById('videoModalPlayer');
      const q = v.getVideoPlaybackQuality ? v.getVideoPlaybackQuality() : null;
      return v.readyState >= 2 && v.videoWidth > 0 && (v.currentTime > 0 || (q && q.totalVideoFrames > 0))
        ? { width: v.videoWidth, height: v.videoHeight, error: v.error && v.error.code }
        : null;
    },
    { timeout: limit(30000) },
  );
  assert.deepEqual(frame, { width: 96, height: 64, error: null });

  // 5. Downloaded into the download folder with the video's bytes.
  await click('#videoModalDownload');
  const folder = path.join(app.dirs.home, 'Downloads');
  const saved = path.join(folder, work.id + '.mp4');
  await app.until(() => / DOWNLOAD DONE /.test(app.debugLog()), 'the download to be saved');
  assert.match(app.debugLog(), new RegExp(' DOWNLOAD DONE ' + saved.replace(/[.*+?^${}()|[\]\\]/g, '\\$&') + ' \\(\\d+ bytes\\)'));
  assert.deepEqual(fs.readFileSync(saved), fs.readFileSync(path.join(import.meta.dirname, '../fixtures/clip.mp4')));
});

// Jobs cut off by closing the window, in the real window against the stand-in: an avatar and a
// work whose uploads are still running when the window closes come back, at the next start
// under the same home folder, as failed with the reason of the cut-off, on their cards and in
// their records, and the platform is never asked about the work's temporary id.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useProgram, limit } from './driver.js';

const s = useProgram({ launch: false });
const INTERRUPTED = '任务已中断，请重新提交';
const USER = { user_id: 5, nickname: '测试用户', avatar_url: '' };

const click = (app, selector) => app.click(selector);
async function gotoPage(app, page) {
  await click(app, `.menu-item[data-page="${page}"] .menu-link`);
  await app.waitFor(`window.app.currentPage === ${JSON.stringify(page)} && !!document.querySelector('.page-view.active[data-view="${page}"]')`);
}

// The dialogs are filled without their media previews (the picked video's player and cover
// capture, the chosen avatar's video): the pickers have tests of their own, and this one is
// about the jobs after the submission.
async function cloneAvatar(app, name) {
  await gotoPage(app, 'avatar');
  await click(app, '#createWorkBtn');
  await app.waitFor(() => document.getElementById('cloneAvatarModal').classList.contains('active'));
  await app.eval((n) => {
    document.getElementById('avatarName').value = n;
    window.app._selectedVideoFile = new File([new Uint8Array(64 * 1024)], 'clip.mp4', { type: 'video/mp4' });
    return true;
  }, name);
  await click(app, '#submitCloneBtn');
}

// The avatar cards: [name, status, badge, reason].
const avatarCards = (app) =>
  app.eval(() =>
    [...document.querySelectorAll('#avatarCloneCardList .avatar-clone-card')].map((c) => {
      const text = (sel) => (c.querySelector(sel) || {}).textContent || null;
      return [text('.avatar-clone-card-name'), text('.avatar-clone-card-status'), text('.task-upload-badge'), text('.card-fail-reason')];
    }),
  );
const uploads = () => s.standin.journal.filter((e) => e.method === 'POST' && e.path === '/api/client/upload').length;
const stored = (name) => s.standin.state.tasks.find((r) => r.name === name);

test('an avatar and a work whose uploads are cut off by closing the window end failed at the next start', { timeout: limit(240000) }, async () => {
  s.standin.state.tasks = [
    {
      user_id: 5, task_id: 'avatar_1', task_type: 'avatar_clone', name: '主播', status: 'completed', upload_status: 'upload_success',
      video_url: s.origin + '/media/clip.mp4', thumbnail: s.origin + '/media/snapshot.jpg', extra_data: '{}', created_at: '2026-12-01T10:00:00.000Z',
    },
  ];
  let app = await s.launch();
  try {
    await app.waitFor('!!window.app && window.app.currentPage === "home"', { timeout: limit(30000) });
    await app.eval((u) => {
      localStorage.setItem('qel_user', JSON.stringify(u));
      return true;
    }, USER);
    app = await app.restart();
    await app.waitFor('!!window.app && window.app.currentPage === "home"', { timeout: limit(30000) });

    // 1. Two uploads held by the stand-in: a new avatar's video and a new work's voice track.
    let release;
    s.standin.state.uploadHold = new Promise((r) => (release = r));
    const before = uploads();
    await cloneAvatar(app, '传一半');
    await app.until(() => uploads() === before + 1, 'the avatar upload to arrive');
    await gotoPage(app, 'works');
    await app.eval(() => {
      window.app.openCreateWorkModal();
      document.getElementById('workName').value = '被打断的作品';
      document.querySelector('input[name="voiceType"][value="upload"]').click();
      Object.assign(window.app, { selectedAvatarId: 'avatar_1', selectedAvatarName: '主播' });
      return true;
    });
    await app.eval(() => {
      const dt = new DataTransfer();
      dt.items.add(new File([new Uint8Array(4096)], 'voice.wav', { type: 'audio/wav' }));
      const el = document.getElementById('audioInput');
      el.files = dt.files;
      el.dispatchEvent(new Event('change', { bubbles: true }));
      return true;
    });
    await click(app, '#submitBtn');
    await app.until(() => uploads() === before + 2, 'the voice track upload to arrive');
    const tempId = await app.waitFor(() => {
      const c = document.querySelector('#worksGrid .work-card');
      return c && c.querySelector('.avatar-clone-card-status').textContent === '处理中' ? c.dataset.workId : null;
    });
    assert.match(tempId, /^lipsync_\d{13}_[0-9a-z]{1,4}$/);
    await app.until(() => stored('传一半') && stored('被打断的作品'), 'the queued records');

    // 2. The window closes with both uploads running; the program starts again.
    app = await app.restart();
    release();
    delete s.standin.state.uploadHold;
    await app.waitFor('!!window.app && window.app.currentPage === "home"', { timeout: limit(30000) });
    await app.until(() => stored('传一半').status === 'failed' && stored('被打断的作品').status === 'failed', 'the records of the cut-off jobs');
    for (const name of ['传一半', '被打断的作品']) {
      const r = stored(name);
      assert.deepEqual([r.status, r.upload_status, JSON.parse(r.extra_data).fail_reason], ['failed', 'upload_fail', INTERRUPTED], name);
    }
    assert.equal(JSON.parse(stored('被打断的作品').extra_data).source_avatar_id, 'avatar_1');

    await gotoPage(app, 'avatar');
    await app.waitFor(() => document.querySelectorAll('#avatarCloneCardList .avatar-clone-card').length === 2);
    const cards = Object.fromEntries((await avatarCards(app)).map((c) => [c[0], c.slice(1)]));
    assert.deepEqual(cards, { 主播: ['已完成', null, null], 传一半: ['失败', '❌ 上传失败', INTERRUPTED] });
    await gotoPage(app, 'works');
    const work = await app.waitFor(() => {
      const c = document.querySelector('#worksGrid .work-card');
      return c ? [c.dataset.workId, c.querySelector('.avatar-clone-card-status').textContent, (c.querySelector('.card-fail-reason') || {}).textContent] : null;
    });
    assert.deepEqual(work, [tempId, '失败', INTERRUPTED]);
    // The works page has drawn after its refresh: the platform was never asked about the temporary id.
    const asked = s.standin.journal.filter((e) => e.path === '/api/v1/getTaskDetail').map((e) => JSON.parse(e.body).task_id);
    assert.ok(!asked.some((id) => id.startsWith('lipsync_')), JSON.stringify(asked));
  } finally {
    await app.close().catch(() => {});
  }
});

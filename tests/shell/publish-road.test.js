// Publishing a finished work in the real window against the stand-in: the work chosen from the
// works list, title, description and a tag, the publish-page call, and the success dialog with
// the link and the QR code image the service answered, loaded by the web view.
import { before, test } from 'node:test';
import assert from 'node:assert/strict';
import { useProgram, TEST_PUBLISH_KEY, limit } from './driver.js';

const s = useProgram({
  setup({ standin, origin }) {
    standin.state.tasks = [
      {
        user_id: 1,
        task_id: 'lipsync-done',
        task_type: 'lipsync',
        name: '直播间开场',
        status: 'completed',
        video_url: `${origin}/media/clip.mp4`,
        audio_url: '',
        thumbnail: '',
        extra_data: '{}',
        created_at: '2026-12-10T09:00:00.000Z',
      },
    ];
  },
});
let { app } = s;
// Signed in as the records' user: the works list comes from the backend.
before(async () => {
  await app.waitFor('!!window.app && window.app.currentPage === "home"', { timeout: limit(30000) });
  await app.eval(() => localStorage.setItem('qel_user', JSON.stringify({ user_id: 1, nickname: '测试用户', avatar_url: '' })));
  app = await app.restart();
});

test('a finished work is published; the dialog shows the link and the QR code image', { timeout: limit(120000) }, async () => {
  await app.waitFor('!!window.app && window.app.currentPage === "home"', { timeout: limit(30000) });
  await app.click('.menu-item[data-page="publish"] .menu-link');
  await app.waitFor('!!document.querySelector(\'#publishWorkSelect option[value="lipsync-done"]\')', { timeout: limit(30000) });

  await app.setValue('#publishWorkSelect', 'lipsync-done', 'change');
  assert.equal(await app.eval('document.getElementById("publishTitle").value'), '直播间开场');
  await app.setValue('#publishDesc', '欢迎来到直播间');
  await app.click('.publish-hot-tag[data-tag="数字人"]');
  assert.equal(await app.eval('document.getElementById("publishSubmitHint").textContent'), '已满足发布条件，点击按钮一键发布');
  // The phone plays the work.
  await app.waitFor('document.getElementById("publishVideoPlayer").readyState >= 1', { timeout: limit(30000) });

  await app.click('#publishSubmitBtn');
  await app.waitFor('document.getElementById("douyinPublishModal").style.display === "flex"', { timeout: limit(30000) });
  const dialog = await app.eval(() => ({
    link: document.getElementById('douyinPublishLinkInput').value,
    qr: document.getElementById('douyinPublishQrImg').getAttribute('src'),
    qrShown: document.getElementById('douyinPublishQrSection').style.display !== 'none',
  }));
  assert.match(dialog.link, new RegExp('^' + s.origin + '/publish/[0-9a-f]{8}$'));
  assert.deepEqual([dialog.qr, dialog.qrShown], [dialog.link + '/qr.png', true]);
  const qrSize = await app.waitFor(() => {
    const img = document.getElementById('douyinPublishQrImg');
    return img.complete && img.naturalWidth > 0 ? [img.naturalWidth, img.naturalHeight, img.clientWidth] : null;
  });
  assert.deepEqual(qrSize, [174, 174, 180], 'the service image, drawn at 180 pixels');
  await app.screenshot(`${app.dirs.root}/publish-dialog.png`);

  // What reached the service, through the native proxy, and what was recorded.
  const [sent] = s.standin.journal.filter((e) => e.path === '/api/page/dy').map((e) => JSON.parse(e.body));
  assert.deepEqual(sent, {
    key: TEST_PUBLISH_KEY,
    video_path: `${s.origin}/media/clip.mp4`,
    short_title: '直播间开场',
    title: '欢迎来到直播间  #数字人\n#数字人',
    hashtag_list: '数字人',
  });
  const records = await app.eval('JSON.parse(localStorage.getItem("douyin_publish_records"))');
  assert.deepEqual(records.map((r) => [r.title, r.douyinUrl, r.douyinQrcodeUrl]), [['直播间开场', dialog.link, dialog.qr]]);
  const backend = await app.until(() => (s.standin.state.tasks || []).find((t) => t.task_type === 'douyin_publish'), 'the backend record');
  // Nobody is signed in: the works were those of user 1, and so is the record.
  assert.deepEqual([backend.user_id, backend.name, backend.status, backend.video_url], [1, '直播间开场', 'completed', `${s.origin}/media/clip.mp4`]);
});

// The Douyin publishing page against the stand-in: which videos and images are taken, the works
// list, tags and counters, the hint, the upload and publish progress, the exact service body, the
// local and backend records, the success dialog, and the answers that are failures.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useHarness, TEST_PUBLISH_KEY } from './harness.js';
import { until } from '../support/until.js';
import { INJECTION, TEST_USER, gotoPage, openSeeded, recordToasts, signInAs, toastLog, waitForToast, workRecord } from './works-common.js';

const h = useHarness();
const MiB = 1024 * 1024;

const state = (app) =>
  app.page.evaluate(() => {
    const s = window.app._publishState;
    return { ...s, images: s.images.map((i) => ({ url: i.url, ossUrl: i.ossUrl, name: i.name })) };
  });
const text = (app, id) => app.page.evaluate((i) => document.getElementById(i).textContent, id);
const shown = (app, id) =>
  app.page.evaluate((i) => {
    const el = document.getElementById(i);
    return !!el && el.checkVisibility();
  }, id);
const form = (app) =>
  app.page.evaluate(() => ({
    hint: document.getElementById('publishSubmitHint').textContent,
    enabled: !document.getElementById('publishSubmitBtn').disabled,
  }));
const playerSrc = (app) => app.page.evaluate(() => document.getElementById('publishVideoPlayer').getAttribute('src') || '');
const warning = (app) =>
  app.page.evaluate(() => {
    const w = document.getElementById('publishVideoWarn');
    return w.style.display === 'none' ? '' : w.textContent;
  });
const uploads = () => h.journal('/api/client/upload').length;

/** Hands the page a picked video (a File made in the page; `size` overrides the real size). */
const pickVideo = (app, name, type, size) =>
  app.page.evaluate(
    ([n, t, sz]) => {
      const file = new File([new Uint8Array(64)], n, { type: t });
      if (sz !== undefined) Object.defineProperty(file, 'size', { value: sz });
      window.__videoUpload = window.app._handleLocalVideoUpload(file);
      return true;
    },
    [name, type, size],
  );
const videoUploadDone = (app) => app.page.evaluate(() => Promise.resolve(window.__videoUpload).then(() => true));

/** Picks small images through the image input. */
const pickImages = (app, files) =>
  app.page.setInputFiles(
    '#publishImageInput',
    files.map(([name, mimeType]) => ({ name, mimeType, buffer: Buffer.alloc(256, 1) })),
  );
/** Hands the page picked images made in the page whose size is [name, type, size]. */
const pickSizedImages = (app, files) =>
  app.page.evaluate((list) => {
    window.app._handleImageFiles(
      list.map(([n, t, sz]) => {
        const file = new File([new Uint8Array(256)], n, { type: t });
        Object.defineProperty(file, 'size', { value: sz });
        return file;
      }),
    );
    return true;
  }, files);

async function openPublish(tasks = [], options = {}) {
  const app = await openSeeded(h, tasks, options);
  await gotoPage(app, 'publish');
  await app.waitForLog(/^\[Publish\] 已加载 \d+ 个可发布作品$/);
  await recordToasts(app);
  return app;
}

const WORK = (origin, id, name, created, extra = {}) =>
  workRecord(id, name, 'completed', { video_url: `${origin}/media/clip.mp4`, created_at: created, ...extra });

async function fillTexts(app, title, desc) {
  await app.page.fill('#publishTitle', title);
  await app.page.fill('#publishDesc', desc);
}

test('videos taken and refused: types, names in any case, the 500 MiB boundary', async () => {
  const app = await openPublish();
  // [name, type, size (undefined: the real 64 bytes), refusal or '' when taken]
  const rows = [
    ['CLIP.MP4', 'video/mp4', undefined, ''],
    ['clip.mp4', 'video/webm', undefined, '仅支持 MP4、MOV 格式视频文件'],
    ['clip.mov', '', undefined, ''],
    ['clip.mov', 'video/quicktime', undefined, ''],
    ['clip.avi', 'video/mp4', undefined, '仅支持 MP4、MOV 格式视频文件'],
    ['clip', '', undefined, '仅支持 MP4、MOV 格式视频文件'],
    ['max.mp4', 'video/mp4', 500 * MiB, ''],
    ['over.mp4', 'video/mp4', 500 * MiB + 1, '文件大小 500.0MB 超过限制（最大500MB）'],
    ['huge.mov', 'video/quicktime', 612.34 * MiB, '文件大小 612.3MB 超过限制（最大500MB）'],
  ];
  for (const [name, type, size, refusal] of rows) {
    await app.page.evaluate(() => window.app._clearSelectedVideo());
    const before = uploads();
    await pickVideo(app, name, type, size);
    await videoUploadDone(app);
    const s = await state(app);
    const label = `${name} ${type || '(no type)'} ${size ?? ''}`;
    if (refusal) {
      assert.equal(await warning(app), refusal, label);
      assert.equal(uploads(), before, label + ': nothing uploaded');
      assert.equal(s.selectedVideoUrl, null, label);
    } else {
      assert.equal(await warning(app), '', label);
      assert.equal(uploads(), before + 1, label);
      assert.equal(s.videoSource, 'local', label);
      assert.equal(s.selectedVideoUrl, h.standin.state.uploads.at(-1).url, label);
      assert.deepEqual([s.selectedVideoName, s.selectedVideoSize], [name, size ?? 64], label);
    }
  }
  await app.close();
});

test('the works list: completed lip-sync works with a video, newest first; a listed work is chosen even when the store lacks it', async () => {
  const app = await openPublish([
    WORK(h.origin, 'lipsync-old', '旧作品', '2026-11-01T10:00:00.000Z', { video_size: 3 * MiB }),
    WORK(h.origin, 'lipsync-new', 'new_work-name.mp4', '2026-12-05T10:00:00.000Z'),
    workRecord('lipsync-run', '生成中', 'pending', { video_url: '' }),
    WORK(h.origin, 'lipsync-novideo', '无视频', '2026-12-06T10:00:00.000Z', { video_url: '' }),
    WORK(h.origin, 'lipsync-x"><b>', INJECTION, '2026-10-01T10:00:00.000Z'),
  ]);
  const options = await app.page.evaluate(() =>
    [...document.querySelectorAll('#publishWorkSelect option')].map((o) => [o.value, o.textContent]),
  );
  const date = (iso) => app.page.evaluate((d) => new Date(d).toLocaleDateString(), iso);
  assert.deepEqual(options, [
    ['', '-- 请选择已完成作品 --'],
    ['lipsync-new', `new_work-name.mp4 (${await date('2026-12-05T10:00:00.000Z')})`],
    ['lipsync-old', `旧作品 (${await date('2026-11-01T10:00:00.000Z')})`],
    ['lipsync-x"><b>', `${INJECTION} (${await date('2026-10-01T10:00:00.000Z')})`],
  ]);
  assert.equal(await app.page.evaluate(() => window.__x), undefined, 'names are shown as text');

  // The task lists in the store no longer hold the work; the fetched list does.
  await app.evalModule('/assets/services/app-core.js', (m) => m.store.set('clonedAvatars', [], false));
  await app.page.selectOption('#publishWorkSelect', 'lipsync-new');
  let s = await state(app);
  assert.deepEqual([s.selectedVideoUrl, s.selectedVideoName, s.videoSource], [`${h.origin}/media/clip.mp4`, 'new_work-name.mp4', 'work']);
  assert.equal(await app.page.inputValue('#publishTitle'), 'new work name', 'the empty title is filled from the name');
  assert.deepEqual([await text(app, 'publishVideoName'), await text(app, 'publishVideoSize')], ['new_work-name.mp4', '0.0 MB']);
  assert.equal(await playerSrc(app), `${h.origin}/media/clip.mp4`);

  // A typed title is never overwritten.
  await app.page.fill('#publishTitle', '我的标题');
  await app.page.selectOption('#publishWorkSelect', 'lipsync-old');
  assert.equal(await app.page.inputValue('#publishTitle'), '我的标题');
  assert.equal(await text(app, 'publishVideoSize'), '3.0 MB');

  // The empty choice clears the video.
  await app.page.selectOption('#publishWorkSelect', '');
  s = await state(app);
  assert.deepEqual([s.selectedVideoUrl, s.videoSource, await playerSrc(app)], [null, null, '']);
  assert.equal(await shown(app, 'publishVideoPlaceholder'), true);
  await app.close();
});

test('the works list falls back to the store\'s works when the backend list fails, and signed out; never an avatar clone', async () => {
  const app = await openPublish([WORK(h.origin, 'lipsync-backend', '后端作品', '2026-12-01T10:00:00.000Z')]);
  const video = `${h.origin}/media/clip.mp4`;
  const work = { task_type: 'lipsync', source_avatar_id: 'avatar_1', audio_url: `${h.origin}/media/a.wav` };
  // [store entry, listed]
  const rows = [
    [{ ...work, id: 'w-done', name: '完成的', status: 'completed', video_url: video, createdAt: '2026-12-03T10:00:00.000Z' }, true],
    [{ ...work, id: 'w-one', task_id: 'task-one', name: '数字状态', status: 1, video_url: video, created_at: '2026-12-04T10:00:00.000Z' }, true],
    [{ ...work, id: 'w-run', name: '进行中', status: 'pending', video_url: video, createdAt: '2026-12-05T10:00:00.000Z' }, false],
    [{ ...work, id: 'w-zero', name: '状态0', status: 0, video_url: video, createdAt: '2026-12-05T10:00:00.000Z' }, false],
    [{ ...work, id: 'w-novideo', name: '无视频', status: 'completed', video_url: '', createdAt: '2026-12-06T10:00:00.000Z' }, false],
    // avatar clones share the list: finished ones with their source video are no works
    [{ task_type: 'avatar_clone', id: 'avatar_1', name: '分身', status: 1, upload_status: 'upload_success', video_url: video, createdAt: '2026-12-07T10:00:00.000Z' }, false],
    [{ id: 'avatar_2', name: '旧分身', status: 'completed', video_url: video, createdAt: '2026-12-07T11:00:00.000Z' }, false],
  ];
  await app.evalModule('/assets/services/app-core.js', (m, entries) => m.store.set('clonedAvatars', entries, false), rows.map(([e]) => e));
  await h.script({ method: 'GET', path: '/api/client/tasks', status: 500, json: { error: 'db down' }, times: 0 });
  const loads = app.logs.length;
  await app.page.evaluate(() => window.app._loadCompletedWorks());
  const options = await app.page.evaluate(() => [...document.querySelectorAll('#publishWorkSelect option')].map((o) => o.value));
  // newest first, by their created time
  assert.deepEqual(options, ['', 'task-one', 'w-done']);
  const logs = app.logs.slice(loads).map((l) => l.text);
  assert.ok(logs.some((t) => t.startsWith('[Publish] 后端加载作品失败，尝试本地:')), logs.join('\n'));
  assert.ok(logs.includes('[Publish] 已加载 2 个可发布作品'), logs.join('\n'));
  // Signed out the store's list is the only one: the same works.
  await signInAs(app, null);
  await app.page.evaluate(() => window.app._loadCompletedWorks());
  assert.deepEqual(await app.page.evaluate(() => [...document.querySelectorAll('#publishWorkSelect option')].map((o) => o.value)), ['', 'task-one', 'w-done']);
  await signInAs(app, TEST_USER);
  // a work of the fallback list is chosen like any other
  await app.page.selectOption('#publishWorkSelect', 'w-done');
  const s = await state(app);
  assert.deepEqual([s.selectedVideoUrl, s.selectedVideoName, s.videoSource], [video, '完成的', 'work']);
  await app.close();
});

test('a failed upload of a new video brings back the video chosen before, or clears the choice', async () => {
  const app = await openPublish([WORK(h.origin, 'lipsync-a', '作品A', '2026-12-05T10:00:00.000Z')]);
  await fillTexts(app, '标题', '文案');
  await app.page.selectOption('#publishWorkSelect', 'lipsync-a');
  await h.setState({ uploadFail: { status: 500, json: { error: '存储不可用' } } });
  await pickVideo(app, 'new.mp4', 'video/mp4');
  await videoUploadDone(app);
  let s = await state(app);
  assert.deepEqual([s.selectedVideoUrl, s.selectedVideoName, s.videoSource, s.uploadingVideo], [`${h.origin}/media/clip.mp4`, '作品A', 'work', false]);
  assert.equal(await playerSrc(app), `${h.origin}/media/clip.mp4`, 'the phone shows the work again');
  assert.equal(await text(app, 'publishVideoName'), '作品A');
  assert.equal(await warning(app), '视频上传失败: 存储不可用');
  assert.equal(await app.page.inputValue('#publishWorkSelect'), 'lipsync-a');
  assert.deepEqual(await form(app), { hint: '已满足发布条件，点击按钮一键发布', enabled: true });

  // With nothing chosen before, the failed video is not left on the phone.
  await app.page.selectOption('#publishWorkSelect', '');
  await pickVideo(app, 'new.mp4', 'video/mp4');
  await videoUploadDone(app);
  s = await state(app);
  assert.deepEqual([s.selectedVideoUrl, s.videoSource, await playerSrc(app)], [null, null, '']);
  assert.equal(await shown(app, 'publishVideoPlaceholder'), true);
  assert.equal(await warning(app), '视频上传失败: 存储不可用');
  assert.deepEqual(await form(app), { hint: '请先选择视频素材', enabled: false });

  // A work chosen while an upload still runs stays chosen when that upload ends.
  await h.setState({ uploadFail: null, uploadDelayMs: 800 });
  await pickVideo(app, 'slow.mp4', 'video/mp4');
  await app.waitFor(() => document.getElementById('publishVideoUploadText').textContent.startsWith('上传视频中... '));
  await app.page.selectOption('#publishWorkSelect', 'lipsync-a');
  await videoUploadDone(app);
  s = await state(app);
  assert.deepEqual([s.selectedVideoUrl, s.videoSource, await playerSrc(app)], [`${h.origin}/media/clip.mp4`, 'work', `${h.origin}/media/clip.mp4`]);
  await app.close();
});

test('tags: added by Enter and the popular tags, removed by their mark, kept in the description', async () => {
  const app = await openPublish();
  const tags = async () => ({
    tags: (await state(app)).tags,
    shown: await app.page.evaluate(() => [...document.querySelectorAll('#publishTagsList .publish-tag-item')].map((t) => t.firstChild.textContent)),
    desc: await app.page.inputValue('#publishDesc'),
  });
  const enter = async (t) => {
    await app.page.fill('#publishTagsInput', t);
    await app.page.press('#publishTagsInput', 'Enter');
  };
  const remove = (t) => app.page.click(`#publishTagsList .publish-tag-item:has-text("#${t}") .publish-tag-remove`);
  // [step, tags after, description after]
  const steps = [
    [() => app.page.fill('#publishDesc', 'Hello   world\nline two  '), [], 'Hello   world\nline two  '],
    [() => enter('数字人'), ['数字人'], 'Hello   world\nline two  #数字人'],
    [() => enter('  #AI视频  '), ['数字人', 'AI视频'], 'Hello   world\nline two  #数字人  #AI视频'],
    [() => enter('数字人'), ['数字人', 'AI视频'], 'Hello   world\nline two  #数字人  #AI视频'],
    [() => app.page.click('.publish-hot-tag[data-tag="AI视频"]'), ['数字人', 'AI视频'], 'Hello   world\nline two  #数字人  #AI视频'],
    [() => remove('数字人'), ['AI视频'], 'Hello world line two #AI视频'],
    [() => remove('AI视频'), [], 'Hello world line two'],
    [() => app.page.fill('#publishDesc', '   '), [], '   '],
    [() => app.page.click('.publish-hot-tag[data-tag="虚拟人"]'), ['虚拟人'], '#虚拟人'],
    [() => app.page.fill('#publishDesc', '已经写了 #带货视频 在里面'), ['虚拟人'], '已经写了 #带货视频 在里面'],
    [() => app.page.click('.publish-hot-tag[data-tag="带货视频"]'), ['虚拟人', '带货视频'], '已经写了 #带货视频 在里面'],
    [() => enter('   '), ['虚拟人', '带货视频'], '已经写了 #带货视频 在里面'],
  ];
  for (const [i, [step, expectTags, expectDesc]] of steps.entries()) {
    await step();
    const got = await tags();
    assert.deepEqual(got, { tags: expectTags, shown: expectTags.map((t) => '#' + t), desc: expectDesc }, 'step ' + i);
  }
  assert.equal(await app.page.inputValue('#publishTagsInput'), '', 'the input is emptied');
  assert.equal(await text(app, 'publishDescCount'), `${'已经写了 #带货视频 在里面'.length}/500`);

  // Ten tags at most; the eleventh is refused with a warning.
  for (let i = 3; i <= 10; i++) await enter('标签' + i);
  assert.equal((await state(app)).tags.length, 10);
  await enter('第十一个');
  assert.equal((await state(app)).tags.length, 10);
  await waitForToast(app, '最多添加10个话题标签');
  assert.deepEqual((await toastLog(app)).at(-1), ['warning', '最多添加10个话题标签']);

  // A tag name is shown as text.
  await remove('标签10');
  await enter('<b>x</b>');
  assert.equal(await app.page.evaluate(() => document.querySelectorAll('#publishTagsList b').length), 0);
  assert.equal((await tags()).shown.at(-1), '#<b>x</b>');
  await app.close();
});

test('counters: the near-limit class from 80 %, at-limit at the maximum and above it', async () => {
  const app = await openPublish();
  const counter = (id) =>
    app.page.evaluate((i) => {
      const c = document.getElementById(i);
      return [c.textContent, ['near-limit', 'at-limit'].filter((k) => c.classList.contains(k)).join(' ')];
    }, id);
  // [input, counter, length, max, class]
  const rows = [
    ['#publishTitle', 'publishTitleCount', 0, 55, ''],
    ['#publishTitle', 'publishTitleCount', 43, 55, ''],
    ['#publishTitle', 'publishTitleCount', 44, 55, 'near-limit'],
    ['#publishTitle', 'publishTitleCount', 54, 55, 'near-limit'],
    ['#publishTitle', 'publishTitleCount', 55, 55, 'at-limit'],
    ['#publishDesc', 'publishDescCount', 399, 500, ''],
    ['#publishDesc', 'publishDescCount', 400, 500, 'near-limit'],
    ['#publishDesc', 'publishDescCount', 500, 500, 'at-limit'],
  ];
  for (const [input, id, length, max, cls] of rows) {
    await app.page.fill(input, '字'.repeat(length));
    assert.deepEqual(await counter(id), [`${length}/${max}`, cls], `${id} at ${length}`);
  }
  // Typing stops at the maximum.
  await app.page.fill('#publishTitle', '');
  await app.page.type('#publishTitle', 'a'.repeat(60));
  assert.deepEqual(await counter('publishTitleCount'), ['55/55', 'at-limit']);
  // A tag appended to a full description goes beyond it.
  await app.page.click('.publish-hot-tag[data-tag="数字人"]');
  assert.deepEqual(await counter('publishDescCount'), ['506/500', 'at-limit']);
  await app.close();
});

test('the hint: the first unmet condition, in order; the button only when all are met', async () => {
  const app = await openPublish([WORK(h.origin, 'lipsync-a', '作品A', '2026-12-05T10:00:00.000Z')]);
  const chooseWork = () => app.page.selectOption('#publishWorkSelect', 'lipsync-a');
  // [step, hint, enabled]
  const steps = [
    [async () => {}, '请先选择视频素材', false],
    [() => app.page.click('.publish-ct-tab[data-ctype="image"]'), '请先上传图片素材', false],
    [() => fillTexts(app, '标题', '文案'), '请先上传图片素材', false],
    [() => app.page.click('.publish-ct-tab[data-ctype="video"]'), '请先选择视频素材', false],
    [chooseWork, '已满足发布条件，点击按钮一键发布', true],
    [() => app.page.fill('#publishTitle', '   '), '请输入标题', false],
    [() => app.page.fill('#publishDesc', ''), '请输入标题', false],
    [() => app.page.fill('#publishTitle', '标题'), '请输入发布文案', false],
    [() => app.page.fill('#publishDesc', '文案'), '已满足发布条件，点击按钮一键发布', true],
  ];
  for (const [i, [step, hint, enabled]] of steps.entries()) {
    await step();
    assert.deepEqual(await form(app), { hint, enabled }, 'step ' + i);
  }

  // A running video upload comes first, even before blank texts.
  await fillTexts(app, '', '');
  await h.setState({ uploadDelayMs: 600 });
  await pickVideo(app, 'slow.mp4', 'video/mp4');
  assert.deepEqual(await form(app), { hint: '视频上传中，请稍候...', enabled: false });
  assert.equal(await shown(app, 'publishVideoUploadOverlay'), true);
  await videoUploadDone(app);
  assert.equal(await shown(app, 'publishVideoUploadOverlay'), false);
  assert.equal(await app.page.inputValue('#publishTitle'), 'slow', 'the blank title is made from the file name');
  assert.deepEqual(await form(app), { hint: '请输入发布文案', enabled: false });
  await h.setState({ uploadDelayMs: 0 });

  // A running publish; a second press meanwhile sends nothing.
  await fillTexts(app, '标题', '文案');
  await h.script({ path: '/api/page/dy', delayMs: 800, json: { code: 200, data: { page_url: 'https://p/1' } } });
  await app.page.click('#publishSubmitBtn');
  assert.deepEqual(await form(app), { hint: '发布中...', enabled: false });
  await app.page.evaluate(() => window.app._submitPublish());
  await app.waitFor(() => document.getElementById('douyinPublishModal').style.display === 'flex');
  assert.equal(h.journal('/api/page/dy').length, 1);
  assert.deepEqual(await form(app), { hint: '请先选择视频素材', enabled: false }, 'the form is reset');
  await app.close();
});

/** From now on every progress step of the publish is kept: progressLog(app) gives [percent, text]. */
const recordProgress = (app) =>
  app.page.evaluate(() => {
    window.__progress = [];
    const original = Object.getPrototypeOf(window.app)._showPublishProgress;
    window.app._showPublishProgress = function (percent, text) {
      window.__progress.push([percent, text]);
      return original.call(this, percent, text);
    };
  });
const progressLog = (app) => app.page.evaluate(() => window.__progress);
const modalShown = (app) => app.waitFor(() => document.getElementById('douyinPublishModal').style.display === 'flex');
const publishBodies = () => h.journal('/api/page/dy').map((e) => e.body);
const publishRecords = () =>
  h.journal((e) => e.path === '/api/client/tasks' && e.method === 'POST').map((e) => JSON.parse(e.body)).filter((b) => b.task_type === 'douyin_publish');
// The backend record is saved without waiting, after the success is shown: wait for the n-th.
const publishRecordsAt = (n) => until(() => {
  const records = publishRecords();
  return records.length >= n && records;
}, { what: `${n} backend publish records` });
const localRecords = (app) => app.page.evaluate(() => JSON.parse(localStorage.getItem('douyin_publish_records') || 'null'));

test('images: refused files, one image at most, a failed upload kept locally and uploaded again at publish with its progress', async () => {
  const app = await openPublish();
  await app.page.click('.publish-ct-tab[data-ctype="image"]');
  assert.equal(await shown(app, 'publishWorkSelectorArea'), false);
  assert.equal(await shown(app, 'publishImageUploadZone'), true);

  // [files picked, toasts]
  await pickSizedImages(app, [['doc.pdf', 'application/pdf', 256], ['big.png', 'image/png', 20 * MiB + 1]]);
  assert.deepEqual(await toastLog(app), [
    ['warning', '"doc.pdf" 格式不支持，仅支持 JPG/PNG/WebP'],
    ['warning', '"big.png" 大小 20.0MB 超过20MB限制'],
  ]);
  assert.equal((await state(app)).images.length, 0);

  // The upload made when the image is added fails: the local preview stays.
  await h.script({ path: '/api/client/upload', status: 500, json: { error: '存储不可用' } });
  await pickSizedImages(app, [['first.webp', 'image/webp', 20 * MiB], ['second.png', 'image/png', 256]]);
  await app.waitForLog('[Publish] 图片OSS上传失败，保留本地预览: 存储不可用');
  let s = await state(app);
  assert.equal(s.images.length, 1, 'one image at most; the second is ignored');
  assert.deepEqual([s.images[0].name, s.images[0].ossUrl], ['first.webp', null]);
  assert.match(s.images[0].url, /^blob:/);
  assert.equal(await app.page.evaluate(() => document.querySelector('#publishImageGrid .publish-image-card img').alt), 'first.webp');
  assert.equal(await app.page.evaluate(() => document.querySelector('img.dy-pub-phone-img').src.startsWith('blob:')), true);
  assert.equal(await shown(app, 'publishImageUploadZone'), false);

  // At publish it is uploaded again, with the progress of the upload between 10 % and 70 %.
  await fillTexts(app, '图文标题', '图文文案');
  await recordProgress(app);
  await app.page.click('#publishSubmitBtn');
  await modalShown(app);
  const steps = await progressLog(app);
  assert.deepEqual(steps[0], [10, '正在上传图片到云端...']);
  const uploadSteps = steps.slice(1, -3);
  assert.ok(uploadSteps.length >= 1, JSON.stringify(steps));
  for (const [percent, label] of uploadSteps) {
    const p = Number(/^上传图片 1\/1\.\.\. (\d+)%$/.exec(label)[1]);
    assert.equal(percent, Math.round(10 + (p / 100) * 60), label);
  }
  assert.deepEqual(uploadSteps.at(-1), [70, '上传图片 1/1... 100%']);
  assert.deepEqual(steps.slice(-3), [[75, '正在提交到抖音平台...'], [80, '正在生成抖音发布链接...'], [100, '发布成功！']]);
  const uploaded = h.standin.state.uploads.at(-1);
  assert.equal(uploaded.name, 'first.webp');
  assert.equal(JSON.parse(publishBodies()[0]).image_path, uploaded.url);
  const [record] = await localRecords(app);
  assert.deepEqual([record.contentType, record.videoUrl, record.imageUrls, record.imageCount], ['image', null, [uploaded.url], 1]);
  assert.equal((await publishRecordsAt(1))[0].thumbnail, uploaded.url);

  // An upload that fails at publish ends the publish before the service is asked.
  await app.page.click('#douyinPublishCloseBtn');
  await app.page.click('.publish-ct-tab[data-ctype="image"]');
  await h.setState({ uploadFail: { status: 500, json: { error: '存储不可用' } } });
  await pickImages(app, [['again.jpg', 'image/jpeg']]);
  await app.waitFor(() => document.querySelector('#publishImageGrid .publish-image-card img') !== null);
  await fillTexts(app, '图文标题', '图文文案');
  await recordProgress(app);
  h.clearJournal();
  await app.page.click('#publishSubmitBtn');
  await waitForToast(app, '❌ 发布失败: 第1张图片上传失败: 存储不可用');
  const failed = await progressLog(app);
  assert.deepEqual(failed[0], [10, '正在上传图片到云端...']);
  assert.ok(failed.every(([p]) => p <= 70), JSON.stringify(failed));
  assert.equal(await shown(app, 'publishProgress'), false);
  assert.deepEqual(publishBodies(), []);
  assert.equal((await localRecords(app)).length, 1);
  assert.equal((await state(app)).images.length, 1, 'the form stays as it was');
  await app.close();
});

test('the exact service body of a video post, the records at the front (50 kept), the dialog with the QR code', async () => {
  const old = Array.from({ length: 50 }, (_, i) => ({ title: 'old' + i, status: 'success' }));
  const app = await openPublish([WORK(h.origin, 'lipsync-a', '作品A', '2026-12-05T10:00:00.000Z', { video_size: 2048 })], {
    localStorage: { douyin_publish_records: JSON.stringify(old) },
  });
  await app.page.selectOption('#publishWorkSelect', 'lipsync-a');
  await fillTexts(app, '  我的作品  ', '第一行\n第二行');
  await app.page.click('.publish-hot-tag[data-tag="数字人"]');
  await app.page.fill('#publishTagsInput', '#探店');
  await app.page.press('#publishTagsInput', 'Enter');
  await app.page.evaluate(() => {
    window.__clip = [];
    navigator.clipboard.writeText = async (t) => {
      window.__clip.push(t);
    };
  });
  const started = Date.now();
  await app.page.click('#publishSubmitBtn');
  await modalShown(app);

  const video = `${h.origin}/media/clip.mp4`;
  // (the native proxy writes the members in its own order)
  assert.deepEqual(publishBodies().map((b) => JSON.parse(b)), [
    {
      key: TEST_PUBLISH_KEY,
      video_path: video,
      short_title: '我的作品',
      title: '第一行\n第二行  #数字人  #探店\n#数字人 #探店',
      hashtag_list: '数字人,探店',
    },
  ]);

  // The dialog: the link and the QR code the service answered.
  const page = await app.page.evaluate(() => ({
    link: document.getElementById('douyinPublishLinkInput').value,
    qr: document.getElementById('douyinPublishQrImg').getAttribute('src'),
    qrShown: document.getElementById('douyinPublishQrSection').style.display !== 'none',
  }));
  assert.match(page.link, new RegExp('^' + h.origin + '/publish/[0-9a-f]{8}$'));
  assert.deepEqual([page.qr, page.qrShown], [page.link + '/qr.png', true]);
  await app.waitFor(() => document.getElementById('douyinPublishQrImg').naturalWidth > 0);

  // The local record first, the oldest dropped.
  const records = await localRecords(app);
  assert.equal(records.length, 50);
  assert.deepEqual(records.slice(1).map((r) => r.title), old.slice(0, 49).map((r) => r.title));
  const { publishedAt, ...rest } = records[0];
  assert.deepEqual(rest, {
    title: '我的作品',
    description: '第一行\n第二行  #数字人  #探店',
    contentType: 'video',
    tags: ['数字人', '探店'],
    visibility: 'public',
    videoName: '作品A',
    videoUrl: video,
    imageUrls: [],
    imageCount: 0,
    status: 'success',
    douyinUrl: page.link,
    douyinQrcodeUrl: page.qr,
  });
  assert.ok(Date.parse(publishedAt) >= started - 1000 && /Z$/.test(publishedAt));

  // The backend record.
  const [backend] = await publishRecordsAt(1);
  assert.match(backend.task_id, /^dy_\d{13}_[a-z0-9]{6}$/);
  assert.deepEqual(
    { ...backend, task_id: undefined, extra_data: JSON.parse(backend.extra_data) },
    {
      user_id: 1,
      task_id: undefined,
      task_type: 'douyin_publish',
      name: '我的作品',
      status: 'completed',
      video_url: video,
      audio_url: '',
      thumbnail: '',
      extra_data: { description: '第一行\n第二行  #数字人  #探店', tags: ['数字人', '探店'], contentType: 'video', douyinUrl: page.link, publishedAt },
    },
  );

  // The form is reset; the progress goes 2 seconds later; the copy button copies this link.
  assert.deepEqual([await app.page.inputValue('#publishTitle'), await app.page.inputValue('#publishDesc'), (await state(app)).tags], ['', '', []]);
  assert.equal(await shown(app, 'publishProgress'), true);
  await app.pauseClock();
  await app.tick(2000);
  assert.equal(await shown(app, 'publishProgress'), false);
  await app.resumeClock();
  await app.page.click('#douyinPublishCopyBtn');
  await waitForToast(app, '📋 链接已复制到剪贴板');
  assert.deepEqual(await app.page.evaluate(() => window.__clip), [page.link]);
  await app.page.evaluate(() => {
    navigator.clipboard.writeText = async () => {
      throw new Error('NotAllowedError');
    };
  });
  await app.page.click('#douyinPublishCopyBtn');
  await waitForToast(app, '复制失败，请重试');
  assert.deepEqual((await toastLog(app)).at(-1), ['warning', '复制失败，请重试']);

  // A click on the dimmed overlay closes the dialog; one inside it does not.
  await app.page.click('.douyin-publish-text');
  assert.equal(await shown(app, 'douyinPublishModal'), true);
  await app.page.mouse.click(5, 5);
  assert.equal(await shown(app, 'douyinPublishModal'), false);
  await app.close();
});

test('answers: a link without QR code, neither (a failure), a service error, a QR code only; an unreadable local list', async () => {
  const app = await openPublish([WORK(h.origin, 'lipsync-a', '作品A', '2026-12-05T10:00:00.000Z')], {
    localStorage: { douyin_publish_records: '{not json' },
  });
  const publish = async () => {
    await app.page.selectOption('#publishWorkSelect', 'lipsync-a');
    await fillTexts(app, '标题', '文案');
    await app.page.click('#publishSubmitBtn');
  };

  // [form of the answer, toasts after it, whether it is a success]
  const rows = [
    ['none', ['服务器请求失败，请稍后重试', '❌ 发布失败: 未获取到发布链接'], false],
    ['error', ['服务器请求失败，请稍后重试', '❌ 发布失败: 发布服务繁忙，请稍后再试'], false],
    ['link', ['发布成功'], true],
  ];
  for (const [publishForm, expected, success] of rows) {
    await h.setState({ publishForm });
    const before = (await toastLog(app)).length;
    await publish();
    if (success) {
      await modalShown(app);
      const dialog = await app.page.evaluate(() => ({
        link: document.getElementById('douyinPublishLinkInput').value,
        qrShown: document.getElementById('douyinPublishQrSection').style.display !== 'none',
        qr: document.getElementById('douyinPublishQrImg').getAttribute('src'),
      }));
      assert.match(dialog.link, /\/publish\/[0-9a-f]{8}$/, publishForm);
      assert.deepEqual([dialog.qrShown, dialog.qr], [false, null], publishForm);
      continue;
    }
    await waitForToast(app, expected[1]);
    const log = (await toastLog(app)).slice(before);
    assert.deepEqual(log, expected.map((t) => ['error', t]), publishForm);
    assert.equal(await shown(app, 'douyinPublishModal'), false, publishForm);
    assert.equal(await shown(app, 'publishProgress'), false, publishForm);
    assert.equal(await app.page.inputValue('#publishTitle'), '标题', publishForm + ': the form stays');
    assert.deepEqual(await form(app), { hint: '已满足发布条件，点击按钮一键发布', enabled: true }, publishForm);
  }
  // A QR code without a link is enough to publish from; the copy button then does nothing.
  await app.page.click('#douyinPublishCloseBtn');
  await h.script({ path: '/api/page/dy', json: { code: 200, data: { qrcode_url: `${h.origin}/publish/only/qr.png` } } });
  await publish();
  await modalShown(app);
  assert.equal(await shown(app, 'douyinPublishQrSection'), true);
  const before = (await toastLog(app)).length;
  await app.page.click('#douyinPublishCopyBtn');
  await app.page.evaluate(() => window.app.showNotification('sentinel', 'info'));
  assert.deepEqual((await toastLog(app)).slice(before), [['info', 'sentinel']]);

  // Barrier: only the successful publishes left records, and the unreadable list made way for them.
  const records = await localRecords(app);
  assert.deepEqual(records.map((r) => [r.status, !!r.douyinUrl, r.douyinQrcodeUrl]), [
    ['success', false, `${h.origin}/publish/only/qr.png`],
    ['success', true, ''],
  ]);
  assert.equal((await publishRecordsAt(2)).length, 2);
  assert.ok(app.logs.some((l) => l.text === '[Publish] ⚠️ 本地发布记录无法解析，按空列表处理'));
  await app.close();
});

test('opening the page again keeps texts, tags and the video, drops the image and returns to video', async () => {
  const app = await openPublish([WORK(h.origin, 'lipsync-a', '作品A', '2026-12-05T10:00:00.000Z')]);
  await app.page.selectOption('#publishWorkSelect', 'lipsync-a');
  await fillTexts(app, '标题', '文案');
  await app.page.click('.publish-hot-tag[data-tag="数字人"]');
  await app.page.click('.publish-ct-tab[data-ctype="image"]');
  await pickImages(app, [[INJECTION + '.png', 'image/png']]);
  await app.waitFor(() => window.app._publishState.images.length === 1 && !!window.app._publishState.images[0].ossUrl);
  assert.equal(await app.page.evaluate(() => document.querySelector('#publishImageGrid .publish-image-card img').alt), INJECTION + '.png');
  assert.equal(await app.page.evaluate(() => [window.__x, document.querySelectorAll('#publishImageGrid img').length]).then(String), ',1');
  const loads = () => app.logs.filter((l) => l.text === '[Publish] 已加载 1 个可发布作品').length;
  const before = loads();
  await gotoPage(app, 'works');
  await gotoPage(app, 'publish');
  while (loads() === before) await new Promise((r) => setTimeout(r, 20));
  const s = await state(app);
  assert.deepEqual([s.contentType, s.images.length, s.tags, s.selectedVideoUrl], ['video', 0, ['数字人'], `${h.origin}/media/clip.mp4`]);
  assert.deepEqual([await app.page.inputValue('#publishTitle'), await app.page.inputValue('#publishDesc')], ['标题', '文案  #数字人']);
  assert.equal(await playerSrc(app), `${h.origin}/media/clip.mp4`);
  assert.equal(await shown(app, 'publishVideoPlayer'), true, 'the chosen video is shown again');
  assert.equal(await app.page.inputValue('#publishWorkSelect'), 'lipsync-a');
  // Events are bound once: one press adds one tag.
  await app.page.click('.publish-hot-tag[data-tag="虚拟人"]');
  assert.equal(await app.page.inputValue('#publishDesc'), '文案  #数字人  #虚拟人');
  await app.close();
});

for (const mode of ['shell', 'browser']) {
  test(`a 200 error page from a gateway is a failure: nothing recorded, the form keeps its texts and tags (${mode} mode)`, async () => {
    const app = await openPublish([WORK(h.origin, 'lipsync-a', '作品A', '2026-12-05T10:00:00.000Z')], { mode });
    await app.page.selectOption('#publishWorkSelect', 'lipsync-a');
    await fillTexts(app, '标题', '文案');
    await app.page.fill('#publishTagsInput', '数字人');
    await app.page.press('#publishTagsInput', 'Enter');
    await h.script({
      path: '/api/page/dy',
      body: '<html><body>502 Bad Gateway</body></html>',
      headers: { 'Content-Type': 'text/html' },
      times: 1,
    });
    await app.page.click('#publishSubmitBtn');
    // The publish ends either way: a failure toast or the success dialog.
    await app.waitFor(() => document.getElementById('douyinPublishModal').style.display === 'flex' ||
      [...document.querySelectorAll('.toast-text')].some((e) => e.textContent.startsWith('❌ 发布失败')));
    assert.equal(await shown(app, 'douyinPublishModal'), false);
    assert.deepEqual((await toastLog(app)).at(-1), ['error', '❌ 发布失败: 抖音API响应格式异常']);
    assert.equal(await app.page.inputValue('#douyinPublishLinkInput'), '');
    assert.deepEqual(
      [await app.page.inputValue('#publishTitle'), await app.page.inputValue('#publishDesc'), (await state(app)).tags],
      ['标题', '文案  #数字人', ['数字人']],
    );
    assert.equal(await localRecords(app), null);

    // Barrier: the next publish (the stand-in's own page) succeeds and is the only one recorded.
    await app.page.click('#publishSubmitBtn');
    await modalShown(app);
    const [record] = await publishRecordsAt(1);
    assert.equal(publishRecords().length, 1);
    assert.match(JSON.parse(record.extra_data).douyinUrl, /\/publish\/[0-9a-f]{8}$/);
    assert.deepEqual((await localRecords(app)).map((r) => r.status), ['success']);
    await app.close();
  });
}

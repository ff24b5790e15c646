// The cover generator page: its clipboard function (shared with other pages), the presets and
// their safe areas, the reference images, the generation, the polls of the cover tasks, retries,
// the history and the downloads.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { useHarness } from './harness.js';
import { recordToasts, toastLog, toastTexts, openSeeded, gotoPage, TEST_USER } from './works-common.js';
import { COVER_PNG } from '../standin/routes/covers.js';

const h = useHarness();

async function openPage(options = {}) {
  const app = await h.open({ mode: 'browser', ...options });
  await app.waitForLog('数字人工作台初始化完成');
  await recordToasts(app);
  return app;
}

// The page in shell mode on the cover generator, signed in as TEST_USER unless `user` is null.
async function openCovers({ user = TEST_USER, tasks = [], ...options } = {}) {
  let app;
  if (user) {
    app = await openSeeded(h, tasks, { user, ...options });
  } else {
    await h.setState({ tasks });
    app = await h.open({ mode: 'shell', ...options });
    await app.waitForLog('📍 导航到: home');
  }
  await recordToasts(app);
  await gotoPage(app, 'cover-generator');
  return app;
}

const generates = () => h.journal('/api/client/cover-generator/generate').map((e) => JSON.parse(e.body));
const queries = (id) => h.journal('/api/client/cover-generator/tasks/' + id);
const coverTasks = (app) => app.page.evaluate(() => JSON.parse(localStorage.getItem('coverTasks') || 'null'));
const cards = (app) =>
  app.page.$$eval('#cgResultGrid .cg-cover-card', (list) =>
    list.map((c) => ({
      taskId: c.dataset.taskId,
      title: c.dataset.title,
      hasImage: c.dataset.hasImage,
      batch: c.dataset.batch || '',
      tag: c.querySelector('.cg-cover-meta-tag').textContent.trim(),
      label: (c.querySelector('.cg-cover-preview-label') || { textContent: '' }).textContent,
      img: (c.querySelector('.cg-cover-img') || { src: '' }).src,
    })),
  );
const coverRecords = () =>
  h.journal((e) => e.method === 'POST' && e.path === '/api/client/tasks').map((e) => JSON.parse(e.body)).filter((r) => r.task_type === 'cover_image');

// Generates with the form as it is and waits until the button is back.
async function generate(app) {
  const before = generates().length;
  await app.page.click('#cgGenerateBtn');
  await app.waitFor(() => !document.getElementById('cgGenerateBtn').disabled);
  return generates().length > before ? generates().at(-1) : null;
}

async function setForm(app, { description = '', preset = 'douyin_vertical', model = 'gpt-image-2', size = null, count = '1' } = {}) {
  await app.page.fill('#cgDescInput', description);
  await app.page.click(`#cgPresetCards [data-preset="${preset}"]`);
  await app.page.selectOption('#cgModelSelect', model);
  if (size) await app.page.selectOption('#cgImageSizeSelect', size);
  await app.page.selectOption('#cgCountSelect', count);
}

// Runs the poll of one task on the paused clock until it ends: after each answer (the next
// attempt is then scheduled) the clock moves 3 seconds.
async function runPoll(app, taskId) {
  for (;;) {
    await app.waitFor((id) => {
      const p = window.app._coverPollTimers.get(id);
      return !p || !!p.timer;
    }, taskId);
    if (!(await app.page.evaluate((id) => window.app._coverPollTimers.has(id), taskId))) return;
    await app.tick(3000);
  }
}

test('copyToClipboard: the system clipboard, else the copy command; a warning when neither copies', async () => {
  const app = await openPage();
  await app.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: h.origin });
  await app.page.bringToFront();

  // [case, clipboard: 'real' | 'refuses' | 'absent', copy command: 'copies' | 'fails' | 'throws',
  //  expected toast, expected result]
  const cases = [
    ['clipboard', 'real', 'fails', ['success', '图片 URL已复制到剪贴板'], true],
    ['clipboard refused, copy command copies', 'refuses', 'copies', ['success', '图片 URL已复制到剪贴板'], true],
    ['no clipboard, copy command copies', 'absent', 'copies', ['success', '图片 URL已复制到剪贴板'], true],
    ['clipboard refused, copy command fails', 'refuses', 'fails', ['warning', '图片 URL复制失败，请手动复制'], false],
    ['clipboard refused, copy command throws', 'refuses', 'throws', ['warning', '图片 URL复制失败，请手动复制'], false],
  ];
  for (const [name, clipboard, command, toast, expected] of cases) {
    const text = 'https://img.example/' + encodeURIComponent(name) + '.png';
    const before = (await toastLog(app)).length;
    const got = await app.page.evaluate(
      async ({ text, clipboard, command }) => {
        const realClipboard = Object.getOwnPropertyDescriptor(Navigator.prototype, 'clipboard');
        const realExec = document.execCommand;
        const seen = { copied: null, textareas: 0 };
        if (clipboard !== 'real') {
          Object.defineProperty(Navigator.prototype, 'clipboard', {
            configurable: true,
            get: () => (clipboard === 'absent' ? undefined : { writeText: () => Promise.reject(new DOMException('denied', 'NotAllowedError')) }),
          });
        }
        document.execCommand = function (name) {
          const area = document.activeElement;
          seen.copied = area && area.tagName === 'TEXTAREA' ? area.value.slice(area.selectionStart, area.selectionEnd) : null;
          if (command === 'throws') throw new Error('copy not allowed');
          return command === 'copies' && name === 'copy';
        };
        try {
          const result = await window.app.copyToClipboard(text, '图片 URL');
          seen.textareas = document.querySelectorAll('textarea[readonly]').length;
          const read = clipboard === 'real' ? await navigator.clipboard.readText() : null;
          return { result, seen, read };
        } finally {
          document.execCommand = realExec;
          Object.defineProperty(Navigator.prototype, 'clipboard', realClipboard);
        }
      },
      { text, clipboard, command },
    );
    assert.equal(got.result, expected, name);
    if (clipboard === 'real') assert.equal(got.read, text, name);
    else assert.equal(got.seen.copied, text, name + ': the copy command ran on the selected text');
    assert.equal(got.seen.textareas, 0, name + ': no textarea is left behind');
    assert.deepEqual((await toastLog(app)).slice(before), [toast], name);
  }
  await app.close();
});

test('presets, safe areas, models and the generate request', async () => {
  await h.setState({ coverCreated: 'completed' });
  const app = await openCovers({ user: null });
  // The buttons as the table has them.
  const buttons = await app.page.$$eval('#cgPresetCards .cg-preset', (list) =>
    list.map((b) => [b.dataset.preset, b.querySelector('.cg-preset-name').textContent, b.querySelector('.cg-preset-size').textContent]),
  );
  assert.deepEqual(buttons, [
    ['douyin_vertical', '竖屏', '1080×1920'],
    ['douyin_landscape', '横屏', '1920×1080'],
    ['douyin_feed', '信息流', '1080×608'],
    ['douyin_album', '合集', '1080×1080'],
  ]);
  assert.equal(await app.page.$eval('#cgPresetCards .active', (b) => b.dataset.preset), 'douyin_vertical');

  const thirty = '一二三四五六七八九十'.repeat(3);
  // [form, expected part of the request]
  const cases = [
    [{ preset: 'douyin_vertical' }, {
      title: '封面', description: '', ratio: '9:16', preset: 'douyin_vertical', aspect_ratio: '1080x1920', count: 1, model: 'gpt-image-2', image_size: '1K',
      safe_area: { label: '竖屏主视频', canvas: '1080x1920', core: '1080x1248', top: 384, bottom: 288, left: 0, right: 0, padding: 0 },
    }],
    [{ preset: 'douyin_landscape', description: '  ' + thirty + '  ', model: 'gpt-image-2-vip', count: '2' }, {
      title: thirty.slice(0, 20), description: thirty, ratio: '16:9', preset: 'douyin_landscape', aspect_ratio: '1920x1080', count: 2, model: 'gpt-image-2-vip', image_size: '2K',
      safe_area: { label: '横屏视频', canvas: '1920x1080', core: '1728x1080', top: 0, bottom: 0, left: 96, right: 96, padding: 0 },
    }],
    [{ preset: 'douyin_feed', description: thirty.slice(0, 20), model: 'gpt-image-2-vip', size: '4K' }, {
      title: thirty.slice(0, 20), ratio: '1080:608', aspect_ratio: '1080x608', image_size: '4K',
      safe_area: { label: '信息流卡片', canvas: '1080x608', core: '1040x568', top: 20, bottom: 20, left: 20, right: 20, padding: 0 },
    }],
    [{ preset: 'douyin_album', description: '咖啡' }, {
      title: '咖啡', ratio: '1:1', aspect_ratio: '1080x1080', model: 'gpt-image-2', image_size: '1K', ref_images: [], sub_title: '', user_id: 1,
      safe_area: { label: '合集封面', canvas: '1080x1080', core: '980x980', top: 50, bottom: 50, left: 50, right: 50, padding: 50 },
    }],
  ];
  for (const [form, expected] of cases) {
    await setForm(app, form);
    const body = await generate(app);
    for (const [k, v] of Object.entries(expected)) assert.deepEqual(body[k], v, `${form.preset} ${k}`);
    const summary = await app.page.$eval('#cgParamSummary', (s) => s.textContent);
    assert.ok(summary.includes(`${expected.safe_area.label} / ${expected.aspect_ratio}`), summary);
  }
  // The resolution follows the model: the VIP model's choice goes back to 1K with the standard one.
  await app.page.selectOption('#cgModelSelect', 'gpt-image-2');
  assert.deepEqual(await app.page.$$eval('#cgImageSizeSelect option', (o) => o.map((x) => x.value)), ['1K']);
  // A key not in the table changes nothing.
  await app.page.evaluate(() => window.app.setCoverPreset('douyin_story'));
  assert.equal(await app.page.evaluate(() => window.app._selectedPreset), 'douyin_album');
  assert.equal(await app.page.$eval('#cgResultSummary', (s) => s.textContent), '文生图 · 合集封面 · 1 张新任务 · 共 5 张');
  // Covers that arrive completed are drawn so and never polled; signed out, nothing is recorded.
  assert.equal(h.journal(/^\/api\/client\/cover-generator\/tasks\//).length, 0);
  assert.ok((await cards(app)).every((c) => c.hasImage === 'true' && c.tag === '已完成'));
  assert.equal(coverRecords().length, 0);
  await app.close();
});

test('reference images: the count and size limits, typed addresses, failed uploads, uploads still running', async () => {
  const app = await openCovers({ user: null });
  const refs = () => app.page.evaluate(() => window.app._refImages.map((r) => [r.source, r.status, r.name || r.url]));
  const png = (name, size) => ({ name, mimeType: 'image/png', buffer: Buffer.alloc(size, 1) });
  // Picked as files on disk: the browser reads them itself, instead of megabytes going through
  // the automation channel.
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vt-cover-refs-'));
  const pick = async (files) => {
    const paths = files.map((f) => {
      const file = path.join(dir, f.name);
      fs.writeFileSync(file, f.buffer);
      return file;
    });
    await app.page.setInputFiles('#cgRefFileInput', paths);
    await app.waitFor(() => !window.app._refImages.some((r) => r.status === 'uploading'));
  };

  await pick([png('limit.png', 5 * 1024 * 1024), png('over.png', 5 * 1024 * 1024 + 1)]);
  assert.deepEqual(await refs(), [['upload', 'ready', 'limit.png']]);
  await app.page.fill('#cgRefImageInput', 'http://127.0.0.1:9/a.png, http://127.0.0.1:9/b.png,http://127.0.0.1:9/a.png');
  await app.page.press('#cgRefImageInput', 'Enter');
  assert.equal((await refs()).length, 3, 'the repeated address is added once');
  // Two free slots... after one more typed address: a PDF uses up one of them, the third file is not looked at.
  await app.page.fill('#cgRefImageInput', 'http://127.0.0.1:9/c.png');
  await app.page.click('#cgRefAddBtn');
  await pick([{ name: 'doc.pdf', mimeType: 'application/pdf', buffer: Buffer.from('%PDF') }, png('two.png', 10), png('three.png', 10)]);
  assert.deepEqual((await refs()).map((r) => r[2]), ['limit.png', 'http://127.0.0.1:9/a.png', 'http://127.0.0.1:9/b.png', 'http://127.0.0.1:9/c.png', 'two.png']);
  // A failed upload stays listed and counts, but is not sent.
  await h.setState({ uploadFail: { status: 500, json: { error: '存储不可用' } } });
  await pick([png('broken.png', 10)]);
  await h.setState({ uploadFail: null });
  assert.deepEqual((await refs()).at(-1), ['upload', 'failed', 'broken.png']);
  await app.page.fill('#cgRefImageInput', 'http://127.0.0.1:9/d.png');
  await app.page.click('#cgRefAddBtn');
  await pick([png('late.png', 10)]);
  assert.equal((await refs()).length, 6);
  assert.deepEqual(
    (await toastLog(app)).filter(([type]) => type !== 'success'),
    [
      ['error', 'over.png 超过 5MB'],
      ['error', 'doc.pdf 格式不支持，请上传 JPG / PNG / WebP'],
      ['error', 'broken.png 上传失败：存储不可用'],
      ['warning', '参考图最多支持 6 张'],
      ['warning', '参考图最多支持 6 张'],
    ],
  );
  assert.equal(await app.page.$$eval('#cgRefTags .cg-ref-card.is-failed', (l) => l.length), 1);

  const uploaded = await app.page.evaluate(() => window.app._refImages.filter((r) => r.source === 'upload' && r.status === 'ready').map((r) => r.url));
  await h.setState({ coverCreated: 'completed' });
  const body = await generate(app);
  assert.deepEqual(body.ref_images, [uploaded[0], 'http://127.0.0.1:9/a.png', 'http://127.0.0.1:9/b.png', 'http://127.0.0.1:9/c.png', uploaded[1]]);
  assert.ok((await app.page.$eval('#cgResultSummary', (s) => s.textContent)).startsWith('图生图 · '));

  // While an upload runs nothing is sent. The upload's answer is held until the click is done.
  await app.page.click('#cgRefTags .cg-ref-card:last-child .cg-ref-remove');
  let release;
  h.standin.state.uploadHold = new Promise((r) => (release = r));
  await app.page.setInputFiles('#cgRefFileInput', [png('slow.png', 10)]);
  await app.waitFor(() => window.app._refImages.some((r) => r.status === 'uploading'));
  await app.page.click('#cgGenerateBtn');
  assert.deepEqual((await toastLog(app)).at(-1), ['warning', '参考图还在上传，请稍等']);
  release();
  await app.waitFor(() => !window.app._refImages.some((r) => r.status === 'uploading'));
  await generate(app);
  assert.equal(generates().length, 2, 'only the generation after the upload was sent');
  await app.close();
  fs.rmSync(dir, { recursive: true, force: true });
});

test('cover polls: completed, an image under processing, failures, 80 attempts, answers without data', async () => {
  // [name, steps of the task's queries or 'http500', expected queries, card tag, card label, toast]
  const rows = [
    ['completed', ['pending', 'completed'], 2, '已完成', '', '封面图片已生成'],
    ['image under processing', ['pending', 'image'], 2, '已完成', '', '封面图片已生成'],
    ['failed', ['processing', 'failed'], 2, '失败', '内容不合规', null],
    ['answers without data count as attempts', ['bare', 'bare', 'completed'], 3, '已完成', '', '封面图片已生成'],
    ['80 attempts without an end', ['pending'], 80, '失败', '生成超时，请重试', null],
    ['failed requests count', 'http500', 80, '失败', '生成超时，请重试', null],
  ];
  const progress = {};
  rows.forEach(([, steps], i) => {
    progress[String(i + 1)] = steps === 'http500' ? ['pending'] : steps;
  });
  await h.setState({ coverProgress: progress });
  const app = await openCovers();
  // The end of each card's update and save, noted in the page: the completion toast, when there
  // is one, is shown at once after it, so toasts read once it is noted include it.
  await app.page.evaluate(() => {
    const update = window.app.updateCoverCard;
    window.__coverUpdated = [];
    window.app.updateCoverCard = async function (...args) {
      try {
        return await update.apply(this, args);
      } finally {
        window.__coverUpdated.push(args[0]);
      }
    };
  });
  await app.pauseClock();
  await app.page.selectOption('#cgCountSelect', '1');
  for (const [i, [name, steps, attempts, tag, label, toast]] of rows.entries()) {
    const id = `cover-${i + 1}`;
    if (steps === 'http500') await h.script({ path: '/api/client/cover-generator/tasks/' + id, status: 500, json: { error: 'busy' }, times: 0 });
    const before = (await toastLog(app)).length;
    await generate(app);
    await runPoll(app, id);
    assert.equal(queries(id).length, attempts, name + ': attempts');
    const card = (await cards(app)).find((c) => c.taskId === id);
    assert.equal(card.tag, tag, name);
    assert.equal(card.label, label, name);
    // The poll ends (its timer gone) before the card's save and the toast that follows it.
    await app.waitFor((taskId) => window.__coverUpdated.includes(taskId), id);
    const shown = (await toastTexts(app)).slice(before);
    assert.equal(shown.includes('封面图片已生成'), toast !== null, name + ': ' + shown.join(' | '));
    const saved = (await coverTasks(app)).find((e) => e.task_id === id);
    assert.equal(saved.status, tag === '已完成' ? 'completed' : 'failed', name);
    if (label) assert.equal(saved.error, label, name);
    if (tag === '已完成') assert.equal(saved.image_url, `${h.origin}/covers/${id}.png`, name);
    const last = coverRecords().filter((r) => r.task_id === id).at(-1);
    assert.equal(last.status, saved.status, name + ': the backend record');
  }
  const warnings = app.logs.filter((l) => l.text.startsWith('[CoverGen] poll failed:')).length;
  assert.equal(warnings, 78, 'failed requests are logged from the third attempt on');
  await app.close();
});

test('a slow answer: the next attempt of the same task waits for it; navigation leaves the poll alone', async () => {
  await h.setState({ coverProgress: ['pending', 'pending', 'completed'] });
  const app = await openCovers({ user: null });
  await app.pauseClock();
  await h.setState({ coverQueryDelayMs: 2000 });
  await app.page.selectOption('#cgCountSelect', '1');
  await app.page.click('#cgGenerateBtn');
  await app.waitFor(() => window.app._coverPollTimers.has('cover-1'));
  while (queries('cover-1').length < 1) await new Promise((r) => setTimeout(r, 20));
  // 12 seconds of the page's clock while the first answer is still on its way.
  for (let i = 0; i < 4; i++) await app.tick(3000);
  assert.equal(queries('cover-1').length, 1, 'no second attempt while the first is unanswered');
  // Leaving the page and coming back neither stops nor restarts the poll.
  await gotoPage(app, 'home');
  await gotoPage(app, 'cover-generator');
  assert.ok(await app.page.evaluate(() => window.app._coverPollTimers.has('cover-1')));
  await h.setState({ coverQueryDelayMs: 0 });
  await runPoll(app, 'cover-1');
  assert.equal(queries('cover-1').length, 3);
  assert.equal((await cards(app))[0].tag, '已完成');
  await app.close();
});

test('poll cadence: an attempt starts 3 s after the previous one started, at once after a longer answer', async () => {
  await h.setState({ coverProgress: ['pending'], coverQueryDelayMs: 1500 });
  const app = await openCovers({ user: null });
  await app.pauseClock();
  await app.page.selectOption('#cgCountSelect', '1');
  // [page time that passes while the first answer is on its way, then steps of the clock (ms,
  //  attempts started after it)]; one cover per row
  const rows = [
    [0, [[2999, 1], [1, 2]]],
    [2000, [[999, 1], [1, 2]]],
    [3000, [[1, 2]]],
    [5000, [[1, 2]]],
  ];
  for (const [i, [flight, steps]] of rows.entries()) {
    const id = `cover-${i + 1}`;
    const attempts = () => app.page.evaluate((t) => window.app._coverPollTimers.get(t).attempts, id);
    await generate(app);
    while (queries(id).length === 0) await new Promise((r) => setTimeout(r, 20));
    // the first attempt is in flight: the page's clock moves, no second attempt starts
    if (flight) await app.tick(flight);
    assert.equal(await attempts(), 1, `${flight} ms: one attempt in flight at a time`);
    // its answer is in: the next one is scheduled
    await app.waitFor((t) => !!window.app._coverPollTimers.get(t).timer, id);
    for (const [ms, expected] of steps) {
      await app.tick(ms);
      assert.equal(await attempts(), expected, `${flight} ms in flight, then ${ms} ms`);
    }
    await app.page.evaluate((t) => window.app.stopCoverPolling(t), id);
  }
  await app.close();
});

test('two batches: a retry of the older batch repeats its own request and saves a cover that comes back finished', async () => {
  // Batch one: covers 1-4, the third fails; batch two: covers 5-8, all finish; the retry is cover 9.
  await h.setState({ coverProgress: { 3: ['failed'], default: ['completed'] }, coverCreated: { 9: 'completed' } });
  const app = await openCovers();
  await app.pauseClock();
  await setForm(app, { description: '第一批', preset: 'douyin_vertical', count: '4' });
  await generate(app);
  await setForm(app, { description: '第二批', preset: 'douyin_landscape', model: 'gpt-image-2-vip', size: '4K', count: '4' });
  await generate(app);
  for (let n = 1; n <= 8; n++) await runPoll(app, `cover-${n}`);
  let list = await cards(app);
  assert.equal(list.length, 8);
  assert.deepEqual(list.map((c) => c.tag), ['已完成', '已完成', '失败', '已完成', '已完成', '已完成', '已完成', '已完成']);
  const untouched = JSON.stringify(list.filter((_, i) => i !== 2));

  await app.page.click('#cgResultGrid .cg-cover-card:nth-child(3) [data-action="retry-image"]');
  await app.waitFor(() => document.querySelector('#cgResultGrid .cg-cover-card:nth-child(3)').dataset.taskId === 'cover-9');
  const retry = generates().at(-1);
  assert.deepEqual(
    [retry.preset, retry.aspect_ratio, retry.model, retry.image_size, retry.count, retry.title, retry.description],
    ['douyin_vertical', '1080x1920', 'gpt-image-2', '1K', 1, '第一批 #3', '第一批'],
  );
  list = await cards(app);
  assert.deepEqual(
    [list[2].taskId, list[2].tag, list[2].hasImage, list[2].batch],
    ['cover-9', '已完成', 'true', '1'],
  );
  assert.equal(JSON.stringify(list.filter((_, i) => i !== 2)), untouched, 'no other card changed');
  // Finished at once, so no poll: it is saved all the same, here and in the backend.
  await app.waitFor(() => (JSON.parse(localStorage.getItem('coverTasks')) || []).some((e) => e.task_id === 'cover-9'));
  const saved = (await coverTasks(app)).find((e) => e.task_id === 'cover-9');
  assert.deepEqual([saved.status, saved.image_url, saved.ratio], ['completed', `${h.origin}/covers/cover-9.png`, '1080x1920']);
  while (!coverRecords().some((r) => r.task_id === 'cover-9')) await new Promise((r) => setTimeout(r, 20));
  assert.equal(queries('cover-9').length, 0);
  await app.close();
});

// A backend cover record of TEST_USER.
const coverRecord = (n, extra = {}) => ({
  user_id: 1,
  task_id: `old-${n}`,
  task_type: 'cover_image',
  name: `旧封面 ${n}`,
  status: 'completed',
  thumbnail: `http://127.0.0.1:9/old-${n}.png`,
  extra_data: JSON.stringify({ style: 'viral_bold', ratio: '1080x1920', subtitle: '' }),
  created_at: '2026-12-01T10:00:00.000Z',
  updated_at: '2026-12-01T10:00:00.000Z',
  ...extra,
});

test('history: backend covers merged with the local ones and cut to 100; signed out, no backend query', async () => {
  const local = [
    { id: 'cover_1765000000000_0', task_id: '', title_text: '本地一', status: 'failed', error: '生成失败' },
    { id: 'cover_1765000000000_1', task_id: '', title_text: '本地二', status: 'failed' },
    { id: 'old-5', task_id: 'old-5', title_text: '旧封面 5', prompt: '本地提示词', status: 'completed' },
  ];
  const tasks = [
    ...Array.from({ length: 120 }, (_, i) => coverRecord(i + 1)),
    { user_id: 1, task_id: 'lipsync-1', task_type: 'lipsync', name: '作品', status: 'completed', extra_data: '{}' },
  ];
  const app = await openCovers({ tasks, localStorage: { coverTasks: JSON.stringify(local) } });
  await app.waitFor(() => (JSON.parse(localStorage.getItem('coverTasks')) || []).length === 100);
  const list = await coverTasks(app);
  assert.deepEqual(list.slice(0, 2).map((e) => e.title_text), ['本地一', '本地二'], 'the covers only this machine has stay, apart');
  assert.equal(list[2].task_id, 'old-1');
  const five = list.find((e) => e.task_id === 'old-5');
  assert.deepEqual([five.prompt, five.image_url, five.createdAt], ['本地提示词', 'http://127.0.0.1:9/old-5.png', '2026-12-01T10:00:00.000Z']);
  assert.ok(!list.some((e) => e.task_id === 'lipsync-1'));
  assert.equal((await cards(app)).length, 100);
  const query = h.journal((e) => e.path === '/api/client/tasks' && e.method === 'GET').map((e) => e.query);
  assert.ok(query.includes('user_id=1'));
  await app.close();

  // Signed out: the local list is drawn, the backend is not asked; a generation is the barrier.
  h.standin.reset();
  await h.setState({ coverCreated: 'completed' });
  const out = await openCovers({ user: null, tasks, localStorage: { coverTasks: JSON.stringify(local) } });
  assert.deepEqual((await cards(out)).map((c) => c.title), ['本地一', '本地二', '旧封面 5']);
  await out.page.selectOption('#cgCountSelect', '1');
  await generate(out);
  assert.equal(h.journal((e) => e.path === '/api/client/tasks').length, 0);
  assert.equal((await coverTasks(out)).length, 4);
  await out.close();
});

test('a corrupt local list counts as empty, with a warning, and the next save writes a good one', async () => {
  for (const corrupt of ['{not json', '{"id":"x"}', '"text"']) {
    h.standin.reset();
    await h.setState({ coverCreated: 'completed' });
    const app = await openCovers({ user: null, localStorage: { coverTasks: corrupt } });
    assert.ok(app.logs.some((l) => l.type === 'warning' && l.text.includes('本地封面记录无法读取')), corrupt);
    assert.equal((await cards(app)).length, 0);
    await app.page.selectOption('#cgCountSelect', '1');
    await generate(app);
    const list = await coverTasks(app);
    assert.deepEqual(list.map((e) => e.task_id), ['cover-1'], corrupt);
    assert.deepEqual(app.errors, []);
    await app.close();
  }
});

test('download (in the browser), lightbox and copy of a finished cover; addresses other than http(s) are refused', async () => {
  const app = await openCovers({ user: null, mode: 'browser', localStorage: {
    coverTasks: JSON.stringify([
      { id: 'a', task_id: 'a', title_text: '好封面', status: 'completed', image_url: '' },
      { id: 'b', task_id: 'b', title_text: '坏地址', status: 'completed', image_url: 'javascript:window.__x=1' },
      { id: 'c', task_id: 'c', title_text: '丢失', status: 'completed', image_url: '' },
    ]),
  } });
  await h.setState({ coverTasks: { a: { n: 1, polls: 0, params: {} } } });
  // Give the first card the stand-in's cover, the third an address that answers 404.
  await app.page.evaluate(([good, missing]) => {
    window.app._setCoverCardData(document.querySelector('[data-task-id="a"]'), { task_id: 'a', title_text: '好封面', image_url: good, status: 'completed' }, 0);
    window.app._setCoverCardData(document.querySelector('[data-task-id="c"]'), { task_id: 'c', title_text: '丢失', image_url: missing, status: 'completed' }, 2);
  }, [`${h.origin}/covers/a.png`, `${h.origin}/covers/gone.png`]);

  const [download] = await Promise.all([
    app.page.waitForEvent('download'),
    app.page.click('[data-task-id="a"] [data-action="download-image"]'),
  ]);
  assert.equal(download.suggestedFilename(), '好封面.png');
  const saved = await download.path();
  const fs = await import('node:fs');
  assert.deepEqual(fs.readFileSync(saved), COVER_PNG);
  await app.waitFor(() => [...document.querySelectorAll('.toast-text')].some((t) => t.textContent === '封面图片已下载'));

  // 404: the image opens in a new window instead.
  const [popup] = await Promise.all([
    app.context.waitForEvent('page'),
    app.page.click('[data-task-id="c"] [data-action="download-image"]'),
  ]);
  assert.equal(popup.url(), `${h.origin}/covers/gone.png`);
  await app.waitFor(() => [...document.querySelectorAll('.toast-text')].some((t) => t.textContent === '已在新窗口打开封面图片'));
  await popup.close();

  // javascript: is neither fetched, opened nor shown in the lightbox.
  const pages = app.context.pages().length;
  await app.page.click('[data-task-id="b"] [data-action="download-image"]');
  await app.page.click('[data-task-id="b"] .cg-cover-preview');
  assert.equal(await app.page.$eval('#cgLightbox', (l) => l.style.display), 'none');
  assert.deepEqual((await toastLog(app)).at(-1), ['warning', '封面图片地址无效']);
  // the lightbox opens for the good one (the barrier) and closes from its backdrop
  await app.page.click('[data-task-id="a"] .cg-cover-preview');
  assert.equal(await app.page.$eval('#cgLightbox', (l) => l.style.display), 'flex');
  assert.equal(await app.page.$eval('#cgLightboxImg', (i) => i.src), `${h.origin}/covers/a.png`);
  await app.page.click('#cgLightboxClose');
  assert.equal(await app.page.$eval('#cgLightbox', (l) => l.style.display), 'none');
  // Escape closes it too
  await app.page.click('[data-task-id="a"] .cg-cover-preview');
  assert.equal(await app.page.$eval('#cgLightbox', (l) => l.style.display), 'flex');
  await app.page.keyboard.press('Escape');
  assert.equal(await app.page.$eval('#cgLightbox', (l) => l.style.display), 'none');
  assert.equal(await app.page.$eval('#cgLightboxImg', (i) => i.hasAttribute('src')), false);
  assert.equal(app.context.pages().length, pages);
  assert.equal(await app.page.evaluate(() => window.__x), undefined);

  await app.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: h.origin });
  await app.page.click('[data-task-id="a"] [data-action="copy-image-url"]');
  await app.waitFor(() => [...document.querySelectorAll('.toast-text')].some((t) => t.textContent === '图片 URL已复制到剪贴板'));
  assert.equal(await app.page.evaluate(() => navigator.clipboard.readText()), `${h.origin}/covers/a.png`);
  await app.close();
});

test('download in the program: the shell gets the address and "{title}.png"; its refusal opens the image instead', async () => {
  const good = `${h.origin}/covers/a.png`;
  const missing = `${h.origin}/covers/gone.png`;
  const app = await openCovers({
    user: null,
    localStorage: { coverTasks: JSON.stringify([
      { id: 'a', task_id: 'a', title_text: '好封面', status: 'completed', image_url: good },
      { id: 'c', task_id: 'c', title_text: '', status: 'completed', image_url: missing },
    ]) },
    answers: {
      'shell:download_url': (args) => {
        if (args.url === missing) throw 'HTTP 404';
        return { path: '/home/user/Downloads/' + args.name, bytes: COVER_PNG.length };
      },
    },
  });
  await app.page.click('[data-task-id="a"] [data-action="download-image"]');
  await app.waitFor(() => [...document.querySelectorAll('.toast-text')].some((t) => t.textContent === '封面图片已下载'));
  const [popup] = await Promise.all([
    app.context.waitForEvent('page'),
    app.page.click('[data-task-id="c"] [data-action="download-image"]'),
  ]);
  assert.equal(popup.url(), missing);
  await popup.close();
  assert.deepEqual((await toastLog(app)).slice(-2), [['success', '封面图片已下载'], ['info', '已在新窗口打开封面图片']]);
  assert.deepEqual(app.invokesOf('shell:download_url').map((i) => i.args), [
    { url: good, name: '好封面.png' },
    { url: missing, name: 'cover-2.png' },
  ]);
  // the page fetched nothing itself (images and the new window load it, a fetch would be "empty")
  assert.equal(h.journal(/^\/covers\//).filter((e) => e.headers['sec-fetch-dest'] === 'empty').length, 0, 'the page fetched nothing itself');
  await app.close();
});

test('failed generations and retries: the messages, the empty state and the button', async () => {
  const app = await openCovers({ user: null, localStorage: {
    coverTasks: JSON.stringify([{ id: 'cover_1765000000000_0', task_id: '', title_text: '旧的失败', status: 'failed', error: '生成失败' }]),
  } });
  await app.page.selectOption('#cgCountSelect', '1');
  // No generation in this run yet: "重试" on a failed history card is a full generation from the form.
  await h.setState({ coverProgress: ['failed'] });
  await app.page.click('[data-action="retry-image"]');
  await app.waitFor(() => document.querySelectorAll('#cgResultGrid .cg-cover-card').length === 2);
  assert.deepEqual([generates().length, generates()[0].count, generates()[0].title], [1, 1, '封面']);

  // [answer of the generate call, toasts]
  const ai = ['error', 'AI服务调用失败，请检查AI模型配置'];
  const cases = [
    [{ status: 500, json: { error: '模型繁忙' } }, [ai, ['error', '生成失败：模型繁忙']]],
    [{ status: 502, body: 'bad gateway' }, [ai, ['error', '生成失败：bad gateway']]],
    [{ status: 503, json: {} }, [ai, ['error', '生成失败：请求失败（HTTP 503）']]],
    // a 2xx answer without data holds no covers
    [{ status: 200, json: { success: true } }, [['error', '未能生成封面，请调整描述后重试']]],
    [{ status: 200, json: { data: { covers: [] } } }, [['error', '未能生成封面，请调整描述后重试']]],
  ];
  for (const [answer, expected] of cases) {
    await h.setState({ coverGenerate: answer });
    const before = (await toastLog(app)).length;
    await generate(app);
    assert.deepEqual((await toastLog(app)).slice(before), expected, JSON.stringify(answer));
    const ui = await app.page.evaluate(() => [
      document.getElementById('cgGenerateBtn').textContent.trim(),
      document.getElementById('cgGenerateBtn').disabled,
      document.getElementById('cgLoading').style.display,
      document.getElementById('cgResult').style.display,
    ]);
    assert.deepEqual(ui, ['生成封面', false, 'none', ''], 'the cards stay in view');
  }
  assert.equal((await cards(app)).length, 2);

  // A retry that fails again shows its message on the card.
  await app.waitFor(() => !!document.querySelector('[data-task-id="cover-1"] [data-action="retry-image"]'));
  await h.setState({ coverGenerate: { status: 500, json: { error: '配额不足' } } });
  await app.page.click('[data-task-id="cover-1"] [data-action="retry-image"]');
  await app.waitFor(() => (document.querySelector('[data-task-id="cover-1"] .cg-cover-preview-label') || {}).textContent === '配额不足');
  assert.deepEqual((await toastLog(app)).at(-1), ['error', '重新生成失败：配额不足']);
  await app.close();
});

test('texts from the backend are shown as text in cards and attributes', async () => {
  const evil = '"><img src=x onerror="window.__x=1">';
  const app = await openCovers({ user: null, localStorage: {
    coverTasks: JSON.stringify([
      { id: 'x', task_id: evil, title_text: evil, prompt: evil, status: 'completed', image_url: 'http://127.0.0.1:9/' + evil },
      { id: 'y', task_id: 'y', title_text: evil, status: 'failed', error: evil },
    ]),
  } });
  const list = await cards(app);
  assert.deepEqual([list[0].title, list[0].taskId, list[1].label], [evil, evil, evil]);
  assert.equal(await app.page.$eval('[data-action="download-image"]', (b) => b.dataset.title), evil);
  assert.equal(await app.page.evaluate(() => document.querySelectorAll('#cgResultGrid img:not(.cg-cover-img)').length), 0);
  assert.equal(await app.page.evaluate(() => window.__x), undefined);
  await app.close();
});

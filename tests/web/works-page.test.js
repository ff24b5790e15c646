// The works page against the stand-in: the refresh of unfinished works before each draw, the
// cards with their labels and actions, tabs and their counts, the search, rename and delete,
// draws overtaken by newer ones, names shown literally, and the download of the work shown.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useHarness } from './harness.js';
import {
  INJECTION,
  avatarRecord,
  gotoPage,
  openSeeded,
  recordJournal,
  recordToasts,
  toastTexts,
  waitForRecord,
  waitForToast,
  workRecord,
} from './works-common.js';

const h = useHarness();
const TEMP = 'lipsync_1767225600000_k3x9';

const cards = (app) =>
  app.page.evaluate(() =>
    [...document.querySelectorAll('#worksGrid .work-card')].map((c) => ({
      id: c.getAttribute('data-work-id'),
      name: c.querySelector('.avatar-clone-card-name').textContent,
      status: c.querySelector('.avatar-clone-card-status').textContent,
      cls: c.querySelector('.avatar-clone-card-status').className.replace('avatar-clone-card-status ', ''),
      actions: [...c.querySelectorAll('[data-action]')].map((b) => b.getAttribute('data-action')).join(','),
    })),
  );
const badges = (app) =>
  app.page.evaluate(() =>
    Object.fromEntries(
      [...document.querySelectorAll('.tab-btn[data-tab]')].map((b) => {
        const badge = b.querySelector('.tab-badge');
        return [b.dataset.tab, badge && badge.style.display !== 'none' ? badge.textContent : '0'];
      }),
    ),
  );
const draws = (app) => app.logs.filter((l) => l.text.startsWith('[Works] 渲染了')).length;
async function drawn(app, before) {
  while (draws(app) === before) await new Promise((r) => setTimeout(r, 20));
}
// Waits (real time, at most 30 s) until cond() holds.
async function bounded(cond, what) {
  const end = Date.now() + 30000;
  while (!cond()) {
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, 20));
  }
}
const detailQueries = () => h.journal('/api/v1/getTaskDetail').map((e) => JSON.parse(e.body).task_id);

test('each draw asks once about every unfinished work and records what has ended; cards, tabs and counts; a work cut off by an earlier close fails', async () => {
  await h.setState({
    aiTasks: { 'lipsync-done': { type: 'lipsync' }, 'lipsync-bad': { type: 'lipsync' }, 'lipsync-run': { type: 'lipsync' } },
    aiProgress: { 'lipsync-done': [1], 'lipsync-bad': [1], 'lipsync-run': [0] },
    aiFail: { 'lipsync-bad': '人脸检测失败' },
    taskSaveMode: 'replace',
  });
  const app = await openSeeded(h, [
    avatarRecord(h.origin, 'avatar_1', '主播'),
    workRecord('lipsync-done', '已完成的', 'pending', { created_at: '2026-12-02T11:00:00.000Z' }),
    workRecord('lipsync-bad', '会失败的', 'pending', { created_at: '2026-12-02T10:00:00.000Z' }),
    workRecord('lipsync-run', '还在生成', 'pending', { created_at: '2026-12-02T09:00:00.000Z' }),
    workRecord(TEMP, '临时的', 'pending', { created_at: '2026-12-02T08:00:00.000Z' }),
    workRecord('lipsync-old', '失败了', 'failed', { created_at: '2026-12-01T08:00:00.000Z' }),
    workRecord('lipsync-late', '超时了', 'timeout', { created_at: '2026-12-01T07:00:00.000Z' }),
  ]);
  await gotoPage(app, 'works');
  // The work still under its temporary id was left by an earlier run whose job ended with it:
  // the platform never gave that id, so it is not asked; the work has failed, and says why.
  assert.deepEqual(detailQueries().sort(), ['lipsync-bad', 'lipsync-done', 'lipsync-run']);
  assert.deepEqual(await cards(app), [
    { id: 'lipsync-done', name: '已完成的', status: '已完成', cls: 'success', actions: 'preview,rename,delete' },
    { id: 'lipsync-bad', name: '会失败的', status: '失败', cls: 'failed', actions: 'delete' },
    { id: 'lipsync-run', name: '还在生成', status: '处理中', cls: 'pending', actions: 'delete' },
    { id: TEMP, name: '临时的', status: '失败', cls: 'failed', actions: 'delete' },
    { id: 'lipsync-old', name: '失败了', status: '失败', cls: 'failed', actions: 'delete' },
    { id: 'lipsync-late', name: '超时了', status: '超时', cls: 'failed', actions: 'delete' },
  ]);
  const reasons = await app.page.evaluate(() =>
    [...document.querySelectorAll('#worksGrid .work-card')].map((c) => [c.dataset.workId, (c.querySelector('.card-fail-reason') || {}).textContent || null]),
  );
  assert.deepEqual(reasons, [
    ['lipsync-done', null],
    ['lipsync-bad', '人脸检测失败'],
    ['lipsync-run', null],
    [TEMP, '任务已中断，请重新提交'],
    ['lipsync-old', null],
    ['lipsync-late', null],
  ]);
  assert.deepEqual(await badges(app), { all: '6', completed: '1', generating: '1', failed: '4' }, 'works only, not the avatar');

  // The ended works' records are saved whole: a backend that replaces records keeps them works.
  await waitForRecord(h, (r) => r[1] === 'lipsync-done');
  await waitForRecord(h, (r) => r[1] === 'lipsync-bad');
  const saved = Object.fromEntries(recordJournal(h).map((r) => [r[1], r[4]]));
  assert.deepEqual(
    [saved['lipsync-done'].status, saved['lipsync-done'].video_url, saved['lipsync-done'].audio_url],
    ['completed', `${h.origin}/uploads/ai/lipsync-done.mp4`, 'http://127.0.0.1:9/a.mp3'],
  );
  assert.deepEqual(JSON.parse(saved['lipsync-bad'].extra_data), { source_avatar_id: 'avatar_1', source_avatar_name: '分身', fail_reason: '人脸检测失败' });
  assert.equal(saved['lipsync-bad'].audio_url, 'http://127.0.0.1:9/a.mp3');
  const stored = h.standin.state.tasks.find((r) => r.task_id === 'lipsync-bad');
  assert.equal(JSON.parse(stored.extra_data).source_avatar_id, 'avatar_1');
  // The cut-off work's record says so, whole.
  await waitForRecord(h, (r) => r[1] === TEMP);
  const cut = recordJournal(h).filter((r) => r[1] === TEMP).map((r) => r.slice(0, 4));
  assert.deepEqual(cut, [['POST', TEMP, 'failed', 'upload_fail']]);
  assert.deepEqual(JSON.parse(recordJournal(h).find((r) => r[1] === TEMP)[4].extra_data), {
    source_avatar_id: 'avatar_1',
    source_avatar_name: '分身',
    fail_reason: '任务已中断，请重新提交',
  });

  // The next draw asks only about what is still unfinished.
  h.clearJournal();
  const before = draws(app);
  await app.page.click('.tab-btn[data-tab="failed"]');
  await drawn(app, before);
  assert.deepEqual(detailQueries(), ['lipsync-run']);
  assert.deepEqual((await cards(app)).map((c) => c.id), ['lipsync-bad', TEMP, 'lipsync-old', 'lipsync-late']);
  await app.close();
});

test('a slow draw overtaken by a tab switch changes nothing; the empty states', async () => {
  await h.setState({ aiTasks: { 'lipsync-run': { type: 'lipsync' } }, aiProgress: { 'lipsync-run': [0] } });
  const app = await openSeeded(h, [
    workRecord('lipsync-run', '生成中', 'pending'),
    workRecord('lipsync-old', '旧的失败', 'failed'),
  ]);
  await gotoPage(app, 'works');
  // The next refresh query is held until the user has switched to "已失败" and that draw is done.
  let held = false;
  let release;
  const gate = new Promise((r) => (release = r));
  app.answer('http_request', async (args, a) => {
    if (!held && new URL(args.args.url).pathname === '/api/v1/getTaskDetail') {
      held = true;
      await gate;
    }
    return a.defaultAnswer('http_request', args);
  });
  const before = draws(app);
  await app.page.click('.tab-btn[data-tab="generating"]');
  await bounded(() => held, 'the slow query');
  await app.page.click('.tab-btn[data-tab="failed"]');
  await drawn(app, before);
  release();
  // Barrier: the slow refresh has been answered too (its draw ends right after its last line).
  const refreshed = () => app.logs.filter((l) => l.text.startsWith('[Works] 刷新任务 lipsync-run: ')).length;
  while (refreshed() < 3) await new Promise((r) => setTimeout(r, 20));
  await app.page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
  assert.equal(draws(app), before + 1, 'only the newer draw filled the grid');
  assert.deepEqual((await cards(app)).map((c) => c.id), ['lipsync-old']);
  assert.deepEqual(await badges(app), { all: '2', completed: '0', generating: '1', failed: '1' });

  const empty = () =>
    app.page.evaluate(() => ({
      grid: document.getElementById('worksGrid').style.display,
      heading: document.querySelector('#emptyState h3').textContent,
      text: document.querySelector('#emptyState p').textContent,
    }));
  const n = draws(app);
  await app.page.fill('#searchInput', '没有这个');
  await drawn(app, n);
  assert.deepEqual(await empty(), { grid: 'none', heading: '还没有作品', text: '当前筛选条件下没有作品' });
  await app.close();
});

test('a draw again keeps the element of each unchanged card, makes changed and new ones from their markup, in the new order', async () => {
  const picture = (name) => ({ thumbnail: `${h.origin}/media/${name}` });
  const app = await openSeeded(h, [
    workRecord('lipsync-a', '甲', 'completed', { ...picture('snapshot.jpg'), created_at: '2026-12-03T10:00:00.000Z' }),
    workRecord('lipsync-b', '乙', 'completed', { ...picture('snapshot.jpg'), created_at: '2026-12-02T10:00:00.000Z' }),
    workRecord('lipsync-c', '丙', 'completed', { ...picture('missing.jpg'), created_at: '2026-12-01T10:00:00.000Z' }),
  ]);
  await gotoPage(app, 'works');
  // The card whose picture is missing falls back to the placeholder: the card has changed.
  await app.waitFor(() => {
    const img = document.querySelector('.work-card[data-work-id="lipsync-c"] img');
    return img && !img.getAttribute('src').includes('missing');
  });
  const mark = () => app.page.evaluate(() => document.querySelectorAll('#worksGrid .work-card').forEach((c) => (c.__before = true)));
  // Each card with the picture it held when the draw put it in (a made card's image may fail and
  // fall back at any moment after).
  const grid = () =>
    app.page.evaluate(() =>
      [...document.querySelectorAll('#worksGrid .work-card')].map((c) => [
        c.dataset.workId,
        c.querySelector('.avatar-clone-card-name').textContent,
        c.__before ? 'kept' : 'made',
        c.__drawnWith.replace(/^.*\/media\//, ''),
      ]),
    );
  const redraw = async (tab) => {
    await app.page.evaluate(() => {
      const grid = document.getElementById('worksGrid');
      new MutationObserver((records, observer) => {
        for (const r of records) for (const c of r.addedNodes) c.__drawnWith = c.querySelector('img').getAttribute('src');
        observer.disconnect();
      }).observe(grid, { childList: true });
    });
    const n = draws(app);
    await app.page.click(`.tab-btn[data-tab="${tab}"]`);
    await drawn(app, n);
  };
  await mark();
  // A job renames one work and another work is added, the newest.
  await app.evalModule('/assets/services/app-core.js', (m) => {
    const list = m.store.get('clonedAvatars');
    const b = list.find((e) => e.id === 'lipsync-b');
    b.name = '乙二';
    list.push({ ...b, id: 'lipsync-d', name: '丁', createdAt: '2026-12-04T10:00:00.000Z', created_at: '2026-12-04T10:00:00.000Z' });
    m.store.set('clonedAvatars', list, false);
  });
  await redraw('completed');
  assert.deepEqual(await grid(), [
    ['lipsync-d', '丁', 'made', 'snapshot.jpg'],
    ['lipsync-a', '甲', 'kept', 'snapshot.jpg'],
    ['lipsync-b', '乙二', 'made', 'snapshot.jpg'],
    // Made again from its markup, so it asks for its picture again.
    ['lipsync-c', '丙', 'made', 'missing.jpg'],
  ]);
  // Nothing changed: every card keeps its element, but the one whose picture fell back again.
  await app.waitFor(() => !document.querySelector('.work-card[data-work-id="lipsync-c"] img').getAttribute('src').includes('missing'));
  await mark();
  await redraw('all');
  assert.deepEqual((await grid()).map(([id, , how]) => [id, how]), [['lipsync-d', 'kept'], ['lipsync-a', 'kept'], ['lipsync-b', 'kept'], ['lipsync-c', 'made']]);
  // A kept card still answers its clicks.
  await app.page.click('.work-card[data-work-id="lipsync-a"] [data-action="rename"]');
  assert.equal(await app.page.inputValue('#qelPromptInput'), '甲');
  await app.page.click('#qelConfirmCancel');
  await app.close();
});

test('search is case-insensitive; an unnamed work is 未命名作品; rename saves the record and follows into the dialog', async () => {
  const app = await openSeeded(h, [
    workRecord('lipsync-a', 'my demo', 'completed', { video_url: `${h.origin}/uploads/ai/clip.mp4?token=1` }),
    workRecord('lipsync-b', '', 'failed'),
  ]);
  await gotoPage(app, 'works');
  let n = draws(app);
  await app.page.fill('#searchInput', 'Demo');
  await drawn(app, n);
  assert.deepEqual((await cards(app)).map((c) => c.name), ['my demo']);
  n = draws(app);
  await app.page.fill('#searchInput', '未命名');
  await drawn(app, n);
  assert.deepEqual((await cards(app)).map((c) => c.name), ['未命名作品']);
  n = draws(app);
  await app.page.fill('#searchInput', '');
  await drawn(app, n);

  // Rename in the video dialog: the record keeps status "completed" and everything else.
  await app.page.click('.work-card[data-work-id="lipsync-a"] [data-action="preview"]');
  await app.page.click('#videoModalRename');
  assert.equal(await app.page.inputValue('#qelPromptInput'), 'my demo');
  await app.page.fill('#qelPromptInput', '  新名字  ');
  await app.page.click('#qelConfirmOk');
  await waitForToast(app, '✅ 重命名成功');
  assert.equal(await app.page.textContent('#videoModalTitle'), '新名字');
  await waitForRecord(h, (r) => r[0] === 'POST');
  const [save] = recordJournal(h).filter((r) => r[0] === 'POST');
  assert.deepEqual([save[1], save[2], save[4].name, save[4].video_url, save[4].audio_url], ['lipsync-a', 'completed', '新名字', `${h.origin}/uploads/ai/clip.mp4?token=1`, 'http://127.0.0.1:9/a.mp3']);
  await app.page.click('#videoModalRename');
  assert.equal(await app.page.inputValue('#qelPromptInput'), '新名字', 'a second rename offers the new name');
  await app.page.click('#qelConfirmCancel');
  await app.close();
});

test('card clicks: cover and 预览 open the dialog on that work, 编辑 and 删除 ask about it, elsewhere nothing; the same after a search redraw', async () => {
  const video = (id) => ({ video_url: `${h.origin}/uploads/ai/${id}.mp4` });
  const app = await openSeeded(h, [
    workRecord('lipsync-a', '春天', 'completed', { ...video('lipsync-a'), created_at: '2026-12-02T11:00:00.000Z' }),
    workRecord('lipsync-b', '夏天', 'completed', { ...video('lipsync-b'), created_at: '2026-12-02T10:00:00.000Z' }),
    workRecord('lipsync-c', '没有视频', 'failed', { created_at: '2026-12-02T09:00:00.000Z' }),
  ]);
  await gotoPage(app, 'works');
  const shown = () =>
    app.page.evaluate(() => ({
      open: document.getElementById('videoModalOverlay').classList.contains('active'),
      title: document.getElementById('videoModalTitle').textContent,
      src: document.getElementById('videoModalPlayer').getAttribute('src') || '',
    }));
  const card = (id) => `.work-card[data-work-id="${id}"]`;
  const closeDialog = () => app.page.click('#videoModalClose');
  const asked = () => app.page.evaluate(() => window.__asked.splice(0));
  await app.page.evaluate(() => {
    window.__asked = [];
    const ask = window.__qelDialog;
    window.__qelDialog = (o) => {
      window.__asked.push([o.title, o.defaultValue ?? o.message]);
      return Promise.resolve(null);
    };
    window.__restoreDialog = () => (window.__qelDialog = ask);
  });

  // Clicks that do nothing: the name, the meta line, the cover of a work without a video. The
  // barrier is a click that does something: the dialog then shows that work, not another.
  await app.page.click(`${card('lipsync-a')} .avatar-clone-card-name`);
  await app.page.click(`${card('lipsync-a')} .avatar-clone-card-meta`);
  await app.page.click(`${card('lipsync-c')} .avatar-clone-card-cover`);
  await app.page.click(`${card('lipsync-b')} .avatar-clone-card-cover`);
  assert.deepEqual(await shown(), { open: true, title: '夏天', src: `${h.origin}/uploads/ai/lipsync-b.mp4` });
  await closeDialog();
  assert.deepEqual(await asked(), []);

  await app.page.click(`${card('lipsync-a')} .avatar-clone-card-cover img`);
  assert.deepEqual(await shown(), { open: true, title: '春天', src: `${h.origin}/uploads/ai/lipsync-a.mp4` });
  await closeDialog();
  await app.page.click(`${card('lipsync-a')} [data-action="preview"] svg.vt-icon`);
  assert.deepEqual(await shown(), { open: true, title: '春天', src: `${h.origin}/uploads/ai/lipsync-a.mp4` });
  await closeDialog();
  // A button is not the cover: 编辑 and 删除 ask once each about their own work and open no video.
  await app.page.click(`${card('lipsync-b')} [data-action="rename"] span`);
  await app.page.click(`${card('lipsync-c')} [data-action="delete"]`);
  await app.page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
  const asks = await asked();
  assert.deepEqual(asks.map((a) => a[0]), ['重命名作品', '删除作品']);
  assert.equal(asks[0][1], '夏天');
  assert.match(asks[1][1], /确定删除作品「没有视频」吗？/);
  assert.equal((await shown()).open, false);

  // A search redraws the grid: the remaining card answers as its own, once.
  const n = draws(app);
  await app.page.fill('#searchInput', '夏');
  await drawn(app, n);
  assert.deepEqual((await cards(app)).map((c) => c.id), ['lipsync-b']);
  await app.page.click(`${card('lipsync-b')} [data-action="rename"]`);
  await app.page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
  assert.deepEqual(await asked(), [['重命名作品', '夏天']]);
  await app.page.click(`${card('lipsync-b')} .avatar-clone-card-cover`);
  assert.deepEqual(await shown(), { open: true, title: '夏天', src: `${h.origin}/uploads/ai/lipsync-b.mp4` });
  await closeDialog();
  await app.page.evaluate(() => window.__restoreDialog());
  await app.close();
});

test('a name holding markup shows literally on the cards, in the pickers and in the confirmations', async () => {
  const app = await openSeeded(
    h,
    [avatarRecord(h.origin, 'avatar_x', INJECTION), workRecord('lipsync-x', INJECTION, 'completed', { video_url: `${h.origin}/uploads/ai/x.mp4`, source_avatar_id: 'avatar_x' })],
    { localStorage: { qel_clonedVoices: JSON.stringify([{ id: 'v1', name: INJECTION, type: 'custom', demoUrl: '' }]) } },
  );
  await gotoPage(app, 'works');
  assert.equal((await cards(app))[0].name, INJECTION);
  await app.page.click('.work-card [data-action="delete"]');
  assert.equal(await app.page.evaluate(() => document.getElementById('qelConfirmDesc').firstChild.textContent), `确定删除作品「${INJECTION}」吗？`);
  await app.page.click('#qelConfirmCancel');
  await app.page.click('.work-card [data-action="preview"]');
  assert.equal(await app.page.textContent('#videoModalTitle'), INJECTION);
  await app.page.click('#videoModalClose');

  await app.page.click('#createWorkBtn');
  await app.page.click('#avatarSelectorArea');
  assert.equal(await app.page.textContent('#avatarGrid .avatar-card-name'), INJECTION);
  await app.page.click('#avatarGrid .avatar-card');
  await app.page.click('#confirmAvatarBtn');
  assert.equal(await app.page.textContent('#selectedAvatarName'), INJECTION);
  await app.page.click('#voiceSelectorBtn');
  await app.page.click('.voice-tab-btn[data-voice-category="my"]');
  assert.equal(await app.page.textContent('#myVoices .voice-name'), INJECTION);
  await app.page.click('#closeVoicePanelBtn');
  await app.page.click('#closeModalBtn');

  await gotoPage(app, 'avatar');
  assert.equal(await app.page.textContent('#avatarCloneCardList .avatar-clone-card-name'), INJECTION);
  assert.equal(await app.page.getAttribute('#avatarCloneCardList .avatar-clone-card', 'data-avatar-name'), INJECTION);
  await app.page.click('#avatarCloneCardList [data-action="delete"]');
  assert.equal(await app.page.evaluate(() => document.getElementById('qelConfirmDesc').firstChild.textContent), `确定要删除分身「${INJECTION}」吗？`);
  await app.page.click('#qelConfirmCancel');
  assert.equal(await app.page.evaluate(() => window.__x), undefined, 'no markup of a name ran');
  assert.equal(await app.page.evaluate(() => document.querySelectorAll('img[src="x"]').length), 0);
  await app.close();
});

test('delete: confirmation, the entry gone after the next draw, the record deleted in the background', async () => {
  const app = await openSeeded(h, [workRecord('lipsync-a', '甲', 'completed'), workRecord('lipsync-b', '乙', 'failed')]);
  await gotoPage(app, 'works');
  await app.page.click('.work-card[data-work-id="lipsync-a"] [data-action="delete"]');
  assert.match(await app.page.evaluate(() => document.getElementById('qelConfirmDesc').innerHTML), /删除后本地列表将不再显示/);
  const n = draws(app);
  await app.page.click('#qelConfirmOk');
  await drawn(app, n);
  await waitForToast(app, '作品已删除');
  assert.deepEqual((await cards(app)).map((c) => c.id), ['lipsync-b']);
  await waitForRecord(h, (r) => r[0] === 'DELETE');
  assert.deepEqual(recordJournal(h), [['DELETE', 'lipsync-a']]);
  // Navigating away and back within the loader's cache keeps it gone.
  await gotoPage(app, 'avatar');
  await gotoPage(app, 'works');
  assert.deepEqual((await cards(app)).map((c) => c.id), ['lipsync-b']);
  await app.close();
});

test('the refresh: a reason given as error_msg, a work deleted while it is asked about stays deleted; the dialog ignores Escape and clicks beside it', async () => {
  await h.setState({
    aiTasks: { 'lipsync-slow': { type: 'lipsync' }, 'lipsync-err': { type: 'lipsync' } },
    aiProgress: { 'lipsync-slow': [0], 'lipsync-err': ['1'] },
    aiErrorMsg: { 'lipsync-err': '素材无法识别' },
  });
  const app = await openSeeded(h, [
    workRecord('lipsync-slow', '慢的', 'pending', { created_at: '2026-12-02T12:00:00.000Z' }),
    workRecord('lipsync-err', '出错的', 'pending', { created_at: '2026-12-02T11:00:00.000Z' }),
    workRecord('lipsync-film', '有视频', 'completed', { video_url: `${h.origin}/media/clip.mp4` }),
  ]);
  // Platform answers that have reached the page; while `held` is set, the answer about the slow
  // work waits for it.
  let answered = 0;
  let held = null;
  app.answer('http_request', async (args, a) => {
    const detail = args.args.url.endsWith('/api/v1/getTaskDetail');
    try {
      const answer = await a.defaultAnswer('http_request', args);
      if (detail && held && JSON.stringify(args.args.body || '').includes('lipsync-slow')) await held.promise;
      return answer;
    } finally {
      if (detail) answered += 1;
    }
  });
  await gotoPage(app, 'works');
  // The platform's error_msg is the reason when it gives no fail_reason.
  await waitForRecord(h, (r) => r[1] === 'lipsync-err');
  const [failed] = recordJournal(h).filter((r) => r[1] === 'lipsync-err');
  assert.deepEqual([failed[2], JSON.parse(failed[4].extra_data).fail_reason], ['failed', '素材无法识别']);
  const entryOf = (id) => app.evalModule('/assets/services/app-core.js', (m, i) => (m.store.get('clonedAvatars') || []).find((e) => e.id === i) || null, id);
  assert.equal((await entryOf('lipsync-err')).fail_reason, '素材无法识别');
  assert.equal((await cards(app)).find((c) => c.id === 'lipsync-err').status, '失败');

  // The next draw's question about the slow work is held; meanwhile the user deletes it.
  await h.setState({ aiProgress: { 'lipsync-slow': [1], 'lipsync-err': ['1'] } });
  held = {};
  held.promise = new Promise((r) => (held.release = r));
  const asked = answered;
  await app.page.click('.tab-btn[data-tab="generating"]');
  await bounded(() => h.journal('/api/v1/getTaskDetail').length >= 3, 'the slow question');
  await app.page.click('.work-card[data-work-id="lipsync-slow"] [data-action="delete"]');
  await app.page.click('#qelConfirmOk');
  await waitForRecord(h, (r) => r[0] === 'DELETE' && r[1] === 'lipsync-slow');
  held.release();
  await bounded(() => answered > asked, 'its answer to reach the page');
  await app.page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
  // Barrier: a delete of our own goes out after any write of that record made before it.
  await app.evalModule('/assets/services/app-core.js', (m) => m.deleteTaskRecord('lipsync-slow').then(() => true));
  assert.deepEqual(recordJournal(h).filter((r) => r[1] === 'lipsync-slow').map((r) => r[0]), ['DELETE', 'DELETE']);
  assert.equal(await entryOf('lipsync-slow'), null);
  assert.equal(h.standin.state.tasks.some((r) => r.task_id === 'lipsync-slow'), false);
  assert.ok(!(await cards(app)).some((c) => c.id === 'lipsync-slow'));

  // The video dialog closes by its button only.
  await app.page.click('.tab-btn[data-tab="all"]');
  await app.page.click('.work-card[data-work-id="lipsync-film"] [data-action="preview"]');
  const open = () => app.page.evaluate(() => document.getElementById('videoModalOverlay').classList.contains('active'));
  assert.equal(await open(), true);
  await app.page.keyboard.press('Escape');
  await app.page.mouse.click(5, 5);
  await app.page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
  assert.equal(await open(), true, 'Escape and a click beside the dialog leave it open');
  await app.page.click('#videoModalClose');
  assert.equal(await open(), false);
  await app.close();
});

test('the refresh: a work deleted while it is asked about is neither saved nor listed again, also when the lists are loaded again from the backend before the delete has reached it', async () => {
  await h.setState({ aiTasks: { 'lipsync-slow': { type: 'lipsync' } }, aiProgress: { 'lipsync-slow': [0, 1] } });
  const app = await openSeeded(h, [workRecord('lipsync-slow', '慢的', 'pending')]);
  // The second question about the work (it has ended by then) and the delete of its record each
  // wait for the test.
  const gate = () => {
    const g = { arrived: false, armed: false };
    g.open = new Promise((r) => (g.release = r));
    return g;
  };
  const question = gate();
  const deletion = gate();
  app.answer('http_request', async (args, a) => {
    const { url, method, body } = args.args;
    if (question.armed && url.endsWith('/api/v1/getTaskDetail') && JSON.stringify(body || '').includes('lipsync-slow')) {
      question.arrived = true;
      const answer = await a.defaultAnswer('http_request', args);
      await question.open;
      question.answered = true;
      return answer;
    }
    if (method === 'DELETE' && url.includes('/api/client/tasks/lipsync-slow')) {
      deletion.arrived = true;
      await deletion.open;
    }
    return a.defaultAnswer('http_request', args);
  });
  const entryOf = () => app.evalModule('/assets/services/app-core.js', (m) => (m.store.get('clonedAvatars') || []).find((e) => e.id === 'lipsync-slow') || null);
  await gotoPage(app, 'works');
  question.armed = true;
  await app.page.click('.tab-btn[data-tab="generating"]');
  await bounded(() => question.arrived, 'the question about the work');
  await app.page.click('.work-card[data-work-id="lipsync-slow"] [data-action="delete"]');
  await app.page.click('#qelConfirmOk');
  await bounded(() => deletion.arrived, 'the delete of its record');
  // The lists are loaded from the backend, which still holds the work: it stays deleted.
  const loads = () => h.journal((e) => e.path === '/api/client/tasks' && e.method === 'GET').length;
  const loadsBefore = loads();
  await app.page.evaluate(async () => {
    window.app.invalidateTaskCache();
    await window.app.loadTasksFromBackend();
  });
  assert.equal(loads(), loadsBefore + 1, 'the lists were loaded from the backend');
  assert.equal(await entryOf(), null, 'not listed again from the backend');
  question.release();
  await bounded(() => question.answered, 'the answer to reach the page');
  await app.page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
  deletion.release();
  // Barrier: a delete of our own goes out after any write of that record made before it.
  await app.evalModule('/assets/services/app-core.js', (m) => m.deleteTaskRecord('lipsync-slow').then(() => true));
  assert.deepEqual(recordJournal(h).filter((r) => r[1] === 'lipsync-slow').map((r) => r[0]), ['DELETE', 'DELETE']);
  assert.equal(h.standin.state.tasks.some((r) => r.task_id === 'lipsync-slow'), false);
  assert.equal(await entryOf(), null, 'the answer brought nothing back');
  await app.close();
});

const DOWNLOAD_WORKS = (origin) => [
  workRecord('lipsync-a', '甲', 'completed', { video_url: `${origin}/uploads/ai/clip.mp4?sig=abc` }),
  workRecord('lipsync-b', '乙', 'completed', { video_url: `${origin}/uploads/missing/gone.mp4` }),
];

// Opens the video dialog of a work and presses its download button.
async function downloadWork(app, id) {
  await app.page.click(`.work-card[data-work-id="${id}"] [data-action="preview"]`);
  await app.page.click('#videoModalDownload');
}

test('download in the browser: the video is fetched and handed to a download under its file name; a failure falls back to a link', async () => {
  const app = await openSeeded(h, DOWNLOAD_WORKS(h.origin), { mode: 'browser' });
  await gotoPage(app, 'works');
  await recordToasts(app);
  await app.page.click('.work-card[data-work-id="lipsync-a"] [data-action="preview"]');
  const shown = await app.page.evaluate(() => ({
    download: !document.getElementById('videoModalDownload').classList.contains('hidden'),
    rename: !document.getElementById('videoModalRename').classList.contains('hidden'),
    del: !document.getElementById('videoModalDelete').classList.contains('hidden'),
  }));
  assert.deepEqual(shown, { download: true, rename: true, del: false });
  const [download] = await Promise.all([app.page.waitForEvent('download'), app.page.click('#videoModalDownload')]);
  assert.equal(download.suggestedFilename(), 'clip.mp4');
  const bytes = await new Promise((resolve, reject) => {
    download.createReadStream().then((s) => {
      const chunks = [];
      s.on('data', (c) => chunks.push(c));
      s.on('end', () => resolve(Buffer.concat(chunks)));
      s.on('error', reject);
    }, reject);
  });
  assert.equal(bytes.length, 11152, 'the fixture clip, whole');
  await app.page.click('#videoModalClose');
  assert.equal(await app.page.evaluate(() => document.getElementById('videoModalDownload').classList.contains('hidden')), true);

  await downloadWork(app, 'lipsync-b');
  await waitForToast(app, '✅ 已触发浏览器下载');
  assert.deepEqual(await toastTexts(app), [
    '正在下载视频...',
    '✅ 已开始下载: clip.mp4','正在下载视频...', '❌ 下载失败: HTTP 404: {"error":"not found"}', '正在尝试备用下载方式...', '✅ 已触发浏览器下载']);
  await app.close();
});

// The toasts still up (not closing) with this text.
const liveToasts = (app, text) =>
  app.page.evaluate((t) => [...document.querySelectorAll('.toast-item:not(.toast-exit) .toast-text')].filter((e) => e.textContent === t).length, text);

test('download in the program: the shell gets the address and the file name; its refusal falls back to a link; the progress toast goes when it ends', async () => {
  const works = DOWNLOAD_WORKS(h.origin);
  const app = await openSeeded(h, works, {
    answers: {
      'shell:download_url': (args) => {
        if (args.url.includes('/missing/')) throw 'HTTP 404';
        return { path: '/home/user/Downloads/' + args.name, bytes: 11152 };
      },
    },
  });
  await gotoPage(app, 'works');
  await recordToasts(app);
  // No toast times out on its own from here: the progress toast goes only when the download ends.
  await app.pauseClock();
  await downloadWork(app, 'lipsync-a');
  await waitForToast(app, '✅ 视频已保存到: /home/user/Downloads/clip.mp4');
  assert.equal(await liveToasts(app, '正在下载视频...'), 0, 'the progress toast closed with the success');
  await app.page.click('#videoModalClose');
  await downloadWork(app, 'lipsync-b');
  await waitForToast(app, '✅ 已触发浏览器下载');
  assert.equal(await liveToasts(app, '正在下载视频...'), 0, 'the progress toast closed with the failure');
  assert.deepEqual(app.invokesOf('shell:download_url').map((i) => i.args), [
    { url: works[0].video_url, name: 'clip.mp4' },
    { url: works[1].video_url, name: 'gone.mp4' },
  ]);
  assert.deepEqual(await toastTexts(app), [
    '正在下载视频...', '✅ 视频已保存到: /home/user/Downloads/clip.mp4',
    '正在下载视频...', '❌ 下载失败: HTTP 404', '正在尝试备用下载方式...', '✅ 已触发浏览器下载']);
  // the fallback link went to the system handler
  assert.deepEqual(app.invokesOf('plugin:opener|open_url').map((i) => i.args.url), [works[1].video_url]);
  await app.close();
});

// The copywriting page against the stand-in's copywriting routes: picking the link out of a share
// text, marking forbidden words, the road extract -> rewrite -> title and tags (in the shell and
// in a browser), the records it keeps, each kind of failed answer, and what the copy buttons copy.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useHarness, TEST_CLIENT_TOKEN } from './harness.js';
import { gotoPage, recordJournal, recordToasts, toastLog, waitForRecord } from './works-common.js';
import { scriptFor, STANDIN_PUBLISH_DATE } from '../standin/routes/copywriting.js';

const h = useHarness();
const PAGE = '/assets/pages/copywriter/copywriter.js';
const MARK = (t) => `<mark class="cw-forbidden-mark">${t}</mark>`;
const LINK = 'https://v.douyin.com/iRNBho6u/';
const SHARE_TEXT = `7.43 复制打开抖音，看看【小店老板的作品】今天教你三招 ${LINK} 复制此链接，打开Dou音搜索，直接观看视频！`;
const AI_TOAST = 'AI服务调用失败，请检查AI模型配置';

test('the link inside a pasted share text', async () => {
  const app = await h.open({ path: '/__blank.html' });
  const cases = [
    ['bare link', LINK, LINK],
    ['share text with noise around the link', SHARE_TEXT, LINK],
    ['full-width closers after the link', '看这个https://v.douyin.com/abc123）。', 'https://v.douyin.com/abc123'],
    ['ASCII closers after the link', '(see https://a.test/q?x=1).', 'https://a.test/q?x=1'],
    ['upper-case scheme', '戳 HTTPS://V.DOUYIN.COM/X9/ 看', 'HTTPS://V.DOUYIN.COM/X9/'],
    ['quotes and markup end the link', 'link "https://a.test/x"<b>', 'https://a.test/x'],
    ['a Chinese comma ends the link', 'http://a.test/p，后面的话', 'http://a.test/p'],
    ['several links: the first', 'https://a.test/1 和 https://b.test/2', 'https://a.test/1'],
    ['no link: the trimmed text', '  没有链接的文字  ', '没有链接的文字'],
    ['a scheme without anything after it is no link', 'https:// 空', 'https:// 空'],
    ['blank', '  \n ', ''],
  ];
  const got = await app.evalModule(PAGE, (m, inputs) => inputs.map((t) => m.extractShareUrl(t)), cases.map((c) => c[1]));
  cases.forEach(([name, , want], i) => assert.equal(got[i], want, name));
  await app.close();
});

test('forbidden words marked in the text', async () => {
  const app = await h.open({ path: '/__blank.html' });
  const cases = [
    ['no words: the text escaped', `<b>"x"&'`, [], '&lt;b&gt;&quot;x&quot;&amp;&#39;'],
    ['words that are not a list', 'x', null, 'x'],
    ['the longest word wins where several begin', 'xabcx', ['AB', 'ABC'], `x${MARK('abc')}x`],
    ['case-insensitive, the text keeps its own letters', 'Ab和ab', ['ab'], `${MARK('Ab')}和${MARK('ab')}`],
    ['overlapping occurrences: the walk moves past a mark', 'aaa', ['aa'], `${MARK('aa')}a`],
    ['a word inside a longer one', '第一名第一', ['第一名', '第一'], `${MARK('第一名')}${MARK('第一')}`],
    ['empty words and repeats dropped', '第一第一', ['', '第一', null, '第一'], `${MARK('第一')}${MARK('第一')}`],
    ['markup around and inside a mark', '<最好>&"最<好"', ['最好', '最<好'], `&lt;${MARK('最好')}&gt;&amp;&quot;${MARK('最&lt;好')}&quot;`],
    // "İ" lower-cases to two code units: marks after it stay on their own characters
    ['a character whose lower case is longer, before a word', 'İİ最好x', ['最好'], `İİ${MARK('最好')}x`],
    ['a word holding that character', 'xİAx', ['İa'], `x${MARK('İA')}x`],
    ['a word that runs past the end', 'ab', ['abc'], 'ab'],
  ];
  const got = await app.evalModule(PAGE, (m, list) => list.map(([text, words]) => m.markForbiddenWords(text, words)), cases.map((c) => [c[1], c[2]]));
  cases.forEach(([name, , , want], i) => assert.equal(got[i], want, name));
  await app.close();
});

// ---------------------------------------------------------------------------------------------

const USER = { user_id: 42, nickname: '文案用户', avatar_url: '' };
const SESSION = 'session-token-copywriter';

async function openCopywriter(mode = 'shell', { user = null, localStorage = {}, ...options } = {}) {
  const seeded = { ...localStorage };
  if (user) seeded.qel_user = JSON.stringify(user);
  const app = await h.open({
    mode,
    localStorage: seeded,
    ...(mode === 'shell' && user ? { secrets: { session_token: SESSION } } : {}),
    ...options,
  });
  await app.waitForLog('📍 导航到: home');
  await recordToasts(app);
  await gotoPage(app, 'copywriter');
  return app;
}

const calls = (name) => h.journal('/api/client/copywriter/' + name).map((e) => ({ ...e, json: JSON.parse(e.body) }));
const storedTasks = (app) => app.page.evaluate(() => JSON.parse(localStorage.getItem('copywriterTasks') || 'null'));
const run = (app, method) => app.page.evaluate((m) => window.app[m](), method);
const shown = (app, id) => app.page.evaluate((i) => document.getElementById(i).style.display !== 'none', id);

/** The page's state that a failed call must leave alone. */
const pageState = (app) =>
  app.page.evaluate(() => {
    const el = (id) => document.getElementById(id);
    return {
      original: el('copywriterOriginalText').textContent,
      rewritten: el('copywriterRewrittenText').innerHTML,
      title: el('titleTagsTitle').textContent,
      tags: el('titleTagsTagList').textContent,
      tab: window.app.currentCopywriterTab,
      buttons: ['copywriterExtractBtn', 'copywriterRewriteBtn', 'titleTagsGenerateBtn'].map((id) => [el(id).disabled, el(id).textContent]),
      indicators: ['copywriterExtracting', 'copywriterRewriting', 'titleTagsLoading'].map((id) => el(id).style.display),
    };
  });

for (const mode of ['shell', 'browser']) {
  test(`${mode}: extract, rewrite, then the automatic title and tags; signed out the records stay local`, async () => {
    const app = await openCopywriter(mode);
    await h.clearJournal();

    // Extract: the link picked out of the share text, the input replaced by it.
    await app.page.fill('#copywriterUrlInput', SHARE_TEXT);
    await app.page.click('#copywriterExtractBtn');
    await app.waitFor(() => window.__toasts.length > 0);
    assert.deepEqual(await toastLog(app), [['success', '提取成功！已自动跳转到爆款生成']]);
    const [extract] = calls('extract');
    assert.deepEqual(extract.json, { url: LINK, user_id: 1 });
    assert.equal(extract.headers.authorization, 'Bearer ' + TEST_CLIENT_TOKEN);
    assert.equal(extract.headers['x-client-version'], '1.0.0');
    const script = scriptFor(LINK);
    const afterExtract = await app.page.evaluate(() => ({
      input: document.getElementById('copywriterUrlInput').value,
      original: document.getElementById('copywriterOriginalText').textContent,
      stat: document.getElementById('cwStatWords').innerHTML,
      url: [...document.querySelectorAll('#copywriterUrlDisplay span')].map((s) => [s.className, s.textContent]),
      activeTabs: [...document.querySelectorAll('.copywriter-tab.active, .copywriter-panel.active')].map((e) => e.dataset.cwtab || e.dataset.cwpanel),
      button: [document.getElementById('copywriterExtractBtn').disabled, document.getElementById('copywriterExtractBtn').textContent.trim()],
    }));
    assert.deepEqual(afterExtract, {
      input: LINK,
      original: script,
      stat: `字数 ${script.length}/<span class="cw-stat-target">500</span>`,
      url: [['cw-url-tag', LINK], ['cw-date-tag', STANDIN_PUBLISH_DATE]],
      activeTabs: ['rewrite', 'rewrite'],
      button: [false, '提取视频文案'],
    });
    assert.ok(await shown(app, 'copywriterExtractResult'));
    assert.ok(!(await shown(app, 'copywriterExtracting')));

    // The options: industry, strategy, target length.
    await app.page.click('#copywriterConfigBtn');
    assert.equal((await app.page.textContent('#copywriterConfigBtn')).trim(), '收起');
    await app.page.selectOption('#copywriterIndustry', '美妆护肤');
    await app.page.selectOption('#copywriterStyle', '痛点转化');
    await app.page.fill('#copywriterTargetWords', '620');
    assert.equal(await app.page.textContent('#copywriterTargetWordsVal'), '620字');
    assert.equal(await app.page.innerHTML('#cwStatWords'), `字数 ${script.length}/<span class="cw-stat-target">620</span>`);
    await app.page.click('#copywriterConfigBtn');
    assert.equal((await app.page.textContent('#copywriterConfigBtn')).trim(), '配置');
    assert.ok(!(await shown(app, 'copywriterConfigPanel')));

    // Rewrite: the stand-in keeps the script, so its "第一" is a forbidden word of the result.
    await app.page.click('#copywriterRewriteBtn');
    await app.waitFor(() => window.__toasts.length > 1);
    assert.deepEqual((await toastLog(app)).slice(1), [['success', '爆款文案完成，标题话题已自动生成']]);
    const [rewrite] = calls('rewrite');
    assert.deepEqual(rewrite.json, { user_id: 1, original_text: script.trim(), industry: '美妆护肤', style: '痛点转化', target_words: 620 });
    const content = `【美妆护肤·痛点转化·620字】\n${script}`;
    const afterRewrite = await app.page.evaluate(() => {
      const el = (id) => document.getElementById(id);
      return {
        marks: [...el('copywriterRewrittenText').querySelectorAll('mark')].map((m) => m.textContent),
        text: el('copywriterRewrittenText').textContent,
        stats: ['cwStatRewrittenWords', 'cwStatSimilarity', 'cwStatForbidden'].map((id) => el(id).textContent),
        danger: el('cwStatForbidden').classList.contains('cw-stat-danger'),
        panel: el('copywriterForbiddenPanel').style.display,
        chips: [...el('copywriterForbiddenList').querySelectorAll('button.cw-forbidden-chip')].map((c) => [c.textContent, c.title]),
      };
    });
    assert.deepEqual(afterRewrite, {
      marks: ['第一'],
      text: content,
      stats: [`字数 ${content.length}`, '相似度 28%', '禁词 1'],
      danger: true,
      panel: 'flex',
      chips: [['第一', '点击复制，便于手动替换']],
    });

    // No title or tags in the answer: the new script goes to the title-and-tags call.
    const [titleTags] = calls('title-tags');
    assert.deepEqual(titleTags.json, { user_id: 1, core_text: content, industry: '美妆护肤', location: '' });
    const afterTitle = await app.page.evaluate(() => ({
      input: document.getElementById('titleTagsInput').value,
      title: document.getElementById('titleTagsTitle').textContent,
      tags: [...document.querySelectorAll('#titleTagsTagList span.tt-tag')].map((t) => [t.textContent, t.title]),
      record: document.getElementById('titleTagsRecordId').textContent,
      tab: window.app.currentCopywriterTab,
    }));
    assert.deepEqual(afterTitle, {
      input: content,
      title: `美妆护肤｜${content.slice(0, 12)}`,
      tags: [['#美妆护肤', '点击复制'], ['#爆款文案', '点击复制']],
      record: '记录ID: tt_1',
      tab: 'titletags',
    });
    assert.ok(await shown(app, 'titleTagsResult'));
    assert.ok(await shown(app, 'titleTagsRecord'));

    // The local record; signed out there is no backend record (the title-tags call came after).
    const tasks = await storedTasks(app);
    assert.equal(tasks.length, 1);
    const [record] = tasks;
    assert.match(record.id, /^copywriter_\d+$/);
    assert.match(record.title, /^文案仿写 \d{4}\/\d{1,2}\/\d{1,2} \d{1,2}:\d{2}:\d{2}$/);
    assert.deepEqual(
      { ...record, id: undefined, title: undefined, createdAt: undefined, updatedAt: undefined },
      { id: undefined, title: undefined, original_text: script.trim(), rewritten_text: content, status: 'completed', industry: '美妆护肤', style: '痛点转化', createdAt: undefined, updatedAt: undefined },
    );
    assert.equal(record.createdAt, record.updatedAt);
    assert.equal(new Date(record.createdAt).toISOString(), record.createdAt);
    assert.deepEqual(recordJournal(h), []);

    // By hand: a core text, an industry and a location.
    await app.page.fill('#titleTagsInput', '  说话留余地，成交才长久  ');
    await app.page.selectOption('#titleTagsIndustry', '旅游出行');
    await app.page.fill('#titleTagsLocation', ' 上海 ');
    await app.page.click('#titleTagsGenerateBtn');
    await app.waitFor(() => window.__toasts.length > 2);
    assert.deepEqual((await toastLog(app)).slice(2), [['success', '标题和话题生成成功']]);
    assert.deepEqual(calls('title-tags')[1].json, { user_id: 1, core_text: '说话留余地，成交才长久', industry: '旅游出行', location: '上海' });
    assert.equal(await app.page.textContent('#titleTagsTitle'), '上海旅游出行｜说话留余地，成交才长久');
    assert.equal(await app.page.textContent('#titleTagsRecordId'), '记录ID: tt_2');
    assert.equal((await app.page.textContent('#titleTagsGenerateBtn')).trim(), '自动生成');
    assert.deepEqual(app.errors, []);
    await app.close();
  });
}

test('signed in: the session token, the backend record; title and tags from the rewrite itself', async () => {
  await h.setState({ clientToken: TEST_CLIENT_TOKEN, sessionTokens: [SESSION] });
  const app = await openCopywriter('shell', { user: USER });
  await app.page.fill('#copywriterUrlInput', LINK);
  await run(app, 'handleExtractCopy');
  await h.setState({ copywriting: { rewrite: { title: '三招学会<b>', tags: ['#美妆', '#种草'], forbidden_words: 0 } } });
  await h.clearJournal();
  await run(app, 'handleRewrite');

  assert.equal(calls('title-tags').length, 0, 'the answer had title and tags');
  const [rewrite] = calls('rewrite');
  assert.equal(rewrite.headers.authorization, 'Bearer ' + SESSION);
  assert.equal(rewrite.json.user_id, 42);
  const content = `【通用·强钩子种草·500字】\n${scriptFor(LINK)}`;
  const view = await app.page.evaluate(() => ({
    html: document.getElementById('copywriterRewrittenText').innerHTML,
    panel: document.getElementById('copywriterForbiddenPanel').style.display,
    chips: document.getElementById('copywriterForbiddenList').children.length,
    danger: document.getElementById('cwStatForbidden').classList.contains('cw-stat-danger'),
    title: document.getElementById('titleTagsTitle').textContent,
    tags: [...document.querySelectorAll('#titleTagsTagList .tt-tag')].map((t) => t.textContent),
    record: document.getElementById('titleTagsRecord').style.display,
  }));
  // forbidden_words 0: no panel, but the listed words are marked all the same
  assert.deepEqual(view, {
    html:
      '<div class="cw-title-line"><strong>标题：</strong>三招学会&lt;b&gt;</div><hr class="cw-title-rule">' +
      content.replace('第一', MARK('第一')),
    panel: 'none',
    chips: 0,
    danger: false,
    title: '三招学会<b>',
    tags: ['#美妆', '#种草'],
    record: 'none',
  });
  assert.deepEqual(await toastLog(app).then((l) => l.at(-1)), ['success', '爆款文案完成，标题话题已自动生成']);

  const [record] = await storedTasks(app);
  await waitForRecord(h, (r) => r[0] === 'POST' && r[1] === record.id);
  const saves = recordJournal(h);
  assert.equal(saves.length, 1);
  assert.deepEqual(saves[0][4], {
    user_id: 42,
    task_id: record.id,
    task_type: 'copywriter',
    name: record.title,
    status: 'completed',
    extra_data: JSON.stringify({ original_text: record.original_text, rewritten_text: content, industry: '通用', style: '强钩子种草' }),
  });
  const saved = h.journal('/api/client/tasks')[0];
  assert.equal(saved.headers.authorization, 'Bearer ' + TEST_CLIENT_TOKEN, 'task records carry the client token');

  // Tags without a title: the title card keeps the previous title.
  await h.setState({ copywriting: { rewrite: { tags: ['#新话题'] } } });
  await run(app, 'handleRewrite');
  assert.equal(await app.page.textContent('#titleTagsTitle'), '三招学会<b>');
  assert.deepEqual(await app.page.$$eval('#titleTagsTagList .tt-tag', (l) => l.map((t) => t.textContent)), ['#新话题']);
  assert.equal(calls('title-tags').length, 0);
  await app.close();
});

test('the local list: cut to 100, and a value that is not a list starts a new one', async () => {
  await h.setState({ clientToken: TEST_CLIENT_TOKEN, sessionTokens: [SESSION] });
  const old = Array.from({ length: 100 }, (_, i) => ({ id: 'old_' + i }));
  const app = await openCopywriter('shell', { user: USER, localStorage: { copywriterTasks: JSON.stringify(old) } });
  await app.page.fill('#copywriterUrlInput', LINK);
  await run(app, 'handleExtractCopy');
  await run(app, 'handleRewrite');
  const tasks = await storedTasks(app);
  assert.equal(tasks.length, 100);
  assert.match(tasks[0].id, /^copywriter_/);
  assert.deepEqual([tasks[1].id, tasks[99].id], ['old_0', 'old_98']);

  for (const bad of ['{broken', '{"id":"x"}', '"text"', 'null', '42']) {
    await app.page.evaluate((v) => localStorage.setItem('copywriterTasks', v), bad);
    await h.clearJournal();
    const warnings = app.logs.length;
    await run(app, 'handleRewrite');
    const list = await storedTasks(app);
    assert.equal(list.length, 1, bad);
    assert.match(list[0].id, /^copywriter_/, bad);
    assert.ok(app.logs.slice(warnings).some((l) => l.type === 'warning' && l.text.includes('copywriterTasks')), bad);
    await waitForRecord(h, (r) => r[0] === 'POST' && r[1] === list[0].id);
    assert.equal((await toastLog(app)).at(-1)[1], '爆款文案完成，标题话题已自动生成', bad);
  }
  assert.deepEqual(app.errors, []);
  await app.close();
});

// A lost answer is reported with the proxy's text and not sent again through the browser.
const LOST = (prefix, path) => new RegExp(`^${prefix}: 请求失败: error sending request for url \\(http://127\\.0\\.0\\.1:\\d+/api/client/copywriter/${path}\\): .*; the request was sent$`);
// [call, how the stand-in answers, the toasts (a RegExp for a text that names the stand-in's port)]
const FAILURES = [
  ['extract', 'error-2xx', [['error', '文案服务繁忙（测试服务）']]],
  ['extract', 'error-4xx', [['error', '链接解析失败（测试服务）']]],
  ['extract', 'bare-500', [['error', '请求失败（HTTP 500）']]],
  ['extract', 'html-502', [['error', '<html><body>Bad Gateway</body></html>']]],
  ['extract', 'non-json', [['error', 'upstream says hello']]],
  ['extract', 'no-data', [['error', AI_TOAST], ['error', '提取失败: 返回数据格式异常']]],
  ['extract', 'data-null', [['error', AI_TOAST], ['error', '提取失败: 返回数据格式异常']]],
  ['extract', 'dropped', [['error', AI_TOAST], ['error', LOST('提取失败', 'extract')]]],
  ['rewrite', 'error-4xx', [['error', '链接解析失败（测试服务）']]],
  ['rewrite', 'bare-500', [['error', '请求失败（HTTP 500）']]],
  ['rewrite', 'no-data', [['error', AI_TOAST], ['error', '生成失败: 返回数据格式异常']]],
  ['rewrite', 'dropped', [['error', AI_TOAST], ['error', LOST('生成失败', 'rewrite')]]],
  // the title-and-tags call throws a refusal's text, so it is reported like a failed request
  ['titleTags', 'error-2xx', [['error', AI_TOAST], ['error', '生成失败: 文案服务繁忙（测试服务）']]],
  ['titleTags', 'html-502', [['error', AI_TOAST], ['error', '生成失败: <html><body>Bad Gateway</body></html>']]],
  ['titleTags', 'no-data', [['error', AI_TOAST], ['error', '生成失败: 返回数据格式异常']]],
  ['titleTags', 'dropped', [['error', AI_TOAST], ['error', LOST('生成失败', 'title-tags')]]],
];
const HANDLERS = { extract: 'handleExtractCopy', rewrite: 'handleRewrite', titleTags: 'handleGenerateTitleTags' };
const PATHS = { extract: 'extract', rewrite: 'rewrite', titleTags: 'title-tags' };

test('each failed answer: its toasts, and the page as it was', async () => {
  const app = await openCopywriter('shell');
  await app.page.fill('#copywriterUrlInput', SHARE_TEXT);
  await app.page.fill('#titleTagsInput', '核心文案');
  await run(app, 'handleExtractCopy');
  await run(app, 'handleRewrite');
  await app.page.fill('#copywriterUrlInput', SHARE_TEXT);
  const before = await pageState(app);
  const records = await storedTasks(app);

  for (const [call, shape, want] of FAILURES) {
    const name = call + ' ' + shape;
    if (shape === 'dropped') {
      // every connection is lost once the request has arrived
      h.standin.reset();
      await h.script({ method: 'POST', path: '/api/client/copywriter/' + PATHS[call], drop: true, times: 0 });
    } else {
      await h.setState({ copywriting: { fail: { [call]: shape } } });
    }
    const seen = (await toastLog(app)).length;
    await run(app, HANDLERS[call]);
    const got = (await toastLog(app)).slice(seen);
    assert.equal(got.length, want.length, name + ': ' + JSON.stringify(got));
    want.forEach(([type, text], i) => {
      assert.equal(got[i][0], type, name);
      if (text instanceof RegExp) assert.match(got[i][1], text, name);
      else assert.equal(got[i][1], text, name);
    });
    if (shape === 'dropped') {
      // only the program's own request arrived: the browser did not send it again
      const arrived = h.journal('/api/client/copywriter/' + PATHS[call]).map((e) => e.headers['user-agent']);
      assert.ok(arrived.length >= 1 && arrived.every((a) => a === 'VelmoraTorvane/1.0'), `${name}: ${arrived}`);
    }
    assert.deepEqual(await pageState(app), before, name);
    assert.equal(await app.page.inputValue('#copywriterUrlInput'), SHARE_TEXT, name);
    assert.deepEqual(await storedTasks(app), records, name);
    h.standin.reset();
  }
  assert.deepEqual(app.errors, []);
  await app.close();
});

test('missing input, and a title-and-tags failure after a good rewrite', async () => {
  const app = await openCopywriter('shell');
  await h.clearJournal();
  const seen = async (fn) => {
    const n = (await toastLog(app)).length;
    await fn();
    return (await toastLog(app)).slice(n);
  };
  assert.deepEqual(await seen(() => run(app, 'handleExtractCopy')), [['error', '请先粘贴抖音视频链接']]);
  // A step tab marks its tab and panel; all three panels stay shown.
  const steps = () =>
    app.page.evaluate(() => ({
      tab: window.app.currentCopywriterTab,
      active: [...document.querySelectorAll('.copywriter-tab.active, .copywriter-panel.active')].map((e) => e.dataset.cwtab || e.dataset.cwpanel),
      visible: [...document.querySelectorAll('[data-cwpanel]')].filter((p) => p.offsetHeight > 0).length,
    }));
  await app.page.click('.copywriter-tab[data-cwtab="titletags"]');
  assert.deepEqual(await steps(), { tab: 'titletags', active: ['titletags', 'titletags'], visible: 3 });
  assert.deepEqual(await seen(() => run(app, 'handleRewrite')), [['error', '请先在「爆款链接」页提取文案']]);
  assert.deepEqual(await steps(), { tab: 'extract', active: ['extract', 'extract'], visible: 3 });
  await app.page.fill('#titleTagsInput', '   ');
  assert.deepEqual(await seen(() => run(app, 'handleGenerateTitleTags')), [['error', '请输入核心文案或关键词']]);
  assert.equal(h.journal(/^\/api\/client\/copywriter\//).length, 0);

  // A link-less text is sent as it stands, and the input keeps it.
  await app.page.fill('#copywriterUrlInput', ' 没有链接 ');
  assert.deepEqual(await seen(() => run(app, 'handleExtractCopy')), [['error', '无效的抖音链接']]);
  assert.equal(calls('extract')[0].json.url, '没有链接');
  assert.equal(await app.page.inputValue('#copywriterUrlInput'), ' 没有链接 ');

  // The automatic title and tags fail: their own toast, the rewrite stays on screen.
  await app.page.fill('#copywriterUrlInput', LINK);
  await run(app, 'handleExtractCopy');
  for (const [shape, message] of [['error-4xx', '链接解析失败（测试服务）'], ['no-data', '返回数据格式异常']]) {
    await h.setState({ copywriting: { fail: { titleTags: shape } } });
    assert.deepEqual(await seen(() => run(app, 'handleRewrite')), [['error', '爆款文案已生成，但标题话题生成失败: ' + message]], shape);
    assert.ok(await shown(app, 'copywriterRewriteResult'), shape);
    assert.equal(await app.page.evaluate(() => window.app.currentCopywriterTab), 'rewrite', shape);
    assert.equal((await app.page.textContent('#copywriterRewriteBtn')).trim(), '生成爆款文案', shape);
  }
  assert.equal((await storedTasks(app)).length, 2);
  await app.close();
});

test('what each copy button hands to the clipboard function', async () => {
  await h.setState({ copywriting: { rewrite: { title: '三招学会', tags: ['#美妆', '#种草'] } } });
  const app = await openCopywriter('shell');
  await app.page.evaluate(() => {
    window.__copies = [];
    window.app.copyToClipboard = (text, label) => {
      window.__copies.push([text, label]);
      return Promise.resolve();
    };
  });
  const copies = () => app.page.evaluate(() => window.__copies.splice(0));

  // Nothing to copy yet: nothing is copied.
  await app.page.evaluate(() => {
    window.app.copyOriginalText();
    window.app.copyRewrittenText();
    window.app.copyTitleTagsAll();
  });
  assert.deepEqual(await copies(), []);

  await app.page.fill('#copywriterUrlInput', LINK);
  await run(app, 'handleExtractCopy');
  await run(app, 'handleRewrite');
  const content = `【通用·强钩子种草·500字】\n${scriptFor(LINK)}`;
  await app.page.click('#copywriterCopyBtn');
  await app.page.click('#copywriterCopyRewriteBtn');
  await app.page.click('#titleTagsCopyAllBtn');
  await app.page.click('#copywriterForbiddenList .cw-forbidden-chip');
  assert.deepEqual(await copies(), [
    [scriptFor(LINK), '原文案'],
    ['标题：三招学会\n' + content, '爆款文案'],
    ['三招学会\n\n#美妆 #种草', '标题、话题和文案'],
    ['第一', '禁词'],
  ]);

  // A single tag goes to the clipboard itself; only when that refuses, through the function.
  for (const refuse of [false, true]) {
    await app.page.evaluate((r) => {
      window.__written = [];
      navigator.clipboard.writeText = (t) => (r ? Promise.reject(new DOMException('denied', 'NotAllowedError')) : (window.__written.push(t), Promise.resolve()));
    }, refuse);
    const n = (await toastLog(app)).length;
    await app.page.click('#titleTagsTagList .tt-tag >> nth=1');
    const written = await app.page.evaluate(() => window.__written);
    if (refuse) {
      await app.waitFor(() => window.__copies.length > 0);
      assert.deepEqual([written, await copies()], [[], [['#种草', '话题']]]);
    } else {
      await app.waitFor((k) => window.__toasts.length > k, n);
      assert.deepEqual([written, (await toastLog(app)).slice(n)], [['#种草'], [['success', '话题 #种草 已复制']]]);
    }
  }
  await app.close();
});

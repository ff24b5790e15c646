// Copywriting in the real window: a share text is extracted and rewritten against the stand-in
// through the native proxy, and the rewritten text copied with its button is what the X
// clipboard then holds (read back with xclip, as another program would paste it).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { useProgram, limit } from './driver.js';
import { scriptFor } from '../standin/routes/copywriting.js';

const LINK = 'https://v.douyin.com/shellCopy9/';

const s = useProgram({ launch: false });

function clipboardText() {
  const out = spawnSync('xclip', ['-selection', 'clipboard', '-o'], { encoding: 'utf8', timeout: limit(5000) });
  return out.status === 0 ? out.stdout : null;
}

const toastShown = (text) => `[...document.querySelectorAll('.toast-text')].some((e) => e.textContent === ${JSON.stringify(text)})`;

test('extract a share text, rewrite it, copy the result to the system clipboard', async () => {
  Object.assign(s.standin.state, { copywriting: { rewrite: { title: '三招学会收纳' } } });
  const app = await s.launch();
  try {
    await app.waitFor(() => !!(window.app && window.app.currentPage === 'home' && window.app.copywriterUrlInput));
    await app.eval(() => document.querySelector('.menu-item[data-page="copywriter"] .menu-link').click());
    await app.waitFor(() => window.app.currentPage === 'copywriter');

    await app.eval((text) => {
      document.getElementById('copywriterUrlInput').value = text;
      document.getElementById('copywriterExtractBtn').click();
    }, `看看这个视频 ${LINK} 复制此链接，打开抖音搜索！`);
    await app.waitFor(toastShown('提取成功！已自动跳转到爆款生成'));
    assert.equal(await app.eval(() => document.getElementById('copywriterOriginalText').textContent), scriptFor(LINK));
    const extract = s.standin.journal.find((e) => e.path === '/api/client/copywriter/extract');
    assert.deepEqual(JSON.parse(extract.body), { url: LINK, user_id: 1 });
    assert.equal(extract.headers['user-agent'], 'VelmoraTorvane/1.0', 'sent by the native proxy');

    await app.eval(() => document.getElementById('copywriterRewriteBtn').click());
    await app.waitFor(toastShown('爆款文案完成，标题话题已自动生成'));
    const content = `【通用·强钩子种草·500字】\n${scriptFor(LINK)}`;
    assert.deepEqual(
      await app.eval(() => [...document.querySelectorAll('#copywriterRewrittenText mark')].map((m) => m.textContent)),
      ['第一'],
    );

    await app.eval(() => document.getElementById('copywriterCopyRewriteBtn').click());
    await app.waitFor(toastShown('爆款文案已复制到剪贴板'));
    const expected = '标题：三招学会收纳\n' + content;
    let pasted = null;
    await app.until(() => (pasted = clipboardText()) === expected, 'the rewritten text on the X clipboard').catch(() => {});
    assert.equal(pasted, expected);

    const [record] = await app.eval(() => JSON.parse(localStorage.getItem('copywriterTasks')));
    assert.equal(record.rewritten_text, content);
  } finally {
    await app.close();
  }
});

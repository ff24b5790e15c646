// The cover generator page: its clipboard function (shared with other pages), the presets and
// their safe areas, the reference images, the generation, the polls of the cover tasks, retries,
// the history and the downloads.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useHarness } from './harness.js';
import { recordToasts, toastLog } from './works-common.js';

const h = useHarness();

async function openPage(options = {}) {
  const app = await h.open({ mode: 'browser', ...options });
  await app.waitForLog('数字人工作台初始化完成');
  await recordToasts(app);
  return app;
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

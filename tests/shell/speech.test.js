// Speech synthesis in the real window: a text synthesised against the stand-in is polled to its
// audio, which the web view can play; the text is polished through the native proxy, whose log
// line shows the DeepSeek key masked.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useProgram, limit } from './driver.js';

const DEEPSEEK_KEY = 'sk-shell-polish-0123456789';

const s = useProgram({ launch: false });

test('synthesise a text, play its audio, polish a text through the native proxy', async () => {
  Object.assign(s.standin.state, { aiProgress: { tts: [0, 1] }, deepseek: { key: DEEPSEEK_KEY } });
  let app = await s.launch();
  try {
    // Ready once the start has opened the home page (signed in, the start first loads the lists).
    const ready = () =>
      app.waitFor(() => !!(window.app && window.app.synthesisModal && window.app.currentPage === 'home' && document.querySelector('.menu-item[data-page="tts"]')), { timeout: limit(30000) });
    await ready();
    // Signed in: the synthesis's record is kept in the backend.
    await app.eval(() => localStorage.setItem('qel_user', JSON.stringify({ user_id: 5, nickname: '测试用户', avatar_url: '' })));
    app = await app.restart();
    await ready();
    assert.deepEqual(await app.invoke('save_secret', { key: 'deepseek_api_key', value: DEEPSEEK_KEY }), { ok: true, value: null });

    await app.eval(() => {
      document.querySelector('.menu-item[data-page="tts"] .menu-link').click();
    });
    await app.waitFor(() => window.app.currentPage === 'tts');
    await app.eval(() => {
      document.getElementById('createWorkBtn').click();
    });
    await app.waitFor(() => document.getElementById('synthesisModal').classList.contains('active'));

    // The text step: type, insert a pause, polish through the native proxy.
    await app.eval(() => {
      document.querySelector('[data-synthesis-step="sequence"]').click();
      const area = document.getElementById('synthesisTextarea');
      area.value = '欢迎来到直播间';
      area.dispatchEvent(new Event('input'));
      area.setSelectionRange(4, 4);
      document.getElementById('insertPauseBtn').click();
    });
    assert.equal(await app.eval(() => document.getElementById('synthesisTextarea').value), '欢迎来到 ⏱停0.5s 直播间');
    await app.eval(() => document.getElementById('aiOptimizeBtn').click());
    await app.waitFor(() => document.getElementById('synthesisTextarea').value.startsWith('【润色】'));
    assert.equal(await app.eval(() => document.getElementById('synthesisTextarea').value), '【润色】欢迎来到 ⏱停0.5s 直播间');
    const polishCalls = s.standin.journal.filter((e) => e.path === '/v1/chat/completions');
    assert.equal(polishCalls.length, 1);
    assert.equal(polishCalls[0].headers['user-agent'], 'VelmoraTorvane/1.0', 'sent by the native proxy');
    const log = app.debugLog();
    assert.ok(!log.includes(DEEPSEEK_KEY), 'the key is not in the debug log');
    assert.match(log, /REQ: Request \{ method: POST, url: [^,]*\/v1\/chat\/completions, headers: \{[^}]*Authorization: <masked>/);

    // The voice step, then submit.
    await app.eval(() => document.querySelector('[data-synthesis-step="voice"]').click());
    await app.waitFor(() => !!document.querySelector('#ttsChineseVoices .voice-card[data-voice-id="yunxuan"]'));
    await app.eval(() => {
      document.querySelector('[data-tts-voice-tab="chinese"]').click();
      document.querySelector('#ttsChineseVoices .voice-card[data-voice-id="yunxuan"] .voice-name').click();
      document.getElementById('submitSynthesisBtn').click();
    });
    await app.waitFor(() => window.app.ttsTasks.length === 1 && window.app.ttsTasks[0].status === 1, { timeout: limit(30000) });
    const entry = await app.eval(() => ({ ...window.app.ttsTasks[0] }));
    assert.equal(entry.audio_url, `${s.origin}/uploads/ai/${entry.task_id}.wav`);
    const sent = JSON.parse(s.standin.journal.find((e) => e.path === '/api/v1/tts').body);
    assert.equal(sent.text, '【润色】欢迎来到 <break time="500ms"/> 直播间');

    // The finished card's audio loads and can play in the web view.
    const url = await app.eval(() => document.querySelector('.tts-result-card .tts-result-play-btn').getAttribute('data-demo-url'));
    assert.equal(url, entry.audio_url);
    const playable = await app.eval(
      (u) =>
        new Promise((resolve) => {
          const audio = new Audio();
          audio.oncanplay = () => resolve({ canPlay: true, duration: audio.duration });
          audio.onerror = () => resolve({ canPlay: false, code: audio.error && audio.error.code });
          audio.src = u;
          audio.load();
        }),
      url,
    );
    assert.equal(playable.canPlay, true, JSON.stringify(playable));
    assert.ok(Math.abs(playable.duration - 0.4) < 0.05, JSON.stringify(playable));

    // Its record is completed in the backend.
    const record = s.standin.state.tasks.find((t) => t.task_id === entry.task_id);
    assert.equal(record.status, 'completed');
  } finally {
    await app.close();
  }
});

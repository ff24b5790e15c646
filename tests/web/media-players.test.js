// Players carry the engine's built-in controls only while they hold something to play: a closed
// player has none, so a page load builds no controls for players nobody opened. Each player of
// the application is opened (it has its controls and its source) and closed again (neither),
// and a fresh start has no player with controls anywhere in the document.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useHarness } from './harness.js';
import { openSeeded } from './works-common.js';

const h = useHarness();

// Every connected player that carries controls: [id or class, whether it holds a source].
const playersWithControls = (app) =>
  app.page.evaluate(() =>
    [...document.querySelectorAll('video, audio')].filter((m) => m.controls || m.hasAttribute('controls')).map((m) => [m.id || m.className, !!m.getAttribute('src')]),
  );

const clip = () => `${h.origin}/media/clip.mp4`;

// name, how it is opened, the player that then shows controls, how it is closed.
const PLAYERS = [
  {
    name: 'work video dialog',
    open: (url) => window.app.openWorkVideoModal(url, '作品', 'w-1'),
    player: 'videoModalPlayer',
    close: () => window.app.closeVideoModal(),
  },
  {
    name: 'avatar preview',
    open: (url) => window.app.toggleAvatarVideoPlay({ id: 'a-1', name: '分身', video_url: url }),
    player: 'avatarPreviewVideo',
    close: () => window.app.closeAvatarPreview(),
  },
  {
    name: 'clip chosen in the avatar dialog',
    open: async (url) => {
      window.app.openCloneAvatarModal();
      const blob = await fetch(url).then((r) => r.blob());
      window.app.handleVideoFileSelect(new File([blob], 'clip.mp4', { type: 'video/mp4' }));
    },
    player: 'videoPlayer',
    close: () => window.app._resetVideoPreview(),
  },
  {
    name: 'publish preview',
    open: (url) => window.app._previewVideo(url, 'clip.mp4'),
    player: 'publishVideoPlayer',
    close: () => window.app._clearSelectedVideo(),
  },
  {
    name: 'task detail video',
    open: (url) => window.app._renderTaskPreviewFromLocal({ type: 'lipsync', name: '作品', video_url: url }),
    player: 'taskDetailVideo',
    close: () => window.app.showTaskListView(),
  },
  {
    name: 'task detail audio',
    open: (url) => window.app._renderTaskPreviewFromLocal({ type: 'tts', name: '配音', audio_url: url }),
    player: 'td-audio',
    close: () => window.app.showTaskListView(),
  },
];

test('players have controls only while open, and none after a start', async () => {
  const app = await openSeeded(h, []);
  assert.deepEqual(await playersWithControls(app), [], 'a fresh start');
  for (const p of PLAYERS) {
    await app.page.evaluate(`(${p.open})(${JSON.stringify(clip())})`);
    assert.deepEqual(await playersWithControls(app), [[p.player, true]], `${p.name}: open`);
    await app.page.evaluate(`(${p.close})()`);
    assert.deepEqual(await playersWithControls(app), [], `${p.name}: closed`);
  }
  assert.deepEqual(app.errors, []);
  await app.close();
});

// The built program in a real WebKitGTK window: the signed-in user's task records in the
// backend (the stand-in) become the store's three lists at start, through the native proxy; a
// page opened soon after uses them without asking again; signed out, nothing is asked or shown.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useProgram, TEST_CLIENT_TOKEN, limit } from './driver.js';

const s = useProgram({ launch: false });

const lists = (app) =>
  app.eval(() =>
    import('/assets/services/app-core.js').then((m) => {
      const keys = ['clonedAvatars', 'voiceCloneTasks', 'ttsTasks'];
      return {
        ids: Object.fromEntries(keys.map((k) => [k, m.store.get(k).map((e) => [e.id || e.task_id, e.status])])),
        same: keys.every((k) => window.app[k] === m.store.get(k)),
      };
    }),
  );
const listQueries = () => s.standin.journal.filter((e) => e.method === 'GET' && e.path === '/api/client/tasks');
// The home view is active in the page's markup already; the application object marks the start.
// The start-up has navigated to the home page (the markup shows it before that already).
const onHome = (app) => app.waitFor(() => !!window.app && window.app.currentPage === 'home', { timeout: limit(30000) });

test('task records load into the store lists at start; signed out none are asked for', async () => {
  const record = (r) => ({ user_id: 5, extra_data: '', created_at: '2026-12-01T00:00:00Z', ...r });
  Object.assign(s.standin.state, {
    clientToken: TEST_CLIENT_TOKEN,
    tasks: [
      record({ task_id: 'a1', task_type: 'avatar_clone', name: '分身', status: 'pending', upload_status: 'upload_success', video_url: s.origin + '/v.mp4' }),
      record({ task_id: 'w1', task_type: 'lipsync', name: '作品', status: 'completed', extra_data: JSON.stringify({ source_avatar_id: 'a1' }) }),
      record({ task_id: 'v1', task_type: 'clone_voice', name: '声音', status: 'failed', extra_data: '{' }),
      record({ task_id: 't1', task_type: 'tts', name: '合成', status: 'pending' }),
      record({ task_id: 'c1', task_type: 'cover_image', name: '封面', status: 'completed' }),
      record({ task_id: 'd1', task_type: 'tts', name: '默认用户的', status: 'completed', user_id: 1 }),
    ],
  });
  let app = await s.launch();
  try {
    await onHome(app);
    const signedOut = await lists(app);
    assert.deepEqual(signedOut.ids, { clonedAvatars: [], voiceCloneTasks: [], ttsTasks: [] });

    await app.eval(() => localStorage.setItem('qel_user', JSON.stringify({ user_id: 5, nickname: '测试用户', avatar_url: '' })));
    app = await app.restart();
    await onHome(app);
    const signedIn = await app.waitFor(() =>
      import('/assets/services/app-core.js').then((m) => m.store.get('ttsTasks').length > 0),
    ).then(() => lists(app));
    assert.deepEqual(signedIn.ids, {
      clonedAvatars: [['a1', 1], ['w1', 1]],
      voiceCloneTasks: [['v1', 2]],
      ttsTasks: [['t1', 0]],
    });
    assert.equal(signedIn.same, true);
    // The signed-out start asked nothing; the signed-in one asked for its user twice: once for the
    // task lists and once for the cover history, which is done once the seeded cover is kept locally.
    await app.waitFor(() => (localStorage.getItem('coverTasks') || '').includes('c1'));
    const asked = [['user_id=5', 'VelmoraTorvane/1.0'], ['user_id=5', 'VelmoraTorvane/1.0']];
    assert.deepEqual(listQueries().map((e) => [e.query, e.headers['user-agent']]), asked);

    // a page with task lists opened now takes them from the cache
    await app.eval(() => window.app.navigateTo('voice'));
    await app.waitFor(() => document.querySelector('.page-view.active[data-view="voice"]') !== null);
    assert.equal(listQueries().length, asked.length);
  } finally {
    await app.close().catch(() => {});
  }
});

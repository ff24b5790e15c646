// The task details page in the real window: jobs of every kind, from the backend's task records
// (the stand-in) and from the other pages' local-storage lists, listed together newest first;
// each one's detail shows its result, the platform's kinds after asking the platform.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useProgram, limit } from './driver.js';

const s = useProgram({ launch: false });
let app;

const at = (day) => `2026-12-${String(day).padStart(2, '0')}T10:00:00.000Z`;

test('every kind of job is listed and shows its result in the detail view', { timeout: limit(180000) }, async () => {
  const record = (r) => ({ user_id: 5, status: 'pending', upload_status: '', video_url: '', audio_url: '', thumbnail: '', extra_data: '{}', ...r });
  Object.assign(s.standin.state, {
    tasks: [
      record({ task_id: 'avatar_1', task_type: 'avatar_clone', name: '主播分身', upload_status: 'upload_success', video_url: s.origin + '/media/clip.mp4', created_at: at(1) }),
      record({ task_id: 'lipsync-w1', task_type: 'lipsync', name: '开场作品', audio_url: s.origin + '/uploads/ai/x.wav', extra_data: JSON.stringify({ source_avatar_id: 'avatar_1' }), created_at: at(2) }),
      record({ task_id: 'clone_voice-v1', task_type: 'clone_voice', name: '我的声音', audio_url: s.origin + '/uploads/ai/sample.mp3', created_at: at(3) }),
      record({ task_id: 'tts-t1', task_type: 'tts', name: '欢迎词', created_at: at(4) }),
    ],
    aiTasks: { 'lipsync-w1': { type: 'lipsync' }, 'clone_voice-v1': { type: 'clone_voice' }, 'tts-t1': { type: 'tts' } },
    aiProgress: { lipsync: [1], clone_voice: [1], tts: [1] },
  });
  const local = {
    coverTasks: [{ id: 'cover_1', task_id: 'ct-1', title_text: '秋季封面', image_url: s.origin + '/media/snapshot.jpg', status: 'completed', createdAt: at(5), updatedAt: at(5) }],
    copywriterTasks: [{ id: 'copywriter_1', title: '文案仿写 一', original_text: '原文一行', rewritten_text: '仿写\n两行', status: 'completed', createdAt: at(6), updatedAt: at(6) }],
    douyin_publish_records: [
      { title: '图文发布', description: '今天的分享', contentType: 'image', tags: ['日常'], videoUrl: null, imageUrls: [s.origin + '/media/snapshot.jpg'], douyinUrl: s.origin + '/publish/abc', publishedAt: at(7), status: 'success' },
    ],
  };

  app = await s.launch();
  await app.waitFor('!!window.app');
  await app.eval((lists) => {
    localStorage.setItem('qel_user', JSON.stringify({ user_id: 5, nickname: '测试用户', avatar_url: '' }));
    for (const [k, v] of Object.entries(lists)) localStorage.setItem(k, JSON.stringify(v));
    return true;
  }, local);
  app = await app.restart();
  await app.waitFor('!!window.app && window.app.currentPage === "home"', { timeout: limit(30000) });

  await app.eval(() => {
    document.querySelector('.menu-item[data-page="avatar-detail"] .menu-link').click();
    return true;
  });
  const listed = await app.waitFor(() => {
    const rows = [...document.querySelectorAll('#taskListContainer .td-list-item')];
    return rows.length === 7
      ? rows.map((r) => [r.getAttribute('data-task-id'), r.querySelector('.td-list-meta').textContent.split(' · ')[0], r.querySelector('.td-list-status').textContent])
      : null;
  });
  assert.deepEqual(listed, [
    [listed[0][0], '抖音发布', '已完成'],
    ['copywriter_1', '文案仿写', '已完成'],
    ['cover_1', '封面生成', '已完成'],
    ['tts-t1', '语音合成', '处理中'],
    ['clone_voice-v1', '声音克隆', '处理中'],
    ['lipsync-w1', '形象克隆', '处理中'],
    ['avatar_1', '形象克隆', '已完成'],
  ]);
  assert.match(listed[0][0], /^douyin_0_\d{13}$/);
  assert.equal(await app.eval("document.getElementById('taskListCount').textContent"), '7 个任务');

  // Opens a row (by its id, else by its kind) and waits until `ready` holds in the page.
  const open = async (id, ready) => {
    await app.eval((i) => {
      document.querySelector(`#taskListContainer .td-list-item[data-task-id="${i}"], #taskListContainer .td-list-item[data-task-type="${i}"]`).click();
      return true;
    }, id);
    const seen = await app.waitFor(ready, { timeout: limit(30000) });
    const info = await app.eval(() => ({
      name: document.getElementById('taskDetailName').textContent,
      status: document.getElementById('taskDetailStatus').textContent,
      loading: document.getElementById('taskDetailLoading').style.display === 'none' ? 'hidden' : 'shown',
    }));
    await app.eval(() => {
      document.getElementById('taskDetailBackBtn').click();
      return true;
    });
    return { ...info, seen };
  };

  // The work finished on the platform since it was recorded: its video plays.
  const work = await open('lipsync-w1', () => {
    const v = document.querySelector('.td-result video#taskDetailVideo');
    return v && v.readyState >= 2 && v.videoWidth > 0 && document.getElementById('taskDetailStatus').textContent === '已完成'
      ? [v.getAttribute('src'), v.videoWidth, v.videoHeight]
      : null;
  });
  assert.deepEqual(work, { name: '开场作品', status: '已完成', loading: 'hidden', seen: [s.origin + '/uploads/ai/lipsync-w1.mp4', 96, 64] });

  // The avatar is not a platform job: the query fails and its own video stays.
  const avatar = await open('avatar_1', () => {
    const v = document.querySelector('.td-result video#taskDetailVideo');
    return v && v.readyState >= 1 && document.getElementById('taskDetailLoading').style.display === 'none' ? v.getAttribute('src') : null;
  });
  assert.deepEqual(avatar, { name: '主播分身', status: '已完成', loading: 'hidden', seen: s.origin + '/media/clip.mp4' });

  const voice = await open('clone_voice-v1', () => {
    const a = document.querySelector('.td-result audio');
    return a && document.getElementById('taskDetailStatus').textContent === '已完成' ? a.getAttribute('src') : null;
  });
  assert.deepEqual(voice, { name: '我的声音', status: '已完成', loading: 'hidden', seen: s.origin + '/uploads/ai/clone_voice-v1-demo.mp3' });

  // The synthesis's audio comes from the platform's answer and loads.
  const speech = await open('tts-t1', () => {
    const a = document.querySelector('.td-result audio');
    return a && a.readyState >= 1 && a.duration > 0 ? a.getAttribute('src') : null;
  });
  assert.deepEqual(speech, { name: '欢迎词', status: '已完成', loading: 'hidden', seen: s.origin + '/uploads/ai/tts-t1.wav' });

  const cover = await open('cover_1', () => {
    const img = document.querySelector('.td-result img');
    return img && img.complete && img.naturalWidth > 0 ? [img.getAttribute('src'), img.alt] : null;
  });
  assert.deepEqual(cover, { name: '秋季封面', status: '已完成', loading: 'hidden', seen: [s.origin + '/media/snapshot.jpg', '秋季封面'] });

  const copy = await open('copywriter_1', () => {
    const sections = [...document.querySelectorAll('.td-result .td-section')];
    return sections.length ? sections.map((e) => e.innerText.trim()) : null;
  });
  assert.deepEqual(copy, { name: '文案仿写 一', status: '已完成', loading: 'hidden', seen: ['原文\n原文一行', '仿写结果\n仿写\n两行'] });

  const post = await open('douyin_publish', () => {
    const box = document.querySelector('.td-result .task-detail-preview-box');
    const a = box && box.querySelector('a');
    return a ? [document.querySelector('.td-result h4').textContent, [...box.querySelectorAll('.td-chip')].map((c) => c.textContent), a.getAttribute('href'), a.rel] : null;
  });
  assert.deepEqual(post, { name: '图文发布', status: '已完成', loading: 'hidden', seen: ['发布内容', ['#日常'], s.origin + '/publish/abc', 'noopener'] });

  // Back in the list, the work is shown as finished now.
  const workRow = await app.eval(() => document.querySelector('#taskListContainer .td-list-item[data-task-id="lipsync-w1"] .td-list-status').textContent);
  assert.equal(workRow, '已完成');
});

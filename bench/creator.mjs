// A busy creator's records for the benchmarks that run the real program against the stand-in:
// the backend's task records (avatars, works, speech tasks, voices and kinds no list takes), the
// lists the pages keep in local storage (covers, copies, posts), and the start of the program with
// them: signed in, the lists loaded, on the home page.
import { launch, standinInstallation, TEST_CLIENT_TOKEN } from '../tests/shell/driver.js';

export const USER_ID = 5;

// Names carry one of ten words, so that one keystroke (QUERY) keeps about one card in ten.
export const WORDS = ['春', '夏', '秋', '冬', '山', '海', '风', '云', '星', '月'];
export const QUERY = '海';
export const word = (i) => WORDS[i % WORDS.length];
export const at = (i, kind) => new Date(Date.UTC(2025, 0, 1) + i * 3_600_000 * 3 + kind * 60_000).toISOString();

export function records(origin, n) {
  const out = [];
  const record = (r) => ({ user_id: USER_ID, upload_status: '', video_url: '', audio_url: '', thumbnail: '', extra_data: '', ...r });
  for (let i = 0; i < n.avatars; i++) {
    out.push(record({
      task_id: `avatar_${i}`, task_type: 'avatar_clone', name: `${word(i)}分身 ${i}`,
      status: i % 10 === 9 ? 'failed' : 'completed', upload_status: i % 10 === 9 ? 'upload_fail' : 'upload_success',
      video_url: `${origin}/media/clip.mp4`, thumbnail: `${origin}/media/snapshot.jpg?avatar=${i}`, created_at: at(i, 0),
    }));
  }
  for (let i = 0; i < n.works; i++) {
    const avatar = i % Math.max(1, n.avatars);
    out.push(record({
      task_id: `lipsync-w${i}`, task_type: 'lipsync', name: `${word(i)}之作 ${i}`, status: i % 25 === 24 ? 'failed' : 'completed',
      video_url: `${origin}/uploads/ai/lipsync-w${i}.mp4`, audio_url: `${origin}/uploads/ai/w${i}.wav`,
      extra_data: JSON.stringify({ source_avatar_id: `avatar_${avatar}`, source_avatar_name: `${word(avatar)}分身 ${avatar}` }),
      created_at: at(i, 1),
    }));
  }
  for (let i = 0; i < n.tts; i++) {
    out.push(record({
      task_id: `tts-t${i}`, task_type: 'tts', name: `${word(i)}合成 ${i}`, status: i % 20 === 19 ? 'failed' : 'completed',
      audio_url: `${origin}/uploads/ai/tts-t${i}.wav`, extra_data: i % 20 === 19 ? JSON.stringify({ fail_reason: '文本过长' }) : '',
      created_at: at(i, 2),
    }));
  }
  for (let i = 0; i < n.voices; i++) {
    out.push(record({
      task_id: `clone_voice-v${i}`, task_type: 'clone_voice', name: `${word(i)}声音 ${i}`, status: 'completed',
      audio_url: `${origin}/uploads/ai/v${i}.mp3`,
      extra_data: JSON.stringify({ demo_url: `${origin}/uploads/ai/clone_voice-v${i}-demo.mp3`, voice_id: `voice-${i}` }),
      created_at: at(i, 3),
    }));
  }
  // Kinds that no list of the loader takes (the other pages keep them locally).
  const others = ['cover_image', 'copywriter', 'douyin_publish'];
  for (let i = 0; i < (n.others || 0); i++) {
    out.push(record({ task_id: `other-${i}`, task_type: others[i % 3], name: `其他 ${i}`, status: 'completed', created_at: at(i, 4) }));
  }
  // The backend answers in the order the records arrived: oldest first.
  return out.sort((a, b) => (a.created_at < b.created_at ? -1 : a.created_at > b.created_at ? 1 : 0));
}

export function localLists(origin, n) {
  const covers = [];
  const copies = [];
  const posts = [];
  for (let i = 0; i < n.covers; i++) {
    covers.push({ id: `cover_${i}`, task_id: `ct-${i}`, title_text: `${word(i)}封面 ${i}`, image_url: `${origin}/media/snapshot.jpg?cover=${i}`, status: 'completed', createdAt: at(i, 5), updatedAt: at(i, 5) });
  }
  for (let i = 0; i < n.copies; i++) {
    copies.push({ id: `copywriter_${i}`, title: `${word(i)}文案 ${i}`, original_text: '原文'.repeat(20), rewritten_text: '仿写'.repeat(20), status: 'completed', createdAt: at(i, 6), updatedAt: at(i, 6) });
  }
  for (let i = 0; i < n.posts; i++) {
    posts.push({ id: `douyin_${i}`, title: `${word(i)}发布 ${i}`, description: '今天的分享', tags: ['日常'], videoUrl: `${origin}/uploads/ai/lipsync-w${i}.mp4`, imageUrls: [], douyinUrl: `${origin}/publish/${i}`, publishedAt: at(i, 7), status: 'success' });
  }
  return { coverTasks: covers, copywriterTasks: copies, douyin_publish_records: posts };
}

export const BASE = { works: 1000, avatars: 300, tts: 500, voices: 100 };
export const LOCAL = { covers: 40, copies: 30, posts: 30 };

/**
 * Starts the program against the stand-in `s` holding `tasks`, signed in as the creator with the
 * local lists of `local`, and waits until it is on the home page with the task lists loaded.
 */
export async function startSignedIn(s, tasks, local = LOCAL, options = {}) {
  Object.assign(s.standin.state, { clientToken: TEST_CLIENT_TOKEN, tasks });
  let app = await launch({ installation: standinInstallation(s.origin), timeout: 60000, requestTimeout: 1_200_000, ...options });
  await app.waitFor('!!window.app');
  await app.eval((user, lists) => {
    localStorage.setItem('qel_user', JSON.stringify({ user_id: user, nickname: '测试用户', avatar_url: '' }));
    for (const [k, v] of Object.entries(lists)) localStorage.setItem(k, JSON.stringify(v));
    return true;
  }, USER_ID, localLists(s.origin, local));
  app = await app.restart({ requestTimeout: 1_200_000 });
  await app.waitFor('!!window.app && window.app.currentPage === "home"', { timeout: 60000 });
  await app.waitFor(() => import('/assets/services/app-core.js').then((m) => m.store.get('ttsTasks').length > 0), { timeout: 60000 });
  return app;
}

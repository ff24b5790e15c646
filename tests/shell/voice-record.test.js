// The road of one recorded voice in the real window against the stand-in: a sample recorded
// through the clone dialog's record panel with the shell's recorder on GStreamer's test source,
// read back through the file-system plugin, uploaded, and cloned into a voice of the catalogue.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { useProgram, startSignedOutRoad, limit } from './driver.js';

const s = useProgram({ installation: { native: { recorder_source: 'audiotestsrc' } } });
const { app } = s;

const click = (selector) => app.click(selector);

// The size of a WAV file's "data" chunk (walked chunk by chunk: the header may hold others).
function dataBytes(wav) {
  for (let at = 12; at + 8 <= wav.length; ) {
    const size = wav.readUInt32LE(at + 4);
    if (wav.toString('latin1', at, at + 4) === 'data') return size;
    at += 8 + size + (size % 2);
  }
  throw new Error('no data chunk');
}

const sha256 = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');

test('a recording on the test source, read back, uploaded and cloned into a catalogue voice', { timeout: limit(180000) }, async () => {
  await startSignedOutRoad(app);
  await click('.menu-item[data-page="voice"] .menu-link');
  await app.waitFor('window.app.currentPage === "voice"');

  // 1. Recorded in the dialog's record panel with the shell's recorder.
  await click('#createWorkBtn');
  await app.waitFor("document.getElementById('cloneVoiceModal').classList.contains('active')");
  await click('#audioSourceRecordBtn');
  await click('#recordStartBtn');
  await app.waitFor('window.app.audioCloneRecState === "recording" && window.app._recMode === "native"', { timeout: limit(15000) });
  await app.waitFor('window.app.audioCloneRecDuration >= 3.5', { timeout: limit(20000) });
  assert.match(await app.eval("document.getElementById('recordTimer').textContent"), /^00:0[3-9]$/);
  await click('#recordStopBtn');
  const rec = await app.waitFor(
    () => {
      const b = window.app.audioCloneRecBlob;
      if (!b || document.getElementById('recordPreviewState').classList.contains('hidden')) return null;
      return b.arrayBuffer().then((buf) =>
        crypto.subtle.digest('SHA-256', buf).then((d) => ({
          type: b.type,
          size: b.size,
          sha: [...new Uint8Array(d)].map((x) => x.toString(16).padStart(2, '0')).join(''),
          seconds: window.app.audioCloneRecDuration,
          meta: document.getElementById('audioCloneRecFileMeta').textContent,
        })),
      );
    },
    { timeout: limit(20000) },
  );

  // The page's recording is the file the recorder wrote below the application data folder.
  const folder = path.join(app.dirs.appData, 'recordings');
  const files = fs.readdirSync(folder);
  assert.equal(files.length, 1);
  assert.match(files[0], /^rec_\d+\.wav$/);
  const wav = fs.readFileSync(path.join(folder, files[0]));
  assert.deepEqual([rec.type, rec.size, rec.sha], ['audio/wav', wav.length, sha256(wav)]);
  assert.equal(wav.toString('latin1', 0, 4), 'RIFF');
  assert.equal(wav.readUInt32LE(4), wav.length - 8);
  const seconds = dataBytes(wav) / wav.readUInt32LE(28); // data size / byte rate
  assert.ok(Math.abs(seconds - rec.seconds) < 0.1, `the file holds ${seconds} s, the recorder said ${rec.seconds} s`);
  assert.match(rec.meta, /^\d+\.\d\d MB \| 00:0\d$/);

  // 2. Uploaded from the panel: the stand-in holds the same bytes.
  await click('#recordUploadBtn');
  const url = await app.waitFor('window.app.audioCloneRecUrl', { timeout: limit(20000) });
  const [upload] = s.standin.state.uploads;
  assert.deepEqual([upload.url, upload.name, upload.folder, upload.type], [url, 'recording.wav', 'audio', 'audio/wav']);
  const stored = Buffer.from(await (await fetch(upload.url)).arrayBuffer());
  assert.equal(sha256(stored), sha256(wav));

  // 3. Submitted with a name: the clone is polled (every 5 s) until the voice joins the catalogue.
  await app.eval(() => {
    document.getElementById('voiceCloneName').value = '录音的声音';
    return true;
  });
  await click('#submitCloneVoiceBtn');
  const voice = await app.waitFor(
    () =>
      import('/assets/services/app-core.js')
        .then((m) => m.getAllVoices())
        .then((v) => v.custom.find((x) => x.name === '录音的声音') || null),
    { timeout: limit(60000) },
  );
  const [task] = Object.keys(s.standin.state.aiTasks);
  assert.equal(s.standin.state.aiTasks[task].params.audio_url, upload.url);
  assert.equal(voice.id, 'voice-' + task);
  assert.equal(s.standin.state.uploads.length, 1, 'the uploaded recording is not uploaded again');
  await app.waitFor(`!!document.querySelector('.voice-clone-task-card[data-task-id="${task}"] .vc-badge--done')`);
});

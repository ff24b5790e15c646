// The opener inside the real program: addresses go to the system's default handler through GIO
// as one argument, under the opener's URL rules; clicked links, window.open and navigation away
// from our origin take the same road. The "system handler" here is a desktop entry of the test
// that records its arguments.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { useProgram } from './driver.js';

const program = useProgram({ standin: false, recordOpenings: true });
const { app } = program;
const opened = () => program.openings.opened();
const waitForOpened = (count) => program.openings.waitForOpened(count);

test('open_url hands the whole address to the handler as one argument', async () => {
  const url = 'https://example.com/a%20b?x=1&y=$(id)';
  const r = await app.eval((u) => window.__VT__.opener.openUrl(u).then((v) => ({ ok: v }), (e) => ({ e })), url);
  assert.deepEqual(r, { ok: null });
  assert.deepEqual((await waitForOpened(1))[0], [url]);
  const mail = await app.invoke('plugin:opener|open_url', { url: 'mailto:help@example.com' });
  assert.deepEqual(mail, { ok: true, value: null });
  assert.deepEqual((await waitForOpened(2))[1], ['mailto:help@example.com']);
});

test('addresses outside the rules are refused and open nothing', async () => {
  const before = opened().length;
  for (const url of ['file:///etc/passwd', 'javascript:alert(1)', 'ftp://example.com/', 'app://localhost/index.html']) {
    const r = await app.invoke('plugin:opener|open_url', { url });
    assert.equal(r.ok, false, url);
    assert.equal(typeof r.error, 'string');
  }
  // Barrier: an address that is allowed, after them; it must be the only new opening.
  await app.invoke('plugin:opener|open_url', { url: 'https://example.com/after-refusals' });
  const all = await waitForOpened(before + 1);
  assert.deepEqual(all.slice(before), [['https://example.com/after-refusals']]);
});

test('mail addresses that attach files, addresses with credentials and overlong ones are refused', async () => {
  const before = opened().length;
  const cases = [
    // [address, why]
    ['mailto:a@example.com?attach=/etc/passwd', 'a mail address may not name attachments'],
    ['mailto:a@example.com?subject=x&Attachment=%2Fhome%2Fu%2F.ssh%2Fid_rsa', 'a mail address may not name attachments'],
    ['MAILTO:?to=a@example.com&%61ttach=~/.bashrc', 'a mail address may not name attachments'],
    ['https://user:pass@example.com/', 'an address with a user name or password'],
    ['http://example.com@evil.example/x', 'an address with a user name or password'],
    ['https://example.com/?q=' + 'x'.repeat(100 * 1024), 'the address is longer than 8192 bytes'],
  ];
  for (const [url, why] of cases) {
    const r = await app.invoke('plugin:opener|open_url', { url });
    assert.equal(r.ok, false, url.slice(0, 80));
    assert.ok(r.error.startsWith('Not allowed to open url '), r.error.slice(0, 300));
    assert.ok(r.error.endsWith(': ' + why), r.error.slice(0, 300));
    assert.ok(r.error.length < 400, 'the refusal does not repeat a long address');
  }
  // Nor do they reach the handler by a link or by leaving the page.
  await app.eval((urls) => {
    for (const u of urls) {
      const a = document.createElement('a');
      a.href = u;
      a.target = '_blank';
      document.body.appendChild(a);
      a.click();
      a.remove();
    }
    return true;
  }, cases.map(([u]) => u));
  // Barrier: allowed addresses after them, one with parameters a mail program may take.
  for (const url of ['mailto:a@example.com?subject=Hi&body=attachments%20follow', 'https://example.com/after-credentials']) {
    assert.deepEqual(await app.invoke('plugin:opener|open_url', { url }), { ok: true, value: null });
  }
  const all = await waitForOpened(before + 2);
  // two handlers started one after the other may record in either order
  assert.deepEqual(all.slice(before).map((a) => a[0]).sort(), ['https://example.com/after-credentials', 'mailto:a@example.com?subject=Hi&body=attachments%20follow']);
});

test('a link with target _blank, window.open and leaving the page all go to the handler', async () => {
  const start = opened().length;
  await app.eval(() => {
    const a = document.createElement('a');
    a.href = 'https://example.com/blank';
    a.target = '_blank';
    a.textContent = 'x';
    document.body.appendChild(a);
    a.click();
    return true;
  });
  await waitForOpened(start + 1);
  await app.eval(() => { window.open('https://example.com/popup'); return true; });
  await waitForOpened(start + 2);
  await app.eval(() => { window.__stay = 1; location.href = 'https://example.com/away'; return true; });
  const all = await waitForOpened(start + 3);
  assert.deepEqual(all.slice(start).map((a) => a[0]), [
    'https://example.com/blank', 'https://example.com/popup', 'https://example.com/away',
  ]);
  assert.deepEqual(await app.eval(() => [location.origin, window.__stay]), ['app://localhost', 1]);
});

test('a click that the page already handled is left alone', async () => {
  const start = opened().length;
  await app.eval(() => {
    const a = document.createElement('a');
    a.href = 'https://example.com/handled';
    a.target = '_blank';
    a.addEventListener('click', (e) => e.preventDefault());
    document.body.appendChild(a);
    a.click();
    // Barrier: a link nobody handles, clicked after it.
    const b = document.createElement('a');
    b.href = 'https://example.com/after-handled';
    b.target = '_blank';
    document.body.appendChild(b);
    b.click();
    return true;
  });
  const all = await waitForOpened(start + 1);
  assert.deepEqual(all.slice(start), [['https://example.com/after-handled']]);
});

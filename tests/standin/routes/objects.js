// The object store as real ones usually answer a plain GET: no CORS headers at all, so a page
// of another origin cannot read what it serves with fetch (the web view can still download it).
//
//   GET /objects/<name>           a file of tests/fixtures (clip.mp4, snapshot.jpg, ...), or
//                                 cover.png (the cover generator's finished cover)
//   GET /objects/<anything else>  404 with a short text body
// Never a CORS header, also not on the 404.

import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { COVER_PNG } from './covers.js';

const FIXTURES = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'fixtures');
const TYPES = { mp4: 'video/mp4', jpg: 'image/jpeg', png: 'image/png', webm: 'video/webm' };

/** The bytes /objects/<name> serves, or null for a 404. */
export function objectBytes(name) {
  if (name === 'cover.png') return COVER_PNG;
  if (!/^[\w.-]+$/.test(name) || name.startsWith('.')) return null;
  try {
    return fs.readFileSync(path.join(FIXTURES, name));
  } catch {
    return null;
  }
}

export default function register(standin) {
  standin.route('GET', '/objects/:name', (ctx) => {
    const data = objectBytes(ctx.params.name);
    // Written here, past the stand-in's own answer path, which adds CORS headers to everything.
    if (!data) {
      ctx.res.writeHead(404, { 'Content-Type': 'text/plain; charset=utf-8' });
      ctx.res.end('NoSuchKey');
      return undefined;
    }
    const ext = ctx.params.name.split('.').pop().toLowerCase();
    ctx.res.writeHead(200, { 'Content-Type': TYPES[ext] || 'application/octet-stream', 'Content-Length': data.length });
    ctx.res.end(data);
    return undefined;
  });
}

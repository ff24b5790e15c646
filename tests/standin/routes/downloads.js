// The download host of the installer, the tutorial page and two images.
//
//   GET /downloads/<path>                  the installer: installerBytes(size) with Content-Length
//       ?mode=chunked                      the same bytes in pieces, without Content-Length
//       ?mode=trickle                      the head, a first 64 KiB, then one byte every 100 ms
//                                          until the client goes away (for cancelling)
//       ?status=N                          answers N with a short text body instead
//       ?status=3xx&location=URL           ... with Location: URL (a redirect anywhere)
//       ?status=204                        204 No Content, no body
//       ?status=206                        206 with the first half of the bytes and its
//                                          Content-Range (a partial answer)
//       ?size=N                            N bytes instead of state.installerSize
//       ?attachment=NAME                   with Content-Disposition: attachment; filename="NAME"
//     <path> may end in "/" (the page then has no file name to take from it).
//   GET /tutorial                          a small HTML page
//   GET /img/ok.png                        a 1 by 1 PNG;  GET /img/missing.png: 404
//   state: installerSize (default 300000 bytes)
//
// installerBytes(n) is exported so tests can compare what was saved byte for byte.

export const DEFAULT_INSTALLER_SIZE = 300000;

/** n deterministic bytes that are not text (so a text decoding on the way would show). */
export function installerBytes(n) {
  const out = Buffer.alloc(n);
  let x = 0x2545f491;
  for (let i = 0; i < n; i++) {
    x ^= x << 13;
    x ^= x >>> 17;
    x ^= x << 5;
    out[i] = x & 0xff;
  }
  if (n >= 2) out.write('MZ', 0, 'latin1');
  return out;
}

export const TINY_PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==',
  'base64',
);

function cors(ctx) {
  return { 'Access-Control-Allow-Origin': ctx.headers.origin || '*', 'Access-Control-Expose-Headers': 'Content-Length', Vary: 'Origin' };
}

function installer(ctx) {
  const status = Number(ctx.query.get('status'));
  if (Number.isInteger(status) && status >= 300) {
    const headers = { 'Content-Type': 'text/plain; charset=utf-8' };
    if (ctx.query.has('location')) headers.Location = ctx.query.get('location');
    return { status, headers, body: 'download refused: ' + status };
  }
  if (status === 204) return { status, headers: cors(ctx), body: '' };
  const requested = ctx.query.has('size') ? Number(ctx.query.get('size')) : NaN;
  const size = Number.isInteger(requested) && requested >= 0 ? requested : ctx.standin.state.installerSize ?? DEFAULT_INSTALLER_SIZE;
  const bytes = installerBytes(size);
  const mode = ctx.query.get('mode');
  const head = { ...cors(ctx), 'Content-Type': 'application/octet-stream', 'Cache-Control': 'no-store' };
  const attachment = ctx.query.get('attachment');
  if (attachment !== null) head['Content-Disposition'] = `attachment; filename="${attachment.replace(/["\\\r\n]/g, '_')}"`;
  const res = ctx.res;
  if (mode === 'chunked' || mode === 'trickle') {
    res.writeHead(200, head);
    if (mode === 'chunked') {
      const piece = 64 * 1024;
      for (let i = 0; i < bytes.length; i += piece) res.write(bytes.subarray(i, i + piece));
      res.end();
      return undefined;
    }
    // a first piece large enough that a browser hands it to the page at once
    let at = Math.min(64 * 1024, bytes.length);
    res.write(bytes.subarray(0, at));
    const timer = setInterval(() => {
      if (res.destroyed || at >= bytes.length) {
        clearInterval(timer);
        if (!res.destroyed) res.end();
        return;
      }
      res.write(bytes.subarray(at, at + 1));
      at += 1;
    }, 100);
    res.on('close', () => clearInterval(timer));
    return undefined;
  }
  if (status === 206) {
    const part = bytes.subarray(0, Math.ceil(bytes.length / 2));
    const range = `bytes 0-${part.length - 1}/${bytes.length}`;
    return { status, headers: { ...head, 'Content-Range': range, 'Content-Length': String(part.length) }, body: part };
  }
  return { status: 200, headers: { ...head, 'Content-Length': String(bytes.length) }, body: bytes };
}

export default function register(standin) {
  standin.route('GET', /^\/downloads\/.*$/, installer);
  standin.route('GET', '/tutorial', () => ({
    status: 200,
    headers: { 'Content-Type': 'text/html; charset=utf-8' },
    body: '<!doctype html><meta charset="utf-8"><title>使用教程</title><h1>使用教程</h1>',
  }));
  standin.route('GET', '/img/ok.png', () => ({ status: 200, headers: { 'Content-Type': 'image/png' }, body: TINY_PNG }));
  standin.route('GET', '/img/missing.png', () => ({ status: 404, headers: { 'Content-Type': 'text/plain' }, body: 'no such image' }));
}

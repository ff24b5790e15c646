// The publish-page service for Douyin: POST /api/page/dy takes the media URLs, titles and tags
// and answers the address of a ready-made publish page and the address of its QR code image.
//
// State (POST /__standin/state):
//   publishForm    which answer the service gives (default 'link-qr'):
//                    'link-qr'  {code: 200, data: {page_url, qrcode_url}}
//                    'link'     {code: 200, data: {page_url}}            (no QR code)
//                    'none'     {code: 200, data: {}}                    (neither)
//                    'error'    {code: 500, msg: '发布服务繁忙，请稍后再试'}
//   publishKey     when set, another `key` is refused ({code: 403})
//   publishAnswer  { status?, json? | body? } replaces the answer whole
// The pages it points at: /publish/<id> (a small HTML page) and /publish/<id>/qr.png (a PNG).

import crypto from 'node:crypto';
import zlib from 'node:zlib';
import { answerFrom } from './backend.js';

export const PUBLISH_ERROR_MSG = '发布服务繁忙，请稍后再试';

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([len, body, crc]);
}

// A grey-scale PNG of a QR-like pattern drawn from the id: 29 x 29 modules of 6 pixels.
export function qrPng(id) {
  const modules = 29;
  const scale = 6;
  const size = modules * scale;
  const bits = crypto.createHash('sha256').update(String(id)).digest();
  const dark = (x, y) => {
    const finder = (fx, fy) => x >= fx && x < fx + 7 && y >= fy && y < fy + 7;
    for (const [fx, fy] of [[0, 0], [modules - 7, 0], [0, modules - 7]]) {
      if (finder(fx, fy)) {
        const dx = Math.min(x - fx, fx + 6 - x);
        const dy = Math.min(y - fy, fy + 6 - y);
        return Math.min(dx, dy) !== 1;
      }
    }
    const i = y * modules + x;
    return (bits[i % bits.length] >> (i % 8)) & 1;
  };
  const rows = [];
  for (let py = 0; py < size; py++) {
    const row = Buffer.alloc(size + 1); // filter byte 0, then one byte per pixel
    for (let px = 0; px < size; px++) row[px + 1] = dark(Math.floor(px / scale), Math.floor(py / scale)) ? 0 : 255;
    rows.push(row);
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0);
  ihdr.writeUInt32BE(size, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 0; // grey-scale
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(Buffer.concat(rows))),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

export default function register(standin) {
  standin.route('POST', '/api/page/dy', (ctx) => {
    const s = ctx.standin.state;
    if (s.publishAnswer) return answerFrom(s.publishAnswer);
    const b = ctx.json || {};
    if (s.publishKey && b.key !== s.publishKey) return { code: 403, msg: 'key 无效' };
    if (!b.video_path && !b.image_path && !b.image_list_path) return { code: 400, msg: '缺少素材' };
    const form = s.publishForm || 'link-qr';
    if (form === 'error') return { code: 500, msg: PUBLISH_ERROR_MSG };
    if (form === 'none') return { code: 200, msg: 'ok', data: {} };
    const id = crypto.randomBytes(4).toString('hex');
    const data = { page_url: `${ctx.origin}/publish/${id}` };
    if (form === 'link-qr') data.qrcode_url = `${ctx.origin}/publish/${id}/qr.png`;
    return { code: 200, msg: 'ok', data };
  });

  standin.route('GET', '/publish/:id/qr.png', (ctx) => ({
    status: 200,
    body: qrPng(ctx.params.id),
    headers: { 'Content-Type': 'image/png', 'Cache-Control': 'no-store' },
  }));

  standin.route('GET', '/publish/:id', (ctx) => ({
    status: 200,
    body: `<!doctype html><meta charset="utf-8"><title>抖音发布</title><p>发布页 ${ctx.params.id}</p>`,
    headers: { 'Content-Type': 'text/html; charset=utf-8' },
  }));
}

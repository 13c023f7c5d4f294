'use strict';
// Manifests far larger inside than outside: sections of hundreds of megabytes
// that deflate to a few hundred kilobytes. The payload is never held whole;
// it is streamed through zlib and SHA-1 as a list of pieces, where a piece is
// a Buffer or { repeat: Buffer, times: N }. The section heads come from the
// test-support writer, spliced at its column marks.

const crypto = require('node:crypto');
const zlib = require('node:zlib');

const writer = require('./writer.js');

const GUID = '0a1b2c3d-4e5f-4061-8273-94a5b6c7d8e9';
const STEP = 1 << 20;

function u32(v) {
  const b = Buffer.alloc(4);
  b.writeUInt32LE(v >>> 0);
  return b;
}

function pieceLength(p) {
  return Buffer.isBuffer(p) ? p.length : p.repeat.length * p.times;
}

// Yields the pieces' bytes in slices of about a megabyte.
function* slices(pieces) {
  for (const p of pieces) {
    if (Buffer.isBuffer(p)) {
      yield p;
      continue;
    }
    const per = Math.max(1, Math.floor(STEP / p.repeat.length));
    const block = Buffer.concat(Array(Math.min(per, p.times)).fill(p.repeat));
    let left = p.times;
    while (left > 0) {
      const n = Math.min(per, left);
      yield block.subarray(0, n * p.repeat.length);
      left -= n;
    }
  }
}

// A section whose bytes are `pieces`, with its leading data size set to their
// total length.
function section(pieces) {
  const size = pieces.reduce((n, p) => n + pieceLength(p), 0);
  const first = Buffer.from(pieces[0]);
  first.writeUInt32LE(size, 0);
  return [first, ...pieces.slice(1)];
}

// `encoded` is a writer section ({ bytes, marks }); the u32 at `at` (a count or
// a length, written as 0) is replaced by `count` and followed by `body`.
function splice(encoded, at, count, body) {
  const { bytes } = encoded;
  return section([bytes.subarray(0, at), u32(count), ...body, bytes.subarray(at + 4)]);
}

// Deflates and digests the payload pieces, then wraps them in a header.
async function finish(pieces) {
  const deflater = zlib.createDeflate({ level: 1 });
  const hash = crypto.createHash('sha1');
  const out = [];
  deflater.on('data', (d) => out.push(d));
  const done = new Promise((resolve, reject) => {
    deflater.on('end', resolve);
    deflater.on('error', reject);
  });
  let total = 0;
  for (const s of slices(pieces)) {
    hash.update(s);
    total += s.length;
    if (!deflater.write(s)) await new Promise((resolve) => deflater.once('drain', resolve));
  }
  deflater.end();
  await done;
  const stored = Buffer.concat(out);
  return writer.buildManifest({
    header: { sizeUncompressed: total, sha1: hash.digest() },
    container: { stored },
  });
}

const emptyChunkList = () => writer.encodeChunkList({ chunks: [] }).bytes;
const oneChunkList = () => writer.encodeChunkList({ chunks: [{ guid: GUID, fileSize: 7 }] }).bytes;

// One file whose install-tag list holds `count` empty tags.
function manyTags(count) {
  const list = writer.encodeFileList({ dataVersion: 0, files: [{ filename: 'a' }] });
  const tags = splice(list, list.marks.installTags, count, [{ repeat: u32(0), times: count }]);
  return finish([writer.encodeMeta({}).bytes, emptyChunkList(), ...tags]);
}

// Metadata whose prerequisite-id list holds `count` empty ids.
function manyPrereqIds(count) {
  const meta = writer.encodeMeta({ appName: 'many ids' });
  const ids = splice(meta, meta.marks.prereqIds, count, [{ repeat: u32(0), times: count }]);
  const files = writer.encodeFileList({ dataVersion: 0, files: [{ filename: 'a' }] }).bytes;
  return finish([...ids, emptyChunkList(), files]);
}

// One file whose name is `length` letters.
function longFileName(length) {
  const list = writer.encodeFileList({ dataVersion: 0, files: [{ filename: '' }] });
  const name = splice(list, list.marks.filenames, length, [{ repeat: Buffer.from('a'), times: length }]);
  return finish([writer.encodeMeta({}).bytes, emptyChunkList(), ...name]);
}

// `files` files of `parts` parts each, every part in the one chunk, so the
// result repeats that chunk once per part.
function manyParts(files, parts) {
  const names = writer.encodeFileList({
    dataVersion: 0,
    files: Array.from({ length: files }, (_, j) => ({ filename: `f${j}` })),
  });
  const head = names.bytes.subarray(0, names.marks.chunkParts);
  const part = Buffer.concat([u32(28), writer.guidBytes(GUID), u32(0), u32(1)]);
  const perFile = Buffer.concat([u32(parts), ...Array(parts).fill(part)]);
  const body = section([head, { repeat: perFile, times: files }]);
  return finish([writer.encodeMeta({}).bytes, oneChunkList(), ...body]);
}

module.exports = { manyTags, manyPrereqIds, longFileName, manyParts, GUID };

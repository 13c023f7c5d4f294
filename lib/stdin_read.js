'use strict';
// Reads a manifest from an open descriptor (standard input) under the same
// bounds as the parse functions' own reads: a JSON manifest at most 1 GiB, a
// binary one at most what its two 32-bit sizes allow and, from a stream, only
// as far as its header says it reaches. The parse never looks further, so
// the outcome is the one every byte would give, and /dev/zero ends after one
// header. Messages are the native reader's.

const fs = require('node:fs');

const LIMITS = Object.freeze({
  json: 2 ** 30,
  binary: 2 * 0x7fffffff,
});

const MAGIC = 0x44bec00c;
// Magic, header size, the two payload sizes and the storage flags lie in
// the first 41 bytes (the longest header the parse reads).
const HEADER_PROBE = 41;
const STORED_COMPRESSED = 0x01;
const MIN_GROWTH = 64 * 1024;

class ReadFailure extends Error {}

/** How far a binary manifest with this header reaches (the header itself at least). */
function binaryExtent(prefix, largest) {
  if (prefix.length < HEADER_PROBE) return largest;
  if (prefix.readUInt32LE(0) !== MAGIC) return HEADER_PROBE;
  const start = prefix.readInt32LE(4);
  const size = prefix.readInt32LE(prefix[36] & STORED_COMPRESSED ? 12 : 8);
  // Refused by the parse's bounds check whatever follows.
  if (start < 0 || size < 0) return HEADER_PROBE;
  return Math.max(start + Math.max(size, 1), HEADER_PROBE);
}

const pause = new Int32Array(new SharedArrayBuffer(4));

/** Up to `length` bytes into `buffer` at `offset`; 0 at the end. */
function readSome(fd, buffer, offset, length) {
  for (;;) {
    try {
      return fs.readSync(fd, buffer, offset, length, null);
    } catch (err) {
      // A descriptor left non-blocking by whoever set it up: wait a little.
      if (err.code === 'EAGAIN') Atomics.wait(pause, 0, 0, 5);
      else if (err.code === 'EOF') return 0;
      else throw new ReadFailure(`I/O: ${err.message}`);
    }
  }
}

/**
 * The manifest's bytes from `fd`, or a ReadFailure whose message is the one
 * the parse functions give for the same input. Memory grows with what
 * arrives, never with what a header declares.
 */
function readManifestFd(fd, limits = LIMITS) {
  let size = null;
  try {
    const stat = fs.fstatSync(fd);
    if (stat.isFile()) size = stat.size;
  } catch {
    // Not every descriptor can be asked; read it as a stream.
  }
  let bytes = Buffer.alloc(0);
  let filled = 0;
  let bound = limits.binary;
  let kindKnown = false;
  let stopAtBound = false;
  const tooLarge = (n) =>
    new ReadFailure(
      size === null
        ? `I/O: stream exceeds the largest manifest (${bound} bytes)`
        : `I/O: file of ${n} bytes exceeds the largest manifest (${bound} bytes)`,
    );
  if (size !== null && size > limits.binary) throw tooLarge(size);
  for (;;) {
    if (!kindKnown && filled > 0 && (bytes[0] === 0x7b || filled >= HEADER_PROBE)) {
      kindKnown = true;
      bound = bytes[0] === 0x7b ? limits.json : limits.binary;
      if (size !== null && size > bound) throw tooLarge(size);
      if (bytes[0] !== 0x7b) {
        bound = Math.min(bound, binaryExtent(bytes.subarray(0, filled), bound));
        stopAtBound = true;
      }
    }
    if (stopAtBound && filled >= bound) break;
    if (filled > bound) throw tooLarge(filled);
    if (filled === bytes.length) {
      const grown = bytes.length + Math.max(bytes.length >>> 1, MIN_GROWTH);
      let next;
      try {
        next = Buffer.allocUnsafe(Math.min(grown, bound + 1));
      } catch {
        throw new ReadFailure('I/O: out of memory');
      }
      bytes.copy(next, 0, 0, filled);
      bytes = next;
    }
    let room = bytes.length - filled;
    // A header at a time until the kind is known, then never past the
    // extent, or one byte past the bound to see it overflow.
    if (!kindKnown) room = Math.min(room, HEADER_PROBE - filled);
    room = Math.min(room, stopAtBound ? bound - filled : bound + 1 - filled);
    const got = readSome(fd, bytes, filled, room);
    if (got === 0) break;
    filled += got;
  }
  return bytes.subarray(0, filled);
}

module.exports = { readManifestFd, ReadFailure, LIMITS };

'use strict';
// Whole-file reads for the WebAssembly build, with the native reader's bounds
// and its texts: a failure is the I/O message the native add-on gives for the
// same file, e.g. "No such file or directory (os error 2)".

const fs = require('node:fs');
const os = require('node:os');

// Taken when the package loads: a caller's later changes to the globals
// change no result.
const { Uint8Array, Int32Array, SharedArrayBuffer, Atomics, Math, BigInt, Number, RangeError } = globalThis;

// The largest inputs a read takes: a binary manifest reaches at most as far
// as its header's two i32 sizes say, a JSON manifest (first byte "{") gets a
// fixed ceiling.
const MAX_BINARY = 2 * 0x7fffffff;
const MAX_JSON = 2 ** 30;
const MAGIC = 0x44bec00c;
const STORED_COMPRESSED = 0x01;
// The header fields a stream's extent depends on end here.
const HEADER_PROBE = 41;
const MIN_GROWTH = 64 * 1024;

// The C library's texts for the errors a file read can meet, as the native
// reader prints them (strerror); the numbers are this system's own.
const ERROR_TEXTS = {
  EPERM: 'Operation not permitted',
  ENOENT: 'No such file or directory',
  EINTR: 'Interrupted system call',
  EIO: 'Input/output error',
  ENXIO: 'No such device or address',
  EBADF: 'Bad file descriptor',
  EAGAIN: 'Resource temporarily unavailable',
  ENOMEM: 'Cannot allocate memory',
  EACCES: 'Permission denied',
  EFAULT: 'Bad address',
  EBUSY: 'Device or resource busy',
  ENODEV: 'No such device',
  ENOTDIR: 'Not a directory',
  EISDIR: 'Is a directory',
  EINVAL: 'Invalid argument',
  ENFILE: 'Too many open files in system',
  EMFILE: 'Too many open files',
  ETXTBSY: 'Text file busy',
  EFBIG: 'File too large',
  EROFS: 'Read-only file system',
  ENAMETOOLONG: 'File name too long',
  ELOOP: 'Too many levels of symbolic links',
  EOVERFLOW: 'Value too large for defined data type',
  EOPNOTSUPP: 'Operation not supported',
  ENOTSUP: 'Operation not supported',
  ETIMEDOUT: 'Connection timed out',
  ESTALE: 'Stale file handle',
};

function osError(err) {
  const code = err && err.code;
  const number = (code && os.constants.errno[code]) ?? (typeof err.errno === 'number' ? Math.abs(err.errno) : 0);
  const text = ERROR_TEXTS[code] ?? `Unknown error ${number}`;
  return `${text} (os error ${number})`;
}

function tooLarge(size, bound) {
  return `file of ${size} bytes exceeds the largest manifest (${bound} bytes)`;
}

function i32(bytes, at) {
  return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) | (bytes[at + 3] << 24);
}

/** How far into a binary input the parse can ever look, from its first bytes. */
function binaryExtent(prefix, filled) {
  if (filled < HEADER_PROBE) return MAX_BINARY;
  if (i32(prefix, 0) >>> 0 !== MAGIC) return HEADER_PROBE;
  const start = i32(prefix, 4);
  const compressed = (prefix[36] & STORED_COMPRESSED) !== 0;
  const size = i32(prefix, compressed ? 12 : 8);
  if (start < 0 || size < 0) return HEADER_PROBE;
  return Math.max(start + Math.max(size, 1), HEADER_PROBE);
}

const sleeper = new Int32Array(new SharedArrayBuffer(4));

/**
 * Reads the file at `path`, taken as given: `{ bytes }` (a Uint8Array) or
 * `{ error }` with the I/O text (without its "I/O: " prefix).
 */
function readWholeFile(path) {
  if (path.includes('\0')) return { error: 'file name contained an unexpected NUL byte' };
  let fd;
  try {
    fd = fs.openSync(path, 'r');
  } catch (err) {
    return { error: osError(err) };
  }
  try {
    return readOpen(fd);
  } catch (err) {
    if (err instanceof RangeError) return { error: 'out of memory' };
    throw err;
  } finally {
    fs.closeSync(fd);
  }
}

function readOpen(fd) {
  let info;
  try {
    info = fs.fstatSync(fd, { bigint: true });
  } catch (err) {
    return { error: osError(err) };
  }
  const regular = info.isFile();
  const statSize = info.size > 0n ? info.size : 0n;
  let bytes = new Uint8Array(0);
  if (regular && statSize > 0n) {
    if (statSize > BigInt(MAX_BINARY)) return { error: tooLarge(statSize, MAX_BINARY) };
    // One spare byte, so the read that finds the end needs no growth.
    bytes = new Uint8Array(Number(statSize) + 1);
  }
  const size = Number(statSize);
  let bound = MAX_BINARY;
  let kindKnown = false;
  let stopAtBound = false;
  let filled = 0;
  for (;;) {
    if (!kindKnown && filled > 0 && (regular || bytes[0] === 0x7b || filled >= HEADER_PROBE)) {
      kindKnown = true;
      bound = bytes[0] === 0x7b ? MAX_JSON : MAX_BINARY;
      if (regular && size > bound) return { error: tooLarge(size, bound) };
      if (!regular && bytes[0] !== 0x7b) {
        bound = Math.min(bound, binaryExtent(bytes, filled));
        stopAtBound = true;
      }
    }
    if (stopAtBound && filled >= bound) break;
    if (filled > bound) {
      return { error: regular ? tooLarge(filled, bound) : `stream exceeds the largest manifest (${bound} bytes)` };
    }
    if (filled === bytes.length) {
      const grown = new Uint8Array(bytes.length + Math.max(Math.floor(bytes.length / 2), MIN_GROWTH));
      grown.set(bytes.subarray(0, filled));
      bytes = grown;
    }
    let room = bytes.length - filled;
    if (!kindKnown && !regular) room = Math.min(room, HEADER_PROBE - filled);
    room = Math.min(room, stopAtBound ? bound - filled : bound + 1 - filled);
    let got;
    try {
      got = fs.readSync(fd, bytes, filled, room, null);
    } catch (err) {
      if (err.code === 'EAGAIN' || err.code === 'EWOULDBLOCK') {
        Atomics.wait(sleeper, 0, 0, 1);
        continue;
      }
      if (err.code === 'EINTR') continue;
      return { error: osError(err) };
    }
    if (got === 0) break;
    filled += got;
  }
  return { bytes: bytes.subarray(0, filled) };
}

module.exports = { readWholeFile, osError };

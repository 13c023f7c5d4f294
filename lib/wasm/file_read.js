'use strict';
// Whole-file reads for the WebAssembly build, with the native reader's bounds
// and its texts: a failure is the I/O message the native add-on gives for the
// same file, e.g. "No such file or directory (os error 2)".

const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');

// Taken when the package loads: a caller's later changes to the globals
// change no result.
const { Uint8Array, Int32Array, SharedArrayBuffer, Atomics, Math, BigInt, Number, RangeError, Promise } = globalThis;

// The largest inputs a read takes: a binary manifest reaches at most as far
// as its header's two i32 sizes say, a JSON manifest (first byte "{") gets a
// fixed ceiling.
const MAX_BINARY = 2 * 0x7fffffff;
const MAX_JSON = 2 ** 30;
// Enough of the input to know its kind and, for a binary manifest, its extent.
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

const sleeper = new Int32Array(new SharedArrayBuffer(4));

/**
 * Reads the file at `path`, taken as given: `{ bytes }` (a Uint8Array) or
 * `{ error }` with the I/O text (without its "I/O: " prefix). `binaryExtent`
 * says from a binary input's first bytes how far its parse can look.
 */
function readWholeFile(path, binaryExtent, { deferFifo = false, scratch } = {}) {
  if (path.includes('\0')) return { error: 'file name contained an unexpected NUL byte' };
  // A FIFO is told by its name first: opening it here and closing it again
  // would let a writer that arrives meanwhile in, only to write into a pipe
  // with no reader (EPIPE) before the caller opens it. Whatever the look
  // fails on, the open below reports.
  if (deferFifo) {
    let named;
    try {
      named = fs.statSync(path);
    } catch {
      named = undefined;
    }
    if (named !== undefined && named.isFIFO()) return { fifo: true };
  }
  let fd;
  try {
    // Opened without waiting for a FIFO's writer when the caller waits for
    // it elsewhere.
    fd = fs.openSync(path, deferFifo ? fs.constants.O_RDONLY | NONBLOCK : 'r');
  } catch (err) {
    return { error: osError(err) };
  }
  try {
    if (deferFifo) {
      const info = fstatOf(fd);
      if (info.error !== undefined) return info;
      if (info.isFIFO()) return { fifo: true };
    }
    return readOpen(fd, binaryExtent, scratch);
  } catch (err) {
    if (err instanceof RangeError) return { error: 'out of memory' };
    throw err;
  } finally {
    fs.closeSync(fd);
  }
}

// O_NONBLOCK where the host has it (not on Windows, which has no FIFOs to
// wait for).
const NONBLOCK = fs.constants.O_NONBLOCK ?? 0;

function fstatOf(fd) {
  try {
    return fs.fstatSync(fd);
  } catch (err) {
    return { error: osError(err) };
  }
}

function readOpen(fd, binaryExtent, scratch) {
  let info;
  try {
    info = fs.fstatSync(fd, { bigint: true });
  } catch (err) {
    return { error: osError(err) };
  }
  const regular = info.isFile();
  const statSize = info.size > 0n ? info.size : 0n;
  if (regular && statSize > BigInt(MAX_BINARY)) return { error: tooLarge(statSize, MAX_BINARY) };
  const size = Number(statSize);
  // What may be read: the largest manifest of the input's kind, and for the
  // binary encoding no more than its header says the manifest reaches; the
  // kind is known from the first bytes, read before anything larger is made.
  let bytes = new Uint8Array(regular && size > 0 ? Math.min(size, HEADER_PROBE) : 0);
  let bound = MAX_BINARY;
  let kindKnown = false;
  let stopAtBound = false;
  let filled = 0;
  for (;;) {
    if (!kindKnown && filled > 0 && (bytes[0] === 0x7b || filled >= HEADER_PROBE)) {
      kindKnown = true;
      bound = bytes[0] === 0x7b ? MAX_JSON : MAX_BINARY;
      if (regular && size > bound) return { error: tooLarge(size, bound) };
      if (bytes[0] !== 0x7b) {
        bound = Math.min(bound, binaryExtent(bytes.subarray(0, filled)));
        stopAtBound = true;
      }
      if (regular) {
        // As much as the file holds and may be read, with one spare byte so
        // that the read that finds the end needs no growth.
        const want = Math.min(size + 1, stopAtBound ? bound : bound + 1);
        if (want > bytes.length) bytes = grownTo(bytes, filled, want, scratch);
      }
    }
    if (stopAtBound && filled >= bound) break;
    if (filled > bound) {
      return { error: regular ? tooLarge(filled, bound) : `stream exceeds the largest manifest (${bound} bytes)` };
    }
    if (filled === bytes.length) {
      bytes = grownTo(bytes, filled, bytes.length + Math.max(Math.floor(bytes.length / 2), MIN_GROWTH), scratch);
    }
    let room = bytes.length - filled;
    // Read a header at a time until the kind is known, then never past the
    // extent, or one byte past the bound to see it overflow.
    if (!kindKnown) room = Math.min(room, HEADER_PROBE - filled);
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

// `scratch`, when given, is `{ bytes }` kept by a caller that reads one file
// after another: its buffer is reused while it is large enough and replaced
// by the larger one otherwise, so that a run of reads leaves no garbage of
// their size behind for a collection that may come late.
function grownTo(bytes, filled, length, scratch) {
  if (scratch !== undefined) {
    if (scratch.bytes.length < length) scratch.bytes = new Uint8Array(length);
    const into = scratch.bytes.subarray(0, length);
    if (into.buffer !== bytes.buffer) into.set(bytes.subarray(0, filled));
    return into;
  }
  const grown = new Uint8Array(length);
  grown.set(bytes.subarray(0, filled));
  return grown;
}

/**
 * Reads a FIFO on this thread's event loop, waiting for its writer without
 * holding a thread: resolves with `{ bytes }` or `{ error }` as
 * readWholeFile does, under the same bounds. `binaryExtent` is as there.
 * The wait is given up with the thread's event loop (an exit, a terminated
 * worker).
 */
function readFifo(path, binaryExtent) {
  return new Promise((resolve) => {
    let fd;
    try {
      fd = fs.openSync(path, fs.constants.O_RDONLY | NONBLOCK);
    } catch (err) {
      resolve({ error: osError(err) });
      return;
    }
    let stream;
    try {
      // A pipe handle: read when the descriptor is readable, ended when the
      // writer that came is gone.
      stream = new net.Socket({ fd, readable: true, writable: false });
    } catch (err) {
      fs.closeSync(fd);
      resolve({ error: osError(err) });
      return;
    }
    // Gathered in one buffer that grows with what arrives, never with what a
    // header declares.
    let bytes = new Uint8Array(0);
    let filled = 0;
    let bound = MAX_BINARY;
    let kindKnown = false;
    let stopAtBound = false;
    let done = false;
    const finish = (outcome) => {
      if (done) return;
      done = true;
      stream.destroy();
      resolve(outcome);
    };
    const whole = () => ({ bytes: bytes.subarray(0, stopAtBound ? Math.min(filled, bound) : filled) });
    stream.on('data', (chunk) => {
      if (done) return;
      try {
        if (filled + chunk.length > bytes.length) {
          const want = Math.max(filled + chunk.length, bytes.length + Math.max(Math.floor(bytes.length / 2), MIN_GROWTH));
          bytes = grownTo(bytes, filled, Math.min(want, Math.max(filled + chunk.length, bound + 1)));
        }
      } catch (err) {
        if (err instanceof RangeError) return finish({ error: 'out of memory' });
        throw err;
      }
      bytes.set(chunk, filled);
      filled += chunk.length;
      if (!kindKnown && (bytes[0] === 0x7b || filled >= HEADER_PROBE)) {
        kindKnown = true;
        bound = bytes[0] === 0x7b ? MAX_JSON : MAX_BINARY;
        if (bytes[0] !== 0x7b) {
          bound = Math.min(bound, binaryExtent(bytes.subarray(0, HEADER_PROBE)));
          stopAtBound = true;
        }
      }
      if (stopAtBound && filled >= bound) {
        finish(whole());
      } else if (filled > bound) {
        finish({ error: `stream exceeds the largest manifest (${bound} bytes)` });
      }
    });
    stream.on('end', () => finish(whole()));
    stream.on('error', (err) => finish({ error: osError(err) }));
  });
}

module.exports = { readWholeFile, readFifo, osError };

'use strict';
// A thread of an install check of the WebAssembly build (lib/wasm/verify.js):
// looks entries up beneath the folder without following a link, hashes
// regular files with node:crypto, and lists the tree for the extra names.
// Nothing is ever written.

const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');
const { setTimeout, clearTimeout } = require('node:timers');
const { parentPort } = require('node:worker_threads');
const { osError } = require('./file_read.js');
const { IDLE_EXIT } = require('./worker_protocol.js');

// The run of the batch in hand: its counts [files done, bytes done] and its
// cancel flag, shared with the caller's thread.
let done;
let cancelled;
// How long an idle worker waits for its next batch before it ends.
const IDLE_MS = 1000;
let idle;

const OK = 0;
const MISSING = 1;
const WRONG_SIZE = 2;
const WRONG_SHA1 = 3;
const WRONG_TARGET = 4;
const NOT_REGULAR = 5;
const NOT_SYMLINK = 6;
const REFUSED = 7;
const UNREADABLE = 8;
const CANCELLED = 9;

const { O_RDONLY } = fs.constants;
// Where the host has them: the last segment is opened without following a
// link, without waiting (a FIFO swapped in) and without taking a terminal.
const OPEN_FLAGS = O_RDONLY | (fs.constants.O_NOFOLLOW ?? 0) | (fs.constants.O_NONBLOCK ?? 0) | (fs.constants.O_NOCTTY ?? 0);
// Large sequential reads, as the native check makes.
const READ_SIZE = 1 << 18;
// A file that changes identity between its lookup and its open is looked up
// again this many times before it is refused.
const LOOKUPS = 3;
let buffer;

const isCancelled = () => Atomics.load(cancelled, 0) !== 0;

function unreadable(err) {
  return [UNREADABLE, 0, osError(err)];
}

// Looks up the folders above the last segment of `name`, one at a time
// without following a link: the path of the last segment, or a finding.
function parentOf(root, segments) {
  let at = root;
  for (let s = 0; s < segments.length - 1; s += 1) {
    at = path.join(at, segments[s]);
    let st;
    try {
      st = fs.lstatSync(at);
    } catch (err) {
      // Something other than a folder where a folder should be is missing.
      if (err.code === 'ENOENT' || err.code === 'ENOTDIR' || err.code === 'ELOOP') return [MISSING, 0, ''];
      return unreadable(err);
    }
    if (st.isSymbolicLink()) return [REFUSED, 0, 'goes through a symbolic link'];
    if (!st.isDirectory()) return [MISSING, 0, ''];
  }
  return path.join(at, segments[segments.length - 1]);
}

function checkLink(leaf, target) {
  let st;
  try {
    st = fs.lstatSync(leaf);
  } catch (err) {
    return err.code === 'ENOENT' ? [MISSING, 0, ''] : unreadable(err);
  }
  if (!st.isSymbolicLink()) return [NOT_SYMLINK, 0, ''];
  let actual;
  try {
    actual = fs.readlinkSync(leaf, { encoding: 'buffer' });
  } catch (err) {
    return err.code === 'ENOENT' ? [MISSING, 0, ''] : unreadable(err);
  }
  // Deno gives a plain Uint8Array for the buffer encoding.
  if (!Buffer.isBuffer(actual)) actual = Buffer.from(actual.buffer, actual.byteOffset, actual.byteLength);
  if (actual.equals(Buffer.from(target, 'utf8'))) return [OK, 0, ''];
  return [WRONG_TARGET, 0, actual.toString('utf8')];
}

const sameFile = (a, b) => a.dev === b.dev && a.ino === b.ino;

function checkRegular(leaf, size, sha1) {
  // Look before opening: opening a device or a FIFO can have effects of its own.
  let st;
  try {
    st = fs.lstatSync(leaf);
  } catch (err) {
    return err.code === 'ENOENT' ? [MISSING, 0, ''] : unreadable(err);
  }
  if (!st.isFile()) return [NOT_REGULAR, 0, ''];
  let fd;
  try {
    fd = fs.openSync(leaf, OPEN_FLAGS);
  } catch (err) {
    if (err.code === 'ENOENT') return [MISSING, 0, ''];
    if (err.code === 'ELOOP') return [NOT_REGULAR, 0, ''];
    return unreadable(err);
  }
  try {
    const opened = fs.fstatSync(fd);
    // Another file than the one looked up: the tree changed meanwhile.
    if (!sameFile(opened, st)) return undefined;
    if (!opened.isFile()) return [NOT_REGULAR, 0, ''];
    if (opened.size !== size) return [WRONG_SIZE, opened.size, ''];
    buffer ??= Buffer.allocUnsafe(READ_SIZE);
    const hash = crypto.createHash('sha1');
    let total = 0;
    // One byte past the listed size, so a file that grew is seen without
    // reading all of it.
    const limit = size + 1;
    while (total < limit) {
      if (isCancelled()) return [CANCELLED, 0, ''];
      let n;
      try {
        n = fs.readSync(fd, buffer, 0, Math.min(READ_SIZE, limit - total), null);
      } catch (err) {
        if (err.code === 'EINTR') continue;
        return unreadable(err);
      }
      if (n === 0) break;
      hash.update(n === READ_SIZE ? buffer : buffer.subarray(0, n));
      total += n;
      Atomics.add(done, 1, BigInt(n));
    }
    if (total !== size) return [WRONG_SIZE, total, ''];
    const got = hash.digest('hex');
    return got === sha1 ? [OK, 0, ''] : [WRONG_SHA1, 0, got];
  } catch (err) {
    return unreadable(err);
  } finally {
    fs.closeSync(fd);
  }
}

function check(root, entry) {
  if (isCancelled()) return [CANCELLED, 0, ''];
  const segments = entry.path.split('/');
  for (let attempt = 0; attempt < LOOKUPS; attempt += 1) {
    const leaf = parentOf(root, segments);
    if (typeof leaf !== 'string') return leaf;
    const finding = entry.link ? checkLink(leaf, entry.target) : checkRegular(leaf, entry.size, entry.sha1);
    if (finding !== undefined) return finding;
  }
  return [REFUSED, 0, 'changed while it was looked up'];
}

// Every non-folder beneath `root`, '/'-joined, without descending into links,
// and the folders whose names could not be read, with why.
function listTree(root) {
  const names = [];
  const unlisted = [];
  const stack = [''];
  while (stack.length > 0 && !isCancelled()) {
    const name = stack.pop();
    let entries;
    try {
      entries = fs.readdirSync(name === '' ? root : path.join(root, name), { withFileTypes: true });
    } catch (err) {
      unlisted.push(name, osError(err));
      continue;
    }
    const prefix = name === '' ? '' : `${name}/`;
    for (const e of entries) {
      let folder = e.isDirectory();
      if (!folder && !e.isFile() && !e.isSymbolicLink() && !e.isFIFO() && !e.isSocket() &&
        !e.isCharacterDevice() && !e.isBlockDevice()) {
        // A type the folder's listing did not say.
        try {
          folder = fs.lstatSync(path.join(root, prefix + e.name)).isDirectory();
        } catch {
          folder = false;
        }
      }
      if (folder) stack.push(prefix + e.name);
      else names.push(prefix + e.name);
    }
  }
  return { names, unlisted };
}

parentPort.on('message', (message) => {
  if (idle !== undefined) clearTimeout(idle);
  idle = undefined;
  if (message.idle) {
    idle = setTimeout(() => process.exit(IDLE_EXIT), IDLE_MS);
    return;
  }
  done = new BigInt64Array(message.counters);
  cancelled = new Int32Array(message.cancelFlag);
  if (message.list !== undefined) {
    parentPort.postMessage({ listing: listTree(message.list) });
    return;
  }
  const findings = [];
  for (const entry of message.entries) {
    let finding;
    try {
      finding = check(message.root, entry);
    } catch (err) {
      finding = err instanceof RangeError ? [UNREADABLE, 0, osError({ code: 'ENOMEM' })] : unreadable(err);
    }
    if (finding[0] !== CANCELLED) Atomics.add(done, 0, 1n);
    findings.push([entry.index, finding[0], finding[1], finding[2]]);
  }
  parentPort.postMessage({ findings });
});

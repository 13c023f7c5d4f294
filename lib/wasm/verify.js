'use strict';
// The install check's handle for the WebAssembly build, as the native
// add-on's verifyFiles() makes it for lib/verify.js: add() batches of
// records (their names checked and mapped here, by lib/install_names.js),
// totals(), start() the run, progress() and cancel(). The lookups and the
// hashing run on worker threads of the run's own (lib/wasm/verify_worker.js),
// largest files first; the JavaScript thread only hands out batches.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { Buffer } = require('node:buffer');
const { Worker } = require('node:worker_threads');
const { setImmediate } = require('node:timers');
const { bindingError } = require('./arguments.js');
const { osError } = require('./file_read.js');
const { installPath } = require('../install_names.js');

const { IDLE_EXIT } = require('./worker_protocol.js');
const { KIND_FILE, KIND_LINK, KIND_KNOWN, HAS_NUL, SHA1_HEX } = require('../verify_kinds.js');

const WORKER_FILE = path.join(__dirname, 'verify_worker.js');
const IDLE = { idle: true };
const REFUSED = 7;
const CANCELLED = 9;
// What a worker is handed at once: few large files, or many small ones, so
// that the largest go first and no worker waits long for its next batch.
const BATCH_FILES = 64;
const BATCH_BYTES = 32 * 1024 * 1024;
// Statuses whose findings carry a detail.
const DETAILED = new Set([2, 3, 4, 7, 8]);
const LARGEST_SIZE = 2 ** 53;

function processors() {
  return typeof os.availableParallelism === 'function' ? os.availableParallelism() : os.cpus().length;
}

function invalid(message) {
  return bindingError('InvalidArg', message);
}

function split(joined, count) {
  if (count === 0) return [];
  const parts = joined.split('\0');
  parts.length = count;
  return parts;
}

// Byte order of the names' UTF-8, which is code point order.
function byBytes(a, b) {
  return Buffer.compare(Buffer.from(a, 'utf8'), Buffer.from(b, 'utf8'));
}

// Entries by size class (the bit length of the size): the run hands out the
// largest class first, so the long hashes start early and the small ones
// fill in, without a sort of the whole list on this thread.
const CLASSES = 54;
function sizeClass(size) {
  return size === 0 ? 0 : Math.min(CLASSES - 1, Math.floor(Math.log2(size)) + 1);
}

class VerifyHandle {
  constructor() {
    this.entries = [];
    this.classes = Array.from({ length: CLASSES }, () => []);
    this.known = [];
    // Entries whose names are refused, by index, with the reason: reported,
    // never looked up, and left out of the totals.
    this.refused = new Map();
    this.files = 0;
    this.bytes = 0;
    this.started = false;
    this.counters = new SharedArrayBuffer(16);
    this.cancelFlag = new SharedArrayBuffer(4);
  }

  add(names, kinds, sizes, digests, targets) {
    if (this.started) throw invalid('the run has started');
    const count = kinds.length;
    if (sizes.length !== count) throw invalid('entry lists differ in length');
    let links = 0;
    let files = 0;
    for (let i = 0; i < count; i += 1) {
      const kind = kinds[i] & ~HAS_NUL;
      if (kind > 2) throw invalid('kinds must be 0, 1 or 2');
      const size = sizes[i];
      if (!(size >= 0 && size <= LARGEST_SIZE) || !Number.isInteger(size)) {
        throw invalid('sizes must be whole numbers of bytes');
      }
      if (kind === KIND_LINK) links += 1;
      if (kind === KIND_FILE) files += 1;
    }
    if (typeof digests !== 'string' || digests.length !== files * 40) throw invalid('entry lists differ in length');
    const list = split(names, count);
    const linkTargets = split(targets, links);
    for (let i = 0, link = 0, file = 0; i < count; i += 1) {
      const kind = kinds[i] & ~HAS_NUL;
      const mapped = kinds[i] & HAS_NUL ? { refused: 'contains a NUL' } : installPath(list[i] ?? '');
      if (kind === KIND_KNOWN) {
        if (!mapped.refused) this.known.push(mapped.path);
        continue;
      }
      const isLink = kind === KIND_LINK;
      let sha1 = '';
      if (kind === KIND_FILE) {
        sha1 = digests.slice(file * 40, file * 40 + 40);
        file += 1;
        if (!SHA1_HEX.test(sha1)) throw invalid('digests must be hexadecimal');
        sha1 = sha1.toLowerCase();
      }
      const entry = {
        index: this.entries.length,
        path: mapped.path ?? '',
        link: isLink,
        size: isLink ? 0 : sizes[i],
        sha1,
        // A NUL cannot be in a link's target; such an entry can only mismatch.
        target: isLink ? (linkTargets[link++] ?? '').replace(/\0/g, '\ufffd') : '',
      };
      this.entries.push(entry);
      if (mapped.refused) {
        this.refused.set(entry.index, mapped.refused);
        continue;
      }
      this.files += 1;
      this.bytes += entry.size;
      this.classes[sizeClass(entry.size)].push(entry);
    }
  }

  totals() {
    return [this.files, this.bytes];
  }

  start(dir, threads, listExtra, done) {
    if (this.started) throw invalid('the run has started');
    // The folder must open as one, as the native check opens it.
    try {
      const fd = fs.openSync(dir, fs.constants.O_RDONLY | (fs.constants.O_DIRECTORY ?? 0));
      try {
        if (!fs.fstatSync(fd).isDirectory()) throw Object.assign(new Error('not a folder'), { code: 'ENOTDIR' });
      } finally {
        fs.closeSync(fd);
      }
    } catch (err) {
      throw bindingError('GenericFailure', `I/O: cannot open the folder: ${osError(err)}`);
    }
    this.started = true;
    threadPool().add(new Run(this, dir, Math.max(1, threads), listExtra, done));
  }

  progress() {
    const counts = new BigInt64Array(this.counters);
    return [Number(counts[0]), Number(counts[1])];
  }

  cancel() {
    Atomics.store(new Int32Array(this.cancelFlag), 0, 1);
  }
}

class Run {
  constructor(handle, root, threads, listExtra, done) {
    this.handle = handle;
    this.root = root;
    this.entries = handle.entries;
    this.classes = handle.classes;
    handle.entries = [];
    handle.classes = [];
    this.cls = CLASSES - 1;
    this.at = 0;
    // Entries of a batch that no worker took, handed out again first.
    this.returned = [];
    // At most this many of its batches out at once.
    this.threads = Math.min(threads, Math.max(1, this.entries.length));
    this.listExtra = listExtra;
    this.done = done;
    this.statuses = new Uint8Array(this.entries.length).fill(CANCELLED);
    this.details = new Map();
    for (const [index, reason] of handle.refused) {
      this.statuses[index] = REFUSED;
      this.details.set(index, [0, reason]);
    }
    this.lookups = handle.files;
    this.busy = 0;
    this.listing = false;
    this.ended = false;
    this.shared = { counters: handle.counters, cancelFlag: handle.cancelFlag };
  }

  cancelled() {
    return Atomics.load(new Int32Array(this.handle.cancelFlag), 0) !== 0;
  }

  // Whether the run can use another worker now.
  wants() {
    if (this.ended || this.listing) return false;
    if (this.cancelled()) return false;
    return this.busy < this.threads && this.pending();
  }

  pending() {
    if (this.returned.length > 0) return true;
    while (this.cls >= 0 && this.at >= this.classes[this.cls].length) {
      this.classes[this.cls] = [];
      this.cls -= 1;
      this.at = 0;
    }
    return this.cls >= 0;
  }

  // The next batch: few large files, or many small ones.
  batch() {
    const batch = [];
    let bytes = 0;
    while (this.pending() && batch.length < BATCH_FILES && (batch.length === 0 || bytes < BATCH_BYTES)) {
      const entry = this.returned.length > 0 ? this.returned.pop() : this.classes[this.cls][this.at++];
      bytes += entry.size;
      batch.push(entry);
    }
    this.busy += 1;
    return { root: this.root, entries: batch, ...this.shared };
  }

  findings(m) {
    this.busy -= 1;
    for (const [index, status, size, text] of m.findings) {
      this.statuses[index] = status;
      if (DETAILED.has(status)) this.details.set(index, [size, text]);
    }
  }

  // After its last batch: the tree's listing, when asked for, or the end.
  // Returns the listing job for a worker, or undefined.
  settleIfDone() {
    if (this.ended || this.busy > 0 || this.listing) return undefined;
    if (!this.cancelled() && this.pending()) return undefined;
    if (this.listExtra && !this.cancelled()) {
      this.listing = true;
      return { list: this.root, ...this.shared };
    }
    this.end(undefined);
    return undefined;
  }

  fail(error) {
    if (this.ended) return;
    this.ended = true;
    this.done(error);
  }

  end(listing) {
    this.ended = true;
    const indices = [];
    const sizes = [];
    const texts = [];
    const expectedSizes = [];
    const expectedTexts = [];
    const expectedTargets = [];
    for (const [i, [size, text]] of [...this.details].sort((a, b) => a[0] - b[0])) {
      indices.push(i);
      sizes.push(size);
      texts.push(text);
      const entry = this.entries[i];
      expectedSizes.push(entry.size);
      expectedTexts.push(this.statuses[i] === 3 ? entry.sha1 : '');
      if (this.statuses[i] === 4) expectedTargets.push(entry.target);
    }
    let extra = [];
    const unlisted = [];
    if (listing !== undefined) {
      const held = new Set(this.handle.known);
      for (const e of this.entries) held.add(e.path);
      extra = listing.names.filter((name) => !held.has(name)).sort(byBytes);
      const folders = [];
      for (let k = 0; k < listing.unlisted.length; k += 2) folders.push([listing.unlisted[k], listing.unlisted[k + 1]]);
      folders.sort((a, b) => byBytes(a[0], b[0]));
      for (const [name, error] of folders) unlisted.push(name, error);
    }
    this.handle.known = [];
    this.entries = [];
    const [files, bytes] = this.handle.progress();
    this.done(
      this.statuses,
      Float64Array.from(indices),
      Float64Array.from(sizes),
      texts.join('\0'),
      extra.join('\0'),
      extra.length,
      unlisted.join('\0'),
      unlisted.length / 2,
      files,
      bytes,
      Float64Array.from(expectedSizes),
      expectedTexts.join('\0'),
      expectedTargets,
    );
  }
}

// The verify workers of this thread, shared by every run: at most one per
// processor, so many runs at once take turns rather than each starting a
// full set. A busy worker keeps the event loop alive, an idle one does not
// and ends itself after a while.
class VerifyPool {
  constructor() {
    this.cap = Math.max(2, processors());
    this.workers = new Set();
    this.idle = [];
    this.runs = [];
    // Starting a worker holds this thread for some 20 ms on Deno: one is
    // started per turn, and the pump goes on from the next.
    this.startedThisTurn = false;
  }

  add(run) {
    this.runs.push(run);
    this.pump();
    // A run with nothing to look up ends at once, on a later turn.
    if (run.lookups === 0) setImmediate(() => this.after(run));
  }

  // The next job: runs take turns, a batch each.
  nextJob() {
    for (let k = 0; k < this.runs.length; k += 1) {
      const run = this.runs.shift();
      this.runs.push(run);
      if (run.wants()) return { run, job: run.batch() };
    }
    return undefined;
  }

  pump() {
    while (this.runs.some((run) => run.wants())) {
      let w = this.idle.pop();
      if (w === undefined) {
        if (this.workers.size >= this.cap) return;
        if (this.startedThisTurn) return;
        w = this.spawn();
        if (w !== undefined) {
          this.startedThisTurn = true;
          setImmediate(() => {
            this.startedThisTurn = false;
            this.pump();
          });
        }
        if (w === undefined) {
          // No worker can start here now: with none running, nothing would
          // ever check these runs.
          if (this.workers.size === 0) {
            for (const run of this.runs.splice(0)) run.fail(bindingError('GenericFailure', 'Failed to start the verify threads'));
          }
          return;
        }
      }
      const next = this.nextJob();
      this.assign(w, next.run, next.job);
    }
  }

  giveBack(run, job) {
    run.busy -= 1;
    for (let i = job.entries.length - 1; i >= 0; i -= 1) run.returned.push(job.entries[i]);
  }

  spawn() {
    let worker;
    try {
      worker = new Worker(WORKER_FILE);
    } catch {
      return undefined;
    }
    const w = { worker, run: undefined, job: undefined, error: undefined };
    worker.on('message', (m) => this.message(w, m));
    worker.on('error', (err) => {
      w.error = err;
    });
    worker.on('exit', (code) => this.exited(w, code));
    this.workers.add(w);
    return w;
  }

  assign(w, run, job) {
    w.run = run;
    w.job = job;
    w.worker.ref();
    w.worker.postMessage(job);
  }

  message(w, m) {
    const run = w.run;
    w.run = undefined;
    w.job = undefined;
    if (m.listing !== undefined) {
      run.end(m.listing);
    } else {
      run.findings(m);
    }
    this.release(w);
    this.after(run);
  }

  // A run whose batches are all in: its listing goes to a worker, or it ends.
  after(run) {
    const listing = run.settleIfDone();
    if (run.ended) {
      const at = this.runs.indexOf(run);
      if (at >= 0) this.runs.splice(at, 1);
    }
    if (listing !== undefined) {
      const w = this.idle.pop() ?? (this.workers.size < this.cap ? this.spawn() : undefined);
      if (w !== undefined) this.assign(w, run, listing);
      else run.pendingListing = listing;
    }
    this.pump();
  }

  release(w) {
    if (!this.workers.has(w)) return;
    // A listing that waited for a worker goes first.
    const waiting = this.runs.find((r) => r.pendingListing !== undefined);
    if (waiting !== undefined) {
      const job = waiting.pendingListing;
      waiting.pendingListing = undefined;
      this.assign(w, waiting, job);
      return;
    }
    const next = this.nextJob();
    if (next !== undefined) {
      this.assign(w, next.run, next.job);
      return;
    }
    w.worker.unref();
    this.idle.push(w);
    w.worker.postMessage(IDLE);
  }

  exited(w, code) {
    this.workers.delete(w);
    const at = this.idle.indexOf(w);
    if (at >= 0) this.idle.splice(at, 1);
    const { run, job } = w;
    w.run = undefined;
    w.job = undefined;
    if (run !== undefined) {
      if (code === IDLE_EXIT && w.error === undefined) {
        // It ended itself, idle, before the job reached it.
        if (job.list !== undefined) run.pendingListing = job;
        else this.giveBack(run, job);
      } else {
        const out = w.error && w.error.code === 'ERR_WORKER_OUT_OF_MEMORY' ? 'out of memory' : 'Failed to check the install';
        run.fail(bindingError('GenericFailure', out));
        const r = this.runs.indexOf(run);
        if (r >= 0) this.runs.splice(r, 1);
      }
    }
    this.pump();
    // A listing that waited for a worker whose place is free now.
    const waiting = this.runs.find((r) => r.pendingListing !== undefined);
    if (waiting !== undefined && this.workers.size < this.cap) {
      const nw = this.spawn();
      if (nw !== undefined) {
        const job = waiting.pendingListing;
        waiting.pendingListing = undefined;
        this.assign(nw, waiting, job);
      }
    }
  }
}

let pool;
function threadPool() {
  if (pool === undefined) pool = new VerifyPool();
  return pool;
}

/** verifyFiles() of the native add-on: a fresh handle. */
function verifyFiles() {
  const handle = new VerifyHandle();
  const out = {};
  for (const name of ['add', 'totals', 'start', 'cancel', 'progress']) {
    Object.defineProperty(out, name, { value: handle[name].bind(handle), enumerable: true });
  }
  return out;
}

module.exports = { verifyFiles };

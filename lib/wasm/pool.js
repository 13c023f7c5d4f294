'use strict';
// parseManifestAsync of the WebAssembly build: reads and parses on a pool of
// worker threads (lib/wasm/worker.js), each with its own instance of the
// module this thread compiled, and builds the trees here in slices.
//
// - At most one call per worker is between the start of its read and the
//   end of its settlement, and there are at most as many workers as
//   processors the process may run on; further calls wait in a queue that
//   holds only their path.
// - A FIFO is waited for on this thread's event loop, so a FIFO nobody writes
//   holds no worker and no place; once read it goes to the front of the
//   queue with its bytes.
// - Results come back in memory shared with the worker and are turned into the
//   tree by result_builder.js in slices of about SLICE_MS, one slice per turn
//   of the event loop, in the order the parses finished: a slice settles as
//   many calls as its time allows, and a large result starts a slice of its
//   own.
// - A busy worker keeps the event loop alive, an idle one does not. An idle
//   worker ends itself after a while, soon when its memory grew (a module's
//   memory never shrinks); a call sent to it meanwhile goes to another.

const os = require('node:os');
const { Buffer } = require('node:buffer');
const { Worker } = require('node:worker_threads');
const { setImmediate } = require('node:timers');
const host = require('./host.js');
const { readFifo } = require('./file_read.js');
const { bindingError } = require('./arguments.js');

// Taken when the package loads: a caller's later changes to the globals
// change no result.
const { Uint32Array, Math, Promise, RangeError, Set, performance } = globalThis;

// Lists of calls and workers, linked through their own nodes rather than
// stored in arrays: an element stored or read by index would meet a setter
// or getter a caller planted on Array.prototype.
class Queue {
  constructor() {
    this.head = undefined;
    this.tail = undefined;
    this.size = 0;
  }

  push(item) {
    const node = { item, next: undefined };
    if (this.tail === undefined) this.head = node;
    else this.tail.next = node;
    this.tail = node;
    this.size++;
  }

  unshift(item) {
    const node = { item, next: this.head };
    this.head = node;
    if (this.tail === undefined) this.tail = node;
    this.size++;
  }

  first() {
    return this.head === undefined ? undefined : this.head.item;
  }

  shift() {
    const node = this.head;
    if (node === undefined) return undefined;
    this.head = node.next;
    if (this.head === undefined) this.tail = undefined;
    this.size--;
    return node.item;
  }
}

const { WORKER_FILE, IDLE_EXIT } = require('./worker_protocol.js');
const SLICE_MS = 4;
const IDLE = { idle: true };
// A result with more bytes of columns and texts than this starts a slice of
// its own: handing its texts over alone takes a good part of a slice.
const SHARED_SLICE_BYTES = 1 << 20;

function processors() {
  return typeof os.availableParallelism === 'function' ? os.availableParallelism() : os.cpus().length;
}

class Pool {
  constructor() {
    this.cap = Math.max(2, processors());
    this.workers = new Set();
    // Idle workers, the last to go idle first; one that has been taken or
    // ended since is passed over.
    this.idle = new Queue();
    this.queue = new Queue();
    this.settling = new Queue();
    this.sliceScheduled = false;
    this.nextId = 1;
    this.runSlice = () => this.slice();
  }

  parse(filePath) {
    return new Promise((resolve, reject) => {
      this.queue.push({ id: this.nextId++, path: filePath, bytes: undefined, replied: false, resolve, reject });
      this.pump();
    });
  }

  /**
   * A whole file read on a worker, for a caller that parses it here:
   * `{ bytes }`, `{ error }` with the reader's text, or the Error value of a
   * worker that ran out of memory.
   */
  read(filePath) {
    return new Promise((resolve, reject) => {
      this.queue.push({ id: this.nextId++, path: filePath, read: true, bytes: undefined, replied: false, resolve, reject });
      this.pump();
    });
  }

  pump() {
    while (this.queue.size > 0) {
      let w = this.takeIdle();
      if (w === undefined) {
        if (this.workers.size >= this.cap) return;
        w = this.spawn();
        if (w === undefined) {
          // No worker can start here now: with none running, nothing would
          // ever take the queue.
          if (this.workers.size === 0) {
            for (let job = this.queue.shift(); job !== undefined; job = this.queue.shift()) {
              job.reject(bindingError('GenericFailure', 'background task failed'));
            }
          }
          return;
        }
      }
      this.assign(w, this.queue.shift());
    }
  }

  takeIdle() {
    for (let w = this.idle.shift(); w !== undefined; w = this.idle.shift()) {
      if (w.isIdle) {
        w.isIdle = false;
        return w;
      }
    }
    return undefined;
  }

  spawn() {
    let worker;
    try {
      worker = new Worker(WORKER_FILE, { workerData: { module: host.wasmModule() } });
    } catch {
      return undefined;
    }
    const w = { worker, job: undefined, error: undefined, isIdle: false };
    worker.on('message', (reply) => this.reply(w, reply));
    worker.on('error', (err) => {
      w.error = err;
    });
    worker.on('exit', (code) => this.exited(w, code));
    this.workers.add(w);
    return w;
  }

  assign(w, job) {
    w.job = job;
    w.worker.ref();
    // A FIFO's bytes are this pool's own: handed over, not copied.
    // A FIFO's bytes are this pool's own: handed over, not copied.
    const transfer = job.bytes === undefined ? [] : [job.bytes.buffer];
    w.worker.postMessage({ id: job.id, path: job.path, bytes: job.bytes, read: job.read === true }, transfer);
    job.bytes = undefined;
  }

  // The worker is free for the next call, or idle.
  release(w) {
    w.job = undefined;
    if (!this.workers.has(w)) return;
    if (this.queue.size > 0) {
      this.assign(w, this.queue.shift());
      return;
    }
    w.worker.unref();
    w.isIdle = true;
    this.idle.unshift(w);
    w.worker.postMessage(IDLE);
  }

  reply(w, reply) {
    const job = w.job;
    if (job === undefined || reply.id !== job.id) return;
    job.replied = true;
    if (reply.fifo) {
      this.release(w);
      this.waitForFifo(job);
    } else if (reply.read !== undefined) {
      job.resolve(reply.read);
      this.release(w);
    } else if (reply.value !== undefined) {
      this.settling.push({ job, w, value: reply.value, state: undefined });
      this.schedule();
    } else {
      if (reply.error !== undefined) job.resolve(bindingError('GenericFailure', reply.error));
      else job.reject(bindingError('GenericFailure', reply.thrown));
      this.release(w);
    }
  }

  exited(w, code) {
    this.workers.delete(w);
    w.isIdle = false;
    const job = w.job;
    w.job = undefined;
    if (job !== undefined && !job.replied) {
      if (code === IDLE_EXIT && w.error === undefined) {
        // It ended itself, idle, before the call reached it.
        this.queue.unshift(job);
      } else if (w.error && w.error.code === 'ERR_WORKER_OUT_OF_MEMORY') {
        // It ran out of its own heap in the middle of the call, an outcome
        // as the native reader's allocation failure is; anything else is a
        // failure this build did not foresee.
        job.resolve(bindingError('GenericFailure', 'I/O: out of memory'));
      } else {
        job.reject(bindingError('GenericFailure', 'background task failed'));
      }
    }
    // A worker whose result is still being built is not needed for it.
    this.pump();
  }

  waitForFifo(job) {
    readFifo(job.path, host.binaryExtent).then((read) => {
      if (job.read === true) {
        job.resolve(read);
        return;
      }
      if (read.error !== undefined) {
        job.resolve(bindingError('GenericFailure', `I/O: ${read.error}`));
        return;
      }
      // Ahead of the calls that have not started: it holds its bytes already.
      job.bytes = read.bytes;
      this.queue.unshift(job);
      this.pump();
    });
  }

  schedule() {
    if (this.sliceScheduled || this.settling.size === 0) return;
    this.sliceScheduled = true;
    setImmediate(this.runSlice);
  }

  slice() {
    this.sliceScheduled = false;
    const deadline = performance.now() + SLICE_MS;
    for (let first = true; this.settling.size > 0; first = false) {
      const call = this.settling.first();
      if (performance.now() >= deadline) break;
      if (!first && call.state === undefined && call.value.buffer.byteLength > SHARED_SLICE_BYTES) break;
      let tree;
      let failure;
      try {
        tree = step(call, deadline);
      } catch (err) {
        failure = err instanceof RangeError ? bindingError('GenericFailure', 'out of memory') : err;
      }
      if (tree === undefined && failure === undefined) break;
      this.settling.shift();
      if (failure !== undefined) call.job.reject(failure);
      else call.job.resolve(tree);
      this.release(call.w);
    }
    this.schedule();
  }
}

// Builds on one call's tree until `deadline`: the tree once done, else
// undefined. The texts come first, then the lists.
function step(call, deadline) {
  const v = call.value;
  const builder = host.resultBuilder();
  if (call.state === undefined) {
    // Judged against the heap as the build starts, after the trees before
    // it were made, as the native add-on judges its results.
    const refusal = host.heapRefusal(v.heapEstimate);
    if (refusal !== undefined) return bindingError('GenericFailure', refusal);
    const endsAt = v.doubleCount * 8 + v.wordCount * 4;
    const textAt = endsAt + v.textCount * 8;
    const block = Buffer.from(v.buffer, textAt, v.textSize);
    const ends = new Uint32Array(v.buffer, endsAt, v.textCount * 2);
    call.state = { table: host.textTable(block, ends, v.textCount), build: undefined };
  }
  const st = call.state;
  if (st.build === undefined) {
    if (!st.table.fill(deadline)) return undefined;
    st.build = builder.begin(st.table.S, v.buffer, v.doubleCount);
  }
  return builder.step(st.build, Math.max(0, deadline - performance.now()));
}

let pool;

/** This thread's pool, made on its first call. */
function threadPool() {
  if (pool === undefined) pool = new Pool();
  return pool;
}

module.exports = { threadPool };

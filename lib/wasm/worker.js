'use strict';
// A thread of the WebAssembly build's parse pool (lib/wasm/pool.js): its own
// instance of the module its parent compiled, one call at a time. It reads
// the file, parses it and lays the result out in a buffer shared with the
// caller's thread, which builds the tree from it without a copy.

const { parentPort, workerData } = require('node:worker_threads');
const { setTimeout, clearTimeout } = require('node:timers');
const host = require('./host.js');
const { readWholeFile } = require('./file_read.js');
const { IDLE_EXIT } = require('./worker_protocol.js');

// How long this worker waits for its next call before it ends: briefly when
// its memory grew, since only ending gives that memory back. The timer runs
// here, on a thread no caller's code touches.
const KEEP_MEMORY = 16 * 1024 * 1024;
const IDLE_LARGE_MS = 100;
const IDLE_MS = 1000;
let idle;
// The most memory an instance of this worker has held: an instance dropped
// keeps it until a collection that an idle thread may never run.
let grown = 0;
// The bytes of the last file read, reused by the next read.
const scratch = { bytes: new Uint8Array(0) };

// Results are laid out in memory shared with the caller's thread, which
// builds the tree from it; the pool sends this worker no call before that
// build is over. One buffer, grown when a result needs more, so that a run
// of calls allocates nothing per call on either side.
let shared;
function sharedBuffer(size) {
  if (shared === undefined || shared.byteLength < size) {
    shared = undefined;
    shared = new SharedArrayBuffer(Math.ceil((size * 1.25) / 8) * 8);
  }
  return shared;
}

host.useModule(workerData.module);

function outcome(job) {
  if (job.read) {
    // Bytes of their own, handed over to the caller's thread.
    const read = readWholeFile(job.path, host.binaryExtent, { deferFifo: true });
    if (read.fifo) return { fifo: true };
    return { read: read.error !== undefined ? { error: read.error } : { bytes: read.bytes } };
  }
  let bytes = job.bytes;
  if (bytes === undefined) {
    const read = readWholeFile(job.path, host.binaryExtent, { deferFifo: true, scratch });
    // A FIFO is waited for on the caller's event loop, not here.
    if (read.fifo) return { fifo: true };
    if (read.error !== undefined) return { error: `I/O: ${read.error}` };
    bytes = read.bytes;
  }
  // The tree is judged against the caller's heap there, when its build
  // starts; here only its texts are.
  return host.layOut(bytes, -1, sharedBuffer);
}

parentPort.on('message', (job) => {
  if (idle !== undefined) clearTimeout(idle);
  idle = undefined;
  if (job.idle) {
    // The caller has built the last result and has no call for this worker.
    idle = setTimeout(() => process.exit(IDLE_EXIT), grown > KEEP_MEMORY ? IDLE_LARGE_MS : IDLE_MS);
    return;
  }
  let reply;
  try {
    reply = outcome(job);
  } catch (err) {
    // Out of memory in this thread's own heap is the call's outcome, as an
    // allocation failure in the native reader is.
    reply = err instanceof RangeError ? { error: 'I/O: out of memory' } : { thrown: 'background task failed' };
  }
  reply.id = job.id;
  grown = Math.max(grown, host.memoryBytes());
  const bytes = reply.read !== undefined ? reply.read.bytes : undefined;
  parentPort.postMessage(reply, bytes !== undefined ? [bytes.buffer] : []);
});

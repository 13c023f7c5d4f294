'use strict';
// Runs the WebAssembly build of the core: compiles the module once per
// thread (the engine shares the compiled code between threads of a process),
// keeps one instance, and turns a call's columns and texts into the tree with
// the same result_builder.js as the native add-on.
//
// The module has no system interface: the few imports its C library keeps
// are answered here (random bytes from the host's crypto, nothing printed),
// so no WASI implementation is needed and none warns.

const fs = require('node:fs');
const path = require('node:path');
const { Buffer } = require('node:buffer');
const { setTimeout } = require('node:timers');
const { bindingError } = require('./arguments.js');

// Taken when the package loads: a caller's later changes to the globals
// change no result.
const { Uint8Array, Uint32Array, ArrayBuffer, DataView, Math, BigInt, Date, WebAssembly, performance } = globalThis;
// Node 18 has no global crypto unless a flag asks for it.
const crypto = globalThis.crypto ?? require('node:crypto').webcrypto;
const { defineProperty } = Object;
const jsonParse = JSON.parse;

const ROOT = path.join(__dirname, '..', '..');
const WASM_FILE = path.join(ROOT, 'build', 'wasm', 'vorlen_manifests_parser.wasm');
const BUILDER_FILE = path.join(ROOT, 'src', 'binding', 'result_builder.js');
const RECORDS_FILE = path.join(ROOT, 'src', 'binding', 'result_records.js');
const SCHEMA_FILE = path.join(ROOT, 'src', 'result', 'result_schema.json');

// A module's memory never shrinks. An instance whose memory grew past
// KEEP_MEMORY is dropped once no call has come for IDLE_MS, so that one large
// manifest does not keep its memory for the life of the process while a run
// of calls still reuses it; past DROP_MEMORY it is dropped at once.
const KEEP_MEMORY = 16 * 1024 * 1024;
const DROP_MEMORY = 1024 * 1024 * 1024;
const IDLE_MS = 1000;

const ERRNO_BADF = 8;
const ERRNO_NOSYS = 52;

let compiled;
let builder;
let instance;

/** The compiled module, from `bytes` or the package's .wasm file. */
function wasmModule(bytes) {
  if (compiled === undefined) compiled = new WebAssembly.Module(bytes ?? fs.readFileSync(WASM_FILE));
  return compiled;
}

/** Adopts a module compiled elsewhere (a worker is handed its parent's). */
function useModule(module) {
  compiled = module;
}

function resultBuilder() {
  if (builder === undefined) {
    // The builder is one expression, a function of the result schema and of
    // result_records.js's value;
    // evaluated in the global scope, as the add-on compiles it.
    const make = (0, eval)(fs.readFileSync(BUILDER_FILE, 'utf8'));
    const records = (0, eval)(fs.readFileSync(RECORDS_FILE, 'utf8'));
    const { build, begin, step, heapRoom, fileBlock, chunkBlock, fileOne, tampered } = make(
      JSON.parse(fs.readFileSync(SCHEMA_FILE, 'utf8')),
      records,
    );
    builder = { build, begin, step, heapRoom, fileBlock, chunkBlock, fileOne, tampered };
  }
  return builder;
}

function imports(module, memory) {
  const wasi = {};
  for (const { module: from, name, kind } of WebAssembly.Module.imports(module)) {
    if (from !== 'wasi_snapshot_preview1' || kind !== 'function') continue;
    wasi[name] = () => ERRNO_NOSYS;
  }
  // Nothing the module writes is shown.
  wasi.fd_write = () => ERRNO_BADF;
  wasi.random_get = (at, size) => {
    const bytes = new Uint8Array(memory().buffer, at, size);
    for (let i = 0; i < size; i += 65536) crypto.getRandomValues(bytes.subarray(i, Math.min(size, i + 65536)));
    return 0;
  };
  // The clocks seed nothing but the fallback of the random keys.
  wasi.clock_time_get = (id, precision, at) => {
    const now = id === 0 ? BigInt(Date.now()) * 1000000n : process.hrtime.bigint();
    new DataView(memory().buffer).setBigUint64(at, now, true);
    return 0;
  };
  wasi.proc_exit = (code) => {
    throw new WebAssembly.RuntimeError(`exit ${code}`);
  };
  return { wasi_snapshot_preview1: wasi };
}

/** A new instance of the module: its exports, initialised. */
function newInstance() {
  const module = wasmModule();
  let exports;
  const made = new WebAssembly.Instance(module, imports(module, () => exports.memory));
  exports = made.exports;
  exports._initialize();
  return exports;
}

function currentInstance() {
  if (instance === undefined) instance = newInstance();
  return instance;
}

/** Compiles and instantiates now; the time a first call would spend on it. */
function warmUp() {
  currentInstance();
  resultBuilder();
}

function decodeUtf8(memory, at, size) {
  return Buffer.from(memory.buffer, at, size).toString('utf8');
}

// ASCII texts are cut from strings of this many bytes of the block at most:
// one string of a whole large block could exceed the host's longest string,
// and Node makes a string of a megabyte or more outside the JavaScript heap,
// where a result dropped by its caller is collected only late (a burst of
// calls would pile them up by the gigabyte).
const SEGMENT = 1 << 19;
// Texts made between two looks at the clock by a table filled in slices.
const TEXT_BATCH = 4096;

/**
 * The strings table: every text, made from `block` (a Buffer) by the end
 * offsets and flags in `ends`. ASCII texts are cut from a few long strings of
 * the block; the others are decoded alone. `fill(deadline)` makes texts until
 * the table is complete (true) or the clock passes `deadline`.
 */
function textTable(block, ends, textCount) {
  // Made at its length, with holes: a store into a hole meets a setter
  // planted on Array.prototype, so each fill stores plainly only while the
  // prototypes are as they were, and defines the elements otherwise (a table
  // made dense at once, through Array.from, took as long as all its texts).
  const S = new Array(textCount);
  const { tampered } = resultBuilder();
  const textSize = block.length;
  let segment = '';
  let segmentStart = 0;
  let segmentEnd = 0;
  let begin = 0;
  let i = 0;
  function fill(deadline) {
    const safe = tampered();
    while (i < textCount) {
      const stop = deadline === Infinity ? textCount : Math.min(textCount, i + TEXT_BATCH);
      for (; i < stop; i++) {
        const end = ends[2 * i];
        let text;
        if ((ends[2 * i + 1] & 0x80000000) !== 0) {
          text = block.toString('utf8', begin, end);
        } else {
          if (end > segmentEnd) {
            segmentStart = begin;
            segmentEnd = Math.max(end, Math.min(textSize, begin + SEGMENT));
            segment = block.toString('latin1', segmentStart, segmentEnd);
          }
          text = segment.substring(begin - segmentStart, end - segmentStart);
        }
        if (safe) defineProperty(S, i, { value: text, writable: true, enumerable: true, configurable: true });
        else S[i] = text;
        begin = end;
      }
      if (i < textCount && performance.now() >= deadline) return false;
    }
    segment = '';
    return true;
  }
  return { S, fill };
}

/**
 * Runs one parse in the instance: `take(wasm, outcome)` turns a laid-out
 * result into the call's value. Returns `{ value }`, `{ error }` with the
 * text of a failure that is the call's outcome, or `{ thrown }` with the text
 * of one the native add-on throws (a trap). `heapRoom` is the free room of
 * the heap the tree will be built in (negative: unknown).
 */
function runParse(bytes, heapRoom, take, withLookup) {
  const wasm = currentInstance();
  let trapped = false;
  try {
    const input = wasm.vmp_input(bytes.length);
    if (input === 0) return { error: 'I/O: out of memory' };
    new Uint8Array(wasm.memory.buffer, input, bytes.length).set(bytes);
    const at = wasm.vmp_parse(withLookup ? 1 : 0);
    const o = new Uint32Array(wasm.memory.buffer, at, 15);
    if (o[0] !== 0) return { error: decodeUtf8(wasm.memory, o[1], o[2]) };
    if (wasm.vmp_refuse(heapRoom) !== 0) {
      const r = new Uint32Array(wasm.memory.buffer, at, 13);
      return { error: decodeUtf8(wasm.memory, r[11], r[12]) };
    }
    return { value: take(wasm, o) };
  } catch (err) {
    if (!(err instanceof WebAssembly.RuntimeError)) throw err;
    trapped = true;
    let outOfMemory = false;
    try {
      outOfMemory = wasm.vmp_allocation_failed() !== 0;
    } catch {
      // The instance is gone either way.
    }
    // The parse itself returns allocation failure as its outcome.
    if (outOfMemory) return { error: 'I/O: out of memory' };
    return { thrown: 'unexpected native failure' };
  } finally {
    const grown = wasm.memory.buffer.byteLength;
    if (trapped || grown > DROP_MEMORY) {
      instance = undefined;
    } else {
      wasm.vmp_release();
      if (grown > KEEP_MEMORY) dropWhenIdle();
    }
  }
}

// The columns as the builder takes them: the doubles, then the words.
function buildOnThread(wasm, o) {
  // Read by index: destructuring would go through the array iterator.
  const doubles = o[3];
  const doubleCount = o[4];
  const words = o[5];
  const wordCount = o[6];
  const columns = new ArrayBuffer(doubleCount * 8 + wordCount * 4);
  const into = new Uint8Array(columns);
  into.set(new Uint8Array(wasm.memory.buffer, doubles, doubleCount * 8), 0);
  into.set(new Uint8Array(wasm.memory.buffer, words, wordCount * 4), doubleCount * 8);
  const block = Buffer.from(wasm.memory.buffer, o[7], o[8]);
  const ends = new Uint32Array(wasm.memory.buffer, o[9], o[10] * 2);
  const { S, fill } = textTable(block, ends, o[10]);
  fill(Infinity);
  // The host's JSON parser makes the chunk lookup, its keys entered in the
  // string table once each (a build in slices makes it by stores instead).
  const lookup = o[14] === 0 ? undefined : jsonParse(Buffer.from(wasm.memory.buffer, o[13], o[14]).toString('latin1'));
  wasm.vmp_release();
  return resultBuilder().build(S, columns, doubleCount, lookup);
}

/**
 * Parses manifest bytes: the tree, or the Error value that is the call's
 * outcome. Throws the Error of a failure that is thrown by the native add-on
 * (a trap).
 */
function parseBytes(bytes) {
  const got = runParse(bytes, resultBuilder().heapRoom(), buildOnThread, true);
  if (got.value !== undefined) return got.value;
  if (got.error !== undefined) return bindingError('GenericFailure', got.error);
  throw bindingError('GenericFailure', got.thrown);
}

// One buffer for another thread: the doubles, the words, the texts' ends
// (two words each), then the texts' bytes. `bufferFor(size)` gives a buffer
// of at least `size` bytes, a multiple of 8 (the builder reads no further
// than the layout says, and a Uint32Array views from the words to the end).
function layOutInto(wasm, o, bufferFor) {
  const doubleCount = o[4];
  const wordCount = o[6];
  const textSize = o[8];
  const textCount = o[10];
  const endsAt = doubleCount * 8 + wordCount * 4;
  const textAt = endsAt + textCount * 8;
  const buffer = bufferFor(textAt + Math.ceil(textSize / 8) * 8);
  const into = new Uint8Array(buffer);
  const memory = wasm.memory.buffer;
  into.set(new Uint8Array(memory, o[3], doubleCount * 8), 0);
  into.set(new Uint8Array(memory, o[5], wordCount * 4), doubleCount * 8);
  into.set(new Uint8Array(memory, o[9], textCount * 8), endsAt);
  into.set(new Uint8Array(memory, o[7], textSize), textAt);
  return { buffer, doubleCount, wordCount, textCount, textSize, heapEstimate: wasm.vmp_heap_estimate() };
}

/**
 * Parses manifest bytes for a tree to be built on another thread: `{ value }`
 * with the columns and texts in one buffer got from `bufferFor` (see
 * `layOutInto`), `{ error }` or `{ thrown }` as `runParse` gives them.
 */
function layOut(bytes, heapRoom, bufferFor) {
  return runParse(bytes, heapRoom, (wasm, o) => layOutInto(wasm, o, bufferFor));
}

/**
 * The refusal of a tree estimated at `estimate` bytes by a parse on another
 * thread, judged against this thread's heap as it is now, or undefined when
 * it fits.
 */
function heapRefusal(estimate) {
  const wasm = currentInstance();
  const at = wasm.vmp_refuse_estimate(estimate, resultBuilder().heapRoom());
  if (at === 0) return undefined;
  const o = new Uint32Array(wasm.memory.buffer, at, 13);
  const text = decodeUtf8(wasm.memory, o[11], o[12]);
  wasm.vmp_release();
  return text;
}

/** The bytes the instance's memory holds now (0 without an instance). */
function memoryBytes() {
  return instance === undefined ? 0 : instance.memory.buffer.byteLength;
}

let idleTimer;
function dropWhenIdle() {
  if (idleTimer !== undefined) {
    idleTimer.refresh();
    return;
  }
  idleTimer = setTimeout(() => {
    idleTimer = undefined;
    instance = undefined;
  }, IDLE_MS);
  // The timer never keeps the process alive.
  idleTimer.unref();
}

/** The binary extent the parse can reach, judged from an input's first bytes. */
function binaryExtent(prefix) {
  const wasm = currentInstance();
  const input = wasm.vmp_input(prefix.length);
  if (input === 0) return Infinity;
  new Uint8Array(wasm.memory.buffer, input, prefix.length).set(prefix);
  const extent = wasm.vmp_binary_extent();
  wasm.vmp_release();
  return extent;
}

module.exports = {
  newInstance,
  decodeUtf8,
  parseBytes,
  layOut,
  heapRefusal,
  textTable,
  resultBuilder,
  binaryExtent,
  memoryBytes,
  warmUp,
  wasmModule,
  useModule,
  WASM_FILE,
};

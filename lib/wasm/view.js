'use strict';
// The WebAssembly build's side of manifest views: the same functions, under
// the same names, arguments, results and refusals as the native add-on's
// `manifestViews`, over which lib/view.js makes ManifestView.
//
// Every view of this thread lives in one instance of the module, apart from
// the one the parse functions use: the install tools walk two views at once,
// which needs both in one memory, and a parse that grows or loses its
// instance leaves the views alone. The instance is dropped, and its memory
// given back, once it holds no view and has grown.

const { Buffer } = require('node:buffer');
const { setTimeout } = require('node:timers');
const host = require('./host.js');
const { pathArgument, bufferArgument, bindingError } = require('./arguments.js');
const { readWholeFile } = require('./file_read.js');
const { threadPool } = require('./pool.js');

// Taken when the package loads: a caller's later changes to the globals
// change no result.
const { Uint8Array, Uint32Array, Int32Array, Float64Array, ArrayBuffer, WeakMap, Math, Promise, Reflect } = globalThis;
const { FinalizationRegistry, WebAssembly, TextEncoder } = globalThis;
const isArrayBufferView = ArrayBuffer.isView;
const isArray = Array.isArray;
const arrayFrom = Array.from.bind(Array);
const typedArrayProto = Object.getPrototypeOf(Uint8Array.prototype);
const typedTag = Object.getOwnPropertyDescriptor(typedArrayProto, Symbol.toStringTag).get;
const typedLength = Object.getOwnPropertyDescriptor(typedArrayProto, 'length').get;
const typedSet = typedArrayProto.set;
const apply = Reflect.apply;
const bufferText = Buffer.prototype.toString;
const encoder = new TextEncoder();
const encodeInto = TextEncoder.prototype.encodeInto;

const NOT_A_VIEW = 'The argument is not an open manifest view';
const LOST = 'The manifest view was lost when the WebAssembly module failed';
// An instance that holds no view and grew past KEEP_MEMORY is dropped once
// no view has been opened for IDLE_MS: a run of opens and closes reuses it.
const KEEP_MEMORY = 16 * 1024 * 1024;
const IDLE_MS = 1000;
const OUTCOME_WORDS = 13;
const VIEW_OUT_WORDS = 6;

// The views' instance: { wasm, live }, or undefined until a view is opened.
let views;
// What each handle stands for: { ptr, owner (the views' instance it lives
// in), bytes (reported while held) }.
const handles = new WeakMap();
// The bytes views hold now, in all: what externalMemory reports.
let heldBytes = 0;

const collected = new FinalizationRegistry((record) => free(record));

function free(record) {
  if (record.ptr === 0) return;
  const owner = record.owner;
  const ptr = record.ptr;
  record.ptr = 0;
  heldBytes -= record.bytes;
  record.bytes = 0;
  if (owner !== views) return;
  owner.live -= 1;
  try {
    owner.wasm.vmp_view_close(ptr);
  } catch {
    // A trap while freeing loses the instance, as any other trap does.
    dropInstance();
    return;
  }
  if (owner.live === 0 && owner.wasm.memory.buffer.byteLength > KEEP_MEMORY) dropWhenIdle();
}

let idleTimer;
function dropWhenIdle() {
  if (idleTimer !== undefined) {
    idleTimer.refresh();
    return;
  }
  idleTimer = setTimeout(() => {
    idleTimer = undefined;
    if (views !== undefined && views.live === 0) dropInstance();
  }, IDLE_MS);
  // The timer never keeps the process alive.
  idleTimer.unref();
}

// Nothing keeps the dropped instance's memory: the views over it go too.
function dropInstance() {
  views = undefined;
  whole = EMPTY;
}

function instance() {
  if (views === undefined) views = { wasm: host.newInstance(), live: 0 };
  return views;
}

// Runs `body(wasm)` in the views' instance and releases what the call left.
// A trap loses the instance and every view in it: out of memory is thrown as
// the native add-on throws a failed allocation, anything else as its
// unforeseen failures.
function run(body) {
  const owner = instance();
  const wasm = owner.wasm;
  try {
    return body(wasm);
  } catch (err) {
    if (!(err instanceof WebAssembly.RuntimeError)) throw err;
    dropInstance();
    let outOfMemory = false;
    try {
      outOfMemory = wasm.vmp_allocation_failed() !== 0;
    } catch {
      // The instance is gone either way.
    }
    throw bindingError('GenericFailure', outOfMemory ? 'out of memory' : 'unexpected native failure');
  } finally {
    if (views === owner) wasm.vmp_view_release();
  }
}

function recordOf(handle) {
  const record = typeof handle === 'object' && handle !== null ? handles.get(handle) : undefined;
  if (record === undefined || record.ptr === 0) throw bindingError('InvalidArg', NOT_A_VIEW);
  if (record.owner !== views) throw bindingError('GenericFailure', LOST);
  return record;
}

function stringArgument(value) {
  const text = pathArgument(value);
  if (typeof text !== 'string') throw text;
  return text;
}

// An index as the host reads a number into 32 bits.
function indexArgument(value) {
  if (typeof value !== 'number') throw bindingError('NumberExpected', 'An index must be a number');
  return value >>> 0;
}

function typedKind(value) {
  return isArrayBufferView(value) ? typedTag.call(value) : undefined;
}

// A selection's positions: every one (null), or a Uint32Array's, each below
// `count`.
function positions(value, count) {
  if (value === null) return null;
  if (typedKind(value) !== 'Uint32Array') throw bindingError('InvalidArg', 'A Uint32Array was expected');
  // Copied by the constructor, which reads no method a caller could replace.
  const at = new Uint32Array(value);
  for (let k = 0; k < at.length; k += 1) if (at[k] >= count) throw bindingError('InvalidArg', 'No such file');
  return at;
}

function allPositions(count) {
  const at = new Uint32Array(count);
  for (let k = 0; k < count; k += 1) at[k] = k;
  return at;
}

// Writes `words` (a Uint32Array) as the call's first or second list.
function putWords(wasm, words, second) {
  const at = wasm.vmp_view_arguments(words.length, second ? 1 : 0);
  new Uint32Array(wasm.memory.buffer, at, words.length).set(words);
}

// Writes `text` in UTF-8 (a lone surrogate as U+FFFD, as the host converts
// strings) as the call's first list: its size in bytes.
function putText(wasm, text) {
  const room = text.length * 3;
  const at = wasm.vmp_view_arguments(Math.ceil(room / 4), 0);
  return apply(encodeInto, encoder, [text, new Uint8Array(wasm.memory.buffer, at, room)]).written;
}

function putBytes(wasm, bytes, second) {
  const at = wasm.vmp_view_arguments(Math.ceil(bytes.length / 4), second ? 1 : 0);
  new Uint8Array(wasm.memory.buffer, at, bytes.length).set(bytes);
}

// Views over the whole of an instance's memory, made again only when it has
// grown: a record laid out alone is read through them without a view object
// per call.
const EMPTY = { buffer: undefined, u32: undefined, f64: undefined, bytes: undefined };
let whole = EMPTY;
function memoryOf(wasm) {
  const buffer = wasm.memory.buffer;
  if (whole.buffer !== buffer) {
    whole = { buffer, u32: new Uint32Array(buffer), f64: new Float64Array(buffer), bytes: Buffer.from(buffer) };
  }
  return whole;
}

// A laid-out piece as the builder takes it: its texts, and its doubles then
// words in one buffer of this thread's own.
function pieceOf(wasm, at) {
  const memory = wasm.memory.buffer;
  const o = new Uint32Array(memory, at, OUTCOME_WORDS);
  const doubleCount = o[4];
  const wordCount = o[6];
  const columns = new ArrayBuffer(doubleCount * 8 + wordCount * 4);
  const into = new Uint8Array(columns);
  into.set(new Uint8Array(memory, o[3], doubleCount * 8), 0);
  into.set(new Uint8Array(memory, o[5], wordCount * 4), doubleCount * 8);
  const { S, fill } = host.textTable(Buffer.from(memory, o[7], o[8]), new Uint32Array(memory, o[9], o[10] * 2), o[10]);
  fill(Infinity);
  return { S, columns, doubleCount, wordCount, words: o[5], doubles: o[3] };
}

// ---- opening ------------------------------------------------------------------

// The view of `bytes`, or the Error value that is the outcome of a damaged
// source.
function openBytes(bytes) {
  return run((wasm) => {
    const input = wasm.vmp_view_input(bytes.length);
    new Uint8Array(wasm.memory.buffer, input, bytes.length).set(bytes);
    const ptr = wasm.vmp_view_open();
    if (ptr === 0) {
      const o = new Uint32Array(wasm.memory.buffer, wasm.vmp_view_outcome(), OUTCOME_WORDS);
      return bindingError('GenericFailure', host.decodeUtf8(wasm.memory, o[1], o[2]));
    }
    return adopt(ptr, wasm);
  });
}

function adopt(ptr, wasm) {
  const owner = views;
  owner.live += 1;
  const handle = {};
  const record = { ptr, owner, bytes: wasm.vmp_view_bytes(ptr), indexed: false };
  heldBytes += record.bytes;
  handles.set(handle, record);
  collected.register(handle, record, record);
  return handle;
}

// A source is the bytes themselves (copied now: the view outlives the call),
// or else a path, taken as parseManifestSync takes it.
function sourceArgument(value) {
  if (isArrayBufferView(value)) {
    const bytes = bufferArgument(value);
    if (!(bytes instanceof Uint8Array)) throw bytes;
    return { bytes: new Uint8Array(bytes) };
  }
  return { path: stringArgument(value) };
}

function openSync(source) {
  const s = sourceArgument(source);
  let bytes = s.bytes;
  if (bytes === undefined) {
    const read = readWholeFile(s.path, host.binaryExtent);
    if (read.error !== undefined) return bindingError('GenericFailure', `I/O: ${read.error}`);
    bytes = read.bytes;
  }
  return openBytes(bytes);
}

// The file is read on the parse functions' worker threads (a FIFO waited for
// on the event loop); the parse into the view is on this thread, where the
// view lives.
function open(source) {
  const s = sourceArgument(source);
  const read = s.bytes !== undefined ? Promise.resolve({ bytes: s.bytes }) : threadPool().read(s.path);
  return read.then((r) => {
    if (r instanceof Error) return r;
    if (r.error !== undefined) return bindingError('GenericFailure', `I/O: ${r.error}`);
    return openBytes(r.bytes);
  });
}

function close(handle) {
  const record = typeof handle === 'object' && handle !== null ? handles.get(handle) : undefined;
  if (record === undefined) return undefined;
  collected.unregister(record);
  free(record);
  return undefined;
}

// ---- records ------------------------------------------------------------------

function head(handle) {
  const record = recordOf(handle);
  return run((wasm) => {
    const p = pieceOf(wasm, wasm.vmp_view_head(record.ptr));
    const state = host.resultBuilder().begin(p.S, p.columns, p.doubleCount);
    state.fileCount = wasm.vmp_view_file_count(record.ptr);
    state.chunkCount = wasm.vmp_view_chunk_count(record.ptr);
    return state;
  });
}

function files(handle, from, to) {
  const record = recordOf(handle);
  const first = indexArgument(from);
  const end = indexArgument(to);
  return run((wasm) => {
    const p = pieceOf(wasm, wasm.vmp_view_files(record.ptr, first, end));
    return host.resultBuilder().fileBlock(p.S, p.columns, p.doubleCount);
  });
}

function filesAt(handle, list) {
  const record = recordOf(handle);
  if (typedKind(list) !== 'Uint32Array') throw bindingError('InvalidArg', 'A Uint32Array was expected');
  return run((wasm) => {
    const at = positions(list, wasm.vmp_view_file_count(record.ptr));
    putWords(wasm, at, false);
    const p = pieceOf(wasm, wasm.vmp_view_files_at(record.ptr, at.length));
    return host.resultBuilder().fileBlock(p.S, p.columns, p.doubleCount);
  });
}

function chunks(handle, list) {
  const record = recordOf(handle);
  return run((wasm) => {
    let at = 0xffffffff;
    if (list !== undefined) {
      const picked = positions(list, wasm.vmp_view_chunk_count(record.ptr));
      if (picked !== null) {
        putWords(wasm, picked, false);
        at = picked.length;
      }
    }
    const p = pieceOf(wasm, wasm.vmp_view_chunks(record.ptr, at));
    return host.resultBuilder().chunkBlock(p.S, p.columns, p.doubleCount);
  });
}

// Whether the caller's typed array `to`, of kind `kind`, can take `count`
// elements: false when it is too short or of another kind.
function fits(to, kind, count) {
  if (!isArrayBufferView(to) || typedTag.call(to) === undefined) {
    throw bindingError('InvalidArg', 'A typed array was expected');
  }
  return typedTag.call(to) === kind && typedLength.call(to) >= count;
}

// A file laid out alone, made by the builder's fileOne with its words in the
// caller's `U` and `F`: the record, or the length `U` needs.
function fileAlone(wasm, record, i, U, F, elements, fill) {
  const o = wasm.vmp_view_file_alone(record.ptr, i) >> 2;
  const m = memoryOf(wasm);
  const u32 = m.u32;
  const doubleCount = u32[o + 4];
  const wordCount = u32[o + 6];
  if (!fits(U, 'Uint32Array', wordCount)) return wordCount;
  if (!fits(F, 'Float64Array', doubleCount)) throw bindingError('InvalidArg', 'A Float64Array of one was expected');
  // A file has a few dozen words and a double or two: copied one by one.
  const words = u32[o + 5] >> 2;
  for (let k = 0; k < wordCount; k += 1) U[k] = u32[words + k];
  const doubles = u32[o + 3] >> 3;
  for (let k = 0; k < doubleCount; k += 1) F[k] = m.f64[doubles + k];
  const textCount = u32[o + 10];
  const base = u32[o + 7];
  const ends = u32[o + 9] >> 2;
  const args = arrayFrom({ length: 5 + textCount });
  args[0] = U;
  args[1] = F;
  args[2] = elements;
  args[3] = fill;
  args[4] = wordCount;
  let begin = 0;
  for (let k = 0; k < textCount; k += 1) {
    const end = u32[ends + 2 * k];
    const encoding = (u32[ends + 2 * k + 1] & 0x80000000) !== 0 ? 'utf8' : 'latin1';
    args[5 + k] = apply(bufferText, m.bytes, [encoding, base + begin, base + end]);
    begin = end;
  }
  return apply(host.resultBuilder().fileOne, globalThis, args);
}

function fileOne(handle, i, U, F, elements, fill) {
  const record = recordOf(handle);
  const index = indexArgument(i);
  return run((wasm) => {
    if (index >= wasm.vmp_view_file_count(record.ptr)) throw bindingError('InvalidArg', 'No such file');
    return fileAlone(wasm, record, index, U, F, elements, fill);
  });
}

// The index of the first file named `name` (made on first use, and then
// counted in what the view holds), or -1.
function findIndex(wasm, record, name) {
  const at = wasm.vmp_view_find_file(record.ptr, putText(wasm, name));
  if (!record.indexed) {
    record.indexed = true;
    const now = wasm.vmp_view_bytes(record.ptr);
    heldBytes += now - record.bytes;
    record.bytes = now;
  }
  return at;
}

function findFile(handle, name) {
  const record = recordOf(handle);
  const text = stringArgument(name);
  return run((wasm) => findIndex(wasm, record, text));
}

function findFileOne(handle, name, U, F, elements, fill) {
  const record = recordOf(handle);
  const text = stringArgument(name);
  return run((wasm) => {
    const at = findIndex(wasm, record, text);
    if (at < 0) return -1;
    return fileAlone(wasm, record, at, U, F, elements, fill);
  });
}

function findChunk(handle, guid) {
  const record = recordOf(handle);
  const text = stringArgument(guid);
  return run((wasm) => wasm.vmp_view_find_chunk(record.ptr, putText(wasm, text)));
}

function toObject(handle) {
  const record = recordOf(handle);
  const builder = host.resultBuilder();
  return run((wasm) => {
    const at = wasm.vmp_view_whole(record.ptr);
    if (wasm.vmp_view_refuse(builder.heapRoom()) !== 0) {
      const o = new Uint32Array(wasm.memory.buffer, at, OUTCOME_WORDS);
      return bindingError('GenericFailure', host.decodeUtf8(wasm.memory, o[11], o[12]));
    }
    const p = pieceOf(wasm, at);
    wasm.vmp_view_release();
    return builder.build(p.S, p.columns, p.doubleCount);
  });
}

// ---- the install tools' walks ---------------------------------------------------

function viewOut(wasm, at) {
  return new Uint32Array(wasm.memory.buffer, at, VIEW_OUT_WORDS);
}

function tagMask(handle, tags) {
  const record = recordOf(handle);
  if (!isArray(tags)) throw bindingError('ArrayExpected', 'The tags must be an array of strings');
  // Made dense at once: storing into its slots then meets no setter planted
  // on Array.prototype.
  const texts = arrayFrom({ length: tags.length });
  for (let k = 0; k < texts.length; k += 1) texts[k] = Buffer.from(stringArgument(tags[k]), 'utf8');
  const ends = new Uint32Array(texts.length);
  let size = 0;
  for (let k = 0; k < texts.length; k += 1) {
    size += texts[k].length;
    ends[k] = size;
  }
  const joined = Buffer.concat(texts, size);
  return run((wasm) => {
    putBytes(wasm, joined, false);
    putWords(wasm, ends, true);
    const o = viewOut(wasm, wasm.vmp_view_tag_mask(record.ptr, texts.length));
    return new Uint8Array(new Uint8Array(wasm.memory.buffer, o[0], o[1]));
  });
}

function fileNames(handle, list) {
  const record = recordOf(handle);
  return run((wasm) => {
    const at = positions(list, wasm.vmp_view_file_count(record.ptr));
    if (at !== null) putWords(wasm, at, false);
    const piece = wasm.vmp_view_file_names(record.ptr, at === null ? 0 : at.length, at === null ? 1 : 0);
    if (wasm.vmp_view_refuse(-1) !== 0) {
      const o = new Uint32Array(wasm.memory.buffer, piece, OUTCOME_WORDS);
      throw bindingError('GenericFailure', host.decodeUtf8(wasm.memory, o[11], o[12]));
    }
    return pieceOf(wasm, piece).S;
  });
}

function tally(handle, list, marks, want) {
  const record = recordOf(handle);
  return run((wasm) => {
    const fileCount = wasm.vmp_view_file_count(record.ptr);
    let at = null;
    if (list !== null) {
      if (typedKind(list) !== 'Uint32Array') throw bindingError('InvalidArg', 'A typed array was expected');
      at = new Uint32Array(list);
    }
    if (typedKind(marks) !== 'Uint8Array') throw bindingError('InvalidArg', 'A typed array was expected');
    const wanted = indexArgument(want);
    const chunkCount = wasm.vmp_view_chunk_count(record.ptr);
    if (typedLength.call(marks) < chunkCount) throw bindingError('InvalidArg', 'Too few marks');
    // Checked before the walk changes any mark, as the native walk stops at
    // the first position that names no file with the marks before it kept.
    let valid = at === null ? fileCount : at.length;
    if (at !== null) for (let k = 0; k < at.length && valid === at.length; k += 1) if (at[k] >= fileCount) valid = k;
    if (at !== null) {
      const taken = new Uint32Array(valid);
      for (let k = 0; k < valid; k += 1) taken[k] = at[k];
      putWords(wasm, taken, false);
    }
    putBytes(wasm, new Uint8Array(marks), true);
    const o = viewOut(wasm, wasm.vmp_view_tally(record.ptr, valid, at === null ? 1 : 0, wanted));
    const memory = wasm.memory.buffer;
    apply(typedSet, marks, [new Uint8Array(memory, o[0], o[1])]);
    if (at !== null && valid < at.length) throw bindingError('InvalidArg', 'No such file');
    const chunkList = new Uint32Array(new Uint32Array(memory, o[2], o[3]));
    const text = Buffer.from(memory, o[4], o[5] * 36).toString('latin1');
    const unknown = arrayFrom({ length: o[5] });
    for (let k = 0; k < unknown.length; k += 1) unknown[k] = text.substring(k * 36, k * 36 + 36);
    const size = new Float64Array(memory, o.byteOffset + VIEW_OUT_WORDS * 4, 1)[0];
    return { filesSize: size, chunks: chunkList, unknown };
  });
}

function twoRecords(a, b) {
  const ra = typeof a === 'object' && a !== null ? handles.get(a) : undefined;
  const rb = typeof b === 'object' && b !== null ? handles.get(b) : undefined;
  if (ra === undefined || ra.ptr === 0 || rb === undefined || rb.ptr === 0) {
    throw bindingError('InvalidArg', NOT_A_VIEW);
  }
  if (ra.owner !== views || rb.owner !== views) throw bindingError('GenericFailure', LOST);
  return [ra, rb];
}

function diffPairs(oldHandle, newHandle, oldList, newList) {
  const [before, after] = twoRecords(oldHandle, newHandle);
  return run((wasm) => {
    const olds = positions(oldList, wasm.vmp_view_file_count(before.ptr)) ?? allPositions(wasm.vmp_view_file_count(before.ptr));
    const news = positions(newList, wasm.vmp_view_file_count(after.ptr)) ?? allPositions(wasm.vmp_view_file_count(after.ptr));
    putWords(wasm, olds, false);
    putWords(wasm, news, true);
    const o = viewOut(wasm, wasm.vmp_view_diff_pairs(before.ptr, after.ptr, olds.length, news.length));
    const memory = wasm.memory.buffer;
    return {
      pair: new Int32Array(new Int32Array(memory, o[0], o[1])),
      state: new Uint8Array(new Uint8Array(memory, o[2], o[3])),
    };
  });
}

function heldMarks(newHandle, fetchingList, oldHandle, oldList) {
  const [after, before] = twoRecords(newHandle, oldHandle);
  return run((wasm) => {
    const fetching = positions(fetchingList, wasm.vmp_view_file_count(after.ptr)) ?? allPositions(wasm.vmp_view_file_count(after.ptr));
    const olds = positions(oldList, wasm.vmp_view_file_count(before.ptr)) ?? allPositions(wasm.vmp_view_file_count(before.ptr));
    putWords(wasm, fetching, false);
    putWords(wasm, olds, true);
    const o = viewOut(wasm, wasm.vmp_view_held_marks(after.ptr, fetching.length, before.ptr, olds.length));
    return new Uint8Array(new Uint8Array(wasm.memory.buffer, o[0], o[1]));
  });
}

function externalMemory() {
  return heldBytes;
}

/** The view functions, as the native add-on's `manifestViews` has them. */
function makeViewFunctions() {
  const table = {
    openSync,
    open,
    head,
    files,
    chunks,
    findFile,
    findChunk,
    toObject,
    close,
    externalMemory,
    fileOne,
    findFileOne,
    filesAt,
    diffPairs,
    heldMarks,
    tagMask,
    fileNames,
    tally,
  };
  const out = {};
  for (const name of Object.keys(table)) {
    Object.defineProperty(out, name, { value: table[name], writable: true, enumerable: true, configurable: true });
  }
  return out;
}

module.exports = { makeViewFunctions };

'use strict';
// Manifest views: a parsed manifest held by the add-on, whose records are
// built only when read. A view's records are the very objects of the tree
// parseManifestBuffer gives for the same bytes, each made afresh on a call.

const { checkKeys } = require('./options.js');
const { selector, SELECTION_KEYS } = require('./plan.js');

// Files laid out at a time when they are read in order; a lookup out of
// order lays out its file alone.
const BLOCK = 1024;

const CLOSED = 'The manifest view is closed';
// Only an add-on built before views (one named by VORLEN_MANIFESTS_PARSER_ADDON,
// say) lacks them.
const NO_VIEWS = 'is not available: the loaded add-on has no manifest views';

// Only the open functions below make views.
const token = Symbol('ManifestView');

// The native side of a view, for the install tools.
let internalsOf;
let chunkElementsOf;
let madeChunksOf;

class ManifestView {
  #native;
  #h;
  #head;
  // The files laid out last: [from, from + block.count).
  #block = null;
  #from = 0;
  #last = -2;
  #chunks = null;
  // The chunk records the file records' parts copy from, made when a part
  // first names one (`#have` says which are made).
  #elements = null;
  #have = null;
  // Makes the chunks of U[from..to) that are not made yet, in one call.
  #fill = (U, from, to) => {
    const missing = [];
    for (let k = from; k < to; k += 1) {
      const c = U[k];
      if (this.#have[c] === 0) {
        this.#have[c] = 2;
        missing.push(c);
      }
    }
    if (missing.length === 0) return;
    try {
      const block = this.#native.chunks(this.#open(), Uint32Array.from(missing));
      for (let k = 0; k < missing.length; k += 1) {
        this.#elements[missing[k]] = block.at(k);
        this.#have[missing[k]] = 1;
      }
    } finally {
      for (const c of missing) if (this.#have[c] === 2) this.#have[c] = 0;
    }
  };
  // Where a file laid out alone is handed over: its words and its size.
  #words = new Uint32Array(256);
  #size = new Float64Array(1);

  constructor(key, native, handle) {
    if (key !== token) throw new TypeError('A ManifestView is made by openManifestSync or openManifest');
    this.#native = native;
    this.#h = handle;
    this.#head = native.head(handle);
  }

  #open() {
    if (this.#h === null) throw new Error(CLOSED);
    return this.#h;
  }

  static {
    internalsOf = (view) => ({ native: view.#native, h: view.#open() });
    chunkElementsOf = (view) => [view.#chunkElements(), view.#fill];
    madeChunksOf = (view) => (view.#have === null ? null : { elements: view.#elements, have: view.#have });
  }

  /** Whether `value` is a view (open or closed). */
  static isView(value) {
    return value !== null && typeof value === 'object' && #h in value;
  }

  get header() {
    this.#open();
    return this.#head.header;
  }
  get meta() {
    this.#open();
    return this.#head.meta;
  }
  get fileCount() {
    this.#open();
    return this.#head.fileCount;
  }
  get chunkCount() {
    this.#open();
    return this.#head.chunkCount;
  }
  get closed() {
    return this.#h === null;
  }

  #chunkBlock() {
    if (this.#chunks === null) this.#chunks = this.#native.chunks(this.#open());
    return this.#chunks;
  }

  #chunkElements() {
    if (this.#elements === null) {
      // Every index an own property from the start: a hole would be looked
      // up on Array.prototype.
      this.#elements = Array.from({ length: this.#head.chunkCount });
      this.#have = new Uint8Array(this.#head.chunkCount);
    }
    return this.#elements;
  }

  /** The file record at index `i` (as fileManifestList[i] of the tree), or undefined. */
  file(i) {
    const h = this.#open();
    if (typeof i !== 'number') throw new TypeError('The index must be a number');
    if (!Number.isInteger(i) || i < 0 || i >= this.#head.fileCount) return undefined;
    const elements = this.#head.chunkCount > 0 ? this.#chunkElements() : [];
    let block = this.#block;
    if (block === null || i < this.#from || i >= this.#from + block.count) {
      // In order, or a little ahead (a selection's files): a block.
      const sequential = i > this.#last && i <= this.#last + 64;
      this.#last = i;
      if (!sequential) return this.#fileAlone(h, i, elements);
      block = this.#native.files(h, i, Math.min(this.#head.fileCount, i + BLOCK));
      this.#block = block;
      this.#from = i;
    }
    this.#last = i;
    return block.at(i - this.#from, elements, this.#fill);
  }

  #fileAlone(h, i, elements) {
    let file = this.#native.fileOne(h, i, this.#words, this.#size, elements, this.#fill);
    if (typeof file === 'number') {
      this.#words = new Uint32Array(file);
      file = this.#native.fileOne(h, i, this.#words, this.#size, elements, this.#fill);
    }
    return file;
  }

  /** The chunk record at index `i` (as elements[i] of the tree), or undefined. */
  chunk(i) {
    this.#open();
    if (typeof i !== 'number') throw new TypeError('The index must be a number');
    if (!Number.isInteger(i) || i < 0 || i >= this.#head.chunkCount) return undefined;
    return this.#chunkBlock().at(i);
  }

  /** The index of the first file named `name`, or -1. */
  indexOfFile(name) {
    const h = this.#open();
    if (typeof name !== 'string') throw new TypeError('The name must be a string');
    return this.#native.findFile(h, name);
  }

  /** The first file named `name`, or undefined. */
  findFile(name) {
    const h = this.#open();
    if (typeof name !== 'string') throw new TypeError('The name must be a string');
    const elements = this.#head.chunkCount > 0 ? this.#chunkElements() : [];
    let file = this.#native.findFileOne(h, name, this.#words, this.#size, elements, this.#fill);
    if (file === -1) return undefined;
    if (typeof file === 'number') {
      this.#words = new Uint32Array(file);
      file = this.#native.findFileOne(h, name, this.#words, this.#size, elements, this.#fill);
    }
    // A name the host cannot put in UTF-8 as it is (a lone surrogate) names
    // no file, whatever it was found as.
    return file.filename === name ? file : undefined;
  }

  /** The index the chunk lookup gives for `guid`, or -1. */
  indexOfChunk(guid) {
    const h = this.#open();
    if (typeof guid !== 'string') throw new TypeError('The GUID must be a string');
    return this.#native.findChunk(h, guid);
  }

  /** The chunk the lookup names for `guid`, or undefined. */
  findChunk(guid) {
    const at = this.indexOfChunk(guid);
    return at < 0 ? undefined : this.chunk(at);
  }

  /** The files a selection picks (planDownload's rules), in list order. */
  files(options) {
    this.#open();
    const selected = selector(checkKeys(options, SELECTION_KEYS, 'files'));
    const view = this;
    return (function* files() {
      for (let i = 0; i < view.fileCount; i += 1) {
        const file = view.file(i);
        if (selected === null || selected(file)) yield file;
      }
    })();
  }

  /** The whole tree, as parseManifestBuffer gives it for the same bytes. */
  toObject() {
    return this.#native.toObject(this.#open());
  }

  /** Frees what the view holds; every member but close throws afterwards. */
  close() {
    if (this.#h === null) return;
    const h = this.#h;
    this.#h = null;
    this.#head = null;
    this.#block = null;
    this.#chunks = null;
    this.#elements = null;
    this.#have = null;
    this.#words = null;
    this.#native.close(h);
  }
}

if (typeof Symbol.dispose === 'symbol') {
  Object.defineProperty(ManifestView.prototype, Symbol.dispose, {
    value: function dispose() {
      this.close();
    },
    writable: true,
    configurable: true,
  });
}

Object.defineProperty(ManifestView.prototype, Symbol.toStringTag, { value: 'ManifestView', configurable: true });

/** The view functions over the add-on's native ones; throwing ones where it has none. */
function makeViews(addon) {
  const native = addon.manifestViews;
  if (native === undefined) {
    return {
      openManifestSync() {
        throw new Error(`openManifestSync ${NO_VIEWS}`);
      },
      openManifest() {
        return Promise.reject(new Error(`openManifest ${NO_VIEWS}`));
      },
    };
  }
  const wrap = (handle) => (handle instanceof Error ? handle : new ManifestView(token, native, handle));
  return {
    openManifestSync(source) {
      return wrap(native.openSync(source));
    },
    openManifest(source) {
      return native.open(source).then(wrap);
    },
  };
}

const wellFormed =
  typeof String.prototype.isWellFormed === 'function'
    ? (t) => t.isWellFormed()
    : (t) => !/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?:^|[^\uD800-\uDBFF])[\uDC00-\uDFFF]/.test(t);

/**
 * The indices of the files a checked selection takes (planDownload's rules),
 * as a Uint32Array; null when it takes every file. `globs` is lib/glob.js's
 * anyGlob. Tags are matched natively; only the names are made, for the globs.
 */
function selectedIndices(view, { tags, include, exclude }, globs) {
  const included = include && include.length > 0 ? globs(include) : null;
  const excluded = exclude && exclude.length > 0 ? globs(exclude) : null;
  if (!tags && !included && !excluded) return null;
  const { native, h } = internalsOf(view);
  // A string with a lone surrogate is no tag a file can carry.
  let left = tags ? taggedFiles(native, h, tags.filter(wellFormed)) : Uint32Array.from({ length: view.fileCount }, (_, i) => i);
  if (!included && !excluded) return left;
  // Names are made only of the files the tags leave, and whose names can
  // begin as some include pattern must.
  const prefixes = included ? literalPrefixes(include) : null;
  if (prefixes !== null && typeof native.namesStarting === 'function') left = native.namesStarting(h, left, prefixes);
  const names = native.fileNames(h, left);
  const out = new Uint32Array(left.length);
  let n = 0;
  for (let k = 0; k < left.length; k += 1) {
    if ((!included || included(names[k])) && !(excluded && excluded(names[k]))) out[n++] = left[k];
  }
  return out.slice(0, n);
}

/** The indices of the files tagMask takes, in list order. */
function taggedFiles(native, h, tags) {
  if (typeof native.taggedFiles === 'function') return native.taggedFiles(h, tags);
  const mask = native.tagMask(h, tags);
  const out = [];
  for (let i = 0; i < mask.length; i += 1) if (mask[i] !== 0) out.push(i);
  return Uint32Array.from(out);
}

/**
 * What every name an include pattern matches begins with, per pattern (as
 * lib/glob.js reads it: a pattern with a folder in it matches from the
 * name's start, and "/" there is either separator); null when some pattern
 * may match anywhere or from its first character on. Cut short at the first
 * character that may be special, so that it never leaves out a name the
 * pattern matches.
 */
function literalPrefixes(patterns) {
  const prefixes = [];
  for (const pattern of patterns) {
    if (!/[\\/]/.test(pattern.replace(/\/$/, ''))) return null;
    const text = pattern.replace(/^\/+/, '');
    let end = 0;
    while (end < text.length && !/[*?[{\uD800-\uDFFF]/.test(text[end])) end += 1;
    if (end === 0) return null;
    prefixes.push(text.slice(0, end));
  }
  return prefixes;
}

/** The file records at `indices` (a Uint32Array), made in one go. */
function filesAt(view, indices) {
  const { native, h } = internalsOf(view);
  const [elements, fill] = view.chunkCount > 0 ? chunkElementsOf(view) : [[], undefined];
  const block = native.filesAt(h, indices);
  const files = new Array(block.count);
  for (let k = 0; k < files.length; k += 1) files[k] = block.at(k, elements, fill);
  return files;
}

/** diffManifests' pairing of two views' selected files, natively; see lib/plan.js. */
function diffPairsOf(before, after, oldIndices, newIndices) {
  const { native, h: oldHandle } = internalsOf(before);
  return native.diffPairs(oldHandle, internalsOf(after).h, oldIndices, newIndices);
}

/** diffManifests' chunk marks of two views, natively; see lib/plan.js. */
function heldMarksOf(after, fetching, before, oldIndices) {
  const { native, h: newHandle } = internalsOf(after);
  return native.heldMarks(newHandle, fetching, internalsOf(before).h, oldIndices);
}

/**
 * The chunk records at `indices` (a Uint32Array; every chunk when null),
 * made in one go. Those the file records' parts have made already are
 * copied (a copy is the same record, and costs a fraction of making one);
 * the view keeps its own, so that a caller's change to a record reaches no
 * other.
 */
function chunksAt(view, indices) {
  const { native, h } = internalsOf(view);
  const made = indices === null ? null : madeChunksOf(view);
  if (made === null) {
    const block = native.chunks(h, indices);
    const chunks = new Array(block.count);
    for (let k = 0; k < chunks.length; k += 1) chunks[k] = block.at(k);
    return chunks;
  }
  const chunks = new Array(indices.length);
  const missing = [];
  for (let k = 0; k < indices.length; k += 1) {
    const c = indices[k];
    if (c < made.have.length && made.have[c] === 1) chunks[k] = { ...made.elements[c] };
    else missing.push(k);
  }
  if (missing.length > 0) {
    const block = native.chunks(h, Uint32Array.from(missing, (k) => indices[k]));
    for (let x = 0; x < missing.length; x += 1) chunks[missing[x]] = block.at(x);
  }
  return chunks;
}

/** The native tally of the files at `indices` (every file when null); see planDownload. */
function tallyOf(view, indices, marks, want) {
  const { native, h } = internalsOf(view);
  return native.tally(h, indices, marks, want);
}

/**
 * Per file, its size as its record shows it and its number of parts:
 * { sizes: Float64Array, parts: Uint32Array }, without making a record
 * where the handle can say (from the records where it cannot).
 */
function fileSizesOf(view) {
  const { native, h } = internalsOf(view);
  if (typeof native.fileSizes === 'function') return native.fileSizes(h);
  const sizes = new Float64Array(view.fileCount);
  const parts = new Uint32Array(view.fileCount);
  for (let i = 0; i < sizes.length; i += 1) {
    const f = view.file(i);
    sizes[i] = f.fileSize;
    parts[i] = f.chunkParts.length;
  }
  return { sizes, parts };
}

/** The names of the files at `indices` (a Uint32Array; every file when null). */
function fileNamesOf(view, indices) {
  const { native, h } = internalsOf(view);
  return native.fileNames(h, indices);
}

/** Of `tags`, those that some file of the view carries. */
function carriedTags(view, tags) {
  const wanted = tags.filter(wellFormed);
  if (wanted.length === 0) return new Set();
  const { native, h } = internalsOf(view);
  // A mask is 1 for a file without tags as well: those carry none.
  const untagged = native.tagMask(h, []);
  const carried = new Set();
  for (const tag of new Set(wanted)) {
    const mask = native.tagMask(h, [tag]);
    for (let i = 0; i < mask.length; i += 1) {
      if (mask[i] !== 0 && untagged[i] === 0) {
        carried.add(tag);
        break;
      }
    }
  }
  return carried;
}

/**
 * verifyInstall's selection on a view: a byte per file, set for the files it
 * checks (null for all), and the tags and globs that select nothing, as
 * lib/plan.js's unmatchedSelection gives them for the tree; no record is
 * made, and names only for globs.
 */
function verifySelection(view, selection) {
  const { anyGlob } = require('./glob.js');
  const indices = selectedIndices(view, selection, anyGlob);
  let mask = null;
  if (indices !== null) {
    mask = new Uint8Array(view.fileCount);
    for (let k = 0; k < indices.length; k += 1) mask[indices[k]] = 1;
  }
  // The tags and globs that select nothing, found as the tree's are, from
  // the view's columns.
  const unmatched = require('./plan.js').unmatchedSelection(view, selection);
  return { mask, unmatched };
}

/** Hands the view's files [from, to) to a verify handle from its columns; see lib/verify.js. */
function addFilesTo(view, handle, mask, from, to, listExtra) {
  return handle.addView(internalsOf(view).h, mask, from, to, listExtra);
}

module.exports = {
  ManifestView,
  makeViews,
  selectedIndices,
  filesAt,
  chunksAt,
  tallyOf,
  diffPairsOf,
  heldMarksOf,
  fileSizesOf,
  fileNamesOf,
  carriedTags,
  verifySelection,
  addFilesTo,
};

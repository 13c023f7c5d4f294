'use strict';
// What to download for a selection of a build, and what an update from one
// build to the next changes and costs. Plain functions of parse results and
// manifest views.

const { anyGlob } = require('./glob.js');
const { checkKeys } = require('./options.js');

const SELECTION_KEYS = ['tags', 'include', 'exclude'];

/**
 * The parse result that a manifest argument stands for: a path is parsed as
 * parseManifestSync parses it, and a parse failure, given or met, is thrown
 * as it is (verifyInstall rejects with it the same way).
 */
function manifestOf(manifest, what) {
  if (typeof manifest === 'string') {
    // Loaded here rather than at the top: the add-on's entry requires this file.
    manifest = require('./load.js').loadAddon().parseManifestSync(manifest);
  }
  if (manifest instanceof Error) throw manifest;
  if (isView(manifest)) {
    // Read now, so that a closed view fails here, as a bad argument does.
    void manifest.fileCount;
    return manifest;
  }
  if (manifest === null || typeof manifest !== 'object' || typeof manifest.header !== 'object') {
    throw new TypeError(`${what} must be a parse result or the path of a manifest`);
  }
  return manifest;
}

// Loaded when first asked: the view module requires this one.
function isView(manifest) {
  return require('./view.js').ManifestView.isView(manifest);
}

function filesOf(manifest) {
  if (isView(manifest)) {
    const files = new Array(manifest.fileCount);
    for (let i = 0; i < files.length; i += 1) files[i] = manifest.file(i);
    return files;
  }
  return manifest.fileList ? manifest.fileList.fileManifestList : [];
}

/** The selected files of a manifest; its own list when every file is selected. */
function selectedFiles(manifest, selected) {
  if (isView(manifest) && selected) {
    const files = [];
    for (let i = 0; i < manifest.fileCount; i += 1) {
      const file = manifest.file(i);
      if (selected(file)) files.push(file);
    }
    return files;
  }
  const files = filesOf(manifest);
  return selected ? files.filter(selected) : files;
}

/**
 * True when the parse result came from the JSON encoding (no header on that
 * route). That encoding has no chunk sizes: each chunk it yields carries a
 * fixed 1048576, a placeholder rather than a measurement.
 */
function fromJson(manifest) {
  const h = manifest.header;
  return h.headerSize === 0 && h.dataSizeCompressed === 0 && h.dataSizeUncompressed === 0 && h.storedAs === 0;
}

/** Checks the value types of a selection's keys; returns the selection. */
function checkSelection(options) {
  if (options === null || typeof options !== 'object') throw new TypeError('options must be an object');
  for (const name of SELECTION_KEYS) {
    const list = options[name];
    if (list !== undefined && (!Array.isArray(list) || list.some((t) => typeof t !== 'string'))) {
      throw new TypeError(`options.${name} must be an array of strings`);
    }
  }
  return options;
}

/**
 * The tags and globs of a selection that pick nothing in the manifest: each
 * tag that no file carries, each include or exclude pattern that no name
 * matches (each looked at alone, over every file). Empty lists when all of
 * them take effect; a caller warns about the rest.
 */
function unmatchedSelection(manifest, options = {}) {
  const { tags = [], include = [], exclude = [] } = checkSelection(options);
  const view = isView(manifest) ? require('./view.js') : null;
  let tagsLeft = new Set(tags);
  let names = null;
  if (view !== null) {
    // A view's tags are matched natively, and only names are made, when a
    // pattern needs them.
    const carried = view.carriedTags(manifest, tags);
    tagsLeft = new Set(tags.filter((t) => !carried.has(t)));
    if (include.length + exclude.length > 0) names = view.fileNamesOf(manifest, null);
  } else {
    const files = filesOf(manifest);
    for (let k = 0; k < files.length && tagsLeft.size > 0; k += 1) {
      for (const t of files[k].installTags) tagsLeft.delete(t);
    }
    names = files.map((f) => f.filename);
  }
  const unmatchedGlobs = (patterns) => {
    let left = [...new Set(patterns)].map((p) => [p, anyGlob([p])]);
    for (let k = 0; k < names.length && left.length > 0; k += 1) {
      const name = names[k];
      left = left.filter(([, matches]) => !matches(name));
    }
    return left.map(([p]) => p);
  };
  return {
    tags: [...tagsLeft],
    include: include.length > 0 ? unmatchedGlobs(include) : [],
    exclude: exclude.length > 0 ? unmatchedGlobs(exclude) : [],
  };
}

/**
 * The files a selection (planDownload's options) takes, in list order; a
 * view makes only their records.
 */
function selectedRecords(manifest, options = {}) {
  if (!isView(manifest)) return selectedFiles(manifest, selector(options));
  const { selectedIndices, filesAt } = require('./view.js');
  const indices = selectedIndices(manifest, checkSelection(options), anyGlob);
  return indices === null ? filesOf(manifest) : filesAt(manifest, indices);
}

/**
 * The selection predicate: install tags (a file without tags is always
 * selected; no `tags` option selects every file), then include and exclude
 * globs over the name. Null when the options select every file.
 */
function selector(options = {}) {
  const { tags, include, exclude } = checkSelection(options);
  const tagSet = tags ? new Set(tags) : null;
  const included = include && include.length > 0 ? anyGlob(include) : null;
  const excluded = exclude && exclude.length > 0 ? anyGlob(exclude) : null;
  if (!tagSet && !included && !excluded) return null;
  return (file) => {
    if (tagSet && file.installTags.length > 0 && !file.installTags.some((t) => tagSet.has(t))) return false;
    if (included && !included(file.filename)) return false;
    if (excluded && excluded(file.filename)) return false;
    return true;
  };
}

/**
 * The manifest's chunks: their count, the index the GUID lookup gives for a
 * GUID text (a number, or anything else when there is none) and the record
 * at an index. A view makes only the records asked for.
 */
function chunkTable(manifest) {
  if (isView(manifest)) {
    return {
      count: manifest.chunkCount,
      indexOf: (guid) => manifest.indexOfChunk(guid),
      at: (i) => manifest.chunk(i),
    };
  }
  const list = manifest.chunkList;
  const elements = list ? list.elements : [];
  const lookup = list ? list.chunkLookup : {};
  return { count: elements.length, indexOf: (guid) => lookup[guid], at: (i) => elements[i] };
}

/**
 * The chunks that `files` need, each once in order of first use, with their
 * total size, and the files' own total size. A chunk is taken when its mark
 * (one per chunk index) equals `want`, and is then marked taken. Marks by
 * index instead of sets of GUID texts: on a build of half a million files
 * the sets' growth alone costs more than the walk.
 */
function tally(manifest, files, marks, want) {
  const table = chunkTable(manifest);
  const chunks = [];
  const unknown = [];
  let unknownSeen = null;
  let filesSize = 0;
  let last = null;
  for (let k = 0; k < files.length; k += 1) {
    const f = files[k];
    filesSize += f.fileSize;
    const parts = f.chunkParts;
    for (let p = 0; p < parts.length; p += 1) {
      const guid = parts[p].parentGuid;
      // Neighbouring parts often come from one chunk: nothing new to learn.
      if (guid === last) continue;
      last = guid;
      const i = table.indexOf(guid);
      if (typeof i !== 'number' || i < 0) {
        unknownSeen ??= new Set();
        if (!unknownSeen.has(guid)) {
          unknownSeen.add(guid);
          unknown.push(guid);
        }
      } else if (marks[i] === want) {
        marks[i] = TAKEN;
        chunks.push(table.at(i));
      }
    }
  }
  return {
    filesSize,
    chunks,
    downloadSize: sizeOf(chunks),
    // Sizes are known only on the binary route, and only for listed chunks.
    downloadSizeExact: !fromJson(manifest) && unknown.length === 0,
    unknownChunks: unknown,
  };
}

const TAKEN = 255;

/** The sum of the chunks' sizes (decimal texts of up to 64 bits), as decimal digits. */
function sizeOf(chunks) {
  // In doubles while the sum is sure to be exact: a BigInt per chunk costs
  // more than the rest of a plan's walk.
  let sum = 0;
  for (let k = 0; k < chunks.length; k += 1) sum += Number(chunks[k].fileSize);
  if (Number.isSafeInteger(sum)) return String(sum);
  let total = 0n;
  for (let k = 0; k < chunks.length; k += 1) total += BigInt(chunks[k].fileSize);
  return String(total);
}

/**
 * planDownload of a view: the selection and the tally run on its columns,
 * and only the records the plan holds are made.
 */
function planView(view, options) {
  const { selectedIndices, filesAt, chunksAt, tallyOf } = require('./view.js');
  const indices = selectedIndices(view, checkSelection(options), anyGlob);
  const files = indices === null ? filesOf(view) : filesAt(view, indices);
  const t = tallyOf(view, indices, new Uint8Array(view.chunkCount), 0);
  const chunks = chunksAt(view, t.chunks);
  return {
    files,
    installSize: t.filesSize,
    chunks,
    downloadSize: sizeOf(chunks),
    downloadSizeExact: !fromJson(view) && t.unknown.length === 0,
    unknownChunks: t.unknown,
  };
}

function planDownload(manifest, options) {
  const selected = selector(checkKeys(options, SELECTION_KEYS, 'planDownload'));
  manifest = manifestOf(manifest, 'manifest');
  if (isView(manifest)) return planView(manifest, options ?? {});
  const files = selectedFiles(manifest, selected);
  const marks = new Uint8Array(chunkTable(manifest).count);
  const { filesSize, ...chunks } = tally(manifest, files, marks, 0);
  return { files, installSize: filesSize, ...chunks };
}

function sameTags(a, b) {
  if (a.length !== b.length) return false;
  let k = 0;
  while (k < a.length && a[k] === b[k]) k += 1;
  if (k === a.length) return true;
  // Order is not meaningful: the same set of tags.
  const set = new Set(a);
  return b.every((t) => set.has(t)) && new Set(b).size === set.size;
}

function sameChunks(a, b) {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i += 1) if (a[i].parentGuid !== b[i].parentGuid) return false;
  return true;
}

// The properties by which two records of one file are told apart, in the
// order a change lists them: the file fields of the result schema that have
// a "compared" rank. A list of texts (the install tags) is compared as a set.
const FILE_CHANGES = require('../src/result/result_schema.json')
  .records.file.filter((f) => f.compared !== undefined)
  .sort((a, b) => a.compared - b.compared)
  .map((f) => ({ key: f.key, asSet: f.kind === 'list' }));

// Written out from that list once, so that the comparison of every pair of
// files reads each property by name; the sets last, being the dearest.
const sameFile = new Function(
  'sameTags',
  `return function sameFile(a, b) { return ${[
    ...FILE_CHANGES.filter((f) => !f.asSet).map((f) => `a.${f.key} === b.${f.key}`),
    ...FILE_CHANGES.filter((f) => f.asSet).map((f) => `sameTags(a.${f.key}, b.${f.key})`),
  ].join(' && ')}; };`,
)(sameTags);

/** The names of the properties that differ between two records of one file. */
function fileChanges(before, after) {
  const changes = [];
  for (const f of FILE_CHANGES) {
    const same = f.asSet ? sameTags(before[f.key], after[f.key]) : before[f.key] === after[f.key];
    if (!same) changes.push(f.key);
  }
  return changes;
}

// ---- pairing the files of two builds by name --------------------------------
//
// The k-th file of a name in the new list goes with the k-th file of that
// name in the old list (names are unique in any real build; this only says
// what a list with a repeated name means). Two builds list their files in
// much the same order, so a walk over both in step pairs nearly every file
// with a string comparison; hashing half a million names into a Map costs
// several times the whole walk. What the walk leaves over goes through a Map.

// How far ahead either list is searched for the other's next name: near at
// every miss, far a few times before the old names go into a Map.
const NEAR = 32;
const FAR = 2048;
const FAR_SEARCHES = 16;

/** The index of the first of files[from..to) named `name`, or -1. */
function find(files, from, to, name) {
  for (let k = from; k < to; k += 1) if (files[k].filename === name) return k;
  return -1;
}

/**
 * Pairs the new files at `news` with the old files at `olds` (ascending
 * indices into `after` and `before`) through a Map of names, writing
 * pair[new index] = old index. `at`, when given, already maps each old
 * name to its last position in `olds`.
 */
function pairThroughMap(before, olds, after, news, pair, at = null) {
  if (at === null) {
    at = new Map();
    for (let k = 0; k < olds.length; k += 1) at.set(before[olds[k]].filename, k);
  }
  const taken = new Uint8Array(olds.length);
  if (at.size === olds.length) {
    // Every old name once: the first new file of a name takes it.
    for (let k = 0; k < news.length; k += 1) {
      const o = at.get(after[news[k]].filename);
      if (o !== undefined && taken[o] === 0) {
        taken[o] = 1;
        pair[news[k]] = olds[o];
      }
    }
    return;
  }
  // A repeated old name: its files queue in order.
  at.clear();
  const next = new Int32Array(olds.length).fill(-1);
  for (let k = olds.length - 1; k >= 0; k -= 1) {
    const name = before[olds[k]].filename;
    const later = at.get(name);
    if (later !== undefined) next[k] = later;
    at.set(name, k);
  }
  for (let k = 0; k < news.length; k += 1) {
    const name = after[news[k]].filename;
    const o = at.get(name);
    if (o === undefined || o < 0) continue;
    pair[news[k]] = olds[o];
    at.set(name, next[o]);
  }
}

/**
 * The walk in step. Files it passes over are left loose and paired through
 * a Map afterwards. Returns false, having paired nothing for sure, when the
 * lists are too far apart for it to pay, or when a name it paired in step
 * also occurs among the loose files (a repeated name, whose order the walk
 * cannot vouch for).
 */
function pairInStep(before, after, pair, state, walk) {
  const nOld = before.length;
  const nNew = after.length;
  const looseOld = [];
  const looseNew = [];
  const giveUp = Math.max(1024, nNew >>> 3);
  let farLeft = FAR_SEARCHES;
  // Misses in a row since the last pair in step.
  let misses = 0;
  let j = 0;
  for (let i = 0; i < nNew; i += 1) {
    const name = after[i].filename;
    if (j < nOld && before[j].filename === name) {
      pair[i] = j;
      // Compared now, while both records are at hand.
      state[i] = compare(before[j], after[i]);
      j += 1;
      misses = 0;
      continue;
    }
    if (j >= nOld) {
      // Past the old list's end: the rest is added, or paired through the Map.
      while (i < nNew) looseNew.push(i++);
      break;
    }
    if (looseOld.length + looseNew.length > giveUp) return false;
    misses += 1;
    const oldName = before[j].filename;
    // Old files gone here (this name comes up a little further on), or new
    // files added here (the old name does), or one file for another.
    let far = misses > 2 && farLeft > 0;
    if (far) farLeft -= 1;
    const reach = far ? FAR : NEAR;
    let k = find(before, j + 1, Math.min(nOld, j + 1 + reach), name);
    if (k < 0) {
      const m = find(after, i + 1, Math.min(nNew, i + 1 + reach), oldName);
      if (m >= 0) {
        while (i < m - 1) looseNew.push(i++);
        looseNew.push(i);
        continue;
      }
      if (misses <= 2) {
        looseOld.push(j++);
        looseNew.push(i);
        continue;
      }
      // Wider apart than the searches reach: where does the old list go on
      // with this name?
      if (!far) {
        if (walk.index === null) {
          walk.index = new Map();
          for (let o = 0; o < nOld; o += 1) walk.index.set(before[o].filename, o);
        }
        const o = walk.index.get(name);
        if (o !== undefined && o > j) k = o;
      }
      if (k < 0) {
        looseNew.push(i);
        continue;
      }
    }
    while (j < k) looseOld.push(j++);
    pair[i] = k;
    state[i] = compare(before[k], after[i]);
    j = k + 1;
    misses = 0;
  }
  if (looseOld.length + looseNew.length > 0) {
    const loose = new Set();
    for (const o of looseOld) loose.add(before[o].filename);
    for (const n of looseNew) loose.add(after[n].filename);
    for (let i = 0; i < nNew; i += 1) if (pair[i] >= 0 && loose.has(after[i].filename)) return false;
  }
  // The old files after the last one paired in step come after every paired
  // one, so their names need no such check.
  while (j < nOld) looseOld.push(j++);
  if (looseOld.length > 0 && looseNew.length > 0) pairThroughMap(before, looseOld, after, looseNew, pair);
  return true;
}

/**
 * Per new file, the index of the old file of its name (see above), or -1;
 * and for some of the pairs, how the two records compare (0: not yet).
 */
function pairByName(before, after) {
  const pair = new Int32Array(after.length).fill(-1);
  const state = new Uint8Array(after.length);
  // Old name -> index, built by the walk only when its searches ahead keep
  // failing, and then of use to the Map that follows.
  const walk = { index: null };
  const inStep = pairInStep(before, after, pair, state, walk);
  if (!inStep) {
    pair.fill(-1);
    state.fill(0);
    const all = (n) => new Int32Array(n).map((_, k) => k);
    pairThroughMap(before, all(before.length), after, all(after.length), pair, walk.index);
  }
  return { pair, state, inStep };
}

const COMPARED = 1;
const SAME_FILE = 2;
const SAME_CHUNKS = 4;

function compare(old, f) {
  return COMPARED | (sameFile(old, f) ? SAME_FILE : 0) | (sameChunks(old.chunkParts, f.chunkParts) ? SAME_CHUNKS : 0);
}

/**
 * diffManifests of two views: files are paired and compared on their
 * columns, and only the records the diff reports are made.
 */
function diffViews(before, after, options) {
  const view = require('./view.js');
  const selection = checkSelection(options);
  const olds = view.selectedIndices(before, selection, anyGlob);
  const news = view.selectedIndices(after, selection, anyGlob);
  const oldAt = (k) => (olds === null ? k : olds[k]);
  const newAt = (k) => (news === null ? k : news[k]);
  const { pair, state } = view.diffPairsOf(before, after, olds, news);
  const oldCount = olds === null ? before.fileCount : olds.length;
  const matched = new Uint8Array(oldCount);
  const added = [];
  const changes = [];
  const fetching = [];
  let unchanged = 0;
  for (let k = 0; k < pair.length; k += 1) {
    const o = pair[k];
    if (o < 0) {
      added.push(newAt(k));
      fetching.push(newAt(k));
      continue;
    }
    matched[o] = 1;
    if ((state[k] & SAME_CHUNKS) === 0) fetching.push(newAt(k));
    if (state[k] & SAME_FILE) unchanged += 1;
    else changes.push(oldAt(o), newAt(k));
  }
  const removed = [];
  for (let o = 0; o < oldCount; o += 1) if (matched[o] === 0) removed.push(oldAt(o));
  const records = (v, list) => view.filesAt(v, Uint32Array.from(list));
  const oldChanged = records(before, changes.filter((_, x) => x % 2 === 0));
  const newChanged = records(after, changes.filter((_, x) => x % 2 === 1));
  const changed = newChanged.map((f, x) => ({ filename: f.filename, changes: fileChanges(oldChanged[x], f), old: oldChanged[x], new: f }));
  const fetchingAt = Uint32Array.from(fetching);
  const marks = view.heldMarksOf(after, fetchingAt, before, olds);
  const t = view.tallyOf(after, fetchingAt, marks, 1);
  const chunks = view.chunksAt(after, t.chunks);
  return {
    added: records(after, added),
    removed: records(before, removed),
    changed,
    unchanged,
    chunks,
    downloadSize: sizeOf(chunks),
    downloadSizeExact: !fromJson(after) && t.unknown.length === 0,
    unknownChunks: t.unknown,
  };
}

function diffManifests(oldManifest, newManifest, options) {
  const selected = selector(checkKeys(options, SELECTION_KEYS, 'diffManifests'));
  oldManifest = manifestOf(oldManifest, 'old manifest');
  newManifest = manifestOf(newManifest, 'new manifest');
  if (isView(oldManifest) && isView(newManifest)) return diffViews(oldManifest, newManifest, options ?? {});
  const before = selectedFiles(oldManifest, selected);
  const after = selectedFiles(newManifest, selected);
  const { pair, state } = pairByName(before, after);

  const matched = new Uint8Array(before.length);
  const added = [];
  const changed = [];
  // The new files not made of the same chunks as their old file: only
  // their chunks can be missing from an installed old build.
  const fetching = [];
  let unchanged = 0;
  for (let i = 0; i < after.length; i += 1) {
    const f = after[i];
    const o = pair[i];
    if (o < 0) {
      added.push(f);
      fetching.push(f);
      continue;
    }
    matched[o] = 1;
    const how = state[i] || compare(before[o], f);
    if ((how & SAME_CHUNKS) === 0) fetching.push(f);
    if (how & SAME_FILE) unchanged += 1;
    else changed.push({ filename: f.filename, changes: fileChanges(before[o], f), old: before[o], new: f });
  }
  const removed = before.filter((_, o) => matched[o] === 0);
  const { chunks, downloadSize, downloadSizeExact, unknownChunks } = tally(newManifest, fetching, heldMarks(newManifest, fetching, oldManifest, before), 1);
  return { added, removed, changed, unchanged, chunks, downloadSize, downloadSizeExact, unknownChunks };
}

/**
 * Marks per chunk index of the new build: 1 for a chunk that the `fetching`
 * files use and the old build's files do not, 2 for one they use that the
 * old build holds.
 */
function heldMarks(newManifest, fetching, oldManifest, before) {
  const table = chunkTable(newManifest);
  const listedBefore = chunkTable(oldManifest);
  const marks = new Uint8Array(table.count);
  // The used chunks that the old build lists, by GUID text. A parse result
  // has no part of a chunk its list lacks, so the others are new to it; the
  // old build's parts are walked only while one of these is not yet found.
  const open = new Map();
  for (const f of fetching) {
    for (const part of f.chunkParts) {
      const guid = part.parentGuid;
      const i = table.indexOf(guid);
      if (typeof i === 'number' && i >= 0 && marks[i] === 0) {
        marks[i] = 1;
        const before = listedBefore.indexOf(guid);
        if (typeof before === 'number' && before >= 0) open.set(guid, i);
      }
    }
  }
  let last = null;
  for (let k = 0; k < before.length && open.size > 0; k += 1) {
    const parts = before[k].chunkParts;
    for (let p = 0; p < parts.length; p += 1) {
      const guid = parts[p].parentGuid;
      if (guid === last) continue;
      last = guid;
      const i = open.get(guid);
      if (i !== undefined) {
        marks[i] = 2;
        open.delete(guid);
      }
    }
  }
  return marks;
}

module.exports = {
  planDownload,
  diffManifests,
  selector,
  selectedFiles,
  selectedRecords,
  unmatchedSelection,
  manifestOf,
  fromJson,
  pairByName,
  SELECTION_KEYS,
  fileChangeKeys: FILE_CHANGES.map((f) => f.key),
};

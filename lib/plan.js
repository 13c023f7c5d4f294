'use strict';
// What to download for a selection of a build, and what an update from one
// build to the next changes and costs. Plain functions of parse results.

const { anyGlob } = require('./glob.js');

function checkManifest(manifest, what) {
  if (manifest instanceof Error) {
    throw new TypeError(`${what} is a parse failure, not a manifest: ${manifest.message}`);
  }
  if (manifest === null || typeof manifest !== 'object' || typeof manifest.header !== 'object') {
    throw new TypeError(`${what} must be a parse result (an object with a header)`);
  }
}

function filesOf(manifest) {
  return manifest.fileList ? manifest.fileList.fileManifestList : [];
}

/** The selected files of a manifest; its own list when every file is selected. */
function selectedFiles(manifest, selected) {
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

/**
 * The selection predicate: install tags (a file without tags is always
 * selected; no `tags` option selects every file), then include and exclude
 * globs over the name. Null when the options select every file.
 */
function selector(options = {}) {
  if (options === null || typeof options !== 'object') throw new TypeError('options must be an object');
  const { tags, include, exclude } = options;
  for (const [name, list] of [['tags', tags], ['include', include], ['exclude', exclude]]) {
    if (list !== undefined && (!Array.isArray(list) || list.some((t) => typeof t !== 'string'))) {
      throw new TypeError(`options.${name} must be an array of strings`);
    }
  }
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

/** The manifest's chunk records and its GUID -> index lookup (empty when it has no list). */
function chunkTable(manifest) {
  const list = manifest.chunkList;
  return list ? { elements: list.elements, lookup: list.chunkLookup } : { elements: [], lookup: {} };
}

function indexOf(lookup, guid) {
  const i = lookup[guid];
  return typeof i === 'number' ? i : -1;
}

/**
 * Counts the chunks that files need, each once in order of first use,
 * leaving out those marked in `skip` (a mark per chunk index), with their
 * total size. Marks by index instead of sets of GUID texts: on a build of
 * half a million files the sets' growth alone costs more than the walk, and
 * callers add each file while they pass it anyway, so the records are
 * walked once.
 */
class ChunkTally {
  constructor(manifest, skip) {
    const { elements, lookup } = chunkTable(manifest);
    this.elements = elements;
    this.lookup = lookup;
    this.seen = skip ?? new Uint8Array(elements.length);
    this.chunks = [];
    this.unknown = [];
    this.unknownSeen = null;
    this.total = 0n;
    this.json = fromJson(manifest);
  }

  add(file) {
    for (const part of file.chunkParts) {
      const i = indexOf(this.lookup, part.parentGuid);
      if (i < 0) {
        this.unknownSeen ??= new Set();
        if (!this.unknownSeen.has(part.parentGuid)) {
          this.unknownSeen.add(part.parentGuid);
          this.unknown.push(part.parentGuid);
        }
      } else if (this.seen[i] === 0) {
        this.seen[i] = 1;
        this.chunks.push(this.elements[i]);
        this.total += BigInt(this.elements[i].fileSize);
      }
    }
  }

  result() {
    return {
      chunks: this.chunks,
      downloadSize: String(this.total),
      // Sizes are known only on the binary route, and only for listed chunks.
      downloadSizeExact: !this.json && this.unknown.length === 0,
      unknownChunks: this.unknown,
    };
  }
}

function planDownload(manifest, options = {}) {
  checkManifest(manifest, 'manifest');
  const files = selectedFiles(manifest, selector(options));
  const tally = new ChunkTally(manifest, null);
  let installSize = 0;
  for (const f of files) {
    installSize += f.fileSize;
    tally.add(f);
  }
  return { files, installSize, ...tally.result() };
}

function sameTags(a, b) {
  if (a.length !== b.length) return false;
  if (a.length === 0) return true;
  if (a.length === 1) return a[0] === b[0];
  // Order is not meaningful: the same set of tags.
  const set = new Set(a);
  return b.every((t) => set.has(t)) && new Set(b).size === set.size;
}

function sameChunks(a, b) {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i += 1) if (a[i].parentGuid !== b[i].parentGuid) return false;
  return true;
}

function sameFile(a, b) {
  return (
    a.shaHash === b.shaHash &&
    a.fileSize === b.fileSize &&
    a.symlinkTarget === b.symlinkTarget &&
    a.fileMetaFlags === b.fileMetaFlags &&
    a.mimeType === b.mimeType &&
    sameTags(a.installTags, b.installTags)
  );
}

/** The names of the properties that differ between two records of one file. */
function fileChanges(before, after) {
  const changes = [];
  if (before.shaHash !== after.shaHash) changes.push('shaHash');
  if (before.fileSize !== after.fileSize) changes.push('fileSize');
  if (before.symlinkTarget !== after.symlinkTarget) changes.push('symlinkTarget');
  if (before.fileMetaFlags !== after.fileMetaFlags) changes.push('fileMetaFlags');
  if (!sameTags(before.installTags, after.installTags)) changes.push('installTags');
  if (before.mimeType !== after.mimeType) changes.push('mimeType');
  return changes;
}

function diffManifests(oldManifest, newManifest, options = {}) {
  checkManifest(oldManifest, 'old manifest');
  checkManifest(newManifest, 'new manifest');
  const selected = selector(options);
  const before = selectedFiles(oldManifest, selected);
  const after = selectedFiles(newManifest, selected);

  // One pass over each build. The old one: names, and the chunks an
  // installed old build holds (those its selected files are made of),
  // marked by their index in the new build's chunk list.
  const { elements, lookup } = chunkTable(newManifest);
  const have = new Uint8Array(elements.length);
  const oldByName = new Map();
  for (let i = 0; i < before.length; i += 1) {
    const f = before[i];
    oldByName.set(f.filename, i);
    for (const p of f.chunkParts) {
      const c = indexOf(lookup, p.parentGuid);
      if (c >= 0) have[c] = 1;
    }
  }
  const tally = new ChunkTally(newManifest, have);
  const matched = new Uint8Array(before.length);
  const added = [];
  const changed = [];
  let unchanged = 0;
  for (const f of after) {
    const i = oldByName.get(f.filename);
    if (i === undefined) {
      tally.add(f);
      added.push(f);
      continue;
    }
    matched[i] = 1;
    const old = before[i];
    // Made of the same chunks as before: the old build holds them all, so
    // there is nothing to look up.
    if (!sameChunks(old.chunkParts, f.chunkParts)) tally.add(f);
    if (sameFile(old, f)) unchanged += 1;
    else changed.push({ filename: f.filename, changes: fileChanges(old, f), old, new: f });
  }
  const removed = before.filter((_, i) => matched[i] === 0);
  return { added, removed, changed, unchanged, ...tally.result() };
}

module.exports = { planDownload, diffManifests, selector, selectedFiles, fromJson };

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
 * globs over the name.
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
  return (file) => {
    if (tagSet && file.installTags.length > 0 && !file.installTags.some((t) => tagSet.has(t))) return false;
    if (included && !included(file.filename)) return false;
    if (excluded && excluded(file.filename)) return false;
    return true;
  };
}

/** GUID -> chunk record of a manifest's chunk list. */
function chunkIndex(manifest) {
  const index = new Map();
  if (manifest.chunkList) for (const c of manifest.chunkList.elements) index.set(c.guid, c);
  return index;
}

/**
 * The chunks `files` need (each once, in order of first use) that `skip`
 * does not hold, with their total size.
 */
function chunksFor(manifest, files, skip) {
  const index = chunkIndex(manifest);
  const seen = new Set();
  const chunks = [];
  const unknown = [];
  let total = 0n;
  for (const file of files) {
    for (const part of file.chunkParts) {
      const guid = part.parentGuid;
      if (seen.has(guid) || (skip && skip.has(guid))) continue;
      seen.add(guid);
      const chunk = index.get(guid);
      if (chunk) {
        chunks.push(chunk);
        total += BigInt(chunk.fileSize);
      } else {
        unknown.push(guid);
      }
    }
  }
  return {
    chunks,
    downloadSize: String(total),
    // Sizes are known only on the binary route, and only for listed chunks.
    downloadSizeExact: !fromJson(manifest) && unknown.length === 0,
    unknownChunks: unknown,
  };
}

function planDownload(manifest, options = {}) {
  checkManifest(manifest, 'manifest');
  const selected = selector(options);
  const files = filesOf(manifest).filter(selected);
  let installSize = 0;
  for (const f of files) installSize += f.fileSize;
  return { files, installSize, ...chunksFor(manifest, files, null) };
}

function sameTags(a, b) {
  if (a.length !== b.length) return false;
  if (a.length === 0) return true;
  const set = new Set(a);
  return b.every((t) => set.has(t)) && new Set(b).size === set.size;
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
  const before = filesOf(oldManifest).filter(selected);
  const after = filesOf(newManifest).filter(selected);

  const oldByName = new Map();
  for (const f of before) oldByName.set(f.filename, f);
  const newNames = new Set();
  const added = [];
  const changed = [];
  let unchanged = 0;
  for (const f of after) {
    newNames.add(f.filename);
    const old = oldByName.get(f.filename);
    if (old === undefined) {
      added.push(f);
      continue;
    }
    const changes = fileChanges(old, f);
    if (changes.length === 0) unchanged += 1;
    else changed.push({ filename: f.filename, changes, old, new: f });
  }
  const removed = before.filter((f) => !newNames.has(f.filename));

  // What an installed old build holds: the chunks its selected files are made of.
  const have = new Set();
  for (const f of before) for (const p of f.chunkParts) have.add(p.parentGuid);
  return { added, removed, changed, unchanged, ...chunksFor(newManifest, after, have) };
}

module.exports = { planDownload, diffManifests, selector, fromJson };

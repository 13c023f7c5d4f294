'use strict';
// verifyInstall: checks a folder against a manifest. Names are checked here
// first (lib/install_names.js); the native side looks each one up beneath
// the folder without following links, hashes on threads of its own, and
// never writes.

const os = require('node:os');
const path = require('node:path');
const { installPath } = require('./install_names.js');
const { selector, unmatchedSelection, SELECTION_KEYS } = require('./plan.js');
const { checkKeys } = require('./options.js');

// In the order of the native status codes.
const STATUS = [
  'ok',
  'missing',
  'wrong-size',
  'wrong-sha1',
  'wrong-symlink-target',
  'not-regular-file',
  'not-symlink',
  'refused',
  'unreadable',
  'cancelled',
];
const PROGRESS_INTERVAL_MS = 100;
const OPTION_KEYS = ['signal', 'onProgress', 'concurrency', 'extra', ...SELECTION_KEYS];
// The set-up and the report are made in slices of about this long, with a
// turn of the event loop between them: a build of a million files must not
// hold timers and I/O for the time it takes to go through its list.
const SLICE_MS = 5;
// Entries handed to the native side at once: each hand-over stays short.
const BATCH = 1024;
const KIND_FILE = 0;
const KIND_LINK = 1;
const KIND_KNOWN = 2;
const SHA1_HEX = /^[0-9a-f]{40}$/i;

function abortError(signal) {
  const err = new Error('The operation was aborted');
  err.name = 'AbortError';
  err.code = 'ABORT_ERR';
  if (signal && signal.reason !== undefined) err.cause = signal.reason;
  return err;
}

function checkOptions(options) {
  checkKeys(options, OPTION_KEYS, 'verifyInstall');
  const { signal, onProgress, concurrency, extra } = options;
  if (signal !== undefined && !(signal instanceof AbortSignal)) {
    throw new TypeError('options.signal must be an AbortSignal');
  }
  if (onProgress !== undefined && typeof onProgress !== 'function') {
    throw new TypeError('options.onProgress must be a function');
  }
  if (concurrency !== undefined && !(Number.isInteger(concurrency) && concurrency >= 1 && concurrency <= 1024)) {
    throw new TypeError('options.concurrency must be an integer from 1 to 1024');
  }
  if (extra !== undefined && typeof extra !== 'boolean') throw new TypeError('options.extra must be a boolean');
}

function checkParsed(manifest) {
  if (manifest instanceof Error) throw manifest;
  if (manifest === null || typeof manifest !== 'object' || typeof manifest.header !== 'object') {
    throw new TypeError('manifest must be a parse result or the path of a manifest');
  }
  return manifest;
}

/** The file records, taken once: later changes to the list change nothing of this call. */
function fileListOf(manifest) {
  // A view (lib/view.js; loaded here, as it loads the planning module).
  if (require('./view.js').ManifestView.isView(manifest)) return [...manifest.files()];
  if (!manifest.fileList) return [];
  const list = manifest.fileList.fileManifestList;
  if (!Array.isArray(list)) throw new TypeError('manifest.fileList.fileManifestList must be an array');
  return list.slice();
}

const nextTurn = () => new Promise((resolve) => setImmediate(resolve));

// One budget per turn of the event loop, shared by every call: fifty calls
// setting up at once take one slice between timers, not fifty.
let turnEnd = 0;
let turnOpen = false;
function turnDeadline() {
  if (!turnOpen) {
    turnOpen = true;
    turnEnd = performance.now() + SLICE_MS;
    // Queued before the continuations of this turn's slices, so it runs
    // first in the next turn.
    setImmediate(() => {
      turnOpen = false;
    });
  }
  return turnEnd;
}

/**
 * Runs `step(i)` for i from 0 to count - 1 in slices, with a turn of the
 * event loop between slices; `between()` runs after each turn (it may throw
 * to stop). Each slice does a few steps at least, so every call moves on
 * however many share the turn.
 */
async function sliced(count, step, between) {
  let i = 0;
  while (i < count) {
    const end = turnDeadline();
    let stop = Math.min(count, i + 32);
    for (;;) {
      for (; i < stop; i += 1) step(i);
      if (i >= count || performance.now() >= end) break;
      stop = Math.min(count, i + 256);
    }
    if (i < count) {
      await nextTurn();
      between();
    }
  }
}

function impossible(index, file, what) {
  return new TypeError(`fileManifestList[${index}] (${JSON.stringify(String(file.filename))}) has an impossible ${what}`);
}

/**
 * What each selected file is checked against, copied out of its record, or
 * a TypeError for a record that no manifest can hold.
 */
function expectedOf(index, file) {
  const { fileSize, shaHash, symlinkTarget } = file;
  if (!Number.isSafeInteger(fileSize) || fileSize < 0) {
    throw impossible(index, file, `fileSize: ${typeof fileSize === 'number' ? fileSize : typeof fileSize}`);
  }
  if (typeof shaHash !== 'string' || !SHA1_HEX.test(shaHash)) throw impossible(index, file, 'shaHash');
  if (symlinkTarget !== undefined && typeof symlinkTarget !== 'string') {
    throw impossible(index, file, 'symlinkTarget');
  }
  return { fileSize, shaHash: shaHash.toLowerCase(), symlinkTarget: symlinkTarget || '' };
}

/** Entries gathered for the native side and handed over a batch at a time. */
class Batches {
  constructor(handle) {
    this.handle = handle;
    this.clear();
  }

  clear() {
    this.names = [];
    this.kinds = [];
    this.sizes = [];
    this.digests = [];
    this.targets = [];
  }

  push(name, kind, size = 0, digest = '', target = '') {
    this.names.push(name);
    this.kinds.push(kind);
    this.sizes.push(size);
    this.digests.push(digest);
    if (kind === KIND_LINK) {
      // A NUL cannot be in a link's target; such an entry can only mismatch.
      this.targets.push(target.replace(/\0/g, '\ufffd'));
    }
    if (this.names.length >= BATCH) this.flush();
  }

  flush() {
    const n = this.names.length;
    if (n === 0) return;
    const digests = Buffer.alloc(n * 20);
    for (let i = 0; i < n; i += 1) if (this.digests[i] !== '') digests.write(this.digests[i], i * 20, 20, 'hex');
    this.handle.add(
      this.names.join('\0'),
      Uint8Array.from(this.kinds),
      Float64Array.from(this.sizes),
      new Uint8Array(digests.buffer, digests.byteOffset, digests.length),
      this.targets.join('\0'),
    );
    this.clear();
  }
}

// Records looked at per call of unmatchedSelection: each call stays short.
const UNMATCHED_CHUNK = 2048;

/**
 * The selection's tags and globs that select nothing in `list`, as
 * lib/plan.js's unmatchedSelection says, asked a chunk of records at a time
 * (with what is still unmatched) so that it runs in the set-up's slices.
 */
function unmatchedTracker(list, selection) {
  const unique = (items) => [...new Set(items || [])];
  let left = { tags: unique(selection.tags), include: unique(selection.include), exclude: unique(selection.exclude) };
  return {
    see(i) {
      if (i % UNMATCHED_CHUNK !== 0 || left.tags.length + left.include.length + left.exclude.length === 0) return;
      left = unmatchedSelection({ fileList: { fileManifestList: list.slice(i, i + UNMATCHED_CHUNK) } }, left);
    },
    result: () => left,
  };
}

/** Splits `count` texts joined by NUL. */
function splitJoined(text, count) {
  return count === 0 ? [] : text.split('\0');
}

function makeVerifyInstall(addon) {
  return async function verifyInstall(manifest, dir, options = {}) {
    checkOptions(options);
    if (typeof dir !== 'string' || dir === '' || dir.includes('\0')) {
      throw new TypeError('dir must be a non-empty path without NUL');
    }
    const { signal, onProgress } = options;
    const listExtra = Boolean(options.extra);
    const selection = { tags: options.tags, include: options.include, exclude: options.exclude };
    const selected = selector(selection);
    const stopIfAborted = () => {
      if (signal && signal.aborted) {
        throw Object.assign(abortError(signal), { filesChecked: 0, bytesChecked: 0 });
      }
    };
    stopIfAborted();
    // The list is taken before the call first waits: what the caller does
    // with it afterwards changes nothing here. Each record is then read
    // once, before any file is looked at.
    let list;
    if (typeof manifest === 'string') {
      const parsed = await addon.parseManifestAsync(manifest);
      if (parsed instanceof Error) throw parsed;
      list = fileListOf(parsed);
    } else {
      list = fileListOf(checkParsed(manifest));
    }
    stopIfAborted();
    const unmatched = unmatchedTracker(list, selection);
    const handle = addon.verifyFiles();
    const batches = new Batches(handle);
    // Per selected file, in parallel lists (no object per file: a run over
    // a million names would otherwise leave millions for the collector):
    // the name, what it is checked against, and its entry's place among
    // those handed over (-1 for a refused name, whose reason is kept aside).
    const names = [];
    const sizes = [];
    const digests = [];
    const targets = [];
    const entryOf = [];
    const refusals = new Map();
    let filesTotal = 0; // entries handed over
    let bytesTotal = 0;
    await sliced(
      list.length,
      (i) => {
        const file = list[i];
        if (file === null || typeof file !== 'object' || typeof file.filename !== 'string') {
          throw new TypeError(`fileManifestList[${i}] must be a file record with a filename`);
        }
        unmatched.see(i);
        const mapped = installPath(file.filename);
        if (selected && !selected(file)) {
          if (listExtra && !mapped.refused) batches.push(mapped.path, KIND_KNOWN);
          return;
        }
        const expected = expectedOf(i, file);
        names.push(file.filename);
        sizes.push(expected.fileSize);
        digests.push(expected.shaHash);
        targets.push(expected.symlinkTarget);
        if (mapped.refused) {
          refusals.set(entryOf.length, mapped.refused);
          entryOf.push(-1);
          return;
        }
        entryOf.push(filesTotal);
        filesTotal += 1;
        if (expected.symlinkTarget) {
          batches.push(mapped.path, KIND_LINK, 0, '', expected.symlinkTarget);
        } else {
          bytesTotal += expected.fileSize;
          batches.push(mapped.path, KIND_FILE, expected.fileSize, expected.shaHash);
        }
      },
      stopIfAborted,
    );
    batches.flush();
    stopIfAborted();
    const threads = options.concurrency ?? Math.max(1, os.availableParallelism?.() ?? os.cpus().length);

    const ended = await new Promise((resolve, reject) => {
      let timer;
      let failure;
      const report = (filesDone, bytesDone) => {
        try {
          onProgress({ filesDone, filesTotal, bytesDone, bytesTotal });
        } catch (err) {
          // A throwing progress callback ends the run with its error.
          failure ??= { err };
          handle.cancel();
        }
      };
      const onAbort = () => handle.cancel();
      const done = (statuses, detailIndices, detailSizes, detailTexts, extra, extraCount, unlisted, unlistedCount, filesDone, bytesDone) => {
        clearInterval(timer);
        if (statuses instanceof Error) {
          if (signal) signal.removeEventListener('abort', onAbort);
          return reject(statuses);
        }
        // The last progress call comes before the checks: an abort or a
        // throw inside it counts like one at any other time.
        if (onProgress && !failure && !(signal && signal.aborted)) report(filesDone, bytesDone);
        if (signal) signal.removeEventListener('abort', onAbort);
        if (failure) return reject(failure.err);
        if (signal && signal.aborted) {
          // How far it got before it stopped.
          return reject(Object.assign(abortError(signal), { filesChecked: filesDone, bytesChecked: bytesDone }));
        }
        resolve({
          statuses,
          detailIndices,
          detailSizes,
          detailTexts: splitJoined(detailTexts, detailIndices.length),
          extra: splitJoined(extra, extraCount),
          unlisted: splitJoined(unlisted, unlistedCount * 2),
          filesDone,
          bytesDone,
        });
      };
      try {
        handle.start(path.resolve(dir), Math.min(threads, Math.max(1, filesTotal)), listExtra, done);
      } catch (err) {
        reject(err);
        return;
      }
      if (signal) signal.addEventListener('abort', onAbort, { once: true });
      if (onProgress) {
        timer = setInterval(() => {
          const [filesDone, bytesDone] = handle.progress();
          report(filesDone, bytesDone);
        }, PROGRESS_INTERVAL_MS);
        timer.unref();
      }
    });

    const abortedLate = () => {
      if (signal && signal.aborted) {
        throw Object.assign(abortError(signal), { filesChecked: ended.filesDone, bytesChecked: ended.bytesDone });
      }
    };
    const records = new Array(names.length);
    // By entry; as many as there are findings with details, usually few.
    const details = new Map();
    for (let d = 0; d < ended.detailIndices.length; d += 1) details.set(ended.detailIndices[d], d);
    const counts = Object.fromEntries(STATUS.filter((s) => s !== 'cancelled').map((s) => [s, 0]));
    await sliced(
      names.length,
      (i) => {
        const entry = entryOf[i];
        if (entry < 0) {
          counts.refused += 1;
          records[i] = { filename: names[i], status: 'refused', reason: refusals.get(i) };
          return;
        }
        const status = STATUS[ended.statuses[entry]];
        counts[status] += 1;
        const d = details.get(entry);
        if (d === undefined) {
          records[i] = { filename: names[i], status };
          return;
        }
        const text = ended.detailTexts[d];
        if (status === 'wrong-size') {
          records[i] = { filename: names[i], status, expectedSize: sizes[i], actualSize: ended.detailSizes[d] };
        } else if (status === 'wrong-sha1') {
          records[i] = { filename: names[i], status, expectedSha1: digests[i], actualSha1: text };
        } else if (status === 'wrong-symlink-target') {
          records[i] = { filename: names[i], status, expectedTarget: targets[i], actualTarget: text };
        } else if (status === 'refused') {
          records[i] = { filename: names[i], status, reason: text };
        } else if (status === 'unreadable') {
          records[i] = { filename: names[i], status, error: text };
        } else {
          records[i] = { filename: names[i], status };
        }
      },
      abortedLate,
    );
    abortedLate();
    const report = {
      ok: counts.ok === records.length,
      files: records,
      counts,
      filesChecked: ended.filesDone,
      bytesChecked: ended.bytesDone,
      unmatched: unmatched.result(),
    };
    if (listExtra) {
      report.extra = ended.extra;
      const folders = [];
      for (let k = 0; k < ended.unlisted.length; k += 2) {
        folders.push({ name: ended.unlisted[k], error: ended.unlisted[k + 1] });
      }
      report.unlistedFolders = folders;
    }
    return report;
  };
}

module.exports = { makeVerifyInstall, STATUS };

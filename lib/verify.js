'use strict';
// verifyInstall: checks a folder against a manifest. The native side checks
// and maps each name (the names it refuses never reach the folder), looks it
// up beneath the folder without following links, hashes on threads of its
// own, and never writes. A view's files go to it from the view's columns,
// with no record made.

const os = require('node:os');
const path = require('node:path');
const { selector, unmatchedSelection, SELECTION_KEYS } = require('./plan.js');
const { checkKeys } = require('./options.js');
const { ManifestView } = require('./view.js');
const { KIND_FILE, KIND_LINK, KIND_KNOWN, HAS_NUL, SHA1_HEX } = require('./verify_kinds.js');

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
// A view's files handed over per call.
const VIEW_BATCH = 2048;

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

// The copy of a list taken in this turn, for the calls after the first on
// the same list (fifty calls at once over one manifest would otherwise make
// fifty copies before the loop turns). Dropped at the next turn.
let lastList = null;
let lastCopy = null;

/** The file records, taken once: later changes to the list change nothing of this call. */
function fileListOf(manifest) {
  if (!manifest.fileList) return [];
  const list = manifest.fileList.fileManifestList;
  if (!Array.isArray(list)) throw new TypeError('manifest.fileList.fileManifestList must be an array');
  if (list === lastList && list.length === lastCopy.length) {
    // Still the same records, one by one: the copy serves this call too.
    let same = true;
    for (let i = 0; i < list.length && same; i += 1) same = list[i] === lastCopy[i];
    if (same) return lastCopy;
  }
  const copy = list.slice();
  if (lastList === null) {
    setImmediate(() => {
      lastList = null;
      lastCopy = null;
    });
  }
  lastList = list;
  lastCopy = copy;
  return copy;
}

// One budget per turn of the event loop, shared by every call: fifty calls
// at once take one budget between timers, not fifty.
let turnEnd = 0;
let turnOpen = false;
function turnDeadline() {
  if (!turnOpen) {
    turnOpen = true;
    turnEnd = performance.now() + SLICE_MS;
    setImmediate(() => {
      turnOpen = false;
    });
  }
  return turnEnd;
}

// Every call's pending slice of set-up or report, run in turn from one
// immediate per turn within that budget; a call not reached in one turn
// goes first in the next.
const tasks = [];
let scheduled = false;
// Steps run before the clock is read again: each is a few microseconds.
const STEPS_PER_CHECK = 32;

function schedule() {
  if (!scheduled) {
    scheduled = true;
    setImmediate(runTasks);
  }
}

function runTasks() {
  scheduled = false;
  const end = turnDeadline();
  for (let left = tasks.length; left > 0 && performance.now() < end; left -= 1) {
    const task = tasks.shift();
    if (!task.run(end)) tasks.push(task);
  }
  if (tasks.length > 0) schedule();
}

/**
 * Runs `step(i)` for i from 0 to count - 1 in the shared slices, looking at
 * the clock every `perCheck` steps; `between()` runs before each later
 * slice (it may throw to stop). With `now`, the first slice runs at once, a
 * few steps at least: what the caller changes after the call does not reach
 * the records read then. Resolves after the last step; rejects with what a
 * step or `between()` throws.
 */
function sliced(count, step, between, now = false, perCheck = STEPS_PER_CHECK) {
  return new Promise((resolve, reject) => {
    let i = 0;
    const task = {
      // True once the task is over, done or failed.
      run(end, first = false) {
        try {
          if (!first) between();
          do {
            const stop = Math.min(count, i + perCheck);
            for (; i < stop; i += 1) step(i);
          } while (i < count && performance.now() < end);
        } catch (err) {
          reject(err);
          return true;
        }
        if (i < count) return false;
        resolve();
        return true;
      },
    };
    if (now && task.run(turnDeadline(), true)) return;
    tasks.push(task);
    schedule();
  });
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
    if (name.includes('\0')) {
      this.names.push('');
      this.kinds.push(kind | HAS_NUL);
    } else {
      this.names.push(name);
      this.kinds.push(kind);
    }
    this.sizes.push(size);
    if (kind === KIND_FILE) this.digests.push(digest);
    // A NUL cannot be in a link's target; such an entry can only mismatch.
    if (kind === KIND_LINK) this.targets.push(target.replace(/\0/g, '\ufffd'));
    if (this.names.length >= BATCH) this.flush();
  }

  flush() {
    if (this.names.length === 0) return;
    this.handle.add(
      this.names.join('\0'),
      Uint8Array.from(this.kinds),
      Float64Array.from(this.sizes),
      this.digests.join(''),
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

/**
 * Hands a parse result's selected records to `handle` in the set-up's
 * slices. Returns what the report needs of them: their names, and the
 * targets of the links among them by position.
 */
async function addRecords(list, handle, selection, listExtra, between) {
  const selected = selector(selection);
  const unmatched = unmatchedTracker(list, selection);
  const batches = new Batches(handle);
  // Per selected file: only its name, in one list (no object per file: a
  // run over a million names would otherwise leave millions for the
  // collector). The native side keeps what it is checked against.
  const names = [];
  const targets = new Map();
  await sliced(
    list.length,
    (i) => {
      const file = list[i];
      if (file === null || typeof file !== 'object' || typeof file.filename !== 'string') {
        throw new TypeError(`fileManifestList[${i}] must be a file record with a filename`);
      }
      unmatched.see(i);
      const name = file.filename;
      if (selected && !selected(file)) {
        if (listExtra) batches.push(name, KIND_KNOWN);
        return;
      }
      const expected = expectedOf(i, file);
      if (expected.symlinkTarget) {
        targets.set(names.length, expected.symlinkTarget);
        batches.push(name, KIND_LINK, 0, '', expected.symlinkTarget);
      } else {
        batches.push(name, KIND_FILE, expected.fileSize, expected.shaHash);
      }
      names.push(name);
    },
    between,
    true,
  );
  batches.flush();
  return { nameAt: (i) => names[i], targetAt: (i) => targets.get(i), unmatched: unmatched.result() };
}

/**
 * Hands a view's selected files to `handle` from the view's columns in the
 * set-up's slices, making no record. Returns what the report needs.
 */
async function addViewFiles(manifest, handle, selection, listExtra, between) {
  const view = require('./view.js');
  const { mask, unmatched } = view.verifySelection(manifest, selection);
  const count = manifest.fileCount;
  await sliced(
    Math.ceil(count / VIEW_BATCH),
    (k) => {
      const at = view.addFilesTo(manifest, handle, mask, k * VIEW_BATCH, Math.min(count, (k + 1) * VIEW_BATCH), listExtra);
      // A size no record can hold: refused as the record would be.
      if (at >= 0) expectedOf(at, manifest.file(at));
    },
    between,
    true,
    1,
  );
  // The names are made for the report only, a batch at a time.
  let from = 0;
  let batch = [];
  return {
    nameAt(i) {
      if (i < from || i >= from + batch.length) {
        from = i - (i % VIEW_BATCH);
        batch = handle.names(from, from + VIEW_BATCH);
      }
      return batch[i - from];
    },
    targetAt: () => undefined,
    unmatched,
  };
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
    selector(selection);
    const stopIfAborted = () => {
      if (signal && signal.aborted) {
        throw Object.assign(abortError(signal), { filesChecked: 0, bytesChecked: 0 });
      }
    };
    stopIfAborted();
    // The list is taken before the call first waits: what the caller does
    // with it afterwards changes nothing here. Each record is then read
    // once, before any file is looked at.
    const handle = addon.verifyFiles();
    // Whether the build's check reads a view's columns itself.
    const readsViews = typeof handle.addView === 'function';
    let list;
    let view = null;
    // A view opened here for a path, closed once its files are handed over.
    let opened = null;
    if (typeof manifest === 'string') {
      // As a view where the check reads them: no tree is built for it.
      const parsed = readsViews ? await addon.openManifest(manifest) : await addon.parseManifestAsync(manifest);
      if (parsed instanceof Error) throw parsed;
      if (parsed instanceof ManifestView) view = opened = parsed;
      else list = fileListOf(parsed);
    } else if (ManifestView.isView(manifest)) {
      // Read now, so that a closed view fails here, as a bad argument does.
      void manifest.fileCount;
      view = manifest;
    } else {
      list = fileListOf(checkParsed(manifest));
    }
    let added;
    try {
      stopIfAborted();
      if (view && !readsViews) {
        // A build whose check cannot read a view's columns takes its records.
        list = [...view.files()];
        view = null;
      }
      added = view
        ? await addViewFiles(view, handle, selection, listExtra, stopIfAborted)
        : await addRecords(list, handle, selection, listExtra, stopIfAborted);
    } finally {
      if (opened) opened.close();
    }
    stopIfAborted();
    const [filesTotal, bytesTotal] = handle.totals();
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
      const done = (
        statuses,
        detailIndices,
        detailSizes,
        detailTexts,
        extra,
        extraCount,
        unlisted,
        unlistedCount,
        filesDone,
        bytesDone,
        expectedSizes,
        expectedTexts,
        expectedTargets,
      ) => {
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
          expectedSizes,
          expectedTexts: splitJoined(expectedTexts, detailIndices.length),
          expectedTargets,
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
    // One status per selected file, refused names among them; the findings
    // with details come in the same order: a cursor finds each one's, with
    // no lookup table made all at once.
    const { statuses, detailIndices } = ended;
    const records = [];
    let cursor = 0;
    let targetCursor = 0;
    const counts = Object.fromEntries(STATUS.filter((s) => s !== 'cancelled').map((s) => [s, 0]));
    await sliced(
      statuses.length,
      (i) => {
        const filename = added.nameAt(i);
        const status = STATUS[statuses[i]];
        counts[status] += 1;
        while (cursor < detailIndices.length && detailIndices[cursor] < i) cursor += 1;
        if (cursor >= detailIndices.length || detailIndices[cursor] !== i) {
          records.push({ filename, status });
          return;
        }
        const d = cursor;
        const text = ended.detailTexts[d];
        if (status === 'wrong-size') {
          records.push({ filename, status, expectedSize: ended.expectedSizes[d], actualSize: ended.detailSizes[d] });
        } else if (status === 'wrong-sha1') {
          records.push({ filename, status, expectedSha1: ended.expectedTexts[d], actualSha1: text });
        } else if (status === 'wrong-symlink-target') {
          const shown = ended.expectedTargets[targetCursor++];
          records.push({ filename, status, expectedTarget: added.targetAt(i) ?? shown, actualTarget: text });
        } else if (status === 'refused') {
          records.push({ filename, status, reason: text });
        } else if (status === 'unreadable') {
          records.push({ filename, status, error: text });
        } else {
          records.push({ filename, status });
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
      unmatched: added.unmatched,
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

'use strict';
// verifyInstall: checks a folder against a manifest. Names are checked here
// first (lib/install_names.js); the native side looks each one up beneath
// the folder without following links, hashes on threads of its own, and
// never writes.

const os = require('node:os');
const path = require('node:path');
const { installPath } = require('./install_names.js');
const { selector, selectedFiles } = require('./plan.js');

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

function abortError(signal) {
  const err = new Error('The operation was aborted');
  err.name = 'AbortError';
  err.code = 'ABORT_ERR';
  if (signal && signal.reason !== undefined) err.cause = signal.reason;
  return err;
}

function checkOptions(options) {
  if (options === null || typeof options !== 'object') throw new TypeError('options must be an object');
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

async function manifestOf(addon, manifest) {
  if (typeof manifest === 'string') {
    const parsed = await addon.parseManifestAsync(manifest);
    if (parsed instanceof Error) throw parsed;
    return parsed;
  }
  if (manifest instanceof Error) throw manifest;
  if (manifest === null || typeof manifest !== 'object' || typeof manifest.header !== 'object') {
    throw new TypeError('manifest must be a parse result or the path of a manifest');
  }
  return manifest;
}

/** The selected files as the native side takes them, and the refused ones. */
function entriesOf(files) {
  const records = files.map((f) => ({ filename: f.filename, status: 'ok' }));
  const checked = [];
  const names = [];
  for (let i = 0; i < files.length; i += 1) {
    const mapped = installPath(files[i].filename);
    if (mapped.refused) {
      records[i].status = 'refused';
      records[i].reason = mapped.refused;
    } else {
      checked.push(i);
      names.push(mapped.path);
    }
  }
  const kinds = new Uint8Array(checked.length);
  const sizes = new Float64Array(checked.length);
  const digests = Buffer.alloc(checked.length * 20);
  const targets = [];
  checked.forEach((fileIndex, i) => {
    const f = files[fileIndex];
    if (f.symlinkTarget) {
      kinds[i] = 1;
      // A NUL cannot be in a link's target; such an entry can only mismatch.
      targets.push(f.symlinkTarget.replace(/\0/g, '\ufffd'));
    } else {
      sizes[i] = f.fileSize;
      digests.write(f.shaHash, i * 20, 20, 'hex');
    }
  });
  return { records, checked, names, kinds, sizes, digests, targets };
}

function makeVerifyInstall(addon) {
  return async function verifyInstall(manifest, dir, options = {}) {
    checkOptions(options);
    if (typeof dir !== 'string' || dir === '' || dir.includes('\0')) {
      throw new TypeError('dir must be a non-empty path without NUL');
    }
    const { signal, onProgress } = options;
    if (signal && signal.aborted) throw abortError(signal);
    const parsed = await manifestOf(addon, manifest);
    if (signal && signal.aborted) throw abortError(signal);

    const files = selectedFiles(parsed, selector({ tags: options.tags }));
    const e = entriesOf(files);
    let filesTotal = 0;
    let bytesTotal = 0;
    for (const i of e.checked) {
      filesTotal += 1;
      if (!files[i].symlinkTarget) bytesTotal += files[i].fileSize;
    }
    const threads = options.concurrency ?? Math.max(1, os.availableParallelism?.() ?? os.cpus().length);

    const ended = await new Promise((resolve, reject) => {
      let handle;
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
      const done = (statuses, details, tree, filesDone, bytesDone) => {
        clearInterval(timer);
        if (signal) signal.removeEventListener('abort', onAbort);
        if (statuses instanceof Error) return reject(statuses);
        if (failure) return reject(failure.err);
        if (signal && signal.aborted) {
          // How far it got before it stopped.
          return reject(Object.assign(abortError(signal), { filesChecked: filesDone, bytesChecked: bytesDone }));
        }
        if (onProgress) report(filesDone, bytesDone);
        if (failure) return reject(failure.err);
        resolve({ statuses, details, tree, filesDone, bytesDone });
      };
      handle = addon.verifyFiles(
        path.resolve(dir),
        e.names.join('\0'),
        e.kinds,
        e.sizes,
        e.digests,
        e.targets.join('\0'),
        Math.min(threads, Math.max(1, e.names.length)),
        Boolean(options.extra),
        done,
      );
      if (signal) signal.addEventListener('abort', onAbort, { once: true });
      if (onProgress) {
        timer = setInterval(() => {
          const [filesDone, bytesDone] = handle.progress();
          report(filesDone, bytesDone);
        }, PROGRESS_INTERVAL_MS);
        timer.unref();
      }
    });

    const { records } = e;
    for (let i = 0; i < ended.statuses.length; i += 1) {
      records[e.checked[i]].status = STATUS[ended.statuses[i]];
    }
    for (const [i, actualSize, text] of ended.details) {
      const record = records[e.checked[i]];
      const file = files[e.checked[i]];
      if (record.status === 'wrong-size') {
        record.expectedSize = file.fileSize;
        record.actualSize = actualSize;
      } else if (record.status === 'wrong-sha1') {
        record.expectedSha1 = file.shaHash;
        record.actualSha1 = text;
      } else if (record.status === 'wrong-symlink-target') {
        record.expectedTarget = file.symlinkTarget;
        record.actualTarget = text;
      } else if (record.status === 'refused') {
        record.reason = text;
      } else if (record.status === 'unreadable') {
        record.error = text;
      }
    }
    const counts = Object.fromEntries(STATUS.filter((s) => s !== 'cancelled').map((s) => [s, 0]));
    for (const r of records) counts[r.status] += 1;
    const report = {
      ok: counts.ok === records.length,
      files: records,
      counts,
      filesChecked: ended.filesDone,
      bytesChecked: ended.bytesDone,
    };
    if (options.extra) {
      const listed = new Set(e.names);
      report.extra = ended.tree.filter((name) => !listed.has(name)).sort();
    }
    return report;
  };
}

module.exports = { makeVerifyInstall, STATUS };

'use strict';
// The WebAssembly build's exports object: the same three functions, names,
// order, results, messages and thrown-versus-returned rules as the native
// add-on's.

const { pathArgument, bufferArgument, bindingError } = require('./arguments.js');
const { readWholeFile } = require('./file_read.js');
const host = require('./host.js');
const { threadPool } = require('./pool.js');
const { verifyFiles } = require('./verify.js');
const { makeViewFunctions } = require('./view.js');

function parseFile(path) {
  const read = readWholeFile(path, host.binaryExtent);
  if (read.error !== undefined) return bindingError('GenericFailure', `I/O: ${read.error}`);
  return host.parseBytes(read.bytes);
}

function parseManifestSync(path) {
  const checked = pathArgument(path);
  if (typeof checked !== 'string') throw checked;
  return parseFile(checked);
}

function parseManifestAsync(path) {
  const checked = pathArgument(path);
  if (typeof checked !== 'string') throw checked;
  return threadPool().parse(checked);
}

function parseManifestBuffer(buffer) {
  const bytes = bufferArgument(buffer);
  if (!(bytes instanceof Uint8Array)) throw bytes;
  return host.parseBytes(bytes);
}

/** The exports object, made afresh for each load as the add-on's is. */
function makeExports() {
  const exports = {};
  for (const f of [parseManifestSync, parseManifestAsync, parseManifestBuffer]) {
    Object.defineProperty(exports, f.name, { value: f, writable: true, enumerable: true, configurable: true });
  }
  Object.defineProperty(exports, 'verifyFiles', { value: verifyFiles });
  // Neither enumerable nor writable, as the native add-on defines it.
  Object.defineProperty(exports, 'manifestViews', { value: makeViewFunctions() });
  return exports;
}

module.exports = { makeExports, warmUp: host.warmUp };

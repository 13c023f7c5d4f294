'use strict';
// Finds and loads the add-on. Tried in order:
//   1. the file named by VORLEN_MANIFESTS_PARSER_ADDON, when set (and then
//      nothing else: an explicit choice that fails must not be papered over);
//   2. build/Release/ of this package, so that a user's own build wins;
//   3. the platform package for this os and cpu (an optional dependency);
//   4. the WebAssembly build the package carries, which runs everywhere.
// VORLEN_MANIFESTS_PARSER_WASM=1 takes the WebAssembly build alone. When none
// loads, one Error lists every attempt and how to build.

const fs = require('node:fs');
const path = require('node:path');
const { PACKAGE, ADDON_FILE, platformsFor, packageName } = require('./platforms.js');

const PACKAGE_ROOT = path.join(__dirname, '..');
const OVERRIDE_VAR = 'VORLEN_MANIFESTS_PARSER_ADDON';
const WASM_VAR = 'VORLEN_MANIFESTS_PARSER_WASM';
const WASM = 'WebAssembly build';
const WASM_PATH = ['build', 'wasm', 'vorlen_manifests_parser.wasm'];

function wasmCandidate(root) {
  return { what: WASM, file: path.join(root, ...WASM_PATH), wasm: true };
}

/**
 * What to try, in order, for a package rooted at `root`: `{ what, file }`
 * with `file` resolved, or `{ what, missing }` when it cannot be resolved.
 */
function addonCandidates(root = PACKAGE_ROOT, env = process.env) {
  const override = env[OVERRIDE_VAR];
  if (override) return [{ what: OVERRIDE_VAR, file: path.resolve(override) }];
  if (env[WASM_VAR] === '1') return [wasmCandidate(root)];
  const candidates = [{ what: 'own build', file: path.join(root, 'build', 'Release', ADDON_FILE) }];
  for (const platform of platformsFor()) {
    const name = packageName(platform);
    try {
      const file = require.resolve(`${name}/${ADDON_FILE}`, { paths: [root] });
      candidates.push({ what: name, file });
    } catch {
      candidates.push({ what: name, missing: 'not installed' });
    }
  }
  candidates.push(wasmCandidate(root));
  return candidates;
}

function firstLine(err) {
  const text = err && err.message ? String(err.message) : String(err);
  return text.split('\n')[0];
}

// What the last loadAddon loaded: { what, kind: 'native' | 'wasm', file }.
let loaded;

// The WebAssembly build's exports object, compiled and instantiated now so
// that a module that cannot load is reported here, as a native one is.
function loadWasm(root) {
  const wasm = require(path.join(root, 'lib', 'wasm', 'index.js'));
  wasm.warmUp();
  return wasm.makeExports();
}

/**
 * Returns the add-on's exports object as the add-on made it. When no
 * candidate loads, throws one Error (code ERR_ADDON_NOT_LOADED, `tried`
 * listing each attempt) that says how to build the add-on.
 */
function loadAddon(root = PACKAGE_ROOT, env = process.env) {
  const tried = [];
  for (const c of addonCandidates(root, env)) {
    if (c.missing || !fs.existsSync(c.file)) {
      tried.push({ what: c.what, file: c.file, reason: c.missing || 'not found' });
      continue;
    }
    try {
      const exports = c.wasm ? loadWasm(root) : require(c.file);
      loaded = { what: c.what, kind: c.wasm ? 'wasm' : 'native', file: c.file };
      return exports;
    } catch (err) {
      tried.push({ what: c.what, file: c.file, reason: firstLine(err) });
    }
  }
  const tag = `${process.platform}-${process.arch}`;
  const host = process.release && process.release.name ? process.release.name : 'host';
  const lines = [
    `${PACKAGE}: could not load the add-on for ${tag} (${host} ${process.version}).`,
    'Tried:',
    ...tried.map(({ what, file, reason }) => `  ${what}${file ? ` (${file})` : ''}: ${reason}`),
  ];
  if (platformsFor().length === 0) lines.push(`No prebuilt add-on is published for ${tag}.`);
  lines.push(
    'To build it from source, run `npm run build` in a checkout, or for an installed copy:',
    // Quoted for any shell; JSON quoting would double a Windows path's backslashes.
    `  node "${path.join(root, 'scripts', 'build.js')}"`,
    'Building needs CMake 3.20 or newer, a C++20 compiler (g++ 12 or clang 14 or newer), ninja',
    'or make, and the static libraries of libdeflate, zlib and OpenSSL (on Debian: libdeflate-dev,',
    'zlib1g-dev, libssl-dev); the result goes to build/Release/, which is tried first.',
  );
  const error = new Error(lines.join('\n'));
  error.code = 'ERR_ADDON_NOT_LOADED';
  error.tried = tried;
  throw error;
}

/** Which build the last loadAddon loaded, or undefined before one did. */
function loadedBuild() {
  return loaded === undefined ? undefined : { ...loaded };
}

module.exports = { loadAddon, addonCandidates, loadedBuild, OVERRIDE_VAR, WASM_VAR };

'use strict';
// Finds and loads the native add-on: a prebuilt binary shipped in the package
// for this platform first, then the one built from source in build/Release.

const fs = require('node:fs');
const path = require('node:path');

const ADDON_FILE = 'vorlen_manifests_parser.node';
const PACKAGE_ROOT = path.join(__dirname, '..');

function platformTag() {
  return `${process.platform}-${process.arch}`;
}

/** The files tried, in order, for a package rooted at `root`. */
function addonCandidates(root = PACKAGE_ROOT) {
  return [
    path.join(root, 'prebuilds', platformTag(), ADDON_FILE),
    path.join(root, 'build', 'Release', ADDON_FILE),
  ];
}

function firstLine(err) {
  const text = err && err.message ? String(err.message) : String(err);
  return text.split('\n')[0];
}

/**
 * Returns the add-on's exports object as the add-on made it. When no
 * candidate loads, throws one Error naming every path tried and why it
 * failed, and how to build the add-on.
 */
function loadAddon(root = PACKAGE_ROOT) {
  const tried = [];
  for (const file of addonCandidates(root)) {
    if (!fs.existsSync(file)) {
      tried.push({ file, reason: 'not found' });
      continue;
    }
    try {
      return require(file);
    } catch (err) {
      tried.push({ file, reason: firstLine(err) });
    }
  }
  const lines = [
    `vorlen-manifests-parser: could not load the native add-on for ${platformTag()} ` +
      `(${process.release && process.release.name ? process.release.name : 'host'} ${process.version}).`,
    'Tried:',
    ...tried.map(({ file, reason }) => `  ${file}: ${reason}`),
    'Build it from source with `npm rebuild vorlen-manifests-parser`, or `node scripts/build.js`',
    'in the package folder. Building needs cmake, a C++20 compiler (g++ 10 or newer) and the',
    'static libraries of libdeflate-dev, zlib1g-dev and libssl-dev.',
  ];
  const error = new Error(lines.join('\n'));
  error.code = 'ERR_ADDON_NOT_LOADED';
  error.tried = tried;
  throw error;
}

module.exports = { loadAddon, addonCandidates, ADDON_FILE };

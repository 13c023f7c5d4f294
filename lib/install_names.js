'use strict';
// Names from a manifest are untrusted: before one is mapped onto a folder it
// must be a plain relative path that stays inside that folder on every
// platform the build may be installed on. The same names are refused
// everywhere, so a manifest checks alike on Linux and on Windows. The native
// add-on checks them in src/verify/install_names.cpp; this is the same rule
// for the WebAssembly build's check (test/js/verify.test.js holds the two
// to the same answers).

// Devices that Windows opens whatever the folder or extension ("nul.txt",
// "COM1.tar.gz"); superscript digits count as digits there.
const RESERVED = new Set(['CON', 'PRN', 'AUX', 'NUL', 'CONIN$', 'CONOUT$', 'CLOCK$']);
for (const digit of '0123456789\u00b9\u00b2\u00b3') {
  RESERVED.add(`COM${digit}`);
  RESERVED.add(`LPT${digit}`);
}

/**
 * Why `segment` (one part of a name) is refused, or null. Windows strips
 * trailing dots and spaces, so "..." and ".. " would become "..", and "a."
 * would name "a".
 */
function segmentRefusal(segment) {
  if (segment === '') return 'empty path segment';
  if (segment === '.' || segment === '..') return 'dot segment';
  if (/[. ]$/.test(segment)) return 'ends with a dot or a space';
  // A colon is a drive ("C:x") or an alternate data stream ("name:stream").
  if (segment.includes(':')) return 'contains a colon';
  const base = segment.split('.')[0].replace(/ +$/, '').toUpperCase();
  if (RESERVED.has(base)) return 'reserved device name';
  return null;
}

/**
 * Maps a manifest file name onto a relative '/'-separated path, or says why
 * it is refused: { path } or { refused }. Backslashes separate folders, as
 * they do where these builds are made; control characters other than these
 * checks are left to the file system.
 */
function installPath(name) {
  if (typeof name !== 'string' || name === '') return { refused: 'empty name' };
  if (name.includes('\0')) return { refused: 'contains a NUL' };
  // "/x", "\x", "\\server\share", "\\?\C:\x", "//?/x": absolute in one
  // system or another.
  if (name[0] === '/' || name[0] === '\\') return { refused: 'absolute path' };
  const segments = name.split(/[\\/]/);
  for (const segment of segments) {
    const why = segmentRefusal(segment);
    if (why) return { refused: why };
  }
  return { path: segments.join('/') };
}

module.exports = { installPath };

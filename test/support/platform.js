'use strict';
// What the tests expect of the operating system. File-error texts on POSIX
// systems are fixed; Windows gives its own, in the system's language, so
// there only the shape and the error code are fixed.

const WINDOWS = process.platform === 'win32';

// [POSIX text, POSIX code, Windows codes]
const FILE_ERRORS = {
  notFound: ['No such file or directory', 2, [2]],
  // A folder on the way is missing (Windows tells this from a missing file).
  folderNotFound: ['No such file or directory', 2, [3]],
  isDirectory: ['Is a directory', 21, [5]],
  notDirectory: ['Not a directory', 20, [3, 267]],
};

/** The whole message of a file error of `kind`, as a RegExp. */
function fileError(kind) {
  const [text, code, windowsCodes] = FILE_ERRORS[kind];
  if (WINDOWS) return new RegExp(`^I/O: \\S.*\\S \\(os error (${windowsCodes.join('|')})\\)$`);
  return new RegExp(`^I/O: ${text} \\(os error ${code}\\)$`);
}

// Why a test of a POSIX facility is skipped on Windows, or false.
function posixOnly(what) {
  return WINDOWS && `${what}: not on Windows`;
}

module.exports = { WINDOWS, fileError, posixOnly };

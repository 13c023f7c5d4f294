'use strict';

// How lib/verify.js hands entries to a verify handle (native or the
// WebAssembly build's): each entry's kind, and the hash's form.

module.exports = {
  KIND_FILE: 0,
  KIND_LINK: 1,
  // A name the manifest holds that is not checked (kept out of the extra names).
  KIND_KNOWN: 2,
  // Added to the kind of a name that holds a NUL: the names are joined by NUL,
  // so such a name is handed over empty.
  HAS_NUL: 4,
  SHA1_HEX: /^[0-9a-f]{40}$/i,
};

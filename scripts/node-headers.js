'use strict';

// Where the running node's headers (node_api.h) are: NODE_INCLUDE_DIR first,
// then beside its binary, under the prefix it was configured with, and the
// system folder. scripts/build.js and the developer scripts share this; it
// ships in the package beside build.js.

const fs = require('node:fs');
const path = require('node:path');

function nodeHeaderCandidates() {
  const prefix = process.config?.variables?.node_prefix;
  return [
    process.env.NODE_INCLUDE_DIR,
    path.join(path.dirname(process.execPath), '..', 'include', 'node'),
    prefix && path.join(prefix, 'include', 'node'),
    '/usr/include/node',
  ].filter(Boolean);
}

/** The first candidate holding node_api.h, resolved, or null. */
function findNodeIncludeDir(candidates = nodeHeaderCandidates()) {
  const found = candidates.find((d) => fs.existsSync(path.join(d, 'node_api.h')));
  return found ? path.resolve(found) : null;
}

module.exports = { nodeHeaderCandidates, findNodeIncludeDir };

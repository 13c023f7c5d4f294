'use strict';

// The add-on's exports object, exactly as the add-on registered it. lib/load.js
// picks the prebuilt binary for this platform or the source build.
module.exports = require('./lib/load.js').loadAddon();

'use strict';
// What lib/wasm/pool.js and its workers agree on.

const path = require('node:path');

module.exports = {
  WORKER_FILE: path.join(__dirname, 'worker.js'),
  // The exit code of a worker that ended itself after waiting idle.
  IDLE_EXIT: 75,
};

'use strict';
// Option objects of the public functions. A misspelt key is a TypeError that
// names it: silently ignoring `{ glob }` where `include` was meant would
// select every file.

/**
 * Checks that `options` is an object (or undefined) whose own keys are all
 * in `allowed`, and returns it (an empty object for undefined).
 */
function checkKeys(options, allowed, fnName) {
  if (options === undefined) return {};
  if (options === null || typeof options !== 'object') throw new TypeError('options must be an object');
  for (const key of Object.keys(options)) {
    if (!allowed.includes(key)) {
      throw new TypeError(`options.${key} is not an option of ${fnName} (its options: ${allowed.join(', ')})`);
    }
  }
  return options;
}

module.exports = { checkKeys };

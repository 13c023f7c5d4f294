'use strict';
// JSON text of a value in pieces, as JSON.stringify(value, null, indent)
// would write it (with the characters below escaped too), so a result of any size can be printed without
// ever being one string (a V8 string holds at most about 2^29 characters).

// JSON.stringify escapes C0 controls and lone surrogates only; the rest of
// what must not reach a terminal raw is written as \u escapes, meaning the same.
const { jsonPrintable } = require('./terminal_text.js');

/** JSON.stringify(value), safe to show on a terminal. */
function stringify(value) {
  return jsonPrintable(JSON.stringify(value));
}

/** Yields the JSON text of `value` piece by piece. Plain data only (no toJSON, no cycles). */
function* jsonPieces(value, indent = 2) {
  const unit = ' '.repeat(indent);
  function* walk(v, pad) {
    if (v === null || typeof v !== 'object') {
      yield v === undefined ? 'null' : stringify(v);
      return;
    }
    const inner = pad + unit;
    if (Array.isArray(v)) {
      if (v.length === 0) {
        yield '[]';
        return;
      }
      yield '[';
      for (let i = 0; i < v.length; i += 1) {
        yield `${i ? ',' : ''}\n${inner}`;
        const item = v[i];
        if (item === undefined || typeof item === 'function') yield 'null';
        else yield* walk(item, inner);
      }
      yield `\n${pad}]`;
      return;
    }
    let first = true;
    for (const key of Object.keys(v)) {
      const item = v[key];
      if (item === undefined || typeof item === 'function') continue;
      yield `${first ? '{' : ','}\n${inner}${stringify(key)}: `;
      first = false;
      yield* walk(item, inner);
    }
    yield first ? '{}' : `\n${pad}}`;
  }
  yield* walk(value, '');
}

/**
 * Writes `value` as JSON followed by a newline to `stream`, in blocks of
 * about `blockSize` characters, waiting for 'drain' when the stream asks.
 */
async function writeJson(stream, value, { indent = 2, blockSize = 1 << 16 } = {}) {
  let block = '';
  const flush = async () => {
    if (!stream.write(block)) await new Promise((resolve) => stream.once('drain', resolve));
    block = '';
  };
  for (const piece of jsonPieces(value, indent)) {
    block += piece;
    if (block.length >= blockSize) await flush();
  }
  block += '\n';
  await flush();
}

module.exports = { jsonPieces, writeJson, stringify };

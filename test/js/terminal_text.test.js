'use strict';

// Manifest text on a terminal: nothing that acts on it or shows as nothing
// reaches it raw, so two names never print alike, and columns still line up.

const test = require('node:test');
const assert = require('node:assert/strict');
const { printable, jsonPrintable, displayWidth, table } = require('../../lib/terminal_text.js');

// Invisible, or acting on the terminal: each must come out as an escape.
const HIDDEN = [
  ['\u0000', '\\0'],
  ['\u001b', '\\x1b'],
  ['\u007f', '\\x7f'],
  ['\u009b', '\\x9b'],
  ['\u00ad', '\\xad'], // soft hyphen
  ['\u034f', '\\u{34f}'], // combining grapheme joiner
  ['\u061c', '\\u{61c}'],
  ['\u115f', '\\u{115f}'], // Hangul filler
  ['\u180e', '\\u{180e}'],
  ['\u200b', '\\u{200b}'],
  ['\u200d', '\\u{200d}'],
  ['\u2028', '\\u{2028}'],
  ['\u202e', '\\u{202e}'],
  ['\u2060', '\\u{2060}'],
  ['\u2061', '\\u{2061}'],
  ['\u2062', '\\u{2062}'],
  ['\u2063', '\\u{2063}'],
  ['\u2064', '\\u{2064}'],
  ['\u2066', '\\u{2066}'],
  ['\u206a', '\\u{206a}'],
  ['\u206f', '\\u{206f}'],
  ['\u3164', '\\u{3164}'],
  ['\ufe0f', '\\u{fe0f}'],
  ['\ufeff', '\\u{feff}'],
  ['\ufff9', '\\u{fff9}'],
  ['\ufffa', '\\u{fffa}'],
  ['\ufffb', '\\u{fffb}'],
  ['\u{1bca0}', '\\u{1bca0}'], // shorthand format control
  ['\u{1d173}', '\\u{1d173}'], // musical symbol begin beam
  ['\u{e0001}', '\\u{e0001}'], // language tag
  ['\u{e0041}', '\\u{e0041}'], // tag latin capital A
  ['\u{e007f}', '\\u{e007f}'], // cancel tag
  ['\u{e0100}', '\\u{e0100}'], // variation selector 17
  ['\ud800', '\\u{d800}'], // lone surrogates print as one replacement glyph
  ['\udfff', '\\u{dfff}'],
  ['\\', '\\\\'],
];

test('every invisible or acting character is escaped, the visible ones kept', () => {
  for (const [ch, escaped] of HIDDEN) {
    assert.equal(printable(`a${ch}b`), `a${escaped}b`, JSON.stringify(ch));
    // In --json output the same characters are \u escapes, meaning the same.
    const json = jsonPrintable(JSON.stringify(`a${ch}b`));
    assert.ok(/^[\x20-\x7e]*$/.test(json), json);
    assert.equal(JSON.parse(json), `a${ch}b`);
  }
  for (const kept of ['plain.txt', 'caf\u00e9', 'e\u0301clair', '\u65e5\u672c\u8a9e', '\u{1f3ae}', 'a b', '\u05d0\u05d1']) {
    assert.equal(printable(kept), kept);
    assert.equal(jsonPrintable(JSON.stringify(kept)), JSON.stringify(kept));
  }
});

test('names that differ only in invisible characters print differently', () => {
  // Every code point that the terminal would not show stands out from the
  // name without it; nothing printed holds one raw.
  const seen = new Map();
  for (let code = 0; code <= 0x10ffff; code += 1) {
    const ch = String.fromCodePoint(code);
    if (!/[\p{Cc}\p{Cf}\p{Cs}\p{Zl}\p{Zp}\p{Default_Ignorable_Code_Point}]/u.test(ch)) continue;
    const shown = printable(`x${ch}.bin`);
    assert.notEqual(shown, 'x.bin', `U+${code.toString(16)}`);
    assert.ok(/^x\\[^]*\.bin$/.test(shown) && /^[\x20-\x7e]*$/.test(shown), `U+${code.toString(16)}: ${shown}`);
    assert.equal(seen.get(shown), undefined, `U+${code.toString(16)} prints as U+${seen.get(shown)?.toString(16)}`);
    seen.set(shown, code);
  }
  assert.ok(seen.size > 4000);
});

test('escaped names still line up by display width', () => {
  const names = ['a\u2060b', '\u65e5\u672c', 'tag\u{e0041}', 'plain'].map(printable);
  const lines = table(names.map((n) => [n, 'end']));
  const column = lines.map((l) => displayWidth(l.slice(0, l.lastIndexOf('end'))));
  assert.deepEqual(new Set(column).size, 1, lines.join('\n'));
  assert.equal(lines[0], 'a\\u{2060}b    end');
});

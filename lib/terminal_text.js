'use strict';
// Text from a manifest, made safe and aligned for a terminal. Names and
// fields are untrusted: a control character could colour the terminal, move
// the cursor or split a record across lines, and a bidirectional override
// could make a name read as another. Each is written as an escape instead.

// One rule for what never reaches a terminal raw: controls (C0, DEL, C1),
// format characters (bidirectional controls, zero-width spaces and joiners,
// word joiners, the byte order mark, interlinear annotation marks, tag
// characters, ...), every other default-ignorable code point (variation
// selectors, fillers), lone surrogates and the line and paragraph
// separators. Each either acts on the terminal or shows as nothing (or as
// the same replacement glyph), so two names differing only in them would
// print alike. `--json` output escapes the same set.
const UNSAFE_CLASS = '\\p{Cc}\\p{Cf}\\p{Cs}\\p{Zl}\\p{Zp}\\p{Default_Ignorable_Code_Point}';
// The backslash too, so that an escape cannot be forged.
const UNSAFE = new RegExp(`[${UNSAFE_CLASS}\\\\]`, 'gu');
const NAMED = { '\0': '\\0', '\b': '\\b', '\t': '\\t', '\n': '\\n', '\v': '\\v', '\f': '\\f', '\r': '\\r', '\\': '\\\\' };

function escapeOne(ch) {
  if (NAMED[ch]) return NAMED[ch];
  const code = ch.codePointAt(0);
  return code <= 0xff ? `\\x${code.toString(16).padStart(2, '0')}` : `\\u{${code.toString(16)}}`;
}

/** `text` with every character that could act on a terminal or hide escaped. */
function printable(text) {
  return String(text).replace(UNSAFE, escapeOne);
}

// Text of this program and of the system (the loader's message, a stack):
// the same characters escaped but the backslash, which there separates a
// Windows path and no manifest text can use to forge an escape.
const UNSAFE_KEEPING_BACKSLASH = new RegExp(`[${UNSAFE_CLASS}]`, 'gu');

/** `text` with what could act on a terminal or hide escaped; backslashes kept. */
function printableOwnText(text) {
  return String(text).replace(UNSAFE_KEEPING_BACKSLASH, escapeOne);
}

const JSON_UNSAFE = new RegExp(`[${UNSAFE_CLASS}]`, 'gu');
const jsonEscape = (ch) => {
  let out = '';
  for (let k = 0; k < ch.length; k += 1) out += `\\u${ch.charCodeAt(k).toString(16).padStart(4, '0')}`;
  return out;
};

/**
 * JSON text with the same characters as \u escapes (both halves of a pair
 * beyond the first plane): the JSON means the same, and shows safely.
 */
function jsonPrintable(json) {
  return json.replace(JSON_UNSAFE, jsonEscape);
}

// Characters that take no column: combining marks (variation selectors
// among them) and format characters (zero-width spaces and joiners).
const ZERO_WIDTH = /^(?:\p{Mn}|\p{Me}|\p{Cf})$/u;
// Emoji shown as pictures take two columns.
const EMOJI = /\p{Emoji_Presentation}|\p{Extended_Pictographic}\ufe0f/u;

// East Asian Wide and Fullwidth ranges.
const WIDE = [
  [0x1100, 0x115f], [0x231a, 0x231b], [0x2329, 0x232a], [0x2e80, 0x303e], [0x3041, 0x33ff],
  [0x3400, 0x4dbf], [0x4e00, 0x9fff], [0xa000, 0xa4cf], [0xa960, 0xa97f], [0xac00, 0xd7a3],
  [0xf900, 0xfaff], [0xfe10, 0xfe19], [0xfe30, 0xfe6f], [0xff00, 0xff60], [0xffe0, 0xffe6],
  [0x16fe0, 0x16fe4], [0x17000, 0x18cff], [0x1b000, 0x1b2ff], [0x1f200, 0x1f2ff],
  [0x1f300, 0x1f64f], [0x1f900, 0x1f9ff], [0x20000, 0x2fffd], [0x30000, 0x3fffd],
];

function isWide(code) {
  for (const [lo, hi] of WIDE) {
    if (code < lo) return false;
    if (code <= hi) return true;
  }
  return false;
}

const segmenter = typeof Intl === 'object' && Intl.Segmenter ? new Intl.Segmenter('en', { granularity: 'grapheme' }) : null;

function clusterWidth(cluster) {
  if (EMOJI.test(cluster)) return 2;
  let width = 0;
  for (const ch of cluster) {
    if (ZERO_WIDTH.test(ch)) continue;
    // A cluster is one glyph: as wide as its widest character.
    width = Math.max(width, isWide(ch.codePointAt(0)) ? 2 : 1);
  }
  return width;
}

/** Columns that `text` (already printable) takes in a terminal. */
function displayWidth(text) {
  let width = 0;
  // Plain ASCII, the common case, is one column a character.
  if (/^[\x20-\x7e]*$/.test(text)) return text.length;
  if (segmenter) {
    for (const { segment } of segmenter.segment(text)) width += clusterWidth(segment);
  } else {
    for (const ch of text) width += clusterWidth(ch);
  }
  return width;
}

function padEnd(text, width) {
  return text + ' '.repeat(Math.max(0, width - displayWidth(text)));
}
function padStart(text, width) {
  return ' '.repeat(Math.max(0, width - displayWidth(text))) + text;
}

/**
 * Rows of cells (already printable) to lines aligned by display width;
 * `align` holds 'l' or 'r' per column. Styling applied by `style[i]` after
 * padding, so escape codes never count as width.
 */
function table(rows, align = [], style = []) {
  const widths = [];
  for (const row of rows) {
    row.forEach((cell, i) => {
      widths[i] = Math.max(widths[i] ?? 0, displayWidth(cell));
    });
  }
  return rows.map((row) => {
    const cells = row.map((cell, i) => {
      const last = i === row.length - 1 && align[i] !== 'r';
      const padded = last ? cell : align[i] === 'r' ? padStart(cell, widths[i]) : padEnd(cell, widths[i]);
      return style[i] ? style[i](padded) : padded;
    });
    // Trailing spaces trimmed only where nothing is styled after them.
    return cells.join('  ').replace(/ +$/, '');
  });
}

module.exports = { printable, printableOwnText, jsonPrintable, displayWidth, padEnd, padStart, table };

'use strict';
// The README's fenced code blocks, for the checks that run and typecheck them
// as a user would copy them (test/js/readme.test.js, scripts/pack-test.js).

const fs = require('node:fs');
const path = require('node:path');

const README = path.join(__dirname, '..', 'README.md');

/** Every fenced block: { section, lang, text, line } (line: 1-based, of the fence). */
function readmeBlocks(text = fs.readFileSync(README, 'utf8')) {
  const blocks = [];
  let section = '';
  let open = null;
  const lines = text.split('\n');
  for (let i = 0; i < lines.length; i += 1) {
    const line = lines[i];
    if (open) {
      if (line === '```') {
        const { body, ...where } = open;
        blocks.push({ ...where, text: `${body.join('\n')}\n` });
        open = null;
      } else {
        open.body.push(line);
      }
    } else if (line.startsWith('```')) {
      open = { section, lang: line.slice(3).trim(), line: i + 1, body: [] };
    } else if (/^#{1,6} /.test(line)) {
      section = line.replace(/^#+ /, '');
    }
  }
  if (open) throw new Error(`README: the block at line ${open.line} is not closed`);
  return blocks;
}

/** How Node takes a JavaScript block: "mjs" when it uses import statements. */
function moduleKind(text) {
  return /^import\s/m.test(text) ? 'mjs' : 'cjs';
}

/**
 * What a block prints when every `console.log(...)` in it is a statement of
 * its own line with the printed text as that line's trailing comment; null
 * when some output is not written down.
 */
function expectedOutput(text) {
  const lines = text.split('\n').filter((l) => l.includes('console.log('));
  const out = [];
  for (const line of lines) {
    const m = /^\s*console\.log\(.*\);\s*\/\/ (.*)$/.exec(line);
    if (!m) return null;
    out.push(`${m[1]}\n`);
  }
  return lines.length ? out.join('') : null;
}

module.exports = { readmeBlocks, moduleKind, expectedOutput, README };

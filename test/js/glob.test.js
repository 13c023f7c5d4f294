'use strict';

// Glob matching over manifest names: what each form means, time linear in
// the name whatever a hostile name holds, and agreement with a plain
// regular-expression translation over many random patterns and names.

const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const path = require('node:path');
const { compileGlob, anyGlob } = require('../../lib/glob.js');
const { prng } = require('../support/writer.js');

const GLOB = path.join(__dirname, '..', '..', 'lib', 'glob.js');

test('globs stay in one folder unless they say otherwise', () => {
  const cases = [
    ['*.pak', 'paks/a.pak', true],
    ['*.pak', 'a.pak', true],
    ['paks/*.pak', 'paks/a.pak', true],
    ['paks/*.pak', 'x/paks/a.pak', false],
    ['paks/*.pak', 'paks/sub/a.pak', false],
    ['paks/**/*.pak', 'paks/sub/deep/a.pak', true],
    ['paks/**/*.pak', 'paks/a.pak', true],
    ['**', 'a/b/c', true],
    ['/top.txt', 'top.txt', true],
    ['/top.txt', 'sub/top.txt', false],
    ['file?.bin', 'file1.bin', true],
    ['file?.bin', 'file/.bin', false],
    ['[a-c]*.txt', 'b1.txt', true],
    ['[!a-c]*.txt', 'b1.txt', false],
    ['[!a-c]*.txt', 'd1.txt', true],
    ['[!a]x', '/x', false],
    ['[]]', ']', true],
    ['[a', '[a', true],
    ['(x)+.txt', '(x)+.txt', true],
    ['*.pak', 'Paks\\win.pak', true],
    ['Data/*.bin', 'Data\\a.bin', true],
    ['*.PAK', 'a.pak', false],
    ['?', '\u{1f3ae}', true],
    // Alternatives, nested, with a folder in one: the pattern is anchored.
    ['*.{pak,ucas}', 'Paks/x.ucas', true],
    ['*.{pak,ucas}', 'Paks/x.utoc', false],
    ['{Bin,Data/{Maps,Audio}}/*', 'Data/Audio/a.ogg', true],
    ['{Bin,Data/{Maps,Audio}}/*', 'x/Bin/a', false],
    ['a{,.bak}', 'a.bak', true],
    ['a{,.bak}', 'a', true],
    // Braces without a comma of their own, or unclosed, are plain text.
    ['{guid}.bin', '{guid}.bin', true],
    ['{a,b', '{a,b', true],
    ['x,y', 'x,y', true],
    // A name with a line break is still crossed by `**`.
    ['**/end', 'two\nlines/end', true],
    ['a**', 'a\u2028b', true],
  ];
  for (const [pattern, name, want] of cases) assert.equal(compileGlob(pattern).test(name), want, `${pattern} ~ ${JSON.stringify(name)}`);
  for (const bad of ['', 7, null, '[z-a]']) assert.throws(() => compileGlob(bad), TypeError, String(bad));
  assert.equal(anyGlob(['*.txt', '*.bin'])('a/b.bin'), true);
  assert.equal(anyGlob([])('a'), false);
});

test('hostile names cost time linear in their length', () => {
  // Pattern, then the name as a text repeated a number of times.
  const cases = [
    ['*_*_*_*.pak', '_', 400],
    ['*_*_*_*.pak', '_', 800],
    ['**/**/**/**/**/**/**/**/*a', 'b/', 40],
    ['*a*a*a*a*a*a*a*a*b', 'a', 40],
    ['{*a,*b,*c}{*a,*b,*c}{*a,*b,*c}{*a,*b,*c}x', 'abc', 100],
    ['[a-z]*[a-z]*[a-z]*[a-z]*[a-z]*1', 'q', 500],
    // Many times longer: no quadratic term either.
    ['*_*_*_*.pak', '_', 200000],
  ];
  // In a child, so that a matcher that backtracks fails in bounded time.
  const child = `
    const { anyGlob } = require(${JSON.stringify(GLOB)});
    const times = [];
    for (const [pattern, unit, count] of ${JSON.stringify(cases)}) {
      const name = unit.repeat(count);
      const matches = anyGlob([pattern]);
      const started = performance.now();
      if (matches(name)) throw new Error(pattern + ' matched');
      times.push(performance.now() - started);
    }
    process.stdout.write(JSON.stringify(times));`;
  const res = spawnSync(process.execPath, ['-e', child], { encoding: 'utf8', timeout: 30000 });
  assert.equal(res.signal, null, 'the matcher did not finish in 30 s');
  assert.equal(res.status, 0, res.stderr);
  JSON.parse(res.stdout).forEach((ms, k) => {
    const [pattern, unit, count] = cases[k];
    const length = unit.length * count;
    // Backtracking takes seconds on the short ones; the automaton well under
    // a millisecond, so the bound is far from both.
    const bound = length > 10000 ? 2000 : 250;
    assert.ok(ms < bound, `${pattern} against ${length} characters took ${ms.toFixed(1)} ms`);
  });
});

// ---- agreement with a plain translation ---------------------------------------

/** The alternatives of a brace pattern, written out (small patterns only). */
function expandBraces(pattern) {
  let depth = 0;
  let open = -1;
  const commas = [];
  for (let i = 0; i < pattern.length; i += 1) {
    if (pattern[i] === '{') {
      if (depth === 0) open = i;
      depth += 1;
    } else if (pattern[i] === ',' && depth === 1) {
      commas.push(i);
    } else if (pattern[i] === '}' && depth > 0) {
      depth -= 1;
      if (depth === 0) {
        const bounds = [open, ...commas, i];
        const head = pattern.slice(0, open);
        const tails = expandBraces(pattern.slice(i + 1));
        const out = [];
        for (let k = 0; k + 1 < bounds.length; k += 1) {
          for (const middle of expandBraces(pattern.slice(bounds[k] + 1, bounds[k + 1]))) {
            for (const tail of tails) out.push(head + middle + tail);
          }
        }
        return out;
      }
    }
  }
  return [pattern];
}

/** A RegExp for one brace-free pattern, built character by character. */
function referenceRegExp(pattern, anchored) {
  const SEP = '[\\\\/]';
  // Lookaheads rather than negated classes, which miss characters beyond
  // the first plane in the regular expressions of some Node 18 releases.
  const NOT_SEP = `(?:(?!${SEP})[^])`;
  const esc = (c) => (/[\\^$.*+?()[\]{}|/]/.test(c) ? `\\${c}` : c);
  let source = '';
  for (let i = 0; i < pattern.length; i += 1) {
    const ch = pattern[i];
    if (ch === '*' && pattern[i + 1] === '*') {
      const slash = pattern[i + 2] === '/';
      i += slash ? 2 : 1;
      source += slash ? `(?:[^]*${SEP})?` : '[^]*';
    } else if (ch === '*') {
      source += `${NOT_SEP}*`;
    } else if (ch === '?') {
      source += NOT_SEP;
    } else if (ch === '[' && pattern.indexOf(']', i + 2) !== -1) {
      const end = pattern.indexOf(']', i + 2);
      let body = pattern.slice(i + 1, end);
      const negated = body[0] === '!' || body[0] === '^';
      if (negated) body = body.slice(1);
      const cls = [...body].map((c) => (c === '-' ? '-' : esc(c))).join('');
      source += negated ? `(?:(?!${SEP})(?![${cls}])[^])` : `[${cls}]`;
      i = end;
    } else {
      source += ch === '/' ? SEP : esc(ch);
    }
  }
  return new RegExp(anchored ? `^${source}$` : `(?:^|${SEP})${source}$`, 'u');
}

function reference(pattern) {
  const anchored = /[\\/]/.test(pattern.replace(/\/$/, ''));
  const res = expandBraces(pattern.replace(/^\/+/, '')).map((p) => referenceRegExp(p, anchored));
  return (name) => res.some((re) => re.test(name));
}

test('matches agree with a plain translation on random patterns and names', () => {
  const r = prng(2027);
  const NAME_CHARS = ['a', 'b', 'c', '/', '\\', '.', '-', ']', '\u00e9', '\u{1f3ae}'];
  // Brace alternatives neither start nor end with a star, so writing them
  // out cannot turn "*" next to "*" into "**".
  const piece = (depth) => {
    const roll = r.int(0, depth > 1 ? 9 : 12);
    if (roll <= 3) return r.pick(['a', 'b', 'c', '.', '-', '/', '\u00e9', '\\']);
    if (roll === 4) return '*';
    if (roll === 5) return r.pick(['**', '**/']);
    if (roll === 6) return '?';
    if (roll === 7) return r.pick(['[a-b]', '[!a]', '[^.c]', '[]a]', '[-a]', '[a-]', '[\u00e9/]']);
    if (roll <= 9) return r.pick(['a', 'b', 'c', '/']);
    const alts = Array.from({ length: r.int(2, 3) }, () => {
      const inner = Array.from({ length: r.int(0, 3) }, () => piece(depth + 1)).join('');
      return inner.replace(/^\*+|\*+$/g, '');
    });
    return `{${alts.join(',')}}`;
  };
  let matched = 0;
  for (let k = 0; k < 1500; k += 1) {
    let pattern = Array.from({ length: r.int(1, 6) }, () => piece(0)).join('');
    // A brace group right after a star could start with one once written out.
    pattern = pattern.replace(/\*\{/g, '*a{').replace(/\}\*/g, '}a*');
    if (expandBraces(pattern).length > 64) continue;
    const glob = compileGlob(pattern);
    const want = reference(pattern);
    for (let n = 0; n < 40; n += 1) {
      const name = Array.from({ length: r.int(0, 8) }, () => r.pick(NAME_CHARS)).join('');
      const got = glob.test(name);
      assert.equal(got, want(name), `${pattern} ~ ${JSON.stringify(name)}`);
      if (got) matched += 1;
    }
  }
  // The names are not all misses: the comparison says something.
  assert.ok(matched > 1000, `only ${matched} matches`);
});

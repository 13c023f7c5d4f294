'use strict';
// Glob patterns over manifest file names: `*` and `?` stay inside one
// folder, `**` crosses folders, `[abc]`, `[a-z]` and `[!x]` match one
// character, `{a,b}` matches either alternative, and a backslash in a name
// counts as a folder separator. A pattern without a slash matches the last
// segment in any folder, as .gitignore does ("*.pak" finds "paks/a.pak").
//
// Names come from the manifest and may be built to hurt a backtracking
// matcher, so a pattern compiles to a nondeterministic automaton that is run
// over the name by sets of states: the time is at most the name's length
// times the pattern's, whatever either holds.

const SLASH = 0x2f;
const BACKSLASH = 0x5c;
const isSep = (c) => c === SLASH || c === BACKSLASH;

// State kinds. The first four consume one character.
const CHAR = 0; // the code point in `arg`
const NOT_SEP = 1; // any character but a separator
const ANY = 2;
const CLASS = 3; // class number `arg`
const SEP = 4; // "/" or "\"
const SPLIT = 5; // to `out` and `out2` without consuming
const MATCH = 6;

// ---- parsing ------------------------------------------------------------------

/**
 * For each "{" that opens an alternation (closed, with a comma of its own),
 * its "}" and commas. Any other brace or comma is an ordinary character, as
 * in a shell, so names such as "{guid}.bin" still match themselves.
 */
function braceGroups(pattern) {
  const groups = new Map();
  const open = [];
  for (let i = 0; i < pattern.length; i += 1) {
    const ch = pattern[i];
    if (ch === '[') {
      const end = pattern.indexOf(']', i + 2);
      if (end !== -1) i = end;
    } else if (ch === '{') {
      open.push({ at: i, commas: [] });
    } else if (ch === ',' && open.length > 0) {
      open[open.length - 1].commas.push(i);
    } else if (ch === '}' && open.length > 0) {
      const group = open.pop();
      if (group.commas.length > 0) groups.set(group.at, { end: i, commas: group.commas });
    }
  }
  return groups;
}

/** The ranges of a class body, [lo, hi] pairs, read as a RegExp class would be. */
function classRanges(body, pattern) {
  const chars = [...body].map((c) => c.codePointAt(0));
  const ranges = [];
  for (let k = 0; k < chars.length; ) {
    if (chars[k + 1] === 0x2d && k + 2 < chars.length) {
      if (chars[k] > chars[k + 2]) throw new TypeError(`glob pattern "${pattern}" has a range out of order`);
      ranges.push(chars[k], chars[k + 2]);
      k += 3;
    } else {
      ranges.push(chars[k], chars[k]);
      k += 1;
    }
  }
  return ranges;
}

/** The pattern's text from `from` to `to` as a sequence of nodes. */
function parseSequence(pattern, from, to, groups, classes) {
  const seq = [];
  for (let i = from; i < to; ) {
    const ch = pattern[i];
    if (ch === '*') {
      if (pattern[i + 1] === '*' && i + 1 < to) {
        // "**/" matches no folder or any number of them; a bare "**" anything.
        const slash = pattern[i + 2] === '/' && i + 2 < to;
        seq.push({ kind: slash ? 'folders' : 'anything' });
        i += slash ? 3 : 2;
      } else {
        seq.push({ kind: 'segment' });
        i += 1;
      }
    } else if (ch === '?') {
      seq.push({ kind: NOT_SEP });
      i += 1;
    } else if (ch === '/') {
      seq.push({ kind: SEP });
      i += 1;
    } else if (ch === '[' && pattern.indexOf(']', i + 2) !== -1 && pattern.indexOf(']', i + 2) < to) {
      const end = pattern.indexOf(']', i + 2);
      let body = pattern.slice(i + 1, end);
      const negated = body[0] === '!' || body[0] === '^';
      if (negated) body = body.slice(1);
      classes.push({ negated, ranges: classRanges(body, pattern) });
      seq.push({ kind: CLASS, arg: classes.length - 1 });
      i = end + 1;
    } else if (ch === '{' && groups.has(i)) {
      const { end, commas } = groups.get(i);
      const bounds = [i, ...commas, end];
      const alternatives = [];
      for (let k = 0; k + 1 < bounds.length; k += 1) {
        alternatives.push(parseSequence(pattern, bounds[k] + 1, bounds[k + 1], groups, classes));
      }
      seq.push({ kind: 'either', alternatives });
      i = end + 1;
    } else {
      const code = pattern.codePointAt(i);
      seq.push({ kind: CHAR, arg: code });
      i += code > 0xffff ? 2 : 1;
    }
  }
  return seq;
}

// ---- the automaton ------------------------------------------------------------

class Builder {
  constructor() {
    this.kind = [];
    this.arg = [];
    this.out = [];
    this.out2 = [];
  }

  add(kind, arg, out, out2 = -1) {
    this.kind.push(kind);
    this.arg.push(arg);
    this.out.push(out);
    this.out2.push(out2);
    return this.kind.length - 1;
  }

  /** A loop over one consuming state of `kind`, then `next`. */
  loop(kind, next) {
    const split = this.add(SPLIT, 0, -1, next);
    this.out[split] = this.add(kind, 0, split);
    return split;
  }

  /** The first state of `seq` followed by `next`, built from the end. */
  sequence(seq, next) {
    for (let k = seq.length - 1; k >= 0; k -= 1) next = this.node(seq[k], next);
    return next;
  }

  node(n, next) {
    switch (n.kind) {
      case 'segment':
        return this.loop(NOT_SEP, next);
      case 'anything':
        return this.loop(ANY, next);
      case 'folders':
        return this.add(SPLIT, 0, this.loop(ANY, this.add(SEP, 0, next)), next);
      case 'either': {
        let first = this.sequence(n.alternatives[n.alternatives.length - 1], next);
        for (let k = n.alternatives.length - 2; k >= 0; k -= 1) {
          first = this.add(SPLIT, 0, this.sequence(n.alternatives[k], next), first);
        }
        return first;
      }
      default:
        return this.add(n.kind, n.arg ?? 0, next);
    }
  }
}

/**
 * A compiled pattern: `test(name)` tells whether it matches. Throws a
 * TypeError for a pattern that is not a non-empty string or has a class
 * range out of order.
 */
function compileGlob(pattern) {
  if (typeof pattern !== 'string' || pattern === '') {
    throw new TypeError('a glob pattern must be a non-empty string');
  }
  const anchored = /[\\/]/.test(pattern.replace(/\/$/, ''));
  // A leading slash only anchors the pattern at the top.
  const text = pattern.replace(/^\/+/, '');
  const classes = [];
  const seq = parseSequence(text, 0, text.length, braceGroups(text), classes);
  const b = new Builder();
  const start = b.sequence(seq, b.add(MATCH, 0, -1));
  const program = {
    anchored,
    start,
    kind: Uint8Array.from(b.kind),
    arg: Int32Array.from(b.arg),
    out: Int32Array.from(b.out),
    out2: Int32Array.from(b.out2),
    classes: classes.map((c) => ({ negated: c.negated, ranges: Int32Array.from(c.ranges) })),
    // Work space: one name is matched at a time.
    seen: new Int32Array(b.kind.length),
    generation: 0,
    list: new Int32Array(b.kind.length),
    listSize: 0,
    // A state can be pushed by two splits before it is taken off.
    stack: new Int32Array(2 * b.kind.length + 1),
    sets: null,
    ids: null,
    table: null,
    flags: null,
    first: 0,
  };
  return { pattern, test: (name) => run(program, String(name)) };
}

function inClass(cls, c) {
  if (cls.negated && isSep(c)) return false;
  const r = cls.ranges;
  let found = false;
  for (let k = 0; k < r.length && !found; k += 2) found = c >= r[k] && c <= r[k + 1];
  return found !== cls.negated;
}

// Sets of states met so far, each with its next set per ASCII character,
// are kept (a lazily built deterministic automaton), so a common name costs
// one table lookup a character. Past this many sets they are dropped and
// built again: still linear, with memory bounded.
const MOST_SETS = 512;

/** Adds `s` and every state it reaches without consuming to p.list. */
function addClosure(p, s) {
  const { kind, out, out2, seen, stack, list } = p;
  const generation = p.generation;
  let top = 0;
  stack[top++] = s;
  while (top > 0) {
    const t = stack[--top];
    if (seen[t] === generation) continue;
    seen[t] = generation;
    if (kind[t] === SPLIT) {
      if (seen[out2[t]] !== generation) stack[top++] = out2[t];
      if (seen[out[t]] !== generation) stack[top++] = out[t];
    } else {
      list[p.listSize++] = t;
    }
  }
}

function startList(p) {
  if (p.generation >= 0x3fffffff) {
    p.seen.fill(0);
    p.generation = 0;
  }
  p.generation += 1;
  p.listSize = 0;
}

/** The number of the set now in p.list, made when new. */
function intern(p) {
  const states = p.list.slice(0, p.listSize).sort();
  const key = states.join(',');
  let id = p.ids.get(key);
  if (id === undefined) {
    id = p.sets.length;
    let accepts = false;
    for (const s of states) if (p.kind[s] === MATCH) accepts = true;
    p.ids.set(key, id);
    p.sets.push(states);
    if (p.table.length < (id + 1) * 128) {
      const grown = new Int32Array(p.table.length * 2).fill(-1);
      grown.set(p.table);
      p.table = grown;
    }
    // Per set: accepting, or dead (anchored, and nothing left to follow).
    p.flags[id] = (accepts ? ACCEPTS : 0) | (p.anchored && states.length === 0 ? DEAD : 0);
  }
  return id;
}

const ACCEPTS = 1;
const DEAD = 2;

function reset(p) {
  p.ids = new Map();
  p.sets = [];
  p.table = new Int32Array(16 * 128).fill(-1);
  p.flags = new Uint8Array(MOST_SETS + 1);
  startList(p);
  addClosure(p, p.start);
  p.first = intern(p);
}

function consumes(p, s, c) {
  switch (p.kind[s]) {
    case CHAR:
      return c === p.arg[s];
    case NOT_SEP:
      return !isSep(c);
    case ANY:
      return true;
    case CLASS:
      return inClass(p.classes[p.arg[s]], c);
    case SEP:
      return isSep(c);
    default:
      return false;
  }
}

/** The set after set `from` reads `c`. */
function step(p, from, c) {
  const states = p.sets[from];
  startList(p);
  for (let k = 0; k < states.length; k += 1) if (consumes(p, states[k], c)) addClosure(p, p.out[states[k]]);
  // Unanchored, a match may begin at the start of any segment.
  if (!p.anchored && isSep(c)) addClosure(p, p.start);
  if (p.sets.length >= MOST_SETS) {
    // Keep the set just computed across the reset.
    const kept = p.list.slice(0, p.listSize);
    reset(p);
    startList(p);
    for (const s of kept) p.list[p.listSize++] = s;
    return intern(p);
  }
  const to = intern(p);
  if (c < 128) p.table[from * 128 + c] = to;
  return to;
}

function run(p, name) {
  if (p.sets === null) reset(p);
  let at = p.first;
  let { table, flags } = p;
  for (let i = 0; i < name.length; i += 1) {
    let c = name.charCodeAt(i);
    let to = c < 128 ? table[at * 128 + c] : -1;
    if (to < 0) {
      if (c >= 0xd800 && c <= 0xdbff) {
        c = name.codePointAt(i);
        if (c > 0xffff) i += 1;
      }
      to = step(p, at, c);
      ({ table, flags } = p);
    }
    at = to;
    if (flags[at] & DEAD) return false;
  }
  return (flags[at] & ACCEPTS) !== 0;
}

/** A predicate over names: true when any of `patterns` matches. */
function anyGlob(patterns) {
  const list = (patterns ?? []).map(compileGlob);
  return (name) => list.some((g) => g.test(name));
}

module.exports = { compileGlob, anyGlob };

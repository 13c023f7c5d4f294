'use strict';
// Glob patterns over manifest file names: `*` and `?` stay inside one
// folder, `**` crosses folders, `[abc]`, `[a-z]` and `[!x]` match one
// character, and a backslash in a name counts as a folder separator. A
// pattern without a slash matches the last segment in any folder, as
// .gitignore does ("*.pak" finds "paks/a.pak").

const SEP = '[\\\\/]';
const NOT_SEP = '[^\\\\/]';

function escapeRegex(ch) {
  return /[\\^$.*+?()[\]{}|/]/.test(ch) ? `\\${ch}` : ch;
}

function globToRegExp(pattern) {
  if (typeof pattern !== 'string' || pattern === '') {
    throw new TypeError('a glob pattern must be a non-empty string');
  }
  const anchored = /[\\/]/.test(pattern.replace(/\/$/, ''));
  // A leading slash only anchors the pattern at the top.
  pattern = pattern.replace(/^\/+/, '');
  let source = '';
  for (let i = 0; i < pattern.length; i += 1) {
    const ch = pattern[i];
    if (ch === '*') {
      if (pattern[i + 1] === '*') {
        // "**/" matches no folder or any number of them; a bare "**" anything.
        const slash = pattern[i + 2] === '/';
        i += slash ? 2 : 1;
        source += slash ? `(?:.*${SEP})?` : '.*';
      } else {
        source += `${NOT_SEP}*`;
      }
    } else if (ch === '?') {
      source += NOT_SEP;
    } else if (ch === '[') {
      const end = pattern.indexOf(']', i + 2);
      if (end === -1) {
        source += '\\[';
        continue;
      }
      let body = pattern.slice(i + 1, end);
      const negated = body[0] === '!' || body[0] === '^';
      if (negated) body = body.slice(1);
      const cls = [...body].map((c) => (c === '-' ? '-' : escapeRegex(c))).join('');
      source += negated ? `(?:(?!${SEP})[^${cls}])` : `[${cls}]`;
      i = end;
    } else if (ch === '/') {
      source += SEP;
    } else {
      source += escapeRegex(ch);
    }
  }
  return new RegExp(anchored ? `^${source}$` : `(?:^|${SEP})${source}$`, 'u');
}

/** A predicate over names: true when any of `patterns` matches. */
function anyGlob(patterns) {
  const list = (patterns ?? []).map(globToRegExp);
  return (name) => list.some((re) => re.test(name));
}

module.exports = { globToRegExp, anyGlob };

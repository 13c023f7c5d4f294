#!/usr/bin/env node
'use strict';

// Holds the folders under src/ to the layer table of ARCHITECTURE.md: fails
// on an include along an edge the table does not give, on an edge it gives
// that no include makes, on a folder missing from the table or a row whose
// folder is gone, when folders or headers include each other in a circle, or
// when code outside src/binding/ reaches the host (Node-API) or the binding,
// and on a file under src/ (of any kind) longer than MAX_LINES: a file that
// long holds more than one concern.
// CONTRIBUTING.md may name no folder of src/ that is not there. Run by ctest
// (`layering`).
//
//   node scripts/check-layers.js [--root DIR] [--self-test]
//
// Every `#include "a/b.hpp"` of a file in folder F adds the edge F -> a (files
// directly in src/ form the folder "lib"). Each failure names one include
// that makes the edge. --self-test writes small trees with each fault to a
// temporary folder and checks that it is found.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const ROOT_FOLDER = 'lib';
const MAX_LINES = 600;

function filesUnder(dir) {
  const out = [];
  const visit = (d) => {
    for (const entry of fs.readdirSync(d, { withFileTypes: true })) {
      const p = path.join(d, entry.name);
      if (entry.isDirectory()) visit(p);
      else if (entry.isFile()) out.push(p);
    }
  };
  visit(dir);
  return out.sort();
}

// Lines as wc -l and an editor count them: a last line without its newline
// counts too.
function lineCount(text) {
  if (text.length === 0) return 0;
  let n = 0;
  for (let at = text.indexOf('\n'); at >= 0; at = text.indexOf('\n', at + 1)) n += 1;
  return text.endsWith('\n') ? n : n + 1;
}

function sourcesUnder(dir) {
  const out = [];
  const visit = (d) => {
    for (const entry of fs.readdirSync(d, { withFileTypes: true })) {
      const p = path.join(d, entry.name);
      if (entry.isDirectory()) visit(p);
      else if (/\.(c|cc|cpp|h|hpp)$/.test(entry.name)) out.push(p);
    }
  };
  visit(dir);
  return out.sort();
}

function folderOf(rel) {
  const parts = rel.split('/');
  return parts.length > 1 ? parts[0] : ROOT_FOLDER;
}

// Strongly connected components with more than one member, or with a self
// loop, are cycles (Tarjan).
function cycles(nodes, edges) {
  let index = 0;
  const idx = new Map();
  const low = new Map();
  const stack = [];
  const on = new Set();
  const found = [];
  const strong = (v) => {
    idx.set(v, index);
    low.set(v, index);
    index += 1;
    stack.push(v);
    on.add(v);
    for (const w of edges.get(v) ?? []) {
      if (!idx.has(w)) {
        strong(w);
        low.set(v, Math.min(low.get(v), low.get(w)));
      } else if (on.has(w)) {
        low.set(v, Math.min(low.get(v), idx.get(w)));
      }
    }
    if (low.get(v) === idx.get(v)) {
      const component = [];
      let w;
      do {
        w = stack.pop();
        on.delete(w);
        component.push(w);
      } while (w !== v);
      if (component.length > 1 || (edges.get(v) ?? new Set()).has(v)) found.push(component.sort());
    }
  };
  for (const v of nodes) if (!idx.has(v)) strong(v);
  return found;
}

// The table of ARCHITECTURE.md's "Layers" section: folder -> the folders it
// may include, or null when there is no such table.
function allowedEdges(architecture) {
  const section = /^## Layers\n([\s\S]*?)(?=^## )/m.exec(architecture);
  if (!section) return null;
  const allowed = new Map();
  for (const row of section[1].split('\n')) {
    const m = /^\| `([\w]+)\/?`[^|]*\|[^|]*\| ([^|]*) \|$/.exec(row);
    if (!m) continue;
    const includes = m[2].trim() === 'nothing' ? [] : m[2].split(',').map((x) => x.trim());
    allowed.set(m[1], new Set(includes));
  }
  return allowed;
}

function check(srcDir, docs = {}) {
  const problems = [];
  const files = sourcesUnder(srcDir).map((p) => path.relative(srcDir, p).split(path.sep).join('/'));
  const known = new Set(files);
  const folderEdges = new Map();
  const witness = new Map(); // "a -> b" -> one include that makes the edge
  const fileEdges = new Map();
  for (const rel of files) {
    const text = fs.readFileSync(path.join(srcDir, rel), 'utf8');
    const from = folderOf(rel);
    if (!folderEdges.has(from)) folderEdges.set(from, new Set());
    fileEdges.set(rel, new Set());
    for (const m of text.matchAll(/^\s*#\s*include\s*([<"])([^">]+)[">]/gm)) {
      const [, kind, target] = m;
      if (from !== 'binding' && /(^|\/)(node_api|js_native_api)\.h$/.test(target)) {
        problems.push(`${rel}: includes ${target}; only src/binding/ may use the host's interface`);
      }
      if (kind !== '"') continue;
      if (!known.has(target)) {
        // Folder-relative names would hide an edge from this check.
        problems.push(`${rel}: includes "${target}", which is not a path under src/`);
        continue;
      }
      const to = folderOf(target);
      if (from !== 'binding' && to === 'binding') {
        problems.push(`${rel}: includes "${target}"; nothing outside src/binding/ may`);
      }
      fileEdges.get(rel).add(target);
      if (to === from) continue;
      folderEdges.get(from).add(to);
      const key = `${from} -> ${to}`;
      if (!witness.has(key)) witness.set(key, `${rel} includes "${target}"`);
    }
  }
  for (const p of filesUnder(srcDir)) {
    const lines = lineCount(fs.readFileSync(p, 'utf8'));
    if (lines > MAX_LINES) {
      const rel = path.relative(srcDir, p).split(path.sep).join('/');
      problems.push(`src/${rel}: ${lines} lines, over the ${MAX_LINES} a file under src/ may have; split it along its concerns`);
    }
  }
  const allowed = docs.architecture === undefined ? null : allowedEdges(docs.architecture);
  if (docs.architecture !== undefined && (allowed === null || allowed.size === 0)) {
    problems.push('ARCHITECTURE.md has no layer table under "## Layers"');
  } else if (allowed !== null) {
    const folders = new Set(fs.readdirSync(srcDir, { withFileTypes: true }).filter((e) => e.isDirectory()).map((e) => e.name));
    if (files.some((f) => !f.includes('/'))) folders.add(ROOT_FOLDER);
    for (const f of [...folders].sort()) {
      if (!allowed.has(f)) problems.push(`src/${f === ROOT_FOLDER ? 'lib.*' : `${f}/`} is not in ARCHITECTURE.md's layer table`);
    }
    for (const f of allowed.keys()) {
      if (!folders.has(f)) problems.push(`ARCHITECTURE.md's layer table has ${f}, which src/ does not`);
    }
    for (const [from, tos] of [...folderEdges].sort()) {
      for (const to of [...tos].sort()) {
        if (allowed.has(from) && !allowed.get(from).has(to)) {
          problems.push(`${from} -> ${to} is not an edge of ARCHITECTURE.md's layer table: ${witness.get(`${from} -> ${to}`)}`);
        }
      }
    }
    for (const [from, tos] of allowed) {
      for (const to of tos) {
        if (folders.has(from) && !(folderEdges.get(from) ?? new Set()).has(to)) {
          problems.push(`ARCHITECTURE.md's layer table lets ${from} include ${to}, which no file of src/${from}/ does`);
        }
      }
    }
  }
  if (docs.contributing !== undefined) {
    for (const m of new Set([...docs.contributing.matchAll(/`src\/(\w+)\//g)].map((x) => x[1]))) {
      if (!fs.existsSync(path.join(srcDir, m))) problems.push(`CONTRIBUTING.md names src/${m}/, which is not there`);
    }
  }
  for (const component of cycles([...folderEdges.keys()].sort(), folderEdges)) {
    const members = new Set(component);
    const lines = [];
    for (const a of component) {
      for (const b of folderEdges.get(a)) {
        if (members.has(b)) lines.push(`    ${witness.get(`${a} -> ${b}`)}`);
      }
    }
    problems.push(`folders include each other in a cycle: ${component.join(', ')}\n${lines.join('\n')}`);
  }
  for (const component of cycles([...fileEdges.keys()], fileEdges)) {
    problems.push(`files include each other in a cycle: ${component.join(', ')}`);
  }
  return { problems, folderEdges };
}

function selfTest() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vmp-layers-'));
  const found = (problems, text) => problems.some((p) => p.includes(text));
  try {
    const write = (rel, text) => {
      fs.mkdirSync(path.dirname(path.join(dir, rel)), { recursive: true });
      fs.writeFileSync(path.join(dir, rel), text);
    };
    write('a/x.hpp', '#include "b/y.hpp"\n');
    write('b/y.hpp', '#include "c/z.hpp"\n');
    write('c/z.hpp', '#pragma once\n');
    if (check(dir).problems.length !== 0) throw new Error('a tree without cycles was refused');
    const table = (rows) =>
      `# A\n\n## Layers\n\n| folder | what | includes |\n| --- | --- | --- |\n${rows.join('\n')}\n\n## Next\n`;
    const architecture = table(['| `a/` | x | b |', '| `b/` | y | c |', '| `c/` | z | nothing |']);
    if (check(dir, { architecture }).problems.length !== 0) throw new Error('a tree that follows its table was refused');
    // A planted include along an edge the table does not give.
    write('a/w.cpp', '#include "c/z.hpp"\n');
    if (!found(check(dir, { architecture }).problems, 'a -> c is not an edge of ARCHITECTURE.md\'s layer table: a/w.cpp includes "c/z.hpp"')) {
      throw new Error('a forbidden edge was not reported');
    }
    fs.rmSync(path.join(dir, 'a/w.cpp'));
    const stale = table(['| `a/` | x | b, c |', '| `b/` | y | c |', '| `c/` | z | nothing |', '| `d/` | gone | nothing |']);
    const staleProblems = check(dir, { architecture: stale }).problems;
    if (!found(staleProblems, 'lets a include c') || !found(staleProblems, 'has d, which src/ does not')) {
      throw new Error(`an edge or a folder the tree lacks was not reported: ${JSON.stringify(staleProblems)}`);
    }
    write('e/v.hpp', '#pragma once\n');
    if (!found(check(dir, { architecture }).problems, 'src/e/ is not in ARCHITECTURE.md')) {
      throw new Error('a folder missing from the table was not reported');
    }
    if (!found(check(dir, { contributing: 'see `src/q/`' }).problems, 'CONTRIBUTING.md names src/q/')) {
      throw new Error('a folder CONTRIBUTING.md names that is gone was not reported');
    }
    fs.rmSync(path.join(dir, 'e'), { recursive: true });
    write('c/w.cpp', '#include "a/x.hpp"\n');
    const { problems } = check(dir);
    if (!problems.some((p) => p.startsWith('folders include each other in a cycle: a, b, c'))) {
      throw new Error(`the cycle a -> b -> c -> a was not reported: ${JSON.stringify(problems)}`);
    }
    // At the bound a file passes; one line more, in any kind of file, and it
    // is named with its length, the last line counted without its newline.
    write('c/long.js', 'x\n'.repeat(MAX_LINES));
    write('c/long.cpp', `${'x\n'.repeat(MAX_LINES)}}`);
    const long = check(dir).problems;
    if (found(long, 'long.js') || !found(long, `src/c/long.cpp: ${MAX_LINES + 1} lines, over the ${MAX_LINES}`)) {
      throw new Error(`a file over ${MAX_LINES} lines was not reported, or one at the bound was: ${JSON.stringify(long)}`);
    }
    fs.rmSync(path.join(dir, 'c/long.js'));
    fs.rmSync(path.join(dir, 'c/long.cpp'));
    write('c/w.cpp', '#include <node_api.h>\n');
    if (!check(dir).problems.some((p) => p.includes('node_api.h'))) {
      throw new Error('a core file using the host interface was not reported');
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
  process.stdout.write('check-layers: self-test passed\n');
}

function main() {
  if (process.argv.includes('--self-test')) return selfTest();
  const at = process.argv.indexOf('--root');
  const root = at >= 0 ? path.resolve(process.argv[at + 1]) : path.resolve(__dirname, '..');
  const read = (name) => fs.readFileSync(path.join(root, name), 'utf8');
  const { problems, folderEdges } = check(path.join(root, 'src'), {
    architecture: read('ARCHITECTURE.md'),
    contributing: read('CONTRIBUTING.md'),
  });
  if (problems.length > 0) {
    process.stderr.write(`${problems.join('\n')}\n`);
    process.exit(1);
  }
  const order = [...folderEdges.keys()].sort().map((f) => `${f} -> ${[...folderEdges.get(f)].sort().join(', ') || '(nothing)'}`);
  process.stdout.write(`check-layers: every edge is one of ARCHITECTURE.md's, no include cycle, no file over ${MAX_LINES} lines\n  ${order.join('\n  ')}\n`);
  return undefined;
}

main();

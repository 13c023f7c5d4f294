#!/usr/bin/env node
'use strict';

// The README's result table, written from src/result/result_schema.json so
// that a field added there shows up in it:
//
//   node scripts/readme-table.js           rewrites the table between the markers
//   node scripts/readme-table.js --check   exits 1 naming each field whose row differs
//
// A row is one field, or a run of fields of one record whose kinds read the
// same where each after the first has no "doc" of its own. The items of a
// list of records follow it, indented; a record's own row is there only when
// it has a "doc".

const fs = require('node:fs');
const path = require('node:path');

const root = path.resolve(__dirname, '..');
const README = path.join(root, 'README.md');
const SCHEMA = path.join(root, 'src', 'result', 'result_schema.json');
const BEGIN = '<!-- result table: written by `npm run readme-table` from src/result/result_schema.json -->';
const END = '<!-- end of result table -->';
const HEAD = ['| Path | Kind | What it is |', '| --- | --- | --- |'];

const KIND_TEXT = {
  u32: 'number',
  f64: 'number',
  i32: 'number (signed 32-bit)',
  bool: 'boolean',
  text: 'string',
  record: 'object',
  ref: 'object',
  lookup: 'object',
};

function kindText(field) {
  const base = field.kind === 'list' ? (field.of === 'text' ? 'string[]' : 'object') : KIND_TEXT[field.kind];
  if (base === undefined) throw new Error(`${field.key}: no text for kind ${field.kind}`);
  return field.optional ? `${base}, optional` : base;
}

const holdsRecords = (field) => field.kind === 'list' && field.of !== 'text';

// Rows as { fields: ['record.key', ...], text: '| ... |' }, in table order.
function resultRows(schema) {
  const rows = [];
  const emit = (record, runs, prefix, indent) => {
    const first = `${indent}${prefix}${runs[0].key}${holdsRecords(runs[0]) ? '[]' : ''}`;
    const paths = [first, ...runs.slice(1).map((f) => `.${f.key}`)].map((p) => `\`${p}\``);
    rows.push({
      fields: runs.map((f) => `${record}.${f.key}`),
      text: `| ${paths.join(', ')} | ${kindText(runs[0])} |${runs[0].doc ? ` ${runs[0].doc} ` : ' '}|`,
    });
  };
  // `prefix` is the path before a top-level record's keys; list items have
  // none and are indented one step more than their list.
  const visit = (record, prefix, indent) => {
    const fields = schema.records[record];
    if (fields === undefined) throw new Error(`the schema has no record ${record}`);
    let run = [];
    const flush = () => {
      if (run.length) emit(record, run, prefix, indent);
      run = [];
    };
    for (const f of fields) {
      if (f.kind === 'record') {
        flush();
        if (f.doc !== undefined) emit(record, [f], prefix, indent);
        visit(f.of, `${prefix}${f.key}.`, indent);
        continue;
      }
      const joins =
        run.length > 0 && f.doc === undefined && !holdsRecords(run[0]) && !holdsRecords(f) &&
        kindText(f) === kindText(run[0]);
      if (!joins) flush();
      run.push(f);
      if (holdsRecords(f)) {
        flush();
        visit(f.of, '.', `${indent}  `);
      }
    }
    flush();
  };
  visit(schema.root, '', '');
  return rows;
}

function readSchema(file = SCHEMA) {
  return JSON.parse(fs.readFileSync(file, 'utf8'));
}

// Where the table stands in `markdown`, between the markers.
function tableSpan(markdown) {
  const begin = markdown.indexOf(BEGIN);
  const end = markdown.indexOf(END);
  if (begin < 0 || end < begin) throw new Error(`README.md has no result table between "${BEGIN}" and "${END}"`);
  return { from: begin + BEGIN.length, to: end };
}

function withTable(markdown, schema) {
  const { from, to } = tableSpan(markdown);
  const table = [...HEAD, ...resultRows(schema).map((r) => r.text)].join('\n');
  return `${markdown.slice(0, from)}\n${table}\n${markdown.slice(to)}`;
}

// What is out of date in the README's table, one line each, naming the
// fields of every row the schema gives that the table lacks or has otherwise.
function staleRows(markdown, schema) {
  const { from, to } = tableSpan(markdown);
  const have = markdown.slice(from, to).split('\n').filter((l) => l.startsWith('|')).slice(HEAD.length);
  const want = resultRows(schema);
  const wanted = new Set(want.map((r) => r.text));
  const problems = want
    .filter((r) => !have.includes(r.text))
    .map((r) => `${r.fields.join(', ')}: the README's row should read ${r.text}`);
  for (const line of have) {
    if (!wanted.has(line)) problems.push(`a row the schema does not give: ${line}`);
  }
  if (problems.length === 0 && have.join('\n') !== want.map((r) => r.text).join('\n')) {
    problems.push("the README's rows are not in the schema's order");
  }
  return problems;
}

module.exports = { resultRows, staleRows, withTable, readSchema, BEGIN, END };

if (require.main === module) {
  const markdown = fs.readFileSync(README, 'utf8');
  const schema = readSchema();
  if (process.argv.includes('--check')) {
    const problems = staleRows(markdown, schema);
    for (const p of problems) process.stderr.write(`readme-table: ${p}\n`);
    if (problems.length) process.stderr.write('readme-table: run `npm run readme-table` to rewrite it\n');
    process.exit(problems.length ? 1 : 0);
  }
  const next = withTable(markdown, schema);
  if (next !== markdown) fs.writeFileSync(README, next);
  process.stdout.write(`readme-table: ${next === markdown ? 'README.md is up to date' : 'README.md rewritten'}\n`);
}

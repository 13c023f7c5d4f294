'use strict';

// The add-on's result builder, loaded from its source as the add-on embeds
// it, and a layout of columns made from the result schema alone: the two
// halves of the native conversion, held against each other without the
// native code.

const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const BINDING = path.join(__dirname, '..', '..', 'src', 'binding');
const SCHEMA_FILE = path.join(__dirname, '..', '..', 'src', 'result', 'result_schema.json');
const BUILDER_FILE = path.join(BINDING, 'result_builder.js');
const NONE = 0xffffffff;

const schema = JSON.parse(fs.readFileSync(SCHEMA_FILE, 'utf8'));

// The builder's functions, made as the add-on makes them: a script whose
// value is a function of the schema. `of` stands for another schema.
function loadBuilder(of = schema) {
  const source = fs.readFileSync(BUILDER_FILE, 'utf8');
  return new vm.Script(source, { filename: BUILDER_FILE }).runInThisContext()(of);
}

// Lays out `value`, a result as the schema describes it, as the builder's
// arguments: { strings, columns, doubleCount }. Without `blocks`, lists lay
// out texts of a width as the add-on does when a block would be too long;
// `of` stands for another schema.
function layOut(value, { blocks = true, of = schema } = {}) {
  const records = of.records;
  const strings = [];
  const words = [];
  const doubles = [];
  let chunks = [];
  const text = (s) => {
    if (typeof s !== 'string') throw new TypeError(`not a text: ${s}`);
    strings.push(s);
    return strings.length - 1;
  };
  // The block of the list being laid out, for texts with a width.
  let block = null;
  const chunkIndex = (chunk) => {
    const at = chunks.findIndex((c) => JSON.stringify(c) === JSON.stringify(chunk));
    if (at < 0) throw new Error('a part names a chunk that the chunk list lacks');
    return at;
  };
  function field(f, v) {
    switch (f.kind) {
      case 'u32':
      case 'i32':
        words.push(v >>> 0);
        break;
      case 'bool':
        words.push(v ? 1 : 0);
        break;
      case 'f64':
        doubles.push(v);
        break;
      case 'text':
        if (f.width === undefined || block === null) {
          words.push(text(v));
        } else {
          if (typeof v !== 'string' || v.length !== f.width) throw new TypeError(`not ${f.width} characters: ${v}`);
          words.push(block.length);
          block += v;
        }
        break;
      case 'list': {
        words.push(v.length);
        if (f.of === 'chunk') chunks = v;
        const blocked = f.of !== 'text' && records[f.of].some((x) => x.width !== undefined);
        const at = words.length;
        if (blocked) {
          words.push(NONE);
          if (blocks) block = '';
        }
        for (const item of v) {
          if (f.of === 'text') words.push(text(item));
          else record(f.of, item);
        }
        if (blocked && blocks) {
          words[at] = text(block);
          block = null;
        }
        break;
      }
      case 'record':
        record(f.of, v);
        break;
      case 'ref':
        words.push(chunkIndex(v));
        break;
      case 'lookup': {
        const indices = Object.values(v);
        words.push(indices.length);
        words.push(...indices);
        break;
      }
      default:
        throw new Error(`unknown kind ${f.kind}`);
    }
  }
  function record(name, value) {
    for (const f of records[name]) {
      const v = value[f.key];
      if (f.optional && f.kind === 'record') {
        words.push(v === undefined ? 0 : 1);
        if (v === undefined) continue;
      } else if (f.optional && v === undefined) {
        words.push(NONE);
        continue;
      }
      field(f, v);
    }
  }
  record(of.root, value);
  const columns = new ArrayBuffer(doubles.length * 8 + words.length * 4);
  new Float64Array(columns, 0, doubles.length).set(doubles);
  new Uint32Array(columns, doubles.length * 8).set(words);
  return { strings, columns, doubleCount: doubles.length };
}

// Every object in `value` has the keys its record gives, in that order, and
// every value the kind the schema gives it. Returns the problems found.
function shapeProblems(value, name = schema.root, at = 'result') {
  const problems = [];
  const fields = schema.records[name];
  if (value === null || typeof value !== 'object' || Array.isArray(value)) {
    return [`${at}: not an object`];
  }
  const want = fields.filter((f) => !f.optional || value[f.key] !== undefined).map((f) => f.key);
  const got = Object.keys(value);
  if (JSON.stringify(got) !== JSON.stringify(want)) {
    problems.push(`${at}: keys ${got.join(',')} where the schema gives ${want.join(',')}`);
  }
  const kindOk = {
    u32: (v) => Number.isInteger(v) && v >= 0 && v <= NONE,
    i32: (v) => Number.isInteger(v) && (v | 0) === v,
    bool: (v) => typeof v === 'boolean',
    f64: (v) => typeof v === 'number',
    text: (v, f) => typeof v === 'string' && (f.width === undefined || v.length === f.width),
    ref: (v) => v !== null && typeof v === 'object',
    lookup: (v) => v !== null && typeof v === 'object',
  };
  for (const f of fields) {
    const v = value[f.key];
    if (v === undefined) continue;
    const here = `${at}.${f.key}`;
    if (f.kind === 'record' || f.kind === 'ref') {
      problems.push(...shapeProblems(v, f.of, here));
    } else if (f.kind === 'list') {
      if (!Array.isArray(v)) {
        problems.push(`${here}: not a list`);
        continue;
      }
      v.forEach((item, i) => {
        if (f.of === 'text') {
          if (typeof item !== 'string') problems.push(`${here}[${i}]: not a text`);
        } else {
          problems.push(...shapeProblems(item, f.of, `${here}[${i}]`));
        }
      });
    } else if (!kindOk[f.kind](v, f)) {
      problems.push(`${here}: ${JSON.stringify(v)} is not ${f.kind}`);
    }
  }
  return problems;
}

// `partial`, a record of `record` written by hand that names only the fields
// a test is about, made whole in the schema's key order: every field it
// leaves out is taken from `from` (the same record as the writer's model
// expects it) when given, else is its kind's zero, an optional one left out.
// A key the schema lacks stays, at the end, for the comparison to show.
function completed(partial, { record = schema.root, of = schema, from } = {}) {
  const zero = { u32: 0, i32: 0, f64: 0, bool: false, text: '' };
  const out = {};
  for (const f of of.records[record]) {
    const given = Object.hasOwn(partial, f.key);
    const base = from?.[f.key];
    const v = given ? partial[f.key] : base;
    if (v === undefined) {
      if (f.optional) continue;
      if (f.kind === 'record') out[f.key] = completed({}, { record: f.of, of });
      else if (f.kind === 'list') out[f.key] = [];
      else if (f.kind === 'lookup') out[f.key] = {};
      else out[f.key] = zero[f.kind];
    } else if (given && (f.kind === 'record' || f.kind === 'ref')) {
      out[f.key] = completed(v, { record: f.of, of, from: base });
    } else if (given && f.kind === 'list' && f.of !== 'text' && Array.isArray(v)) {
      out[f.key] = v.map((item, i) => completed(item, { record: f.of, of, from: base?.[i] }));
    } else {
      out[f.key] = v;
    }
  }
  for (const k of Object.keys(partial)) if (!(k in out)) out[k] = partial[k];
  return out;
}

// The keys of `record`, in the schema's order.
function keysOf(record) {
  return schema.records[record].map((f) => f.key);
}

module.exports = { schema, keysOf, completed, loadBuilder, layOut, shapeProblems };

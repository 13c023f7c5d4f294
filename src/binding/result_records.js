// Where each field of a record lies in the columns, and the functions that
// make the records lists hold, both from the result schema. Compiled with
// result_builder.js (the add-on embeds both files); the script's value is a
// function of the schema and the builder's `put` and `substring` that returns
// { reads, layoutOf, makeRecord }, called once when the builder is made.
(function (schema, put, substring) {
  'use strict';
  const Fn = Function;
  const NONE = 0xffffffff;
  const apply = Reflect.apply;
  const keysOfObject = Object.keys;

  // Where the fields of `record` lie, from the schema, for a builder that
  // builds the keys of `builds` (key: kind, in order; 'text*' a text of a
  // width, '?' after the kind an optional value). Fields are laid out one
  // after the other; a list, a lookup or a record is followed by what it
  // holds, so the fields after it are found from where that ends (a run).
  //   at[key]     the field's first word, from the start of its run
  //   block[key]  a list's word that names its block of texts of a width
  //   past[key]   the first word after the field's own words
  //   double[key] an f64's double, from the record's first double
  //   width[key]  a text's width
  //   words, doubles  what a record without runs takes in all
  function reads(record, builds) {
    const fields = schema.records[record];
    if (fields === undefined) throw new Error(`result builder: the result schema has no record ${record}`);
    const keys = keysOfObject(builds);
    // Prototype-free, so no setter a caller plants is reached while they fill.
    const where = {
      at: { __proto__: null },
      block: { __proto__: null },
      past: { __proto__: null },
      double: { __proto__: null },
      width: { __proto__: null },
      words: 0,
      doubles: 0,
    };
    let run = 0;
    let runs = false;
    for (let i = 0; i < fields.length; i++) {
      const f = fields[i];
      const key = keys[i];
      if (key !== f.key) {
        if (builds[f.key] === undefined) {
          throw new Error(`result builder: ${record}.${f.key} of the result schema is not built`);
        }
        throw new Error(`result builder: ${record}.${key} is built where the result schema has ${record}.${f.key}`);
      }
      const kind = f.kind + (f.width !== undefined ? '*' : '') + (f.optional ? '?' : '');
      if (builds[key] !== kind) {
        throw new Error(`result builder: ${record}.${key} is built as ${builds[key]} where the result schema gives ${kind}`);
      }
      if (f.of !== undefined && f.of !== 'text' && schema.records[f.of] === undefined) {
        throw new Error(`result builder: the result schema has no record ${f.of}`);
      }
      let own = 1;
      if (f.kind === 'f64') {
        own = 0;
        where.double[key] = where.doubles++;
      } else if (f.kind === 'record') {
        own = f.optional ? 1 : 0;
      } else if (f.kind === 'list' && f.of !== 'text' && schema.records[f.of].some((x) => x.width !== undefined)) {
        where.block[key] = run + 1;
        own = 2;
      }
      if (f.width !== undefined) where.width[key] = f.width;
      where.at[key] = run;
      where.past[key] = run + own;
      run += own;
      if (f.kind === 'list' || f.kind === 'lookup' || f.kind === 'record') {
        run = 0;
        runs = true;
      }
    }
    if (keys.length > fields.length) {
      throw new Error(`result builder: ${record}.${keys[fields.length]} is not in the result schema`);
    }
    where.words = runs ? undefined : run;
    return where;
  }

  // ---- records made from the schema ----------------------------------------
  //
  // The records that lists hold (parts, chunks, files) and the header and
  // metadata are made by functions written from the schema when the builder
  // is made: one object literal per record, its keys in the schema's order,
  // every word read at its offset as a number in the code. A field added to
  // the schema is built with no change here. Each function is
  // `(U, S, F, u, d, x)`: the words, the strings, the doubles, where the
  // record's words and doubles start, and `x`, which carries the chunk
  // list's elements, the block of the list being built (or undefined) and,
  // for a record whose lists make its length vary, where its words end. A
  // record with a reference also takes `e` and `g`: the chunk it copies and
  // that chunk's first field, fetched by the list that holds the record.
  //
  // Each record is made in a small function of its own rather than in the
  // loops of `step`: the engine drops optimised code that allocates whenever
  // it changes its mind about where those objects should live (which it does
  // during almost every large build), and a small function is optimised again
  // within a millisecond, where one as large as `step` ran unoptimised for
  // tens of milliseconds meanwhile.

  const made = { __proto__: null };

  // Where a record's reference lies among its words, and the first key of
  // the record it copies, or undefined for a record without one.
  function referenceOf(record) {
    const fields = schema.records[record];
    const f = fields.find((x) => x.kind === 'ref');
    if (f === undefined) return undefined;
    return { at: layoutOf(record).at[f.key], first: schema.records[f.of][0].key };
  }

  function blocked(record) {
    return schema.records[record].some((x) => x.width !== undefined);
  }

  // Where each field of `record` lies; see `reads` for the kinds a record of
  // the containers below may have.
  function layoutOf(record) {
    const kinds = { __proto__: null };
    const fields = schema.records[record];
    if (fields === undefined) throw new Error(`result builder: the result schema has no record ${record}`);
    for (const f of fields) {
      // Keys are written into the code as they are.
      if (!/^[A-Za-z][A-Za-z0-9]*$/.test(f.key)) throw new Error(`result builder: ${record}.${f.key} is not a plain name`);
    }
    for (const f of fields) kinds[f.key] = f.kind + (f.width !== undefined ? '*' : '') + (f.optional ? '?' : '');
    return reads(record, kinds);
  }

  function source(record) {
    const fields = schema.records[record];
    const where = layoutOf(record);
    const lines = [];
    const values = [];
    // An optional chunk copy gives the record two literals: with and without.
    let variant;
    const here = (key) => `u + ${where.at[key]}`;
    fields.forEach((f, i) => {
      const v = `v${i}`;
      const name = `${record}.${f.key}`;
      const at = here(f.key);
      switch (f.kind) {
        case 'u32':
          lines.push(`const ${v} = U[${at}];`);
          break;
        case 'i32':
          lines.push(`const ${v} = U[${at}] | 0;`);
          break;
        case 'bool':
          lines.push(`const ${v} = U[${at}] !== 0;`);
          break;
        case 'f64':
          // A whole number in the 32-bit range is stored as the engine's
          // small integer, as a parsed literal would be: a double read from
          // the column would otherwise get a number object of its own in every
          // record (-0 stays a double).
          lines.push(`const f${i} = F[d + ${where.double[f.key]}];`);
          lines.push(`const ${v} = (f${i} | 0) === f${i} && (f${i} !== 0 || 1 / f${i} > 0) ? f${i} | 0 : f${i};`);
          break;
        case 'text':
          if (f.width !== undefined) {
            lines.push(`const t${i} = U[${at}];`);
            lines.push(`const ${v} = x.block === undefined ? S[t${i}] : substring(x.block, t${i}, t${i} + ${f.width});`);
          } else if (f.optional) {
            lines.push(`const t${i} = U[${at}];`);
            values.push(`...(t${i} !== ${NONE} ? { ${JSON.stringify(f.key)}: S[t${i}] } : undefined)`);
            return;
          } else if (f.sameAs !== undefined) {
            // The same text as a field of the record's chunk copy whenever
            // the copy is there: read from the chunk already at hand rather
            // than from the strings table, a load from far away per record.
            const [ref, key] = f.sameAs.split('.');
            const r = fields.find((x) => x.key === ref);
            if (r === undefined || r.kind !== 'ref' || !schema.records[r.of].some((x) => x.key === key && x.kind === 'text')) {
              throw new Error(`result builder: ${name} is the same as ${f.sameAs}, which is no text of a reference of ${record}`);
            }
            lines.push(`const t${i} = U[${at}];`);
            values.push({ key: f.key, absent: `S[t${i}]`, present: schema.records[r.of][0].key === key ? 'g' : `e.${key}` });
            return;
          } else {
            lines.push(`const ${v} = S[U[${at}]];`);
          }
          break;
        case 'ref': {
          if (!f.optional || variant !== undefined) throw new Error(`result builder: ${name}: a record has at most one reference, an optional one`);
          const copy = schema.records[f.of].map((c, k) => `${JSON.stringify(c.key)}: ${k === 0 ? 'g' : `e.${c.key}`}`).join(', ');
          lines.push(`const c${i} = U[${at}];`);
          variant = { i, key: f.key, copy };
          return;
        }
        case 'list':
          lines.push(`const n${i} = U[${at}];`);
          lines.push(`u += ${where.past[f.key]};`);
          if (f.of === 'text') {
            // Short lists are made by literal: a list grown one element at a
            // time keeps room for more, and that room would stay with the result.
            lines.push(`let ${v};`);
            lines.push(`if (n${i} === 0) ${v} = [];`);
            lines.push(`else if (n${i} === 1) ${v} = [S[U[u]]];`);
            lines.push(`else { ${v} = []; for (let k = 0; k < n${i}; k++) put(${v}, k, S[U[u + k]]); }`);
            lines.push(`u += n${i};`);
          } else {
            const item = layoutOf(f.of);
            const w = item.words;
            if (w === undefined || item.doubles !== 0 || blocked(f.of)) {
              throw new Error(`result builder: ${name}: a record's list holds records of a fixed length without doubles or texts of a width`);
            }
            // A record that copies a chunk is handed it, and its first field,
            // by the list: the chunks of a short list's records are fetched
            // one after the other before any of them is made, so that their
            // loads from memory overlap instead of waiting in turn.
            const ref = referenceOf(f.of);
            const fetch = (k, at) =>
              ref === undefined
                ? ''
                : `const c${k} = U[${at} + ${ref.at}]; const e${k} = c${k} === ${NONE} ? undefined : x.elements[c${k}]; ` +
                  `const g${k} = e${k} === undefined ? undefined : e${k}.${ref.first}; `;
            const args = (k) => (ref === undefined ? '' : `, e${k}, g${k}`);
            const make = (k) => `make_${f.of}(U, S, F, u + ${k * w}, d, x${args(k)})`;
            lines.push(`let ${v};`);
            lines.push(`switch (n${i}) {`);
            for (let n = 0; n <= 4; n++) {
              const fetched = Array.from({ length: n }, (_, k) => fetch(k, `u + ${k * w}`)).join('');
              lines.push(`case ${n}: { ${fetched}${v} = [${Array.from({ length: n }, (_, k) => make(k)).join(', ')}]; break; }`);
            }
            lines.push(
              `default: ${v} = []; for (let k = 0; k < n${i}; k++) { ${fetch('k', `u + ${w} * k`)}put(${v}, k, make_${f.of}(U, S, F, u + ${w} * k, d, x${args('k')})); }`,
            );
            lines.push('}');
            lines.push(`u += ${w} * n${i};`);
          }
          break;
        default:
          throw new Error(`result builder: ${name}: a ${f.kind} is built only in the chunk list, the file list and the result`);
      }
      values.push(`${JSON.stringify(f.key)}: ${v}`);
    });
    // Where a record whose lists make its length vary ends.
    const last = fields.length > 0 ? fields[fields.length - 1] : undefined;
    if (where.words === undefined && last !== undefined) lines.push(`x.end = u + ${where.past[last.key]};`);
    const shared = values.find((x) => typeof x !== 'string');
    if (shared !== undefined && variant === undefined) throw new Error(`result builder: ${record}.${shared.key} is the same as a field of a reference the record lacks`);
    const valueIn = (copy) => (x) => (typeof x === 'string' ? x : `${JSON.stringify(x.key)}: ${copy ? x.present : x.absent}`);
    if (variant === undefined) {
      lines.push(`return { ${values.join(', ')} };`);
    } else {
      const at = fields.findIndex((f) => f.key === variant.key);
      const before = values.slice(0, at);
      const after = values.slice(at);
      const withCopy = [...before.map(valueIn(true)), `${JSON.stringify(variant.key)}: { ${variant.copy} }`, ...after.map(valueIn(true))];
      lines.push(`if (c${variant.i} === ${NONE}) return { ${[...before, ...after].map(valueIn(false)).join(', ')} };`);
      lines.push(`return { ${withCopy.join(', ')} };`);
    }
    const params = variant === undefined ? '' : ', e, g';
    return `function make_${record}(U, S, F, u, d, x${params}) {\n${lines.join('\n')}\n}`;
  }

  // Makes the function of `record` and of the records it holds, in an order
  // where each is made before a record that calls it.
  function makeRecord(record) {
    if (made[record] !== undefined) return made[record];
    const needs = [];
    for (const f of schema.records[record]) {
      if (f.kind === 'list' && f.of !== 'text') needs.push(f.of);
    }
    const helpers = needs.map((n) => makeRecord(n));
    const factory = new Fn('put', 'substring', ...needs.map((n) => `make_${n}`), `'use strict';\nreturn ${source(record)};`);
    made[record] = apply(factory, undefined, [put, substring, ...helpers]);
    return made[record];
  }

  return { reads, layoutOf, makeRecord };
});

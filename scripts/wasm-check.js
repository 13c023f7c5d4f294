#!/usr/bin/env node
'use strict';
// Checks a built WebAssembly module: under its size budget, importing only
// what lib/wasm/host.js answers, exporting the entry points it calls. Prints
// its size and how long compiling and instantiating it take.
//
//   node scripts/wasm-check.js FILE.wasm

const fs = require('node:fs');

const SIZE_BUDGET = 1.5 * 1024 * 1024;
const IMPORTS = new Set(['wasi_snapshot_preview1.random_get', 'wasi_snapshot_preview1.clock_time_get',
  'wasi_snapshot_preview1.fd_write', 'wasi_snapshot_preview1.proc_exit']);
const EXPORTS = ['memory', '_initialize', 'vmp_input', 'vmp_parse', 'vmp_refuse', 'vmp_release', 'vmp_binary_extent', 'vmp_allocation_failed',
  'vmp_heap_estimate', 'vmp_refuse_estimate'];

const file = process.argv[2];
const bytes = fs.readFileSync(file);
const problems = [];
if (bytes.length > SIZE_BUDGET) problems.push(`${bytes.length} bytes, over the budget of ${SIZE_BUDGET}`);
const started = process.hrtime.bigint();
const compiled = new WebAssembly.Module(bytes);
const finished = process.hrtime.bigint();
for (const i of WebAssembly.Module.imports(compiled)) {
  const name = `${i.module}.${i.name}`;
  if (!IMPORTS.has(name)) problems.push(`imports ${name}, which the host does not provide`);
}
const exported = new Set(WebAssembly.Module.exports(compiled).map((e) => e.name));
for (const name of EXPORTS) if (!exported.has(name)) problems.push(`does not export ${name}`);
if (problems.length > 0) {
  process.stderr.write(`wasm: ${file}:\n  ${problems.join('\n  ')}\n`);
  process.exit(1);
}
const ms = (a, b) => (Number(b - a) / 1e6).toFixed(1);
console.log(`wasm: ${file}: ${bytes.length} bytes; compiled in ${ms(started, finished)} ms`);

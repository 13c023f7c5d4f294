#!/usr/bin/env node
// Builds the libFuzzer targets with clang and runs each one for a time box.
//
//   node scripts/fuzz.js [--seconds N] [--targets a,b] [--sequential] [--build-dir DIR]
//
// The committed seeds (fuzz/seeds/<target>) are read only; new corpus units go
// to <build-dir>/corpus/<target> and crashes to <build-dir>/artifacts/<target>/.
// Exits non-zero when a target crashes, leaks, times out or runs out of memory.
'use strict';

const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const root = path.resolve(__dirname, '..');
const allTargets = ['fuzz_parse_manifest', 'fuzz_json', 'fuzz_sections'];

function parseArgs(argv) {
  const o = { seconds: 20, targets: allTargets, parallel: true, buildDir: 'build-fuzz' };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const next = () => {
      if (i + 1 >= argv.length) usage(`${a} needs a value`);
      return argv[++i];
    };
    if (a === '--seconds') o.seconds = Number(next());
    else if (a === '--targets') o.targets = next().split(',').filter(Boolean);
    else if (a === '--sequential') o.parallel = false;
    else if (a === '--build-dir') o.buildDir = next();
    else if (a === '--help' || a === '-h') usage();
    else usage(`unknown argument ${a}`);
  }
  if (!Number.isFinite(o.seconds) || o.seconds <= 0) usage('--seconds must be a positive number');
  for (const t of o.targets) if (!allTargets.includes(t)) usage(`unknown target ${t}`);
  return o;
}

function usage(problem) {
  if (problem) console.error(`fuzz: ${problem}`);
  console.error('usage: node scripts/fuzz.js [--seconds N] [--targets ' + allTargets.join(',') +
                '] [--sequential] [--build-dir DIR]');
  process.exit(problem ? 2 : 0);
}

function run(cmd, args) {
  const r = spawnSync(cmd, args, { cwd: root, stdio: 'inherit' });
  if (r.status !== 0) {
    console.error(`fuzz: ${cmd} ${args.join(' ')} failed`);
    process.exit(1);
  }
}

function build(buildDir) {
  const clang = spawnSync('clang++', ['--version'], { stdio: 'ignore' });
  if (clang.status !== 0) {
    console.error('fuzz: clang++ not found; install clang and libclang-rt-dev (scripts/setup.sh)');
    process.exit(1);
  }
  run('cmake', ['--preset', 'fuzz', '-B', buildDir]);
  run('ninja', ['-C', buildDir]);
}

// Inputs stay small: a manifest from a few KB must not make a call allocate
// more than a small multiple of what it can inflate to.
const perTarget = {
  fuzz_parse_manifest: ['-max_len=16384'],
  fuzz_json: ['-max_len=8192', `-dict=${path.join(root, 'fuzz', 'json.dict')}`],
  fuzz_sections: ['-max_len=16384'],
};

function fuzzOne(buildDir, target, seconds) {
  const exe = path.resolve(root, buildDir, 'fuzz', target);
  const corpus = path.resolve(root, buildDir, 'corpus', target);
  const artifacts = path.resolve(root, buildDir, 'artifacts', target) + path.sep;
  const seeds = path.join(root, 'fuzz', 'seeds', target);
  fs.mkdirSync(corpus, { recursive: true });
  fs.mkdirSync(artifacts, { recursive: true });
  const args = [
    `-max_total_time=${seconds}`, '-timeout=10', '-rss_limit_mb=1024', '-malloc_limit_mb=256',
    '-print_final_stats=1', `-artifact_prefix=${artifacts}`, ...perTarget[target], corpus,
  ];
  if (fs.existsSync(seeds)) args.push(seeds);
  const log = path.resolve(root, buildDir, `${target}.log`);
  return new Promise((resolve) => {
    const out = fs.createWriteStream(log);
    const child = spawn(exe, args, { cwd: root, stdio: ['ignore', 'pipe', 'pipe'] });
    let text = '';
    const take = (chunk) => {
      out.write(chunk);
      text += chunk;
      if (text.length > 1 << 20) text = text.slice(-(1 << 19));
    };
    child.stdout.on('data', take);
    child.stderr.on('data', take);
    child.on('close', (code, signal) => {
      out.end();
      resolve({ target, code, signal, log, ...summarise(text), artifacts });
    });
  });
}

function summarise(text) {
  const last = (re) => {
    let m = null;
    for (const x of text.matchAll(re)) m = x;
    return m;
  };
  const status = last(/#(\d+)\s+\S+\s+cov: (\d+) ft: (\d+)(?: corp: (\d+)\/(\S+))?/g);
  const done = last(/Done (\d+) runs in (\d+) second/g);
  const execs = last(/stat::number_of_executed_units:\s*(\d+)/g);
  const crash = /ERROR: (AddressSanitizer|UndefinedBehaviorSanitizer|LeakSanitizer|libFuzzer)[^\n]*/.exec(text) ||
                /SUMMARY: [^\n]*/.exec(text) || /invariant broken: [^\n]*/.exec(text);
  return {
    execs: execs ? Number(execs[1]) : done ? Number(done[1]) : status ? Number(status[1]) : 0,
    seconds: done ? Number(done[2]) : null,
    cov: status ? Number(status[2]) : null,
    ft: status ? Number(status[3]) : null,
    corpus: status && status[4] ? `${status[4]}/${status[5]}` : null,
    crash: crash ? crash[0] : null,
  };
}

async function main() {
  const o = parseArgs(process.argv.slice(2));
  build(o.buildDir);
  let results;
  if (o.parallel) {
    results = await Promise.all(o.targets.map((t) => fuzzOne(o.buildDir, t, o.seconds)));
  } else {
    results = [];
    for (const t of o.targets) results.push(await fuzzOne(o.buildDir, t, o.seconds));
  }
  console.log('\ntarget                 execs        sec   cov    ft     corpus        outcome');
  let failed = false;
  for (const r of results) {
    const bad = r.code !== 0 || r.signal;
    failed ||= bad;
    console.log(
      `${r.target.padEnd(22)} ${String(r.execs).padStart(10)} ${String(r.seconds ?? '?').padStart(6)}` +
      ` ${String(r.cov ?? '?').padStart(5)} ${String(r.ft ?? '?').padStart(6)}` +
      `     ${String(r.corpus ?? '?').padEnd(12)}  ${bad ? 'FAILED' : 'ok'}`);
    if (bad) console.log(`  ${r.crash ?? `exit ${r.code ?? r.signal}`}\n  log: ${r.log}\n  artifacts: ${r.artifacts}`);
  }
  process.exit(failed ? 1 : 0);
}

main();

#!/usr/bin/env node
'use strict';
// vorlen-manifest: look at build manifests, plan downloads and updates, and
// verify installs from the shell. No dependencies beyond Node itself and
// this package. Text from a manifest is escaped before it reaches a
// terminal; --json output is exact.

const { printable, printableOwnText, table } = require('../lib/terminal_text.js');
const { writeJson, stringify } = require('../lib/json_stream.js');
const { selectedRecords, unmatchedSelection, fromJson, fileChangeKeys } = require('../lib/plan.js');
const views = require('../lib/view.js');
const { readManifestFd, ReadFailure } = require('../lib/stdin_read.js');
const { compileGlob, anyGlob } = require('../lib/glob.js');

const PROGRAM = 'vorlen-manifest';
const LARGEST_FILES = 10;

// Exit statuses. verify and diff --exit-code answer a question: 0 yes
// (intact, equal), 1 no (damaged, different), 2 when they could not tell
// (usage, an unreadable manifest, a missing folder, no add-on). The other
// commands: 0 done, 1 failed, 2 usage.
const EXIT_OK = 0;
const EXIT_FAILED = 1;
const EXIT_USAGE = 2;
const EXIT_TROUBLE = 2;

class UsageError extends Error {}
class ParseFailure extends Error {}
// The add-on loader's message: several lines, each to be shown as a line.
class LoadFailure extends ParseFailure {}

// ---- output ----------------------------------------------------------------

/** --color wins, then FORCE_COLOR, then NO_COLOR, then whether `stream` is a terminal. */
function colourFor(stream, flag = 'auto') {
  if (flag === 'always') return true;
  if (flag === 'never') return false;
  const force = process.env.FORCE_COLOR;
  if (force !== undefined) return !['0', 'false'].includes(force.toLowerCase());
  if (process.env.NO_COLOR !== undefined && process.env.NO_COLOR !== '') return false;
  return Boolean(stream.isTTY) && process.env.TERM !== 'dumb';
}

let useColour = false;
function paint(code, text) {
  return useColour ? `\u001b[${code}m${text}\u001b[0m` : text;
}
const bold = (t) => paint('1', t);
const dim = (t) => paint('2', t);
const green = (t) => paint('32', t);
const red = (t) => paint('31', t);
const yellow = (t) => paint('33', t);

async function writeOut(text) {
  if (!process.stdout.write(text)) await new Promise((resolve) => process.stdout.once('drain', resolve));
}

// ---- number formatting -----------------------------------------------------

const UNITS = ['B', 'KiB', 'MiB', 'GiB', 'TiB', 'PiB', 'EiB'];

/** Binary units with one decimal: "512 B", "1.5 MiB". Takes a number or a bigint. */
function humanSize(value) {
  const negative = typeof value === 'bigint' ? value < 0n : value < 0;
  let n = Math.abs(Number(value));
  const sign = negative ? '-' : '';
  if (n < 1024) return `${sign}${n} B`;
  let unit = 0;
  while (unit < UNITS.length - 1 && n >= 1024) {
    n /= 1024;
    unit += 1;
  }
  let text = n.toFixed(1);
  if (Number(text) >= 1024 && unit < UNITS.length - 1) {
    unit += 1;
    text = (n / 1024).toFixed(1);
  }
  return `${sign}${text} ${UNITS[unit]}`;
}

/** Digits grouped by thousands, locale-independent: 1234567 -> "1,234,567". */
function groupDigits(value) {
  const text = String(value);
  const sign = text.startsWith('-') ? '-' : '';
  const digits = sign ? text.slice(1) : text;
  return sign + digits.replace(/\B(?=(\d{3})+(?!\d))/g, ',');
}

function plural(count, one, many = `${one}s`) {
  return `${groupDigits(count)} ${count === 1 ? one : many}`;
}

function flagsText(flags) {
  return `0x${flags.toString(16).padStart(2, '0')}`;
}

function duration(seconds) {
  if (!Number.isFinite(seconds)) return '--:--';
  const s = Math.max(0, Math.round(seconds));
  const h = Math.floor(s / 3600);
  const mm = String(Math.floor((s % 3600) / 60)).padStart(2, '0');
  const ss = String(s % 60).padStart(2, '0');
  return h ? `${h}:${mm}:${ss}` : `${mm}:${ss}`;
}

// ---- loading manifests -----------------------------------------------------

let addon;
function parser() {
  if (!addon) {
    try {
      addon = require('../index.js');
    } catch (err) {
      throw new LoadFailure(err.message);
    }
  }
  return addon;
}

// Which build parses, for --version: the native add-on and where it came
// from, or the WebAssembly build.
function buildName() {
  let build;
  try {
    build = parser().loadedBuild;
  } catch (err) {
    return `no add-on loaded: ${err.message.split('\n')[0]}`;
  }
  return build.kind === 'wasm' ? 'WebAssembly build' : `native add-on, ${build.what}`;
}

function readStdin() {
  try {
    return readManifestFd(0);
  } catch (err) {
    if (err instanceof ReadFailure) throw new ParseFailure(`-: ${err.message}`);
    throw err;
  }
}

let stdinBytes;
/**
 * A manifest file, or standard input for "-", as a view, so that a command
 * makes only the records it prints.
 */
function loadView(file) {
  const p = parser();
  const fromStdin = file === '-';
  if (fromStdin) stdinBytes ??= readStdin();
  const result = p.openManifestSync(fromStdin ? stdinBytes : file);
  if (result instanceof Error) throw new ParseFailure(`${file === '-' ? '-' : file}: ${result.message}`);
  return result;
}

/**
 * What info sums up over every file, and its largest files' records (by
 * size, then by name): the sizes and part counts without a record, and
 * names and records only of the files that may be shown.
 */
function fileSummary(manifest) {
  const { sizes, parts } = views.fileSizesOf(manifest);
  let partCount = 0;
  let totalSize = 0;
  for (let i = 0; i < sizes.length; i += 1) {
    partCount += parts[i];
    totalSize += sizes[i];
  }
  // Every file as large as the LARGEST_FILES-th largest may be shown: ties
  // go by name.
  const bySize = [...sizes].sort((a, b) => b - a);
  const least = bySize.length > LARGEST_FILES ? bySize[LARGEST_FILES - 1] : -Infinity;
  const candidates = [];
  for (let i = 0; i < sizes.length; i += 1) if (sizes[i] >= least) candidates.push(i);
  const names = views.fileNamesOf(manifest, Uint32Array.from(candidates));
  const order = candidates
    .map((i, k) => ({ i, size: sizes[i], name: names[k] }))
    .sort((a, b) => b.size - a.size || cmp(a.name, b.name))
    .slice(0, LARGEST_FILES);
  return {
    fileCount: sizes.length,
    partCount,
    totalSize,
    largest: views.filesAt(manifest, Uint32Array.from(order.map((c) => c.i))),
  };
}

function fileLabel(file) {
  const name = printable(file.filename);
  return file.symlinkTarget ? `${name} -> ${printable(file.symlinkTarget)}` : name;
}

function tagsLabel(tags) {
  return tags.length ? `[${tags.map(printable).join(', ')}]` : '';
}

/** The selection options under the API's names; only those given. */
function selection(options) {
  const chosen = {};
  if (options.tag) chosen.tags = options.tag;
  // --glob is the older name of --include.
  const include = [...(options.include ?? []), ...(options.glob ?? [])];
  if (include.length) chosen.include = include;
  if (options.exclude) chosen.exclude = options.exclude;
  return chosen;
}

/** Warns on stderr of each tag and glob that selects nothing in every one of `manifests`. */
function warnUnmatched(manifests, chosen) {
  const [first, ...others] = manifests.map((m) => unmatchedSelection(m, chosen));
  const inAll = (key) => first[key].filter((x) => others.every((u) => u[key].includes(x)));
  for (const t of inAll('tags')) process.stderr.write(`${PROGRAM}: warning: no file has the install tag "${printable(t)}"\n`);
  for (const key of ['include', 'exclude']) {
    for (const g of inAll(key)) process.stderr.write(`${PROGRAM}: warning: --${key} "${printable(g)}" matches no file\n`);
  }
}

const ASSUMED_NOTE = 'assumed: the JSON encoding gives every chunk 1,048,576 bytes';

function downloadText(size, exact, json) {
  const text = `${humanSize(BigInt(size))} (${groupDigits(size)} bytes)`;
  if (exact) return text;
  return `${text}, ${json ? ASSUMED_NOTE : 'not exact: some chunks have no size'}`;
}

// ---- commands ----------------------------------------------------------------

async function cmdInfo([file], options) {
  const manifest = loadView(file);
  const { header, meta } = manifest;
  const { chunkCount } = manifest;
  const { fileCount, partCount, totalSize, largest } = fileSummary(manifest);
  const encoding = fromJson(manifest) ? 'JSON' : 'binary';

  if (options.json) {
    await writeJson(process.stdout, {
      encoding,
      version: header.version,
      compressed: encoding === 'binary' && Boolean(header.storedAs & 0x01),
      encrypted: encoding === 'binary' && Boolean(header.storedAs & 0x02),
      meta: meta ?? null,
      fileCount,
      chunkCount,
      chunkPartCount: partCount,
      totalSize,
      largestFiles: largest.map((f) => ({ filename: f.filename, symlinkTarget: f.symlinkTarget, fileSize: f.fileSize })),
    });
    return EXIT_OK;
  }

  const rows = [];
  if (meta) {
    rows.push(['Application', `${printable(meta.appName)} (app id ${meta.appId})`]);
    rows.push(['Build version', printable(meta.buildVersion)]);
    if (meta.buildId !== undefined) rows.push(['Build id', printable(meta.buildId)]);
    rows.push(['Launch', [meta.launchExe, meta.launchCommand].filter(Boolean).map(printable).join(' ')]);
    if (meta.prereqName || meta.prereqPath) {
      const command = [meta.prereqPath, meta.prereqArgs].filter(Boolean).map(printable).join(' ');
      rows.push(['Prerequisite', [printable(meta.prereqName), command && `(${command})`].filter(Boolean).join(' ')]);
    }
  } else {
    rows.push(['Application', '(no metadata in this manifest)']);
  }
  const storage = [];
  if (encoding === 'binary') {
    storage.push(header.storedAs & 0x01 ? 'compressed' : 'stored');
    if (header.storedAs & 0x02) storage.push('encrypted');
  }
  rows.push(['Manifest', [`${encoding}, version ${header.version}`, ...storage].join(', ')]);
  rows.push(['Files', groupDigits(fileCount)]);
  rows.push(['Chunks', groupDigits(chunkCount)]);
  rows.push(['Chunk parts', groupDigits(partCount)]);
  rows.push(['Total size', `${humanSize(totalSize)} (${groupDigits(totalSize)} bytes)`]);

  const out = table(rows, ['l', 'l'], [bold]);
  if (largest.length > 0) {
    out.push('', bold(largest.length === fileCount ? 'Files by size' : `Largest ${largest.length} files`));
    for (const line of table(largest.map((f) => [humanSize(f.fileSize), fileLabel(f)]), ['r'])) {
      out.push(`  ${line}`);
    }
  }
  await writeOut(`${out.join('\n')}\n`);
  return EXIT_OK;
}

/** One JSON text a line, written in blocks. */
async function writeLines(items, toValue) {
  for (let i = 0; i < items.length; i += 4096) {
    await writeOut(items.slice(i, i + 4096).map((item) => `${stringify(toValue(item))}\n`).join(''));
  }
}

// The file's record without its parts (`json` prints those), plus their count.
function fileBrief(f) {
  const { chunkParts, ...rest } = f;
  return { ...rest, partCount: chunkParts.length };
}

async function cmdFiles([file], options) {
  const manifest = loadView(file);
  const chosen = selection(options);
  warnUnmatched([manifest], chosen);
  const list = selectedRecords(manifest, chosen);
  if (options.ndjson) {
    await writeLines(list, fileBrief);
    return EXIT_OK;
  }
  if (options.json) {
    await writeJson(process.stdout, list.map(fileBrief));
    return EXIT_OK;
  }
  const rows = list.map((f) => [humanSize(f.fileSize), flagsText(f.fileMetaFlags), fileLabel(f), tagsLabel(f.installTags)]);
  const lines = table(rows, ['r', 'l', 'l', 'l'], [null, null, null, dim]);
  await writeOut(lines.length ? `${lines.join('\n')}\n` : '');
  return EXIT_OK;
}

async function cmdJson([file]) {
  const manifest = loadView(file);
  await writeJson(process.stdout, manifest.toObject());
  return EXIT_OK;
}

async function cmdChunks([file], options) {
  const manifest = loadView(file);
  const chunks = views.chunksAt(manifest, null);
  if (options.ndjson) {
    await writeLines(chunks, (c) => c);
    return EXIT_OK;
  }
  if (options.json) {
    await writeJson(process.stdout, chunks);
    return EXIT_OK;
  }
  const exact = !fromJson(manifest);
  const rows = chunks.map((c) => [c.guid, exact ? humanSize(BigInt(c.fileSize)) : '(1 MiB assumed)', c.shaHash, `group ${c.group}`]);
  const lines = table(rows, ['l', 'r', 'l', 'l']);
  await writeOut(lines.length ? `${lines.join('\n')}\n` : '');
  return EXIT_OK;
}

async function cmdPlan([file], options) {
  const manifest = loadView(file);
  const chosen = selection(options);
  warnUnmatched([manifest], chosen);
  const plan = parser().planDownload(manifest, chosen);
  if (options.json) {
    // The plan as the API gives it.
    await writeJson(process.stdout, plan);
    return EXIT_OK;
  }
  const total = manifest.fileCount;
  const lines = [
    `Files: ${groupDigits(plan.files.length)} of ${plural(total, 'file')}, ${humanSize(plan.installSize)} (${groupDigits(plan.installSize)} bytes) installed`,
    `Chunks: ${groupDigits(plan.chunks.length)}, download ${downloadText(plan.downloadSize, plan.downloadSizeExact, fromJson(manifest))}`,
  ];
  if (plan.unknownChunks.length) lines.push(`Not in the chunk list: ${plural(plan.unknownChunks.length, 'chunk')}`);
  await writeOut(`${lines.map(bold).join('\n')}\n`);
  return EXIT_OK;
}

function cmp(a, b) {
  return a < b ? -1 : a > b ? 1 : 0;
}

const CHANGE_LABELS = {
  shaHash: () => 'SHA-1',
  fileSize: () => 'size',
  symlinkTarget: () => 'link target',
  fileMetaFlags: (o, n) => `flags ${flagsText(o.fileMetaFlags)} -> ${flagsText(n.fileMetaFlags)}`,
  installTags: () => 'install tags',
  mimeType: () => 'MIME type',
};

/** Old and new size, exact in bytes whenever the rounded forms would look alike. */
function sizeChange(o, n) {
  if (o.fileSize === n.fileSize) return humanSize(n.fileSize);
  const [a, b] = [humanSize(o.fileSize), humanSize(n.fileSize)];
  if (a !== b) return `${a} -> ${b}`;
  return `${groupDigits(o.fileSize)} B -> ${groupDigits(n.fileSize)} B`;
}

/** How many chunks (by GUID) the selected files use. */
function usedChunkCount(manifest, chosen) {
  // A GUID the chunk list has is one chunk index; the others are listed once each.
  const indices = views.selectedIndices(manifest, chosen, anyGlob);
  const t = views.tallyOf(manifest, indices, new Uint8Array(manifest.chunkCount), 0);
  return t.chunks.length + t.unknown.length;
}

async function cmdDiff([oldFile, newFile], options) {
  if (oldFile === '-' && newFile === '-') throw new UsageError('diff: only one of OLD and NEW can be "-"', { cause: 'diff' });
  const before = loadView(oldFile);
  const after = loadView(newFile);
  const chosen = selection(options);
  warnUnmatched([before, after], chosen);
  const d = parser().diffManifests(before, after, chosen);
  const different = d.added.length + d.removed.length + d.changed.length > 0;
  const status = options['exit-code'] && different ? EXIT_FAILED : EXIT_OK;
  const byName = (a, b) => cmp(a.filename, b.filename);

  if (options.json) {
    // The name and size, then every other property a change can name.
    const brief = (f) => {
      const o = { filename: f.filename, fileSize: f.fileSize };
      for (const k of fileChangeKeys) if (k !== 'fileSize') o[k] = f[k];
      return o;
    };
    await writeJson(process.stdout, {
      added: d.added.map(brief),
      removed: d.removed.map(brief),
      changed: d.changed.map((c) => ({ filename: c.filename, changes: c.changes, old: brief(c.old), new: brief(c.new) })),
      unchanged: d.unchanged,
      chunkCount: d.chunks.length,
      downloadSize: d.downloadSize,
      downloadSizeExact: d.downloadSizeExact,
      chunks: d.chunks.map((c) => ({ guid: c.guid, fileSize: c.fileSize })),
      unknownChunks: d.unknownChunks,
    });
    return status;
  }

  const out = [
    bold(
      `Files: ${groupDigits(d.added.length)} added, ${groupDigits(d.removed.length)} removed, ` +
        `${groupDigits(d.changed.length)} changed, ${groupDigits(d.unchanged)} unchanged`,
    ),
  ];
  const rows = [
    ...[...d.added].sort(byName).map((f) => ['+', humanSize(f.fileSize), fileLabel(f), '']),
    ...[...d.removed].sort(byName).map((f) => ['-', humanSize(f.fileSize), fileLabel(f), '']),
    ...[...d.changed].sort(byName).map((c) => [
      '~',
      sizeChange(c.old, c.new),
      fileLabel(c.new),
      `(${c.changes.map((k) => (CHANGE_LABELS[k] ?? (() => k))(c.old, c.new)).join(', ')})`,
    ]),
  ];
  const marks = { '+': green, '-': red, '~': yellow };
  for (const line of table(rows, ['l', 'r', 'l', 'l'], [(m) => marks[m](m), null, null, dim])) out.push(`  ${line}`);
  out.push(
    bold(
      `Chunks to download: ${groupDigits(d.chunks.length + d.unknownChunks.length)} of ${plural(usedChunkCount(after, chosen), 'chunk')} used by NEW, ` +
        downloadText(d.downloadSize, d.downloadSizeExact, fromJson(after)),
    ),
  );
  await writeOut(`${out.join('\n')}\n`);
  return status;
}

// A one-line progress bar on standard error, redrawn in place.
function progressBar(stream) {
  const started = performance.now();
  let shown = false;
  return {
    update(p) {
      const elapsed = (performance.now() - started) / 1000;
      const fraction = p.bytesTotal > 0 ? p.bytesDone / p.bytesTotal : p.filesTotal > 0 ? p.filesDone / p.filesTotal : 1;
      const speed = elapsed > 0 ? p.bytesDone / elapsed : 0;
      const left = speed > 0 ? (p.bytesTotal - p.bytesDone) / speed : Infinity;
      const width = 24;
      const filled = Math.min(width, Math.round(fraction * width));
      const bar = `[${'#'.repeat(filled)}${'-'.repeat(width - filled)}]`;
      const line =
        `${bar} ${groupDigits(p.filesDone)}/${groupDigits(p.filesTotal)} files  ` +
        `${humanSize(p.bytesDone)}/${humanSize(p.bytesTotal)}  ${humanSize(Math.round(speed))}/s  ` +
        `${p.filesDone === p.filesTotal ? duration(elapsed) : `${duration(left)} left`}`;
      const columns = stream.columns || 80;
      stream.write(`\r${line.slice(0, columns - 1)}\u001b[K`);
      shown = true;
    },
    clear() {
      if (shown) stream.write('\r\u001b[K');
    },
  };
}

const STATUS_TEXT = {
  missing: 'missing',
  'wrong-size': 'wrong size',
  'wrong-sha1': 'wrong SHA-1',
  'wrong-symlink-target': 'wrong link target',
  'not-regular-file': 'not a regular file',
  'not-symlink': 'not a link',
  refused: 'refused',
  unreadable: 'unreadable',
};

function problemDetail(f) {
  switch (f.status) {
    case 'wrong-size':
      return `${groupDigits(f.actualSize)} bytes, expected ${groupDigits(f.expectedSize)}`;
    case 'wrong-sha1':
      return `${f.actualSha1}, expected ${f.expectedSha1}`;
    case 'wrong-symlink-target':
      return `-> ${printable(f.actualTarget)}, expected -> ${printable(f.expectedTarget)}`;
    case 'refused':
      return printable(f.reason);
    case 'unreadable':
      return printable(f.error);
    default:
      return '';
  }
}

async function cmdVerify([file, dir], options) {
  const manifest = loadView(file);
  let concurrency;
  if (options.concurrency !== undefined) {
    concurrency = Number(options.concurrency);
    if (!Number.isInteger(concurrency) || concurrency < 1 || concurrency > 1024) {
      throw new UsageError(`verify: --concurrency must be an integer from 1 to 1024`, { cause: 'verify' });
    }
  }
  const controller = new AbortController();
  const onSignal = () => controller.abort();
  process.once('SIGINT', onSignal);
  const bar = process.stderr.isTTY && !options.json ? progressBar(process.stderr) : null;
  let report;
  try {
    report = await parser().verifyInstall(manifest, dir, {
      ...selection(options),
      extra: Boolean(options.extra),
      concurrency,
      signal: controller.signal,
      onProgress: bar ? (p) => bar.update(p) : undefined,
    });
  } catch (err) {
    if (bar) bar.clear();
    if (err.name === 'AbortError') {
      process.stderr.write(`${PROGRAM}: verify: stopped\n`);
      return 130;
    }
    // A bad option value is the caller's; anything else is trouble.
    if (err instanceof TypeError) throw new UsageError(`verify: ${err.message}`, { cause: 'verify' });
    throw new ParseFailure(`${dir}: ${err.message}`);
  } finally {
    process.removeListener('SIGINT', onSignal);
  }
  if (bar) bar.clear();
  const status = report.ok ? EXIT_OK : EXIT_FAILED;
  // The same warnings as the other commands give, from the report.
  for (const t of report.unmatched.tags) {
    process.stderr.write(`${PROGRAM}: warning: no file has the install tag "${printable(t)}"\n`);
  }
  for (const key of ['include', 'exclude']) {
    for (const g of report.unmatched[key]) {
      process.stderr.write(`${PROGRAM}: warning: --${key} "${printable(g)}" matches no file\n`);
    }
  }
  if (options.json) {
    await writeJson(process.stdout, report);
    return status;
  }
  const problems = report.files.filter((f) => f.status !== 'ok');
  const rows = problems.map((f) => [STATUS_TEXT[f.status], printable(f.filename), problemDetail(f)]);
  const out = table(rows, ['l', 'l', 'l'], [red, null, dim]).map((l) => `  ${l}`);
  if (report.extra) {
    for (const name of report.extra) out.push(`  ${yellow('extra')}  ${printable(name)}`);
    for (const f of report.unlistedFolders) {
      out.push(`  ${red('not listed')}  ${printable(f.name === '' ? '.' : `${f.name}/`)}  ${dim(printable(f.error))}`);
    }
  }
  const counts = Object.entries(report.counts)
    .filter(([s, n]) => s !== 'ok' && n > 0)
    .map(([s, n]) => `${groupDigits(n)} ${STATUS_TEXT[s]}`);
  const checked = `${plural(report.files.length, 'file')}, ${humanSize(report.bytesChecked)} read`;
  out.push(
    report.ok
      ? bold(green(`Intact: ${checked}`))
      : bold(red(`Damaged: ${counts.join(', ')}; ${groupDigits(report.counts.ok)} of ${checked} intact`)),
  );
  if (report.extra) {
    const unlisted = report.unlistedFolders.length;
    out.push(
      `${plural(report.extra.length, 'name')} under the folder not in the manifest` +
        (unlisted > 0 ? `; ${plural(unlisted, 'folder')} could not be listed` : ''),
    );
  }
  await writeOut(`${out.join('\n')}\n`);
  return status;
}

// ---- command table and arguments -------------------------------------------

const COLOR_OPTION = { type: 'string', arg: 'WHEN', text: 'colour: auto (a terminal, no NO_COLOR), always or never' };
const JSON_OPTION = { type: 'boolean', text: 'one JSON document; texts exactly as in the manifest' };
const SELECT_OPTIONS = {
  tag: {
    type: 'string',
    multiple: true,
    arg: 'TAG',
    text: 'take files with this install tag (repeatable); untagged files are always taken',
  },
  include: { type: 'string', multiple: true, arg: 'GLOB', text: 'only files whose name matches (repeatable)' },
  exclude: { type: 'string', multiple: true, arg: 'GLOB', text: 'leave out files whose name matches (repeatable)' },
  glob: { type: 'string', multiple: true, arg: 'GLOB', text: 'the same as --include', alias: true },
};

const COMMANDS = {
  info: {
    args: ['FILE'],
    options: { json: JSON_OPTION },
    run: cmdInfo,
    summary: 'application, build, counts, total size and the largest files',
    help: `Prints the application and build of a manifest (name, app id, build version,
launch command), how many files, chunks and chunk parts it has, the total size
of its files and its ${LARGEST_FILES} largest files.`,
  },
  files: {
    args: ['FILE'],
    options: {
      json: { type: 'boolean', text: 'one JSON array: each file record without its chunk parts, plus partCount' },
      ndjson: { type: 'boolean', text: 'the same records, one JSON object per line' },
      ...SELECT_OPTIONS,
    },
    run: cmdFiles,
    summary: 'one line per file: size, flags, name and install tags',
    help: `Lists the files of a manifest in stored order: size, meta flags (hexadecimal),
name ("name -> target" for a link) and install tags in brackets.`,
  },
  json: {
    args: ['FILE'],
    options: {},
    run: cmdJson,
    summary: 'the whole parse result as JSON',
    help: `Prints the parse result as JSON, as the parser returns it: GUIDs and hashes as
text, chunk sizes as decimal text, file sizes as numbers. The output is written
in pieces, so a manifest of any size can be printed.`,
  },
  chunks: {
    args: ['FILE'],
    options: {
      json: { type: 'boolean', text: 'one JSON array of the chunk records' },
      ndjson: { type: 'boolean', text: 'the same records, one JSON object per line' },
    },
    run: cmdChunks,
    summary: 'one line per chunk: GUID, size, SHA-1 and group',
    help: `Lists the chunk list of a manifest. The JSON encoding has no chunk sizes: its
chunks are shown as 1 MiB assumed.`,
  },
  plan: {
    args: ['FILE'],
    options: {
      json: { type: 'boolean', text: 'the plan as planDownload gives it, as one JSON document' },
      ...SELECT_OPTIONS,
    },
    run: cmdPlan,
    summary: 'what a selection installs and downloads',
    help: `Selects files by install tag and glob and prints how many there are, their
installed size, the chunks they need (each once) and the download size. Sizes
from a JSON manifest are marked as assumed.`,
  },
  diff: {
    args: ['OLD', 'NEW'],
    options: {
      json: JSON_OPTION,
      ...SELECT_OPTIONS,
      'exit-code': { type: 'boolean', text: 'exit 0 when the builds are equal, 1 when they differ, 2 on trouble' },
    },
    run: cmdDiff,
    summary: 'files added, removed and changed; chunks NEW needs that OLD lacks',
    help: `Compares two builds. A file is changed when its SHA-1, size, link target,
flags, install tags or MIME type differ; the change names which. "Chunks to
download" counts the chunks that NEW's files use and OLD's files do not (by
GUID), with the sum of their sizes: what updating from OLD to NEW fetches.
With --exit-code: 0 equal, 1 different, 2 when it cannot tell (usage, an
unreadable manifest, no add-on).`,
  },
  verify: {
    args: ['MANIFEST', 'DIR'],
    options: {
      json: JSON_OPTION,
      ...SELECT_OPTIONS,
      extra: {
        type: 'boolean',
        text: 'also list names under DIR that the manifest does not hold, and folders that cannot be listed',
      },
      concurrency: { type: 'string', arg: 'N', text: 'threads that read and hash (default: one per processor)' },
    },
    run: cmdVerify,
    summary: 'check an installed build: sizes, SHA-1s and links',
    help: `Checks every file of MANIFEST under DIR: present, a regular file of the listed
size and SHA-1, or a link with the listed target. Names that would leave DIR
are refused and never opened; links are never followed; nothing is written.
A progress bar is shown on standard error when it is a terminal.
Exit status: 0 intact, 1 damaged, 2 when it cannot tell (usage, an unreadable
manifest, a missing folder, no add-on).`,
  },
};

function optionUsage(name, o) {
  const body = o.type === 'string' ? `--${name} ${o.arg}` : `--${name}`;
  return o.multiple ? `[${body}]...` : `[${body}]`;
}

function usageOptions(command) {
  return Object.entries(command.options)
    .filter(([, def]) => !def.alias)
    .map(([o, def]) => ` ${optionUsage(o, def)}`)
    .join('');
}

function commandUsage(name) {
  const command = COMMANDS[name];
  const opts = usageOptions(command);
  return `Usage: ${PROGRAM} ${name} ${command.args.join(' ')}${opts}`;
}

function mainHelp() {
  const rows = Object.entries(COMMANDS).map(([name, command]) => {
    const opts = usageOptions(command);
    return [`${name} ${command.args.join(' ')}${opts}`, command.summary];
  });
  return [
    `Usage: ${PROGRAM} <command> [arguments]`,
    '',
    'Reads build manifests (binary or JSON encoding), plans downloads and updates,',
    'and verifies installed builds. A manifest given as "-" is read from standard input.',
    '',
    'Commands:',
    ...rows.flatMap(([usage, summary]) => [`  ${usage}`, `      ${summary}`]),
    '',
    `Run "${PROGRAM} help <command>" or "${PROGRAM} <command> --help" for one command.`,
    'Options for every command: --color=auto|always|never (also FORCE_COLOR, NO_COLOR), -h, --help.',
    `${PROGRAM} --version prints the version.`,
    '--json prints one JSON document; files and chunks --ndjson print one JSON object a line.',
    'A tag or glob that selects no file is named in a warning on standard error.',
    '',
    'Exit status:',
    '  verify, diff --exit-code: 0 intact or equal, 1 damaged or different, 2 when the',
    '  answer is unknown (usage, an unreadable manifest, a missing folder, no add-on);',
    '  other commands: 0 on success, 1 when a manifest cannot be read or parsed (or the',
    '  add-on cannot be loaded), 2 on a usage error.',
    '',
  ].join('\n');
}

function commandHelp(name) {
  const command = COMMANDS[name];
  const lines = [commandUsage(name), '', command.help];
  const opts = Object.entries(command.options);
  if (opts.length) {
    lines.push('', 'Options:');
    lines.push(...table(opts.map(([o, def]) => [def.type === 'string' ? `--${o} ${def.arg}` : `--${o}`, def.text])).map((l) => `  ${l}`));
  }
  lines.push(
    '',
    'Options for every command:',
    `  --color WHEN  ${COLOR_OPTION.text}`,
    '  -h, --help    show this help',
    '',
  );
  return lines.join('\n');
}

/**
 * Options and positionals of one command's words. Long options only:
 * `--name`, `--name=value` and `--name value`; a word that starts with "-"
 * is not taken as a value (write `--name=-x`); "-" alone is a positional
 * (standard input), and every word after "--" is one. Node's own parser
 * is not used: Node 18 before 18.3 has none.
 */
function readOptions(name, words, known) {
  const values = {};
  const positionals = [];
  for (let k = 0; k < words.length; k += 1) {
    const word = words[k];
    if (word === '--') {
      positionals.push(...words.slice(k + 1));
      break;
    }
    if (!word.startsWith('-') || word === '-') {
      positionals.push(word);
      continue;
    }
    const eq = word.indexOf('=');
    const flag = eq === -1 ? word : word.slice(0, eq);
    const key = flag.slice(2);
    if (!flag.startsWith('--') || !Object.hasOwn(known, key)) {
      throw new UsageError(`unknown option "${printable(flag)}" for ${name}`, { cause: name });
    }
    const def = known[key];
    let value = true;
    if (def.type === 'string') {
      if (eq !== -1) value = word.slice(eq + 1);
      else if (k + 1 < words.length && !words[k + 1].startsWith('-')) value = words[(k += 1)];
      else throw new UsageError(`${name}: ${flag} needs a value (write ${flag}=VALUE for one that starts with "-")`, { cause: name });
    } else if (eq !== -1) {
      throw new UsageError(`${name}: ${flag} takes no value`, { cause: name });
    }
    if (def.multiple) (values[key] ??= []).push(value);
    else values[key] = value;
  }
  return { values, positionals };
}

function parseCommandLine(argv) {
  const [name, ...rest] = argv;
  if (name === undefined) throw new UsageError('no command given');
  if (name === '-h' || name === '--help') return { help: true };
  if (name === '-V' || name === '--version') return { version: true };
  if (name === 'help') {
    if (rest.length > 1) throw new UsageError('help takes at most one command');
    if (rest.length === 1 && !Object.hasOwn(COMMANDS, rest[0])) {
      throw new UsageError(`unknown command "${printable(rest[0])}"`);
    }
    return { help: true, command: rest[0] };
  }
  if (!Object.hasOwn(COMMANDS, name)) throw new UsageError(`unknown command "${printable(name)}"`);

  const command = COMMANDS[name];
  const ownArgs = rest.includes('--') ? rest.slice(0, rest.indexOf('--')) : rest;
  if (ownArgs.includes('-h') || ownArgs.includes('--help')) return { help: true, command: name };
  const { values, positionals } = readOptions(name, rest, { color: { type: 'string' }, ...command.options });
  if (values.json && values.ndjson) throw new UsageError(`${name}: --json and --ndjson exclude each other`, { cause: name });
  for (const flag of ['include', 'exclude', 'glob']) {
    for (const pattern of values[flag] ?? []) {
      try {
        compileGlob(pattern);
      } catch (err) {
        throw new UsageError(`${name}: --${flag}: ${printable(err.message)}`, { cause: name });
      }
    }
  }
  if (values.color !== undefined && !['auto', 'always', 'never'].includes(values.color)) {
    throw new UsageError(`--color takes auto, always or never, not "${printable(values.color)}"`, { cause: name });
  }
  if (positionals.length !== command.args.length) {
    const fewer = positionals.length < command.args.length;
    const detail = fewer
      ? `missing ${command.args.slice(positionals.length).join(' and ')}`
      : `too many arguments; expected ${command.args.join(' ')}`;
    throw new UsageError(`${name}: ${detail}`, { cause: name });
  }
  return { command: name, positional: positionals, options: values };
}

/** The status for a failure of `parsed`'s command: trouble where 1 means an answer. */
function failureStatus(parsed) {
  const answers = parsed.command === 'verify' || (parsed.command === 'diff' && parsed.options['exit-code']);
  return answers ? EXIT_TROUBLE : EXIT_FAILED;
}

/**
 * A message of ours or the system's in several lines, each escaped and shown
 * as a line; the backslashes of Windows paths in it stay single.
 */
function errorLines(message) {
  return String(message).split('\n').map(printableOwnText).join('\n');
}

async function main(argv) {
  let parsed;
  try {
    parsed = parseCommandLine(argv);
  } catch (err) {
    if (!(err instanceof UsageError)) throw err;
    const usage = err.cause ? commandUsage(err.cause) : `Usage: ${PROGRAM} <command> [arguments]`;
    process.stderr.write(
      `${PROGRAM}: ${err.message}\n${usage}\nRun "${PROGRAM} ${err.cause ? `${err.cause} ` : ''}--help" for more.\n`,
    );
    return EXIT_USAGE;
  }
  if (parsed.version) {
    await writeOut(`${require('../package.json').version} (${buildName()})\n`);
    return EXIT_OK;
  }
  useColour = colourFor(process.stdout, parsed.options?.color);
  if (parsed.help) {
    await writeOut(parsed.command ? commandHelp(parsed.command) : mainHelp());
    return EXIT_OK;
  }
  try {
    return await COMMANDS[parsed.command].run(parsed.positional, parsed.options);
  } catch (err) {
    if (err instanceof UsageError) {
      process.stderr.write(`${PROGRAM}: ${err.message}\n${commandUsage(parsed.command)}\n`);
      return EXIT_USAGE;
    }
    if (err instanceof LoadFailure) process.stderr.write(`${PROGRAM}: ${errorLines(err.message)}\n`);
    else if (err instanceof ParseFailure) process.stderr.write(`${PROGRAM}: ${printable(err.message)}\n`);
    else process.stderr.write(`${PROGRAM}: ${errorLines(err && err.stack ? err.stack : String(err))}\n`);
    return failureStatus(parsed);
  }
}

if (require.main === module) {
  // A reader such as `head` may close the pipe early; that is not an error.
  process.stdout.on('error', (err) => {
    if (err.code === 'EPIPE') process.exit(process.exitCode ?? EXIT_OK);
    throw err;
  });
  main(process.argv.slice(2)).then(
    (status) => {
      process.exitCode = status;
    },
    (err) => {
      process.stderr.write(`${PROGRAM}: ${errorLines(err && err.stack ? err.stack : String(err))}\n`);
      process.exitCode = EXIT_FAILED;
    },
  );
}

module.exports = { humanSize, groupDigits, main, colourFor };

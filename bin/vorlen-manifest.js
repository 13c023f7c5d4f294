#!/usr/bin/env node
'use strict';
// vorlen-manifest: look at build manifests from the shell. No dependencies
// beyond Node itself and this package's add-on.

const fs = require('node:fs');

const PROGRAM = 'vorlen-manifest';
const LARGEST_FILES = 10;

// Exit statuses.
const EXIT_OK = 0;
const EXIT_PARSE = 1;
const EXIT_USAGE = 2;

class UsageError extends Error {}
class ParseFailure extends Error {}

// ---- output ----------------------------------------------------------------

const useColour =
  Boolean(process.stdout.isTTY) &&
  !(process.env.NO_COLOR !== undefined && process.env.NO_COLOR !== '') &&
  process.env.TERM !== 'dumb';

function paint(code, text) {
  return useColour ? `\u001b[${code}m${text}\u001b[0m` : text;
}
const bold = (t) => paint('1', t);
const dim = (t) => paint('2', t);
const green = (t) => paint('32', t);
const red = (t) => paint('31', t);
const yellow = (t) => paint('33', t);

function writeOut(text) {
  process.stdout.write(text);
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

/** Rows of cells to lines; `align` holds 'l' or 'r' per column. */
function table(rows, align = []) {
  const widths = [];
  for (const row of rows) {
    row.forEach((cell, i) => {
      widths[i] = Math.max(widths[i] ?? 0, cell.length);
    });
  }
  return rows.map((row) =>
    row
      .map((cell, i) => {
        if (i === row.length - 1 && align[i] !== 'r') return cell;
        return align[i] === 'r' ? cell.padStart(widths[i]) : cell.padEnd(widths[i]);
      })
      .join('  ')
      .trimEnd(),
  );
}

// ---- loading manifests -----------------------------------------------------

let addon;
function parser() {
  if (!addon) {
    try {
      addon = require('../index.js');
    } catch (err) {
      throw new ParseFailure(err.message);
    }
  }
  return addon;
}

function load(file) {
  const result = parser().parseManifestSync(file);
  if (result instanceof Error) throw new ParseFailure(`${file}: ${result.message}`);
  return result;
}

function files(manifest) {
  return manifest.fileList ? manifest.fileList.fileManifestList : [];
}

function fileLabel(file) {
  return file.symlinkTarget ? `${file.filename} -> ${file.symlinkTarget}` : file.filename;
}

/** A JSON manifest is one object; everything else takes the binary route. */
function encodingOf(file) {
  let fd;
  try {
    fd = fs.openSync(file, 'r');
    const first = Buffer.alloc(1);
    return fs.readSync(fd, first, 0, 1, 0) === 1 && first[0] === 0x7b ? 'JSON' : 'binary';
  } catch {
    return 'binary';
  } finally {
    if (fd !== undefined) fs.closeSync(fd);
  }
}

// ---- commands ----------------------------------------------------------------

function cmdInfo([file]) {
  const manifest = load(file);
  const { header, meta } = manifest;
  const list = files(manifest);
  const chunkCount = manifest.chunkList ? manifest.chunkList.elements.length : 0;
  const partCount = list.reduce((n, f) => n + f.chunkParts.length, 0);
  const totalSize = list.reduce((n, f) => n + BigInt(f.fileSize), 0n);

  const rows = [];
  if (meta) {
    rows.push(['Application', `${meta.appName} (app id ${meta.appId})`]);
    rows.push(['Build version', meta.buildVersion]);
    if (meta.buildId !== undefined) rows.push(['Build id', meta.buildId]);
    rows.push(['Launch', [meta.launchExe, meta.launchCommand].filter(Boolean).join(' ')]);
    if (meta.prereqName || meta.prereqPath) {
      const command = [meta.prereqPath, meta.prereqArgs].filter(Boolean).join(' ');
      rows.push(['Prerequisite', [meta.prereqName, command && `(${command})`].filter(Boolean).join(' ')]);
    }
  } else {
    rows.push(['Application', '(no metadata in this manifest)']);
  }
  const encoding = encodingOf(file);
  const storage = [];
  if (encoding === 'binary') {
    storage.push(header.storedAs & 0x01 ? 'compressed' : 'stored');
    if (header.storedAs & 0x02) storage.push('encrypted');
  }
  rows.push(['Manifest', [`${encoding}, version ${header.version}`, ...storage].join(', ')]);
  rows.push(['Files', groupDigits(list.length)]);
  rows.push(['Chunks', groupDigits(chunkCount)]);
  rows.push(['Chunk parts', groupDigits(partCount)]);
  rows.push(['Total size', `${humanSize(totalSize)} (${groupDigits(totalSize)} bytes)`]);

  const out = table(rows.map(([label, value]) => [bold(label.padEnd(13)), value]));
  const largest = [...list]
    .sort((a, b) => b.fileSize - a.fileSize || cmp(a.filename, b.filename))
    .slice(0, LARGEST_FILES);
  if (largest.length > 0) {
    out.push('', bold(largest.length === list.length ? 'Files by size' : `Largest ${largest.length} files`));
    for (const line of table(largest.map((f) => [humanSize(f.fileSize), fileLabel(f)]), ['r'])) {
      out.push(`  ${line}`);
    }
  }
  writeOut(`${out.join('\n')}\n`);
}

function cmdFiles([file], options) {
  const list = files(load(file));
  if (options.json) {
    // The file's record without its parts (`json` prints those), plus their count.
    const lines = list.map((f) => {
      const { chunkParts, ...rest } = f;
      return JSON.stringify({ ...rest, partCount: chunkParts.length });
    });
    writeOut(lines.length ? `${lines.join('\n')}\n` : '');
    return;
  }
  const rows = list.map((f) => [
    humanSize(f.fileSize),
    flagsText(f.fileMetaFlags),
    fileLabel(f),
    f.installTags.length ? dim(`[${f.installTags.join(', ')}]`) : '',
  ]);
  const lines = table(rows, ['r', 'l', 'l', 'l']);
  writeOut(lines.length ? `${lines.join('\n')}\n` : '');
}

function cmdJson([file]) {
  writeOut(`${JSON.stringify(load(file), null, 2)}\n`);
}

function cmp(a, b) {
  return a < b ? -1 : a > b ? 1 : 0;
}

/** GUIDs of the chunks a manifest's files use. */
function usedChunks(manifest) {
  const used = new Set();
  for (const f of files(manifest)) for (const p of f.chunkParts) used.add(p.parentGuid);
  return used;
}

function cmdDiff([oldFile, newFile]) {
  const before = load(oldFile);
  const after = load(newFile);
  const oldFiles = new Map(files(before).map((f) => [f.filename, f]));
  const newFiles = new Map(files(after).map((f) => [f.filename, f]));

  const added = [];
  const changed = [];
  let unchanged = 0;
  for (const [name, f] of newFiles) {
    const old = oldFiles.get(name);
    if (!old) added.push(f);
    else if (old.shaHash !== f.shaHash || old.fileSize !== f.fileSize) changed.push([old, f]);
    else unchanged += 1;
  }
  const removed = [...oldFiles.values()].filter((f) => !newFiles.has(f.filename));
  added.sort((a, b) => cmp(a.filename, b.filename));
  removed.sort((a, b) => cmp(a.filename, b.filename));
  changed.sort((a, b) => cmp(a[1].filename, b[1].filename));

  // Chunks NEW's files use that OLD neither lists nor uses: what an updater
  // from OLD to NEW has to download.
  const have = usedChunks(before);
  if (before.chunkList) for (const c of before.chunkList.elements) have.add(c.guid);
  const lookup = after.chunkList ? after.chunkList.chunkLookup : {};
  const elements = after.chunkList ? after.chunkList.elements : [];
  const needed = usedChunks(after);
  let download = 0;
  let downloadBytes = 0n;
  for (const guid of needed) {
    if (have.has(guid)) continue;
    download += 1;
    const index = Object.hasOwn(lookup, guid) ? lookup[guid] : undefined;
    if (index !== undefined && elements[index]) downloadBytes += BigInt(elements[index].fileSize);
  }

  const out = [
    bold(
      `Files: ${groupDigits(added.length)} added, ${groupDigits(removed.length)} removed, ` +
        `${groupDigits(changed.length)} changed, ${groupDigits(unchanged)} unchanged`,
    ),
  ];
  const rows = [
    ...added.map((f) => [green('+'), humanSize(f.fileSize), fileLabel(f)]),
    ...removed.map((f) => [red('-'), humanSize(f.fileSize), fileLabel(f)]),
    ...changed.map(([o, n]) => [
      yellow('~'),
      o.fileSize === n.fileSize
        ? humanSize(n.fileSize)
        : `${humanSize(o.fileSize)} -> ${humanSize(n.fileSize)}`,
      fileLabel(n),
    ]),
  ];
  for (const line of table(rows, ['l', 'r', 'l'])) out.push(`  ${line}`);
  out.push(
    bold(
      `Chunks to download: ${groupDigits(download)} of ${plural(needed.size, 'chunk')} used by NEW, ` +
        `${humanSize(downloadBytes)} (${groupDigits(downloadBytes)} bytes)`,
    ),
  );
  writeOut(`${out.join('\n')}\n`);
}

// ---- command table and arguments -------------------------------------------

const COMMANDS = {
  info: {
    args: ['FILE'],
    options: {},
    run: cmdInfo,
    summary: 'application, build, counts, total size and the largest files',
    help: `Prints the application and build of a manifest (name, app id, build version,
launch command), how many files, chunks and chunk parts it has, the total size
of its files and its ${LARGEST_FILES} largest files.`,
  },
  files: {
    args: ['FILE'],
    options: { json: 'one JSON object per line: the file record without its chunk parts, plus partCount' },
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
text, chunk sizes as decimal text, file sizes as numbers.`,
  },
  diff: {
    args: ['OLD', 'NEW'],
    options: {},
    run: cmdDiff,
    summary: "files added, removed and changed; chunks NEW needs that OLD lacks",
    help: `Compares two builds. A file is changed when its SHA-1 or its size differs.
"Chunks to download" counts the chunks that NEW's files use and OLD does not
have (by GUID), with the sum of their sizes: what updating from OLD to NEW
fetches.`,
  },
};

function commandUsage(name) {
  const command = COMMANDS[name];
  const opts = Object.keys(command.options).map((o) => ` [--${o}]`).join('');
  return `Usage: ${PROGRAM} ${name} ${command.args.join(' ')}${opts}`;
}

function mainHelp() {
  const rows = Object.entries(COMMANDS).map(([name, command]) => {
    const opts = Object.keys(command.options).map((o) => ` [--${o}]`).join('');
    return [`${name} ${command.args.join(' ')}${opts}`, command.summary];
  });
  return [
    `Usage: ${PROGRAM} <command> [arguments]`,
    '',
    'Reads build manifests (binary or JSON encoding) and prints what they hold.',
    '',
    'Commands:',
    ...table(rows).map((l) => `  ${l}`),
    '',
    `Run "${PROGRAM} <command> --help" for one command.`,
    'Exit status: 0 on success, 1 when a manifest cannot be read or parsed, 2 on a usage error.',
    'Colour is used only when standard output is a terminal and NO_COLOR is not set.',
    '',
  ].join('\n');
}

function commandHelp(name) {
  const command = COMMANDS[name];
  const lines = [commandUsage(name), '', command.help];
  const opts = Object.entries(command.options);
  if (opts.length) {
    lines.push('', 'Options:');
    lines.push(...table(opts.map(([o, text]) => [`--${o}`, text])).map((l) => `  ${l}`));
  }
  lines.push('', 'Options for every command:', '  -h, --help  show this help', '');
  return lines.join('\n');
}

function parseArgs(argv) {
  const [name, ...rest] = argv;
  if (name === undefined) throw new UsageError('no command given');
  if (name === '-h' || name === '--help') return { help: true };
  if (name === 'help') {
    if (rest.length > 1) throw new UsageError('help takes at most one command');
    if (rest.length === 1 && !Object.hasOwn(COMMANDS, rest[0])) {
      throw new UsageError(`unknown command "${rest[0]}"`);
    }
    return { help: true, command: rest[0] };
  }
  if (name === '-V' || name === '--version') return { version: true };
  if (!Object.hasOwn(COMMANDS, name)) throw new UsageError(`unknown command "${name}"`);

  const command = COMMANDS[name];
  const ownArgs = rest.includes('--') ? rest.slice(0, rest.indexOf('--')) : rest;
  if (ownArgs.includes('-h') || ownArgs.includes('--help')) return { help: true, command: name };
  const positional = [];
  const options = {};
  let onlyPositional = false;
  for (const arg of rest) {
    if (!onlyPositional && arg === '--') {
      onlyPositional = true;
    } else if (!onlyPositional && arg.startsWith('--') && Object.hasOwn(command.options, arg.slice(2))) {
      options[arg.slice(2)] = true;
    } else if (!onlyPositional && arg.startsWith('-') && arg !== '-') {
      throw new UsageError(`unknown option "${arg}" for ${name}`, { cause: name });
    } else {
      positional.push(arg);
    }
  }
  if (positional.length !== command.args.length) {
    const what = positional.length < command.args.length ? 'missing' : 'too many arguments;';
    const detail =
      positional.length < command.args.length
        ? `${command.args.slice(positional.length).join(' and ')}`
        : `expected ${command.args.join(' ')}`;
    throw new UsageError(`${name}: ${what} ${detail}`, { cause: name });
  }
  return { command: name, positional, options };
}

function main(argv) {
  let parsed;
  try {
    parsed = parseArgs(argv);
  } catch (err) {
    if (!(err instanceof UsageError)) throw err;
    const usage = err.cause ? commandUsage(err.cause) : `Usage: ${PROGRAM} <command> [arguments]`;
    process.stderr.write(
      `${PROGRAM}: ${err.message}\n${usage}\nRun "${PROGRAM} ${err.cause ? `${err.cause} ` : ''}--help" for more.\n`,
    );
    return EXIT_USAGE;
  }
  if (parsed.version) {
    writeOut(`${require('../package.json').version}\n`);
    return EXIT_OK;
  }
  if (parsed.help) {
    writeOut(parsed.command ? commandHelp(parsed.command) : mainHelp());
    return EXIT_OK;
  }
  try {
    COMMANDS[parsed.command].run(parsed.positional, parsed.options);
    return EXIT_OK;
  } catch (err) {
    if (!(err instanceof ParseFailure)) throw err;
    process.stderr.write(`${PROGRAM}: ${err.message}\n`);
    return EXIT_PARSE;
  }
}

if (require.main === module) {
  // A reader such as `head` may close the pipe early; that is not an error.
  process.stdout.on('error', (err) => {
    if (err.code === 'EPIPE') process.exit(process.exitCode ?? EXIT_OK);
    throw err;
  });
  process.exitCode = main(process.argv.slice(2));
}

module.exports = { humanSize, groupDigits, main };

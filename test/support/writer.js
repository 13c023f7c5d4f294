'use strict';
// Test-support manifest writer: builds binary (and JSON) manifests from a plain
// model, with every field overridable so damaged inputs are as easy to make as
// valid ones, and states what the parser must return for a valid model.
//
// Model shape (every key optional unless marked; numbers are JS numbers,
// 64-bit values may be numbers or BigInts):
//
//   {
//     header: {                       // the fixed header; defaults follow the payload
//       magic: 0x44bec00c,
//       withVersion: true,            // write the version field (41-byte header) or not (37)
//       headerSize,                   // default 41 / 37; larger pads with zero bytes,
//                                     // smaller adds nothing (payload follows the fields)
//       sizeUncompressed,             // default: length of the final payload when the
//                                     // compressed flag is set, else the stored length
//       sizeCompressed,               // default: the stored length
//       sha1,                         // Buffer(20) or 40 hex digits; default: SHA-1 of the payload
//       storedAs,                     // default 1 for 'zlib', 0 otherwise
//       version: 21,
//     },
//     container: {
//       storage: 'zlib',              // 'zlib' | 'stored' | 'offset9'
//       level: 6,                     // zlib level: 1 -> 78 01, 2..5 -> 78 5E, 6 -> 78 9C, 9 -> 78 DA
//       junk,                         // Buffer before the stream ('offset9': 9 zero bytes by default)
//       streamCut,                    // cut the zlib stream to this many bytes
//       streamFlip,                   // XOR 0xFF into the byte this far from the stream's end (0 = last)
//       stored,                       // Buffer: exactly these bytes after the header (skips all above)
//       payload,                      // Buffer: the final payload instead of the encoded sections
//       payloadTail,                  // Buffer appended to the payload after the file list
//       trailing,                     // Buffer after the stored bytes, outside every size
//       truncateTo,                   // cut the finished file to this many bytes
//     },
//     meta: {                         // null: no metadata section at all
//       dataVersion: 2, featureLevel: 18, isFileData: false (or a byte value), appId: 0,
//       appName: '', buildVersion: '', launchExe: '', launchCommand: '',
//       prereqIds: [], prereqName: '', prereqPath: '', prereqArgs: '',
//       buildId: '',                  // written only when dataVersion is not 0
//       ...section knobs
//     },
//     chunkList: {
//       dataVersion: 3,
//       chunks: [{ guid /* required */, hash: 0, sha, group: 0, windowSize: 1048576, fileSize: 0 }],
//       ...section knobs
//     },
//     fileList: {
//       dataVersion: 2,
//       files: [{
//         filename /* required */, symlinkTarget: '', sha, flags: 0, installTags: [],
//         parts: [{ guid /* required */, dataSize: 28, offset: 0, size: 0 } | { raw: Buffer }],
//         partCount,                  // written part count instead of parts.length
//         arrayCount: 0,              // version 2: declared 16-byte elements
//         arrayElements,              // version 2: elements actually written (default arrayCount)
//         mimeType: '',               // version 2 only
//       }],
//       trailer,                      // version 2: Buffer instead of 32 zero bytes per file
//       ...section knobs
//     },
//   }
//
// Section knobs, for meta, chunkList and fileList:
//   dataSize   declared size (default: the whole section, its own leading fields included)
//   count      declared count (chunkList, fileList; default: the number of entries)
//   pad        extra bytes after the last field, inside the declared size
//              (a number gives that many 0xEE bytes, or a Buffer)
//   cutTo      cut the section's bytes (the declared size stays): a byte count from
//              the section start, or { at: MARK, plus: N } relative to a column mark
//   raw        Buffer: the section's bytes exactly as given
//
// Marks (offsets from the section start, see sectionMarks()):
//   meta       dataVersion featureLevel isFileData appId appName buildVersion launchExe
//              launchCommand prereqIds prereqName prereqPath prereqArgs buildId pad end
//   chunkList  guids hashes shas groups windowSizes fileSizes pad end
//   fileList   filenames symlinkTargets shas flags installTags chunkParts parts:J
//              arrays mimeTypes mimeType:J trailer pad end
//
// GUIDs are 36-character GUID texts (any case) or Buffer(16), in file byte order.
// SHA-1s are 40 hex digits or Buffer(20) (default: 20 zero bytes). Strings are JS
// strings (written as UTF-8), Buffers (raw bytes), or { len, bytes } for a length
// prefix that lies.
//
// expectedResult(model) describes a well-formed model: the damage knobs
// (count, partCount, cutTo, raw, overridden sizes of the header) are not
// reflected, except that header fields always show what was written.

const zlib = require('node:zlib');
const crypto = require('node:crypto');

const MAGIC = 0x44bec00c;
const DEFAULT_VERSION = 21;

// ---- bytes ------------------------------------------------------------------

// Wrap to the field's width, as the file stores it (numbers or BigInts).
const u8 = (v) => Number(v) & 0xff;
const u32 = (v) => (typeof v === 'number' && Number.isSafeInteger(v) ? v % 4294967296 >>> 0 : Number(BigInt.asUintN(32, BigInt(v))));
const i32 = (v) => (typeof v === 'number' && Number.isSafeInteger(v) ? v % 4294967296 | 0 : Number(BigInt.asIntN(32, BigInt(v))));

class ByteWriter {
  constructor(capacity = 256) {
    this.buf = Buffer.alloc(capacity);
    this.length = 0;
    this.marks = {};
  }
  ensure(n) {
    if (this.length + n <= this.buf.length) return;
    let cap = this.buf.length * 2;
    while (cap < this.length + n) cap *= 2;
    const next = Buffer.alloc(cap);
    this.buf.copy(next, 0, 0, this.length);
    this.buf = next;
  }
  mark(name) {
    this.marks[name] = this.length;
  }
  // Per-entry marks ("parts:J") live in arrays: one object key per file is slow.
  markAt(name, index) {
    (this.marks[name] ??= [])[index] = this.length;
  }
  u8(v) {
    this.ensure(1);
    this.buf[this.length++] = Number(v) & 0xff;
  }
  u32(v) {
    this.ensure(4);
    this.buf.writeUInt32LE(u32(v), this.length);
    this.length += 4;
  }
  i32(v) {
    this.ensure(4);
    this.buf.writeInt32LE(i32(v), this.length);
    this.length += 4;
  }
  u64(v) {
    this.ensure(8);
    this.buf.writeBigUInt64LE(BigInt.asUintN(64, BigInt(v)), this.length);
    this.length += 8;
  }
  bytes(b) {
    this.ensure(b.length);
    this.buf.set(b, this.length);
    this.length += b.length;
  }
  str(s) {
    if (s !== null && typeof s === 'object' && !Buffer.isBuffer(s) && 'len' in s) {
      this.u32(s.len);
      this.bytes(s.bytes ?? Buffer.alloc(0));
      return;
    }
    if (Buffer.isBuffer(s)) {
      this.u32(s.length);
      this.bytes(s);
      return;
    }
    const text = String(s ?? '');
    const n = Buffer.byteLength(text, 'utf8');
    this.u32(n);
    this.ensure(n);
    this.length += this.buf.write(text, this.length, n, 'utf8');
  }
  strList(list) {
    const items = list ?? [];
    this.u32(items.length);
    for (const s of items) this.str(s);
  }
  result() {
    return Buffer.from(this.buf.subarray(0, this.length));
  }
}

function guidBytes(guid) {
  if (Buffer.isBuffer(guid)) {
    if (guid.length !== 16) throw new Error(`GUID buffer must hold 16 bytes, got ${guid.length}`);
    return guid;
  }
  const hex = String(guid).replace(/-/g, '');
  if (!/^[0-9a-fA-F]{32}$/.test(hex)) throw new Error(`not a GUID: ${guid}`);
  return Buffer.from(hex, 'hex');
}

function guidText(guid) {
  const h = guidBytes(guid).toString('hex');
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

function shaBytes(sha) {
  if (sha === undefined || sha === null) return Buffer.alloc(20);
  if (Buffer.isBuffer(sha)) {
    if (sha.length !== 20) throw new Error(`SHA-1 buffer must hold 20 bytes, got ${sha.length}`);
    return sha;
  }
  if (!/^[0-9a-fA-F]{40}$/.test(sha)) throw new Error(`not a SHA-1 text: ${sha}`);
  return Buffer.from(sha, 'hex');
}

function sha1(bytes) {
  return crypto.createHash('sha1').update(bytes).digest();
}

function padBytes(pad) {
  if (pad === undefined || pad === null) return Buffer.alloc(0);
  if (Buffer.isBuffer(pad)) return pad;
  return Buffer.alloc(pad, 0xee);
}

function markOffset(marks, name) {
  const [key, index] = name.split(':');
  const value = index === undefined ? marks[key] : marks[key]?.[Number(index)];
  if (typeof value !== 'number') throw new Error(`unknown mark ${name}`);
  return value;
}

// Cut a section after building it, so its declared size still counts the
// bytes that are gone.
function applyCut(bytes, marks, cutTo) {
  if (cutTo === undefined || cutTo === null) return bytes;
  let at = cutTo;
  if (typeof cutTo === 'object') {
    at = markOffset(marks, cutTo.at) + (cutTo.plus ?? 0);
  }
  return bytes.subarray(0, Math.max(0, Math.min(at, bytes.length)));
}

// Writes the leading u32 size over the placeholder at offset 0.
function finishSection(w, section, sizeOf) {
  w.bytes(padBytes(section.pad));
  w.mark('end');
  const out = w.result();
  const dataSize = section.dataSize ?? sizeOf(out.length);
  out.writeUInt32LE(Number(BigInt.asUintN(32, BigInt(dataSize))), 0);
  return { bytes: applyCut(out, w.marks, section.cutTo), marks: w.marks, dataSize };
}

// ---- sections ---------------------------------------------------------------

function metaDefaults(meta) {
  return {
    dataVersion: 2,
    featureLevel: 18,
    isFileData: false,
    appId: 0,
    appName: '',
    buildVersion: '',
    launchExe: '',
    launchCommand: '',
    prereqIds: [],
    prereqName: '',
    prereqPath: '',
    prereqArgs: '',
    buildId: '',
    ...meta,
  };
}

function encodeMeta(metaModel) {
  const m = metaDefaults(metaModel);
  const w = new ByteWriter();
  w.u32(0);
  w.mark('dataVersion');
  w.u8(m.dataVersion);
  w.mark('featureLevel');
  w.i32(m.featureLevel);
  w.mark('isFileData');
  w.u8(typeof m.isFileData === 'boolean' ? (m.isFileData ? 1 : 0) : m.isFileData);
  w.mark('appId');
  w.i32(m.appId);
  for (const key of ['appName', 'buildVersion', 'launchExe', 'launchCommand']) {
    w.mark(key);
    w.str(m[key]);
  }
  w.mark('prereqIds');
  w.strList(m.prereqIds);
  for (const key of ['prereqName', 'prereqPath', 'prereqArgs']) {
    w.mark(key);
    w.str(m[key]);
  }
  w.mark('buildId');
  if ((m.dataVersion & 0xff) !== 0) w.str(m.buildId);
  w.mark('pad');
  return finishSection(w, m, (n) => n);
}

function chunkDefaults(c) {
  return { hash: 0, sha: undefined, group: 0, windowSize: 1048576, fileSize: 0, ...c };
}

function encodeChunkList(list) {
  const chunks = (list.chunks ?? []).map(chunkDefaults);
  const w = new ByteWriter(64 + chunks.length * 57);
  w.u32(0);
  w.u8(list.dataVersion ?? 3);
  w.u32(list.count ?? chunks.length);
  w.mark('guids');
  for (const c of chunks) w.bytes(guidBytes(c.guid));
  w.mark('hashes');
  for (const c of chunks) w.u64(c.hash);
  w.mark('shas');
  for (const c of chunks) w.bytes(shaBytes(c.sha));
  w.mark('groups');
  for (const c of chunks) w.u8(c.group);
  w.mark('windowSizes');
  for (const c of chunks) w.u32(c.windowSize);
  w.mark('fileSizes');
  for (const c of chunks) w.u64(c.fileSize);
  w.mark('pad');
  return finishSection(w, list, (n) => n);
}

function fileDefaults(f) {
  return {
    symlinkTarget: '',
    sha: undefined,
    flags: 0,
    installTags: [],
    parts: [],
    arrayCount: 0,
    mimeType: '',
    ...f,
  };
}

const ARRAY_ELEMENTS = Array.from({ length: 16 }, (_, e) => Buffer.alloc(16, 0xa0 + e));

function encodeFileList(list) {
  const files = (list.files ?? []).map(fileDefaults);
  const version = list.dataVersion ?? 2;
  const w = new ByteWriter(64 + files.length * 200);
  w.u32(0);
  w.u8(version);
  w.u32(list.count ?? files.length);
  w.mark('filenames');
  for (const f of files) w.str(f.filename);
  w.mark('symlinkTargets');
  for (const f of files) w.str(f.symlinkTarget);
  w.mark('shas');
  for (const f of files) w.bytes(shaBytes(f.sha));
  w.mark('flags');
  for (const f of files) w.u8(f.flags);
  w.mark('installTags');
  for (const f of files) w.strList(f.installTags);
  w.mark('chunkParts');
  files.forEach((f, j) => {
    w.markAt('parts', j);
    w.u32(f.partCount ?? f.parts.length);
    for (const p of f.parts) {
      if (p.raw) {
        w.bytes(p.raw);
        continue;
      }
      w.u32(p.dataSize ?? 28);
      w.bytes(guidBytes(p.guid));
      w.u32(p.offset ?? 0);
      w.u32(p.size ?? 0);
    }
  });
  w.mark('arrays');
  if (version === 2) {
    for (const f of files) {
      w.u32(f.arrayCount);
      const n = f.arrayElements ?? f.arrayCount;
      for (let e = 0; e < n; e++) w.bytes(ARRAY_ELEMENTS[e % 16]);
    }
  }
  w.mark('mimeTypes');
  if (version === 2) {
    files.forEach((f, j) => {
      w.markAt('mimeType', j);
      w.str(f.mimeType);
    });
  }
  w.mark('trailer');
  if (version === 2) w.bytes(list.trailer ?? Buffer.alloc(32 * files.length));
  w.mark('pad');
  return finishSection(w, list, (n) => n);
}

function encodeSection(model, encode) {
  if (model.raw) return { bytes: Buffer.from(model.raw), marks: {}, dataSize: undefined };
  return encode(model);
}

function encodeSections(model) {
  const c = model.container ?? {};
  const sizes = {};
  if (c.payload) return { payload: Buffer.from(c.payload), sizes };
  const parts = [];
  const add = (key, encode) => {
    const section = encodeSection(model[key] ?? {}, encode);
    sizes[key] = section.dataSize;
    parts.push(section.bytes);
  };
  if (model.meta !== null) add('meta', encodeMeta);
  add('chunkList', encodeChunkList);
  add('fileList', encodeFileList);
  if (c.payloadTail) parts.push(Buffer.from(c.payloadTail));
  return { payload: Buffer.concat(parts), sizes };
}

// The final payload: the three sections in order, as the parser should see them.
function encodePayload(model) {
  return encodeSections(model).payload;
}

// ---- container ----------------------------------------------------------------

function deflate(bytes, level = 6) {
  return zlib.deflateSync(bytes, { level });
}

function storedBytes(c, payload) {
  if (c.stored) return Buffer.from(c.stored);
  const storage = c.storage ?? 'zlib';
  if (storage === 'stored') return payload;
  let stream = deflate(payload, c.level ?? 6);
  if (c.streamCut !== undefined) stream = stream.subarray(0, c.streamCut);
  if (c.streamFlip !== undefined) {
    stream = Buffer.from(stream);
    stream[stream.length - 1 - c.streamFlip] ^= 0xff;
  }
  const junk = c.junk ?? (storage === 'offset9' ? Buffer.alloc(9) : Buffer.alloc(0));
  if (storage === 'zlib' || storage === 'offset9') return Buffer.concat([junk, stream]);
  throw new Error(`unknown storage ${storage}`);
}

// Header fields as written, after defaults.
function headerFields(model, payload, stored) {
  const h = model.header ?? {};
  const storage = model.container?.storage ?? 'zlib';
  const withVersion = h.withVersion ?? true;
  const storedAs = h.storedAs ?? (storage === 'zlib' ? 1 : 0);
  return {
    magic: h.magic ?? MAGIC,
    headerSize: h.headerSize ?? (withVersion ? 41 : 37),
    // The size that cuts the payload out (by the compressed flag) always fits.
    sizeUncompressed: h.sizeUncompressed ?? (storedAs & 1 ? payload.length : stored.length),
    sizeCompressed: h.sizeCompressed ?? stored.length,
    sha1: h.sha1 === undefined ? sha1(payload) : shaBytes(h.sha1),
    storedAs,
    withVersion,
    version: h.version ?? DEFAULT_VERSION,
  };
}

function assemble(model) {
  const c = model.container ?? {};
  const { payload, sizes } = encodeSections(model);
  const stored = storedBytes(c, payload);
  const h = headerFields(model, payload, stored);
  const w = new ByteWriter(64 + stored.length);
  w.u32(h.magic);
  w.i32(h.headerSize);
  w.i32(h.sizeUncompressed);
  w.i32(h.sizeCompressed);
  w.bytes(h.sha1);
  w.u8(h.storedAs);
  if (h.withVersion) w.i32(h.version);
  if (h.headerSize > w.length) w.bytes(Buffer.alloc(h.headerSize - w.length));
  w.bytes(stored);
  if (c.trailing) w.bytes(c.trailing);
  let file = w.result();
  if (c.truncateTo !== undefined) file = file.subarray(0, c.truncateTo);
  return { file, payload, header: h, sizes };
}

function buildManifest(model = {}) {
  return assemble(model).file;
}

// Column offsets of one section, for cuts relative to a column.
function sectionMarks(kind, sectionModel = {}) {
  const encode = { meta: encodeMeta, chunkList: encodeChunkList, fileList: encodeFileList }[kind];
  return encode({ ...sectionModel, cutTo: undefined }).marks;
}

// ---- what the parser must return ------------------------------------------------

const utf8 = new TextDecoder('utf-8', { fatal: false, ignoreBOM: true });

function textOf(s) {
  if (Buffer.isBuffer(s)) return utf8.decode(s);
  if (s !== null && typeof s === 'object' && 'len' in s) return utf8.decode(s.bytes ?? Buffer.alloc(0));
  return String(s ?? '');
}

function u64Hex(v) {
  return BigInt.asUintN(64, BigInt(v)).toString(16).padStart(16, '0');
}

function u64Dec(v) {
  return BigInt.asUintN(64, BigInt(v)).toString(10);
}


function expectedHeader(model) {
  return headerObject(assemble(model).header);
}

function headerObject(h) {
  return {
    headerSize: i32(h.headerSize),
    dataSizeUncompressed: i32(h.sizeUncompressed),
    dataSizeCompressed: i32(h.sizeCompressed),
    sha1Hash: h.sha1.toString('hex'),
    storedAs: u8(h.storedAs),
    version: h.withVersion && i32(h.headerSize) >= 38 ? i32(h.version) : 0,
    guid: '',
    rollingHash: 0,
    hashType: 0,
  };
}

function expectedMeta(metaModel, dataSize = encodeMeta(metaModel).dataSize) {
  const m = metaDefaults(metaModel);
  const out = {
    dataSize,
    dataVersion: u8(m.dataVersion),
    featureLevel: i32(m.featureLevel),
    isFileData: typeof m.isFileData === 'boolean' ? m.isFileData : u8(m.isFileData) !== 0,
    appId: i32(m.appId),
    appName: textOf(m.appName),
    buildVersion: textOf(m.buildVersion),
    launchExe: textOf(m.launchExe),
    launchCommand: textOf(m.launchCommand),
    prereqIds: (m.prereqIds ?? []).map(textOf),
    prereqName: textOf(m.prereqName),
    prereqPath: textOf(m.prereqPath),
    prereqArgs: textOf(m.prereqArgs),
  };
  if (u8(m.dataVersion) !== 0) out.buildId = textOf(m.buildId);
  return out;
}

function expectedChunkList(list, dataSize) {
  const elements = (list.chunks ?? []).map(chunkDefaults).map((c) => ({
    guid: guidText(c.guid),
    hash: u64Hex(c.hash),
    shaHash: shaBytes(c.sha).toString('hex'),
    group: u8(c.group),
    windowSize: u32(c.windowSize),
    fileSize: u64Dec(c.fileSize),
  }));
  const chunkLookup = {};
  elements.forEach((e, i) => {
    chunkLookup[e.guid] = i;
  });
  return {
    dataSize,
    dataVersion: u8(list.dataVersion ?? 3),
    count: elements.length,
    elements,
    chunkLookup,
  };
}

function expectedFileList(list, chunkList, dataSize) {
  const version = u8(list.dataVersion ?? 2);
  const fileManifestList = (list.files ?? []).map(fileDefaults).map((f) => {
    const chunkParts = f.parts.map((p) => {
      if (p.raw) throw new Error('expectedResult cannot describe a raw chunk part');
      const parentGuid = guidText(p.guid);
      const index = chunkList.chunkLookup[parentGuid];
      if (index === undefined) throw new Error(`part names a GUID that no chunk has: ${parentGuid}`);
      return {
        dataSize: u32(p.dataSize ?? 28),
        parentGuid,
        offset: u32(p.offset ?? 0),
        size: u32(p.size ?? 0),
        chunk: { ...chunkList.elements[index] },
      };
    });
    return {
      filename: textOf(f.filename),
      symlinkTarget: textOf(f.symlinkTarget),
      shaHash: shaBytes(f.sha).toString('hex'),
      fileMetaFlags: u8(f.flags),
      installTags: f.installTags.map(textOf),
      chunkParts,
      fileSize: chunkParts.reduce((sum, p) => sum + p.size, 0),
      mimeType: version === 2 ? textOf(f.mimeType) : '',
    };
  });
  return {
    dataSize,
    dataVersion: version,
    count: fileManifestList.length,
    fileManifestList,
  };
}

// The object tree that parseManifestBuffer must return for a valid model.
function expectedResult(model = {}) {
  if (model.container?.payload) throw new Error('expectedResult cannot describe a raw payload');
  for (const key of ['meta', 'chunkList', 'fileList']) {
    if (model[key]?.raw) throw new Error(`expectedResult cannot describe a raw ${key} section`);
  }
  const { header, sizes } = assemble(model);
  const out = { header: headerObject(header) };
  if (model.meta !== null) out.meta = expectedMeta(model.meta ?? {}, sizes.meta);
  const chunkList = expectedChunkList(model.chunkList ?? {}, sizes.chunkList);
  out.chunkList = chunkList;
  out.fileList = expectedFileList(model.fileList ?? {}, chunkList, sizes.fileList);
  return out;
}

// ---- JSON encoding ----------------------------------------------------------------

// Three decimal digits per byte, as the JSON encoding writes 20-byte hashes.
function hashDigits(sha) {
  return [...shaBytes(sha)].map((b) => String(b).padStart(3, '0')).join('');
}

function jsonGuid(guid, form) {
  const text = guidText(guid);
  switch (form ?? 'simple') {
    case 'simple':
      return text.replace(/-/g, '').toUpperCase();
    case 'hyphenated':
      return text;
    case 'braced':
      return `{${text}}`;
    case 'urn':
      return `urn:uuid:${text}`;
    default:
      throw new Error(`unknown GUID form ${form}`);
  }
}

// A JSON-encoded manifest of the same model: numbers as digit strings, file
// hashes as 60 digits. `model.json` may hold `manifestFileVersion` (text),
// `appId` (text), `guidForm`, `members` (merged over the document's members)
// and `omit` (member names left out); a file may carry `unixExecutable`
// (true, false or null; absent leaves the member out) and `json` (merged over
// its members).
function jsonDocument(model = {}) {
  const m = metaDefaults(model.meta ?? {});
  const j = model.json ?? {};
  const doc = {
    ManifestFileVersion:
      j.manifestFileVersion ?? String(model.header?.version ?? DEFAULT_VERSION).padStart(12, '0'),
    bIsFileData: Boolean(m.isFileData),
    AppID: j.appId ?? String(u32(m.appId)),
    AppNameString: textOf(m.appName),
    BuildVersionString: textOf(m.buildVersion),
    LaunchExeString: textOf(m.launchExe),
    LaunchCommand: textOf(m.launchCommand),
    PrereqIds: (m.prereqIds ?? []).map(textOf),
    PrereqName: textOf(m.prereqName),
    PrereqPath: textOf(m.prereqPath),
    PrereqArgs: textOf(m.prereqArgs),
    FileManifestList: (model.fileList?.files ?? []).map((f) => {
      const entry = { Filename: textOf(f.filename), FileHash: hashDigits(f.sha) };
      if (f.unixExecutable !== undefined) entry.bIsUnixExecutable = f.unixExecutable;
      entry.FileChunkParts = (f.parts ?? []).map((p) => ({
        Guid: jsonGuid(p.guid, j.guidForm),
        Offset: String(u32(p.offset ?? 0)),
        Size: String(u32(p.size ?? 0)),
      }));
      return { ...entry, ...(f.json ?? {}) };
    }),
    ...(j.members ?? {}),
  };
  for (const key of j.omit ?? []) delete doc[key];
  return doc;
}

function jsonManifest(model = {}, space = 2) {
  return Buffer.from(JSON.stringify(jsonDocument(model), null, space), 'utf8');
}

// ---- large realistic models ---------------------------------------------------------

// mulberry32: small, fast, and the same sequence for the same seed everywhere.
function prng(seed) {
  let a = seed >>> 0;
  const next = () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const int = (lo, hi) => lo + Math.floor(next() * (hi - lo + 1));
  const bytes = (n) => {
    const b = Buffer.alloc(n);
    for (let i = 0; i < n; i++) b[i] = int(0, 255);
    return b;
  };
  const pick = (list) => list[int(0, list.length - 1)];
  return { next, int, bytes, pick };
}

const DIRS = ['Data', 'Data/Maps', 'Data/Audio', 'Data/Textures', 'Bin', 'Config', 'Locale', 'Media/Video'];
const STEMS = ['region', 'tile', 'atlas', 'voice', 'shader', 'level', 'terrain', 'ui', 'font', 'intro'];
const EXTS = [
  ['.bin', 'application/octet-stream'],
  ['.png', 'image/png'],
  ['.ogg', 'audio/ogg'],
  ['.json', 'application/json'],
  ['.txt', 'text/plain'],
  ['.mp4', 'video/mp4'],
  ['.dll', 'application/x-msdownload'],
];
const TAGS = ['', 'lang-de', 'lang-fr', 'lang-ja', 'hd-textures', 'optional'];

// A large, realistic, valid model from a fixed seed: the same seed and sizes
// always give the same model. sizes: { files, chunks, minParts, maxParts, dataVersion }.
function randomModel(seed = 1, sizes = {}) {
  const r = prng(seed);
  const fileCount = sizes.files ?? 60000;
  const chunkCount = sizes.chunks ?? 20000;
  const minParts = sizes.minParts ?? 3;
  const maxParts = sizes.maxParts ?? 4;
  const dataVersion = sizes.dataVersion ?? 2;

  const chunks = [];
  for (let i = 0; i < chunkCount; i++) {
    chunks.push({
      guid: r.bytes(16),
      hash: r.bytes(8).readBigUInt64LE(0),
      sha: r.bytes(20),
      group: r.int(0, 99),
      windowSize: 1048576,
      fileSize: r.int(40000, 1048576),
    });
  }
  const files = [];
  for (let j = 0; j < fileCount; j++) {
    const [ext, mime] = r.pick(EXTS);
    const n = chunkCount === 0 ? 0 : r.int(minParts, maxParts);
    const parts = [];
    for (let k = 0; k < n; k++) {
      parts.push({
        guid: chunks[r.int(0, chunkCount - 1)].guid,
        offset: r.int(0, 1048575),
        size: r.int(1, 1048576),
      });
    }
    const tag = r.pick(TAGS);
    files.push({
      filename: `${r.pick(DIRS)}/${r.pick(STEMS)}_${String(j).padStart(5, '0')}${ext}`,
      symlinkTarget: r.int(0, 199) === 0 ? `../Shared/${r.pick(STEMS)}${ext}` : '',
      sha: r.bytes(20),
      flags: ext === '.dll' ? 4 : 0,
      installTags: tag ? [tag] : [],
      parts,
      arrayCount: r.int(0, 2),
      mimeType: mime,
    });
  }
  return {
    meta: {
      dataVersion: 2,
      featureLevel: 18,
      isFileData: false,
      appId: 4412,
      appName: 'Skyharbor',
      buildVersion: `1.${r.int(0, 40)}.${r.int(0, 999)}-r${r.int(10000, 99999)}`,
      launchExe: 'Bin/Skyharbor.exe',
      launchCommand: '-windowed',
      prereqIds: ['runtime-2022'],
      prereqName: 'Runtime Redistributable',
      prereqPath: 'Prereqs/runtime_setup.exe',
      prereqArgs: '/quiet /norestart',
      buildId: r.bytes(16).toString('base64url'),
    },
    chunkList: { dataVersion: 3, chunks },
    fileList: { dataVersion, files },
  };
}

module.exports = {
  MAGIC,
  buildManifest,
  encodePayload,
  encodeMeta,
  encodeChunkList,
  encodeFileList,
  sectionMarks,
  deflate,
  sha1,
  guidText,
  guidBytes,
  expectedResult,
  expectedHeader,
  expectedMeta,
  jsonDocument,
  jsonManifest,
  hashDigits,
  randomModel,
  prng,
};

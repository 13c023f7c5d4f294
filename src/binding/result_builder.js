// Turns the flat columns of a converted manifest into the result tree. The
// add-on embeds this file at build time and compiles it when the module
// registers in an environment; the script's value is a function of the
// result schema (src/result/result_schema.json) that returns
// { build, appendStrings, begin, step, heapRoom, stringsTable }.
//
// The columns follow the schema (its "about" says how each kind is laid
// out). Every record below names the keys it builds, with their kinds, in
// `reads`; where each key's words lie is worked out from the schema there,
// and a record that does not build exactly the schema's keys, in its order
// and of its kinds, stops the builder from being made, naming the field. Objects
// made by literals in one function get one shape each and are filled by the
// engine's fast paths; that is what makes this quicker than setting
// properties one host call at a time.
//
// Nothing a caller does to the globals afterwards changes a result: every
// intrinsic used here is taken when the script runs, objects are made by
// literals (optional keys spread in, which defines rather than assigns), and
// list elements are stored by plain assignment only while Object.prototype
// and Array.prototype hold exactly the keys they held at registration; once
// either has gained one (an index setter, say), elements are defined instead.
(function (schema) {
  'use strict';
  const F64 = Float64Array;
  const Arr = Array;
  const U32 = Uint32Array;
  const NONE = 0xffffffff;
  const defineProperty = Object.defineProperty;
  const ownNames = Object.getOwnPropertyNames;
  const ownSymbols = Object.getOwnPropertySymbols;
  const ObjectPrototype = Object.prototype;
  const ArrayPrototype = Array.prototype;
  const join = Array.prototype.join;
  const apply = Reflect.apply;
  // substring(text, start, end)
  const substring = Function.prototype.call.bind(String.prototype.substring);
  const now = Date.now;
  const keysOfObject = Object.keys;
  const heapStatistics = (() => {
    try {
      // A host without it is not asked; results are then not checked
      // against the heap.
      const v8 = process.getBuiltinModule('v8');
      const f = v8.getHeapStatistics;
      return typeof f === 'function' ? () => apply(f, v8, []) : undefined;
    } catch {
      return undefined;
    }
  })();

  const keysOf = (o) => apply(join, ownNames(o), ['\0']) + '\0' + ownSymbols(o).length;
  const cleanObjectKeys = keysOf(ObjectPrototype);
  const cleanArrayKeys = keysOf(ArrayPrototype);
  function prototypesTampered() {
    return keysOf(ObjectPrototype) !== cleanObjectKeys || keysOf(ArrayPrototype) !== cleanArrayKeys;
  }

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
    const where = { at: {}, block: {}, past: {}, double: {}, width: {}, words: 0, doubles: 0 };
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

  // The store of every list element and lookup key; `safe` is decided per
  // build step.
  let safe = false;
  function put(o, k, v) {
    if (safe) defineProperty(o, k, { value: v, writable: true, enumerable: true, configurable: true });
    else o[k] = v;
  }

  // Free room of the JavaScript heap in bytes, or -1 when the host cannot say.
  function heapRoom() {
    if (heapStatistics === undefined) return -1;
    const h = heapStatistics();
    return h.heap_size_limit - h.used_heap_size;
  }

  // An empty strings table with room for `count` texts, filled by
  // appendStrings at given indices: a table grown a batch at a time would be
  // copied to a larger store again and again, each one fresh memory.
  function stringsTable(count) {
    return new Arr(count);
  }

  // Takes the strings table and any number of strings after it: one host
  // call carries a whole batch of them. They go to the end of the table, or
  // from index `at` on when a number comes before them.
  function appendStrings(S) {
    safe = prototypesTampered();
    let from = 1;
    let at = S.length;
    if (typeof arguments[1] === 'number') {
      at = arguments[1];
      from = 2;
    }
    if (safe) {
      for (let i = from; i < arguments.length; i++) put(S, at++, arguments[i]);
    } else {
      for (let i = from; i < arguments.length; i++) S[at++] = arguments[i];
    }
  }

  // What each record builds, checked against the schema when the builder is
  // made. The record functions below read every word through these.
  const PART = reads('part', { dataSize: 'u32', parentGuid: 'text', offset: 'u32', size: 'u32', chunk: 'ref?' });
  const CHUNK = reads('chunk', {
    guid: 'text',
    hash: 'text*',
    shaHash: 'text*',
    group: 'u32',
    windowSize: 'u32',
    fileSize: 'text',
  });
  const FILE = reads('file', {
    filename: 'text',
    symlinkTarget: 'text',
    shaHash: 'text',
    fileMetaFlags: 'u32',
    installTags: 'list',
    chunkParts: 'list',
    fileSize: 'f64',
    mimeType: 'text',
  });
  const CHUNK_LIST = reads('chunkList', {
    dataSize: 'u32',
    dataVersion: 'u32',
    count: 'u32',
    elements: 'list',
    chunkLookup: 'lookup',
  });
  const FILE_LIST = reads('fileList', { dataSize: 'u32', dataVersion: 'u32', count: 'u32', fileManifestList: 'list' });
  const HEADER = reads('header', {
    headerSize: 'i32',
    dataSizeUncompressed: 'i32',
    dataSizeCompressed: 'i32',
    sha1Hash: 'text',
    storedAs: 'u32',
    version: 'i32',
    guid: 'text',
    rollingHash: 'f64',
    hashType: 'u32',
  });
  const META = reads('meta', {
    dataSize: 'u32',
    dataVersion: 'u32',
    featureLevel: 'i32',
    isFileData: 'bool',
    appId: 'i32',
    appName: 'text',
    buildVersion: 'text',
    launchExe: 'text',
    launchCommand: 'text',
    prereqIds: 'list',
    prereqName: 'text',
    prereqPath: 'text',
    prereqArgs: 'text',
    buildId: 'text?',
  });
  const RESULT = reads(schema.root, { header: 'record', meta: 'record?', chunkList: 'record?', fileList: 'record?' });
  const P = PART.at;
  const PART_WORDS = PART.words;
  const C = CHUNK.at;
  const CHUNK_WORDS = CHUNK.words;
  const HASH_WIDTH = CHUNK.width.hash;
  const SHA_WIDTH = CHUNK.width.shaHash;
  const FL = FILE.at;
  const FILE_PAST = FILE.past;
  const FILE_DOUBLES = FILE.doubles;
  const FILE_SIZE = FILE.double.fileSize;

  // A part with its chunk gets its own copy of the chunk.
  function part(U, S, elements, u) {
    const c = U[u + P.chunk];
    if (c === NONE) {
      return { dataSize: U[u + P.dataSize], parentGuid: S[U[u + P.parentGuid]], offset: U[u + P.offset], size: U[u + P.size] };
    }
    const e = elements[c];
    return {
      dataSize: U[u + P.dataSize],
      parentGuid: S[U[u + P.parentGuid]],
      offset: U[u + P.offset],
      size: U[u + P.size],
      chunk: {
        guid: e.guid,
        hash: e.hash,
        shaHash: e.shaHash,
        group: e.group,
        windowSize: e.windowSize,
        fileSize: e.fileSize,
      },
    };
  }

  // Each record is made in a small function of its own rather than in the
  // loops of `step`: the engine drops optimised code that allocates whenever
  // it changes its mind about where those objects should live (which it does
  // during almost every large build), and a small function is optimised again
  // within a millisecond, where one as large as `step` ran unoptimised for
  // tens of milliseconds meanwhile.

  // The texts of a width are cut from the list's block when it has one.
  function chunkAt(U, S, block, u) {
    const hash = U[u + C.hash];
    const shaHash = U[u + C.shaHash];
    return {
      guid: S[U[u + C.guid]],
      hash: block === undefined ? S[hash] : substring(block, hash, hash + HASH_WIDTH),
      shaHash: block === undefined ? S[shaHash] : substring(block, shaHash, shaHash + SHA_WIDTH),
      group: U[u + C.group],
      windowSize: U[u + C.windowSize],
      fileSize: S[U[u + C.fileSize]],
    };
  }

  // Where the last file made by `fileAt` ended in the words.
  let fileEnd = 0;

  // A file's words hold its tags and its parts; its doubles start at `d`.
  function fileAt(U, S, F, elements, u, d) {
    const filename = S[U[u + FL.filename]];
    const symlinkTarget = S[U[u + FL.symlinkTarget]];
    const shaHash = S[U[u + FL.shaHash]];
    const fileMetaFlags = U[u + FL.fileMetaFlags];
    const tagCount = U[u + FL.installTags];
    u += FILE_PAST.installTags;
    let installTags;
    if (tagCount === 0) {
      installTags = [];
    } else if (tagCount === 1) {
      installTags = [S[U[u]]];
    } else {
      installTags = [];
      for (let x = 0; x < tagCount; x++) put(installTags, x, S[U[u + x]]);
    }
    u += tagCount;
    const partCount = U[u + FL.chunkParts];
    u += FILE_PAST.chunkParts;
    // Short lists are made by literal: a list grown one element at a time
    // keeps room for more, and that room would stay with the result.
    let chunkParts;
    switch (partCount) {
      case 0:
        chunkParts = [];
        break;
      case 1:
        chunkParts = [part(U, S, elements, u)];
        break;
      case 2:
        chunkParts = [part(U, S, elements, u), part(U, S, elements, u + PART_WORDS)];
        break;
      case 3:
        chunkParts = [
          part(U, S, elements, u),
          part(U, S, elements, u + PART_WORDS),
          part(U, S, elements, u + 2 * PART_WORDS),
        ];
        break;
      case 4:
        chunkParts = [
          part(U, S, elements, u),
          part(U, S, elements, u + PART_WORDS),
          part(U, S, elements, u + 2 * PART_WORDS),
          part(U, S, elements, u + 3 * PART_WORDS),
        ];
        break;
      default:
        chunkParts = [];
        for (let x = 0; x < partCount; x++) put(chunkParts, x, part(U, S, elements, u + PART_WORDS * x));
    }
    u += PART_WORDS * partCount;
    const file = {
      filename,
      symlinkTarget,
      shaHash,
      fileMetaFlags,
      installTags,
      chunkParts,
      fileSize: F[d + FILE_SIZE],
      mimeType: S[U[u + FL.mimeType]],
    };
    fileEnd = u + FILE_PAST.mimeType;
    return file;
  }

  // Starts a build: `S` holds every text, `columns` is an ArrayBuffer of
  // `doubleCount` doubles followed by u32 words. The header and metadata are
  // made here; the lists by `step`.
  function begin(S, columns, doubleCount) {
    safe = prototypesTampered();
    const F = new F64(columns, 0, doubleCount);
    const U = new U32(columns, doubleCount * 8);
    let u = 0;
    let d = 0;

    const H = HEADER.at;
    const header = {
      headerSize: U[u + H.headerSize] | 0,
      dataSizeUncompressed: U[u + H.dataSizeUncompressed] | 0,
      dataSizeCompressed: U[u + H.dataSizeCompressed] | 0,
      sha1Hash: S[U[u + H.sha1Hash]],
      storedAs: U[u + H.storedAs],
      version: U[u + H.version] | 0,
      guid: S[U[u + H.guid]],
      rollingHash: F[d + HEADER.double.rollingHash],
      hashType: U[u + H.hashType],
    };
    u += HEADER.words;
    d += HEADER.doubles;

    let meta;
    const hasMeta = U[u + RESULT.at.meta] !== 0;
    u += RESULT.past.meta;
    if (hasMeta) {
      const M = META.at;
      const dataSize = U[u + M.dataSize];
      const dataVersion = U[u + M.dataVersion];
      const featureLevel = U[u + M.featureLevel] | 0;
      const isFileData = U[u + M.isFileData] !== 0;
      const appId = U[u + M.appId] | 0;
      const appName = S[U[u + M.appName]];
      const buildVersion = S[U[u + M.buildVersion]];
      const launchExe = S[U[u + M.launchExe]];
      const launchCommand = S[U[u + M.launchCommand]];
      const idCount = U[u + M.prereqIds];
      u += META.past.prereqIds;
      const prereqIds = [];
      for (let i = 0; i < idCount; i++) put(prereqIds, i, S[U[u++]]);
      const buildId = U[u + M.buildId];
      meta = {
        dataSize,
        dataVersion,
        featureLevel,
        isFileData,
        appId,
        appName,
        buildVersion,
        launchExe,
        launchCommand,
        prereqIds,
        prereqName: S[U[u + M.prereqName]],
        prereqPath: S[U[u + M.prereqPath]],
        prereqArgs: S[U[u + M.prereqArgs]],
        ...(buildId !== NONE ? { buildId: S[buildId] } : undefined),
      };
      u += META.past.buildId;
    }
    return {
      S, F, U, u, d, header, meta,
      // 0: chunk list head, 1: chunks, 2: lookup, 3: file list head, 4: files, 5: done
      stage: 0,
      i: 0,
      n: 0,
      elements: [],
      block: undefined,
      chunkList: undefined,
      chunkHead: undefined,
      lookup: undefined,
      fileHead: undefined,
      files: undefined,
      pieces: [],
      result: undefined,
    };
  }

  // Builds on until the lists are done or about `budgetMs` milliseconds have
  // passed; returns the result when it is done, else undefined. Between two
  // steps the caller may run anything: each step looks at the prototypes
  // afresh.
  function step(st, budgetMs) {
    safe = prototypesTampered();
    const deadline = budgetMs === Infinity ? Infinity : now() + budgetMs;
    const { S, F, U, elements } = st;
    let { u, d, i } = st;
    for (;;) {
      if (st.stage === 0) {
        const present = U[u + RESULT.at.chunkList] !== 0;
        u += RESULT.past.chunkList;
        if (present) {
          const L = CHUNK_LIST.at;
          st.chunkHead = { dataSize: U[u + L.dataSize], dataVersion: U[u + L.dataVersion], count: U[u + L.count] };
          st.n = U[u + L.elements];
          const block = U[u + CHUNK_LIST.block.elements];
          st.block = block === NONE ? undefined : S[block];
          u += CHUNK_LIST.past.elements;
          i = 0;
          st.stage = 1;
        } else {
          st.stage = 3;
        }
      } else if (st.stage === 1) {
        const n = st.n;
        const block = st.block;
        for (; i < n; i++, u += CHUNK_WORDS) {
          const element = chunkAt(U, S, block, u);
          if (safe) put(elements, i, element);
          else elements[i] = element;
          if ((i & 4095) === 4095 && now() >= deadline) {
            i++;
            u += CHUNK_WORDS;
            break;
          }
        }
        if (i < n) break;
        st.n = U[u + CHUNK_LIST.at.chunkLookup];
        u += CHUNK_LIST.past.chunkLookup;
        st.lookup = {};
        i = 0;
        st.stage = 2;
      } else if (st.stage === 2) {
        const n = st.n;
        const lookup = st.lookup;
        for (; i < n; i++) {
          const at = U[u++];
          if (safe) put(lookup, elements[at].guid, at);
          else lookup[elements[at].guid] = at;
          if ((i & 4095) === 4095 && now() >= deadline) {
            i++;
            break;
          }
        }
        if (i < n) break;
        const h = st.chunkHead;
        st.chunkList = {
          dataSize: h.dataSize,
          dataVersion: h.dataVersion,
          count: h.count,
          elements,
          chunkLookup: lookup,
        };
        st.stage = 3;
      } else if (st.stage === 3) {
        const present = U[u + RESULT.at.fileList] !== 0;
        u += RESULT.past.fileList;
        if (present) {
          const L = FILE_LIST.at;
          st.fileHead = { dataSize: U[u + L.dataSize], dataVersion: U[u + L.dataVersion], count: U[u + L.count] };
          st.n = U[u + L.fileManifestList];
          u += FILE_LIST.past.fileManifestList;
          i = 0;
          st.stage = 4;
        } else {
          st.stage = 5;
        }
      } else if (st.stage === 4) {
        // Each step's files go to a piece of their own; the pieces are
        // joined once at the end.
        const n = st.n;
        const piece = [];
        let k = 0;
        for (; i < n; i++) {
          const file = fileAt(U, S, F, elements, u, d);
          u = fileEnd;
          d += FILE_DOUBLES;
          if (safe) put(piece, k++, file);
          else piece[k++] = file;
          if ((i & 255) === 255 && now() >= deadline) {
            i++;
            break;
          }
        }
        put(st.pieces, st.pieces.length, piece);
        if (i < n) break;
        const pieces = st.pieces;
        let fileManifestList = pieces[0];
        if (pieces.length > 1) {
          fileManifestList = [];
          let at = 0;
          for (let p = 0; p < pieces.length; p++) {
            const each = pieces[p];
            for (let x = 0; x < each.length; x++) put(fileManifestList, at++, each[x]);
          }
        }
        const h = st.fileHead;
        st.files = {
          dataSize: h.dataSize,
          dataVersion: h.dataVersion,
          count: h.count,
          fileManifestList,
        };
        st.pieces = [];
        st.stage = 5;
      } else {
        const { header, meta, chunkList, files } = st;
        st.result = {
          header,
          ...(meta !== undefined ? { meta } : undefined),
          ...(chunkList !== undefined ? { chunkList } : undefined),
          ...(files !== undefined ? { fileList: files } : undefined),
        };
        st.stage = 6;
        break;
      }
      if (now() >= deadline) break;
    }
    st.u = u;
    st.d = d;
    st.i = i;
    return st.stage === 6 ? st.result : undefined;
  }

  // The whole build in one go.
  function buildManifestResult(S, columns, doubleCount) {
    return step(begin(S, columns, doubleCount), Infinity);
  }

  return { build: buildManifestResult, appendStrings, begin, step, heapRoom, stringsTable };
});

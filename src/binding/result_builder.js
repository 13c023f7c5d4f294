// Turns the flat columns of a converted manifest into the result tree. The
// add-on embeds this file at build time and compiles it when the module
// registers in an environment; the script's value is a function of the
// result schema (src/result/result_schema.json) and of result_records.js's
// value (where fields lie, and the record functions made from the schema)
// that returns
// { build, appendStrings, begin, step, heapRoom, stringsTable, fileBlock,
// chunkBlock, fileOne, tampered }.
//
// The columns follow the schema (its "about" says how each kind is laid
// out). The records that lists hold, the header and the metadata are made
// by functions written from the schema; the containers (the result, the
// chunk list, the file list), whose lists are built in slices by `step`,
// name the keys they build in `reads`, and one that does not build exactly
// the schema's keys, in its order and of its kinds, stops the builder from
// being made, naming the field. Objects
// made by literals in one function get one shape each and are filled by the
// engine's fast paths; that is what makes this quicker than setting
// properties one host call at a time.
//
// Nothing a caller does to the globals afterwards changes a result or runs
// during a build: every intrinsic used here is taken when the script runs,
// objects are made by literals (optional keys spread in, which defines rather
// than assigns), and list elements are stored by plain assignment only while
// Object.prototype and Array.prototype hold exactly the keys they held at
// registration and Array.prototype still inherits from Object.prototype
// itself; once either has gained a key (an index setter, say) or another
// object (a Proxy) sits between them, elements are defined instead, which
// never consults the prototype chain.
(function (schema, records) {
  'use strict';
  const F64 = Float64Array;
  const Arr = Array;
  const U32 = Uint32Array;
  const NONE = 0xffffffff;
  const defineProperty = Object.defineProperty;
  const ownNames = Object.getOwnPropertyNames;
  const ownSymbols = Object.getOwnPropertySymbols;
  const getPrototypeOf = Object.getPrototypeOf;
  const ObjectPrototype = Object.prototype;
  const ArrayPrototype = Array.prototype;
  const join = Array.prototype.join;
  const apply = Reflect.apply;
  // substring(text, start, end)
  const substring = Function.prototype.call.bind(String.prototype.substring);
  // slice(arrayLike, start): a fresh array, whatever Array.prototype holds.
  const slice = Function.prototype.call.bind(Array.prototype.slice);
  const now = Date.now;
  const proc = typeof process === 'object' && process !== null ? process : undefined;
  const hostModule = (name) => {
    try {
      const get = proc.getBuiltinModule;
      return typeof get === 'function' ? apply(get, proc, [name]) : undefined;
    } catch {
      return undefined;
    }
  };
  const v8 = hostModule('v8');
  const bunEngine = proc !== undefined && typeof proc.versions === 'object' && proc.versions !== null && proc.versions.bun !== undefined;
  const heapStatistics = v8 && typeof v8.getHeapStatistics === 'function' ? () => apply(v8.getHeapStatistics, v8, []) : undefined;
  // Releases without getBuiltinModule: the heap in use from memoryUsage,
  // and the heap's limit (fixed for the heap's life) from one report.
  const memoryUsage = proc && typeof proc.memoryUsage === 'function' ? proc.memoryUsage : undefined;
  const report = (() => {
    try {
      const r = proc.report;
      return r && typeof r.getReport === 'function' ? () => apply(r.getReport, r, []) : undefined;
    } catch {
      return undefined;
    }
  })();
  let reportedLimit;
  // A result can only live in the old generation, once it outlives a young
  // collection. The heap's limit also counts the young generation's largest
  // size, which no result can use and whose default differs from release to
  // release (48 MiB to 192 MiB seen) and with the machine. So the old
  // generation's own limit is taken where the process or the worker set it,
  // and otherwise the limit less the largest young generation seen (or the
  // one the flags set), never less than half the limit. JavaScriptCore has
  // no such part.
  const MiB = 1048576;
  const oldGenerationMax = (() => {
    if (!proc || proc.versions?.bun !== undefined) return (limit) => limit;
    let oldMiB;
    let semiMiB;
    const scan = (args) => {
      for (const a of args) {
        const m = /^--max[-_](old|semi)[-_]space[-_]size=(\d+)$/.exec(a);
        if (m && m[1] === 'old') oldMiB = Number(m[2]);
        else if (m) semiMiB = Number(m[2]);
      }
    };
    try {
      const options = proc.env?.NODE_OPTIONS;
      if (typeof options === 'string') scan(options.split(/\s+/));
      if (Arr.isArray(proc.execArgv)) scan(proc.execArgv);
      const worker = hostModule('worker_threads');
      const limits = worker && !worker.isMainThread ? worker.resourceLimits : undefined;
      if (limits && limits.maxOldGenerationSizeMb > 0) oldMiB = limits.maxOldGenerationSizeMb;
    } catch {
      // no settings to read
    }
    const young = (semiMiB !== undefined ? 3 * semiMiB : 192) * MiB;
    return (limit) => {
      if (oldMiB > 0) return oldMiB * MiB < limit ? oldMiB * MiB : limit;
      return limit > 2 * young ? limit - young : limit / 2;
    };
  })();

  const keysOf = (o) => apply(join, ownNames(o), ['\0']) + '\0' + ownSymbols(o).length;
  const cleanObjectKeys = keysOf(ObjectPrototype);
  const cleanArrayKeys = keysOf(ArrayPrototype);
  function prototypesTampered() {
    return (
      getPrototypeOf(ArrayPrototype) !== ObjectPrototype ||
      keysOf(ObjectPrototype) !== cleanObjectKeys ||
      keysOf(ArrayPrototype) !== cleanArrayKeys
    );
  }

  // The store of every list element and lookup key; `safe` is decided per
  // build step.
  let safe = false;
  function put(o, k, v) {
    if (safe) defineProperty(o, k, { value: v, writable: true, enumerable: true, configurable: true });
    else o[k] = v;
  }

  // Room the old generation can still take, in bytes (everything in use
  // counts: what is young now is promoted when it is kept), or -1 when the
  // host cannot say.
  function heapRoom() {
    // Bun's engine sets its heap no limit: it grows while the process can
    // map memory, and the "limit" its statistics give is the heap's size of
    // the moment. Reading them walks the heap besides, a millisecond and more
    // per call, growing with every call: asked for each result, thousands of
    // small calls slowed to seconds.
    if (bunEngine) return -1;
    let limit, used;
    if (heapStatistics !== undefined) {
      const h = heapStatistics();
      limit = h.heap_size_limit;
      used = h.used_heap_size;
    } else if (memoryUsage !== undefined && report !== undefined) {
      if (reportedLimit === undefined) {
        try {
          reportedLimit = Number(report().javascriptHeap.memoryLimit);
        } catch {
          reportedLimit = NaN;
        }
      }
      limit = reportedLimit;
      used = apply(memoryUsage, proc, []).heapUsed;
    }
    if (!(limit > 0) || !(used >= 0)) return -1;
    // A sixteenth of the old generation stays free: with less, the
    // collector spends its time near the limit and gives up there.
    const old = oldGenerationMax(limit);
    const free = old - old / 16 - used;
    return free > 0 ? free : 0;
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

  const { reads, layoutOf, makeRecord } = records(schema, put, substring);

  // The records of the containers below, and the kinds they take.
  const CHUNK_LIST = reads('chunkList', {
    dataSize: 'u32',
    dataVersion: 'u32',
    count: 'u32',
    elements: 'list',
    chunkLookup: 'lookup',
  });
  const FILE_LIST = reads('fileList', { dataSize: 'u32', dataVersion: 'u32', count: 'u32', fileManifestList: 'list' });
  const RESULT = reads(schema.root, { header: 'record', meta: 'record?', chunkList: 'record?', fileList: 'record?' });
  const HEADER = layoutOf('header');
  const CHUNK = layoutOf('chunk');
  const FILE = layoutOf('file');
  const META_DOUBLES = layoutOf('meta').doubles;
  if (HEADER.words === undefined || CHUNK.words === undefined) {
    throw new Error('result builder: the header and a chunk are records of a fixed length');
  }
  const makeHeader = makeRecord('header');
  const makeMeta = makeRecord('meta');
  const makeChunk = makeRecord('chunk');
  const makeFile = makeRecord('file');
  const CHUNK_WORDS = CHUNK.words;
  const FILE_DOUBLES = FILE.doubles;

  // Starts a build: `S` holds every text, `columns` is an ArrayBuffer of
  // `doubleCount` doubles followed by u32 words. The header and metadata are
  // made here; the lists by `step`. `lookup`, when given, is the chunk
  // lookup already made (by JSON.parse of its text, which enters each key in
  // the host's string table once, where a store of a plain string key looks
  // it up twice), and its column words are passed over.
  function begin(S, columns, doubleCount, lookup) {
    safe = prototypesTampered();
    const F = new F64(columns, 0, doubleCount);
    const U = new U32(columns, doubleCount * 8);
    let u = 0;
    let d = 0;

    const x = { elements: [], block: undefined, end: 0 };
    const header = makeHeader(U, S, F, u, d, x);
    u += HEADER.words;
    d += HEADER.doubles;

    let meta;
    const hasMeta = U[u + RESULT.at.meta] !== 0;
    u += RESULT.past.meta;
    if (hasMeta) {
      meta = makeMeta(U, S, F, u, d, x);
      u = x.end;
      d += META_DOUBLES;
    }
    return {
      S, F, U, u, d, header, meta, x,
      // 0: chunk list head, 1: chunks, 2: lookup, 3: file list head, 4: files, 5: done
      stage: 0,
      i: 0,
      n: 0,
      elements: x.elements,
      block: undefined,
      chunkList: undefined,
      chunkHead: undefined,
      lookup: undefined,
      madeLookup: lookup,
      fileHead: undefined,
      files: undefined,
      fileList: undefined,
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
    const { S, F, U, x } = st;
    let { u, d, i } = st;
    for (;;) {
      if (st.stage === 0) {
        const present = U[u + RESULT.at.chunkList] !== 0;
        u += RESULT.past.chunkList;
        if (present) {
          const L = CHUNK_LIST.at;
          st.chunkHead = { dataSize: U[u + L.dataSize], dataVersion: U[u + L.dataVersion], count: U[u + L.count] };
          st.n = U[u + L.elements];
          // Made at their length: a list grown an element at a time is
          // copied to a larger store again and again.
          st.elements = x.elements = new Arr(st.n);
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
        const elements = st.elements;
        x.block = st.block;
        for (; i < n; i++, u += CHUNK_WORDS) {
          const element = makeChunk(U, S, F, u, d, x);
          if (safe) put(elements, i, element);
          else elements[i] = element;
          if ((i & 4095) === 4095 && now() >= deadline) {
            i++;
            u += CHUNK_WORDS;
            break;
          }
        }
        if (i < n) break;
        x.block = undefined;
        st.n = U[u + CHUNK_LIST.at.chunkLookup];
        u += CHUNK_LIST.past.chunkLookup;
        if (st.madeLookup !== undefined) {
          st.lookup = st.madeLookup;
          st.madeLookup = undefined;
          u += st.n;
          i = st.n;
        } else {
          st.lookup = {};
          i = 0;
        }
        st.stage = 2;
      } else if (st.stage === 2) {
        const n = st.n;
        const lookup = st.lookup;
        const elements = st.elements;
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
          st.fileList = new Arr(st.n);
          u += FILE_LIST.past.fileManifestList;
          i = 0;
          st.stage = 4;
        } else {
          st.stage = 5;
        }
      } else if (st.stage === 4) {
        const n = st.n;
        const list = st.fileList;
        for (; i < n; i++) {
          const file = makeFile(U, S, F, u, d, x);
          u = x.end;
          d += FILE_DOUBLES;
          if (safe) put(list, i, file);
          else list[i] = file;
          if ((i & 255) === 255 && now() >= deadline) {
            i++;
            break;
          }
        }
        if (i < n) break;
        const h = st.fileHead;
        st.files = {
          dataSize: h.dataSize,
          dataVersion: h.dataVersion,
          count: h.count,
          fileManifestList: list,
        };
        st.fileList = undefined;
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
  function buildManifestResult(S, columns, doubleCount, lookup) {
    return step(begin(S, columns, doubleCount, lookup), Infinity);
  }

  // Records made one at a time, from a piece of the columns laid out for
  // them (src/result/ranges.hpp). `at(k)` makes the k-th record afresh on
  // every call; list elements are always defined, as the prototypes may have
  // changed between any two calls and looking at them would cost more than
  // the record. A file's parts copy their chunks from `elements`;
  // `fill(U, from, to)` is called first with the chunk indices the piece's
  // parts name (U[from..to)), so that a reader of a few files makes only the
  // chunks they use.
  function fillChunks(U, end, fill) {
    const m = U[end - 1];
    fill(U, end - 1 - m, end - 1);
  }

  function fileBlock(S, columns, doubleCount) {
    const F = new F64(columns, 0, doubleCount);
    const U = new U32(columns, doubleCount * 8);
    const n = U[0];
    const starts = U.length - 1 - U[U.length - 1] - n;
    let filled = false;
    return {
      count: n,
      at(k, elements, fill) {
        safe = true;
        if (!filled && fill !== undefined) {
          fillChunks(U, U.length, fill);
          filled = true;
        }
        const x = { elements, block: undefined, end: 0 };
        return makeFile(U, S, F, U[starts + k], k * FILE_DOUBLES, x);
      },
    };
  }

  function chunkBlock(S, columns, doubleCount) {
    const F = new F64(columns, 0, doubleCount);
    const U = new U32(columns, doubleCount * 8);
    const n = U[0];
    const block = U[1] === NONE ? undefined : S[U[1]];
    const x = { elements: [], block, end: 0 };
    return {
      count: n,
      at(k) {
        return makeChunk(U, S, F, 2 + k * CHUNK_WORDS, 0, x);
      },
    };
  }

  // One file laid out alone, its `words` words in U and its doubles in F,
  // its texts the arguments after `words`.
  function fileOne(U, F, elements, fill, words) {
    safe = true;
    fillChunks(U, words, fill);
    const x = { elements, block: undefined, end: 0 };
    return makeFile(U, slice(arguments, 5), F, 1, 0, x);
  }

  // `tampered()`: whether the prototypes have changed since registration, for
  // a host that fills a strings table of its own.
  return {
    build: buildManifestResult,
    appendStrings,
    begin,
    step,
    heapRoom,
    stringsTable,
    fileBlock,
    chunkBlock,
    fileOne,
    tampered: prototypesTampered,
  };
});

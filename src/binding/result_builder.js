// Turns the flat columns of a converted manifest into the result tree. The
// add-on embeds this file at build time and compiles it when the module
// registers in an environment; the script's value is
// [build, appendStrings, begin, step, heapRoom, stringsTable].
//
// The columns follow result_schema.json (its "about" says how each kind is
// laid out) and test/js/result_builder.test.js holds this file to it. Objects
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
(function () {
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

  // A part is five words; one with its chunk gets its own copy of the chunk.
  function part(U, S, elements, u) {
    const c = U[u + 4];
    if (c === NONE) {
      return { dataSize: U[u], parentGuid: S[U[u + 1]], offset: U[u + 2], size: U[u + 3] };
    }
    const e = elements[c];
    return {
      dataSize: U[u],
      parentGuid: S[U[u + 1]],
      offset: U[u + 2],
      size: U[u + 3],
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

  // A chunk is six words.
  function chunkAt(U, S, block, u) {
    const hash = U[u + 1];
    const shaHash = U[u + 2];
    return {
      guid: S[U[u]],
      hash: block === undefined ? S[hash] : substring(block, hash, hash + 16),
      shaHash: block === undefined ? S[shaHash] : substring(block, shaHash, shaHash + 40),
      group: U[u + 3],
      windowSize: U[u + 4],
      fileSize: S[U[u + 5]],
    };
  }

  // Where the last file made by `fileAt` ended in the words.
  let fileEnd = 0;

  // A file is five words, its tags, a count and five words per part, and
  // its MIME type; its size is the double at `d`.
  function fileAt(U, S, F, elements, u, d) {
    const filename = S[U[u]];
    const symlinkTarget = S[U[u + 1]];
    const shaHash = S[U[u + 2]];
    const fileMetaFlags = U[u + 3];
    const tagCount = U[u + 4];
    u += 5;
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
    const partCount = U[u++];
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
        chunkParts = [part(U, S, elements, u), part(U, S, elements, u + 5)];
        break;
      case 3:
        chunkParts = [part(U, S, elements, u), part(U, S, elements, u + 5), part(U, S, elements, u + 10)];
        break;
      case 4:
        chunkParts = [
          part(U, S, elements, u),
          part(U, S, elements, u + 5),
          part(U, S, elements, u + 10),
          part(U, S, elements, u + 15),
        ];
        break;
      default:
        chunkParts = [];
        for (let x = 0; x < partCount; x++) put(chunkParts, x, part(U, S, elements, u + 5 * x));
    }
    u += 5 * partCount;
    const file = {
      filename,
      symlinkTarget,
      shaHash,
      fileMetaFlags,
      installTags,
      chunkParts,
      fileSize: F[d],
      mimeType: S[U[u++]],
    };
    fileEnd = u;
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

    const header = {
      headerSize: U[u] | 0,
      dataSizeUncompressed: U[u + 1] | 0,
      dataSizeCompressed: U[u + 2] | 0,
      sha1Hash: S[U[u + 3]],
      storedAs: U[u + 4],
      version: U[u + 5] | 0,
      guid: S[U[u + 6]],
      rollingHash: F[d++],
      hashType: U[u + 7],
    };
    u += 8;

    let meta;
    if (U[u++] !== 0) {
      const dataSize = U[u];
      const dataVersion = U[u + 1];
      const featureLevel = U[u + 2] | 0;
      const isFileData = U[u + 3] !== 0;
      const appId = U[u + 4] | 0;
      const appName = S[U[u + 5]];
      const buildVersion = S[U[u + 6]];
      const launchExe = S[U[u + 7]];
      const launchCommand = S[U[u + 8]];
      const idCount = U[u + 9];
      u += 10;
      const prereqIds = [];
      for (let i = 0; i < idCount; i++) put(prereqIds, i, S[U[u++]]);
      const buildId = U[u + 3];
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
        prereqName: S[U[u]],
        prereqPath: S[U[u + 1]],
        prereqArgs: S[U[u + 2]],
        ...(buildId !== NONE ? { buildId: S[buildId] } : undefined),
      };
      u += 4;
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
        if (U[u++] !== 0) {
          st.chunkHead = { dataSize: U[u], dataVersion: U[u + 1], count: U[u + 2] };
          st.n = U[u + 3];
          st.block = U[u + 4] === NONE ? undefined : S[U[u + 4]];
          u += 5;
          i = 0;
          st.stage = 1;
        } else {
          st.stage = 3;
        }
      } else if (st.stage === 1) {
        const n = st.n;
        const block = st.block;
        for (; i < n; i++, u += 6) {
          const element = chunkAt(U, S, block, u);
          if (safe) put(elements, i, element);
          else elements[i] = element;
          if ((i & 4095) === 4095 && now() >= deadline) {
            i++;
            u += 6;
            break;
          }
        }
        if (i < n) break;
        st.n = U[u++];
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
        if (U[u++] !== 0) {
          st.fileHead = { dataSize: U[u], dataVersion: U[u + 1], count: U[u + 2] };
          st.n = U[u + 3];
          u += 4;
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
          const file = fileAt(U, S, F, elements, u, d++);
          u = fileEnd;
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

  return [buildManifestResult, appendStrings, begin, step, heapRoom, stringsTable];
})();

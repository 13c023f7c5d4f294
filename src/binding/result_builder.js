// Turns the flat columns of a converted manifest into the result tree. The
// add-on embeds this file at build time and compiles it once per environment;
// the script's value is the pair [build, appendStrings].
//
// The columns follow result_schema.json (its "about" says how each kind is
// laid out) and test/js/result_builder.test.js holds this file to it. Objects
// made by literals in one function get one shape each and are filled by the
// engine's fast paths; that is what makes this quicker than setting
// properties one host call at a time. The typed-array constructors are taken
// when the script is compiled, so a page that later replaces them changes
// nothing.
(function () {
  'use strict';
  const F64 = Float64Array;
  const U32 = Uint32Array;
  const NONE = 0xffffffff;

  // Takes the strings table and any number of strings after it: one host
  // call carries a whole batch of them.
  function appendStrings(S) {
    for (let i = 1; i < arguments.length; i++) S[S.length] = arguments[i];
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

  // `S` holds every text, `columns` is an ArrayBuffer of `doubleCount`
  // doubles followed by u32 words.
  function buildManifestResult(S, columns, doubleCount) {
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
    const result = { header };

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
      for (let i = 0; i < idCount; i++) prereqIds[i] = S[U[u++]];
      const meta = {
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
      };
      const buildId = U[u + 3];
      u += 4;
      if (buildId !== NONE) meta.buildId = S[buildId];
      result.meta = meta;
    }

    const elements = [];
    if (U[u++] !== 0) {
      const dataSize = U[u];
      const dataVersion = U[u + 1];
      const count = U[u + 2];
      const n = U[u + 3];
      u += 4;
      for (let i = 0; i < n; i++, u += 6) {
        elements[i] = {
          guid: S[U[u]],
          hash: S[U[u + 1]],
          shaHash: S[U[u + 2]],
          group: U[u + 3],
          windowSize: U[u + 4],
          fileSize: S[U[u + 5]],
        };
      }
      const lookupCount = U[u++];
      const chunkLookup = {};
      for (let i = 0; i < lookupCount; i++) {
        const at = U[u++];
        chunkLookup[elements[at].guid] = at;
      }
      result.chunkList = { dataSize, dataVersion, count, elements, chunkLookup };
    }

    if (U[u++] !== 0) {
      const dataSize = U[u];
      const dataVersion = U[u + 1];
      const count = U[u + 2];
      const n = U[u + 3];
      u += 4;
      const fileManifestList = [];
      for (let j = 0; j < n; j++) {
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
          for (let x = 0; x < tagCount; x++) installTags[x] = S[U[u + x]];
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
            chunkParts = [
              part(U, S, elements, u),
              part(U, S, elements, u + 5),
              part(U, S, elements, u + 10),
            ];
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
            for (let x = 0; x < partCount; x++) chunkParts[x] = part(U, S, elements, u + 5 * x);
        }
        u += 5 * partCount;
        fileManifestList[j] = {
          filename,
          symlinkTarget,
          shaHash,
          fileMetaFlags,
          installTags,
          chunkParts,
          fileSize: F[d++],
          mimeType: S[U[u++]],
        };
      }
      result.fileList = { dataSize, dataVersion, count, fileManifestList };
    }
    return result;
  }

  return [buildManifestResult, appendStrings];
})();

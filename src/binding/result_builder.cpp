#include "binding/result_builder.hpp"

#include <algorithm>
#include <memory>
#include <string_view>
#include <vector>

namespace vorlen_manifests_parser::binding {

namespace {

// Objects made by literals in one function get one shape each and are filled
// by the engine's fast paths; that is what makes this quicker than setting
// properties one host call at a time. The typed-array constructors are taken
// when the script is compiled, so a page that later replaces them changes
// nothing. Every key order below is the result's.
constexpr std::string_view kSource = R"JS((function () {
  'use strict';
  const F64 = Float64Array;
  const U32 = Uint32Array;
  const NONE = 0xffffffff;
  // Takes the strings table and any number of strings after it: one host
  // call carries a whole batch of them.
  function appendStrings(S) {
    for (let i = 1; i < arguments.length; i++) S[S.length] = arguments[i];
  }
  function part(U, S, elements, u) {
    const c = U[u + 4];
    // Each part gets its own copy of its chunk.
    if (c === NONE) {
      return { dataSize: U[u], parentGuid: S[U[u + 1]], offset: U[u + 2], size: U[u + 3] };
    }
    const e = elements[c];
    return {
      dataSize: U[u], parentGuid: S[U[u + 1]], offset: U[u + 2], size: U[u + 3],
      chunk: {
        guid: e.guid, hash: e.hash, shaHash: e.shaHash,
        group: e.group, windowSize: e.windowSize, fileSize: e.fileSize,
      },
    };
  }
  function buildManifestResult(header, meta, S, columns, fileCount) {
    const F = new F64(columns, 0, fileCount);
    const U = new U32(columns, fileCount * 8);
    let u = 0;
    const result = { header };
    if (meta !== undefined) result.meta = meta;
    let elements = [];
    if (U[u++] !== 0) {
      const dataSize = U[u], dataVersion = U[u + 1], count = U[u + 2];
      const n = U[u + 3], lookupCount = U[u + 4];
      u += 5;
      for (let i = 0; i < n; i++, u += 4) {
        const k = U[u];
        elements[i] = {
          guid: S[k], hash: S[k + 1], shaHash: S[k + 2],
          group: U[u + 1], windowSize: U[u + 2], fileSize: S[U[u + 3]],
        };
      }
      const chunkLookup = {};
      for (let i = 0; i < lookupCount; i++) {
        const at = U[u++];
        chunkLookup[elements[at].guid] = at;
      }
      result.chunkList = { dataSize, dataVersion, count, elements, chunkLookup };
    }
    if (U[u++] !== 0) {
      const dataSize = U[u], dataVersion = U[u + 1], count = U[u + 2], n = U[u + 3];
      let t = U[u + 4];
      u += 5;
      const fileManifestList = [];
      for (let j = 0; j < n; j++) {
        const filename = S[U[u]], symlinkTarget = S[U[u + 1]], shaHash = S[U[u + 2]];
        const fileMetaFlags = U[u + 3], tagCount = U[u + 4], partCount = U[u + 5];
        const mimeType = S[U[u + 6]];
        u += 7;
        let installTags;
        if (tagCount === 0) {
          installTags = [];
        } else if (tagCount === 1) {
          installTags = [S[U[t++]]];
        } else {
          installTags = [];
          for (let x = 0; x < tagCount; x++) installTags[x] = S[U[t++]];
        }
        // Short lists are made by literal: a list grown one element at a time
        // keeps room for more, and that room would stay with the result.
        let chunkParts;
        switch (partCount) {
          case 0: chunkParts = []; break;
          case 1: chunkParts = [part(U, S, elements, u)]; break;
          case 2: chunkParts = [part(U, S, elements, u), part(U, S, elements, u + 5)]; break;
          case 3:
            chunkParts = [part(U, S, elements, u), part(U, S, elements, u + 5),
              part(U, S, elements, u + 10)];
            break;
          case 4:
            chunkParts = [part(U, S, elements, u), part(U, S, elements, u + 5),
              part(U, S, elements, u + 10), part(U, S, elements, u + 15)];
            break;
          default:
            chunkParts = [];
            for (let x = 0; x < partCount; x++) chunkParts[x] = part(U, S, elements, u + 5 * x);
        }
        u += 5 * partCount;
        fileManifestList[j] = {
          filename, symlinkTarget, shaHash, fileMetaFlags, installTags, chunkParts,
          fileSize: F[j], mimeType,
        };
      }
      result.fileList = { dataSize, dataVersion, count, fileManifestList };
    }
    return result;
  }
  return [buildManifestResult, appendStrings];
})())JS";

// One compiled builder per environment on this thread. An environment lives
// on one thread, and a worker's environment goes away with its cleanup hook,
// so a thread-local list needs no lock.
struct CachedBuilder {
  napi_env env;
  napi_ref build;
  napi_ref append;
};
thread_local std::vector<std::unique_ptr<CachedBuilder>> t_builders;

void forget_builder(void* arg) {
  auto* entry = static_cast<CachedBuilder*>(arg);
  napi_delete_reference(entry->env, entry->build);
  napi_delete_reference(entry->env, entry->append);
  std::erase_if(t_builders, [&](const auto& e) { return e.get() == entry; });
}

BindingResult<napi_value> compile(napi_env env) {
  napi_value source;
  VMP_NAPI_CHECK(check(napi_create_string_utf8(env, kSource.data(), kSource.size(), &source),
                       "Failed to create the result builder's source"));
  napi_value pair;
  VMP_NAPI_CHECK(
      check(napi_run_script(env, source, &pair), "Failed to compile the result builder"));
  return pair;
}

BindingResult<napi_value> element(napi_env env, napi_value pair, uint32_t i) {
  napi_value fn;
  VMP_NAPI_CHECK(check(napi_get_element(env, pair, i, &fn), "Failed to get the result builder"));
  return fn;
}

BindingResult<napi_value> value_of(napi_env env, napi_ref ref) {
  napi_value fn = nullptr;
  VMP_NAPI_CHECK(
      check(napi_get_reference_value(env, ref, &fn), "Failed to get the result builder"));
  return fn;
}

}  // namespace

BindingResult<ResultBuilder> result_builder(napi_env env) {
  for (const auto& entry : t_builders) {
    if (entry->env != env) continue;
    VMP_NAPI_TRY(napi_value build, value_of(env, entry->build));
    VMP_NAPI_TRY(napi_value append, value_of(env, entry->append));
    return ResultBuilder{build, append};
  }
  VMP_NAPI_TRY(napi_value pair, compile(env));
  VMP_NAPI_TRY(napi_value build, element(env, pair, 0));
  VMP_NAPI_TRY(napi_value append, element(env, pair, 1));
  auto entry = std::make_unique<CachedBuilder>(CachedBuilder{env, nullptr, nullptr});
  VMP_NAPI_CHECK(check(napi_create_reference(env, build, 1, &entry->build),
                       "Failed to keep the result builder"));
  if (napi_create_reference(env, append, 1, &entry->append) != napi_ok ||
      napi_add_env_cleanup_hook(env, forget_builder, entry.get()) != napi_ok) {
    // Without the hook the references could outlive the environment; compile
    // again next time instead of keeping them.
    napi_delete_reference(env, entry->build);
    if (entry->append != nullptr) napi_delete_reference(env, entry->append);
    return ResultBuilder{build, append};
  }
  t_builders.push_back(std::move(entry));
  return ResultBuilder{build, append};
}

}  // namespace vorlen_manifests_parser::binding

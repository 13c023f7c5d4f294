// Invariants every parse outcome must keep, whatever the input. A broken one
// aborts, so the fuzzer reports it like any crash.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lib.hpp"
#include "support/log.hpp"
#include "support/text.hpp"

namespace vorlen_manifests_parser::fuzzing {

[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

#define VMP_FUZZ_ASSERT(cond)                                     \
  do {                                                            \
    if (!(cond)) ::vorlen_manifests_parser::fuzzing::fail(#cond); \
  } while (0)

// Every other input runs with a sink installed, so that the diagnostic lines
// (positions, byte previews, the payload digest) are built and fuzzed too;
// which inputs is a function of the input, so a crash reproduces. Every line
// must be text: strings from the input reach it only after decoding.
inline void log_for(size_t size) {
  const log::Sink sink = [](log::Level, std::string_view, std::string_view message, void*) {
    VMP_FUZZ_ASSERT(support::is_valid_utf8(support::as_bytes(message)));
  };
  log::set_sink((size & 1) ? sink : nullptr, nullptr, log::Level::Debug);
}

inline void check_text(const std::string& s) {
  VMP_FUZZ_ASSERT(support::is_valid_utf8(support::as_bytes(s)));
}
// What callers see of a stored text.
inline void check_text(const model::Text& t) {
  check_text(t.decoded());
}

inline void check_error(const ParseError& e) {
  const std::string t = e.text();
  const std::string_view v(t);
  VMP_FUZZ_ASSERT(v.starts_with("I/O: ") || v.starts_with("zlib-ng: ") ||
                  v.starts_with("invalid data: ") || v == "encrypted manifests are not supported");
  check_text(t);
}

inline void check_meta(const model::ManifestMeta& m) {
  check_text(m.app_name);
  check_text(m.build_version);
  check_text(m.launch_exe);
  check_text(m.launch_command);
  for (const auto& s : m.prereq_ids) check_text(s);
  check_text(m.prereq_name);
  check_text(m.prereq_path);
  check_text(m.prereq_args);
  VMP_FUZZ_ASSERT(m.build_id.has_value() == (m.data_version != 0));
  if (m.build_id) check_text(*m.build_id);
}

inline void check_chunks(const model::ChunkDataList& c) {
  VMP_FUZZ_ASSERT(c.elements.size() == c.count);
  for (size_t i = 0; i < c.elements.size(); ++i) {
    const auto& e = c.elements[i];
    const auto at = c.chunk_lookup.find(e.guid);
    VMP_FUZZ_ASSERT(at.has_value());
    VMP_FUZZ_ASSERT(*at >= i && *at < c.elements.size());
    VMP_FUZZ_ASSERT(c.elements[*at].guid == e.guid);
    // The text forms the result objects show.
    VMP_FUZZ_ASSERT(e.guid.text().size() == 36);
    VMP_FUZZ_ASSERT(e.hash_text().size() == 16);
    VMP_FUZZ_ASSERT(e.sha_hash.text().size() == 40);
    VMP_FUZZ_ASSERT(!e.file_size_text().empty());
  }
  VMP_FUZZ_ASSERT(c.chunk_lookup.size() <= c.elements.size());
}

// `binary`: parts carry their chunk's index; JSON parts carry none.
inline void check_files(const model::FileManifestList& f, const model::ChunkDataList& c,
                        bool binary) {
  VMP_FUZZ_ASSERT(f.file_manifest_list.size() == f.count);
  for (const auto& file : f.file_manifest_list) {
    check_text(file.filename);
    check_text(file.symlink_target);
    for (const auto& t : file.install_tags) check_text(t);
    check_text(file.mime_type);
    if (f.data_version != 2) VMP_FUZZ_ASSERT(file.mime_type.empty());
    VMP_FUZZ_ASSERT(file.chunk_parts.size() <= 10000);
    uint64_t sum = 0;
    for (const auto& p : file.chunk_parts) {
      sum += p.size();
      const auto at = c.chunk_lookup.find(p.parent_guid());
      VMP_FUZZ_ASSERT(at.has_value());
      if (binary) {
        VMP_FUZZ_ASSERT(p.chunk().has_value() && *p.chunk() == *at);
        VMP_FUZZ_ASSERT(*p.chunk() < c.elements.size());
        VMP_FUZZ_ASSERT(c.elements[*p.chunk()].guid == p.parent_guid());
      } else {
        VMP_FUZZ_ASSERT(!p.chunk().has_value());
      }
    }
    VMP_FUZZ_ASSERT(file.file_size == sum);
  }
}

inline void check_manifest(const Manifest& m, bool binary) {
  // Both routes always fill both lists.
  VMP_FUZZ_ASSERT(m.chunk_list.has_value() && m.file_list.has_value());
  VMP_FUZZ_ASSERT(m.header.guid.empty() && m.header.rolling_hash == 0 && m.header.hash_type == 0);
  if (!binary) VMP_FUZZ_ASSERT(m.meta.has_value() && m.header.header_size == 0);
  if (m.meta) check_meta(*m.meta);
  check_chunks(*m.chunk_list);
  check_files(*m.file_list, *m.chunk_list, binary);
}

}  // namespace vorlen_manifests_parser::fuzzing

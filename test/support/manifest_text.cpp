/*
 * Flattens a parsed manifest into plain text so that two parses can be compared as strings.
 * describe() writes the header, then metadata, chunks and files in that order, and an absent
 * section leaves no lines. The put() overloads give texts and chunk records one format wherever
 * they appear. outcome() extends this to failed parses.
 */
#include "manifest_text.hpp"

#include <sstream>

#include "support/text.hpp"

namespace vorlen_manifests_parser::testing {

namespace {

void put(std::ostringstream& s, const model::Text& t) {
  // The quotes keep an empty text visible as "" and separate neighbours in lists that are written
  // without spaces.
  s << '"' << t.decoded() << '"';
}

void put(std::ostringstream& s, const model::ChunkInfo& c) {
  // A one-byte integer would stream as a character, so int{} makes it print as a number.
  s << c.guid.text() << ' ' << c.hash_text() << ' ' << c.sha_hash.text() << ' ' << int{c.group}
    << ' ' << c.window_size << ' ' << c.file_size_text();
}

}  // namespace

std::string describe(const Manifest& m) {
  std::ostringstream s;
  const model::ManifestHeader& h = m.header;
  s << "header " << h.header_size << ' ' << h.data_size_uncompressed << ' '
    << h.data_size_compressed << ' ' << h.sha1_hash.text() << ' ' << int{h.stored_as} << ' '
    << h.version << ' ';
  put(s, h.guid);
  s << ' ' << h.rolling_hash << ' ' << h.hash_type << '\n';
  if (m.meta) {
    const model::ManifestMeta& x = *m.meta;
    s << "meta " << x.data_size << ' ' << int{x.data_version} << ' ' << x.feature_level << ' '
      << x.is_file_data << ' ' << x.app_id;
    for (const model::Text* t : {&x.app_name, &x.build_version, &x.launch_exe, &x.launch_command}) {
      s << ' ';
      put(s, *t);
    }
    s << " [";
    for (const model::Text& t : x.prereq_ids) put(s, t);
    s << ']';
    for (const model::Text* t : {&x.prereq_name, &x.prereq_path, &x.prereq_args}) {
      s << ' ';
      put(s, *t);
    }
    if (x.build_id) {
      s << " build ";
      put(s, *x.build_id);
    }
    s << '\n';
  }
  if (m.chunk_list) {
    const model::ChunkDataList& c = *m.chunk_list;
    s << "chunks " << c.data_size << ' ' << int{c.data_version} << ' ' << c.count << '\n';
    for (const model::ChunkInfo& e : c.elements) {
      s << "  ";
      put(s, e);
      s << '\n';
    }
    // Looks up each element's own GUID, so the text covers the lookup table as well as the
    // elements. Elements with equal GUIDs print the same target index.
    for (size_t i = 0; i < c.elements.size(); ++i) {
      const std::optional<uint32_t> at = c.chunk_lookup.find(c.elements[i].guid);
      s << "  lookup " << i << " -> " << (at ? std::to_string(*at) : "none") << '\n';
    }
  }
  if (m.file_list) {
    const model::FileManifestList& l = *m.file_list;
    s << "files " << l.data_size << ' ' << int{l.data_version} << ' ' << l.count << '\n';
    for (const model::FileManifest& f : l.file_manifest_list) {
      s << "  ";
      put(s, f.filename);
      s << ' ';
      put(s, f.symlink_target);
      s << ' ' << f.sha_hash.text() << ' ' << int{f.file_meta_flags} << " [";
      for (const model::Text& t : f.install_tags) put(s, t);
      s << "] " << static_cast<int64_t>(f.file_size) << ' ';
      put(s, f.mime_type);
      s << '\n';
      for (const model::ChunkPart& p : f.chunk_parts) {
        s << "    " << p.data_size() << ' ' << p.parent_guid().text() << ' ' << p.offset() << ' '
          << p.size();
        // The index is bounds-checked before use. A part with no index, or one outside the list,
        // ends after its own four fields.
        if (p.chunk() && m.chunk_list && *p.chunk() < m.chunk_list->elements.size()) {
          s << " chunk ";
          put(s, m.chunk_list->elements[*p.chunk()]);
        }
        s << '\n';
      }
    }
  }
  return s.str();
}

std::string outcome(const Result<Manifest>& r) {
  // A description starts with "header" and a failure with "error", so the two can't compare equal.
  return r.ok() ? describe(r.value()) : "error " + r.error().text();
}

}  // namespace vorlen_manifests_parser::testing

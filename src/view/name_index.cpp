/*
 * Builds a hash table from decoded file names to file indices and looks names up in it. Slots hold
 * no names, only half the hash and an index, so find reads names back from the columns and needs
 * the same ones build was given. build must run first; it calls find itself to skip repeats.
 */
#include "view/name_index.hpp"

#include <string>

#include "platform/random.hpp"
#include "support/siphash.hpp"
#include "view/walks.hpp"

namespace vorlen_manifests_parser::view {

const model::FileColumns& files_of(const model::Manifest& m) {
  // Static, so the reference stays valid after the call.
  static const model::FileColumns kNone;
  return m.file_list ? m.file_list->file_manifest_list : kNone;
}

uint64_t name_hash(std::string_view v) {
  const support::RandomKeys& keys = platform::process_random_keys();
  return support::siphash13(keys.k0, keys.k1,
                            {reinterpret_cast<const uint8_t*>(v.data()), v.size()});
}

void NameIndex::build(const model::FileColumns& files) {
  // A power of two, so size - 1 serves as a mask, and at least twice the file count, so an empty
  // slot always ends a probe: 9 files give 32 slots.
  size_t capacity = 16;
  while (capacity < 2 * files.size()) capacity <<= 1;
  slots_.assign(capacity, 0);
  std::string name;
  for (size_t i = 0; i < files.size(); ++i) {
    name.clear();
    files.filenames[i].append_decoded(name);
    const uint64_t h = name_hash(name);
    if (find(files, name, h)) continue;  // a repeated name keeps its first file
    size_t at = static_cast<size_t>(h) & (slots_.size() - 1);
    while (slots_[at] != 0) at = (at + 1) & (slots_.size() - 1);
    // The + 1 keeps file 0 distinct from an empty slot.
    slots_[at] = (h & ~uint64_t{0xffffffff}) | (static_cast<uint64_t>(i) + 1);
  }
  built_ = true;
}

std::optional<uint32_t> NameIndex::find(const model::FileColumns& files, std::string_view name,
                                        uint64_t h) const {
  const uint64_t tag = h & ~uint64_t{0xffffffff};
  std::string decoded;
  for (size_t at = static_cast<size_t>(h) & (slots_.size() - 1); slots_[at] != 0;
       at = (at + 1) & (slots_.size() - 1)) {
    const uint64_t slot = slots_[at];
    // Colliding names mostly differ in the hash's top half, which rules them out without reading
    // the name.
    if ((slot & ~uint64_t{0xffffffff}) != tag) continue;
    const auto i = static_cast<uint32_t>((slot & 0xffffffff) - 1);
    // Nearly always the file sought: what its record needs is asked for
    // while its name is compared.
    prefetch_file_columns(files, i);
    const model::Text& t = files.filenames[i];
    // Bytes equal to a well-formed name are well-formed: shown as they are.
    if (t.raw() == name) return i;
    decoded.clear();
    t.append_decoded(decoded);
    if (decoded == name) return i;
  }
  return std::nullopt;
}

}  // namespace vorlen_manifests_parser::view

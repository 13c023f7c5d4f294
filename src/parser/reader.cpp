#include "parser/reader.hpp"

#include <algorithm>

namespace vorlen_manifests_parser::parser {

// With 3 bytes left, a u32 read reports 3 and leaves the cursor at the end.
ParseError ManifestReader::short_read(unsigned width, const char* type) {
  const uint64_t got = remaining();
  pos_ += got;
  return ParseError::end_of_data("Expected " + std::to_string(width) + " bytes for " + type +
                                 " but got " + std::to_string(got) + " bytes");
}

Result<model::Text> ManifestReader::read_string_checked() {
  VMP_TRY(const uint32_t len, read_u32());
  if (len == 0) return model::Text();
  if (len > kMaxStringLength) {
    return ParseError::io("String length (" + std::to_string(len) +
                          ") exceeds maximum allowed size of " + std::to_string(kMaxStringLength) +
                          " bytes");
  }
  // read_bytes clamps to what is left, so a shorter view means the string was cut off.
  const Bytes got = read_bytes(len);
  if (got.size() < len) {
    return ParseError::end_of_data("Expected " + std::to_string(len) +
                                   " bytes for string but got " + std::to_string(got.size()) +
                                   " bytes");
  }
  return model::Text(got);
}

Result<uint32_t> ManifestReader::append_string_list(std::vector<model::Text>& out) {
  VMP_TRY(const uint32_t count, read_u32());
  if (count > kMaxStringListCount) {
    // Read through keeping nothing, so that a list cut short or with an
    // over-long string fails as any list does; only one that reads whole is
    // refused for its length.
    for (uint32_t i = 0; i < count; ++i) {
      model::Text ignored;
      if (!take_string(ignored)) VMP_CHECK(read_string());
    }
    return ParseError::invalid_data("String list count (" + std::to_string(count) +
                                    ") exceeds the limit of " +
                                    std::to_string(kMaxStringListCount));
  }
  // Every element needs at least its 4-byte length, so the remaining bytes
  // bound what a declared count can honestly ask for.
  // Callers append many lists to one vector: growth stays geometric.
  const size_t need = out.size() + static_cast<size_t>(std::min<uint64_t>(count, remaining() / 4));
  if (need > out.capacity()) out.reserve(std::max(need, 2 * out.capacity()));
  for (uint32_t i = 0; i < count; ++i) {
    VMP_TRY(const model::Text s, read_string());
    out.push_back(s);
  }
  return count;
}

Result<std::vector<model::Text>> ManifestReader::read_string_list() {
  std::vector<model::Text> out;
  VMP_CHECK(append_string_list(out));
  return out;
}

}  // namespace vorlen_manifests_parser::parser

#include "parser/reader.hpp"

#include <algorithm>

namespace vorlen_manifests_parser::parser {

ParseError ManifestReader::short_read(unsigned width, const char* type) {
  const uint64_t got = remaining();
  pos_ += got;
  return ParseError::end_of_data("Expected " + std::to_string(width) + " bytes for " + type +
                                 " but got " + std::to_string(got) + " bytes");
}

Result<std::string> ManifestReader::read_string() {
  VMP_TRY(const uint32_t len, read_u32());
  if (len == 0) return std::string();
  if (len > kMaxStringLength) {
    return ParseError::io(IoError::Category::InvalidData, "String length (" + std::to_string(len) +
                                                              ") exceeds maximum allowed size of " +
                                                              std::to_string(kMaxStringLength) +
                                                              " bytes");
  }
  const Bytes got = read_bytes(len);
  if (got.size() < len) {
    return ParseError::end_of_data("Expected " + std::to_string(len) +
                                   " bytes for string but got " + std::to_string(got.size()) +
                                   " bytes");
  }
  return support::utf8_lossy(got);
}

Result<std::vector<std::string>> ManifestReader::read_string_list() {
  VMP_TRY(const uint32_t count, read_u32());
  std::vector<std::string> out;
  // Every element needs at least its 4-byte length, so the remaining bytes
  // bound what a declared count can honestly ask for.
  out.reserve(std::min<uint64_t>(count, remaining() / 4));
  for (uint32_t i = 0; i < count; ++i) {
    VMP_TRY(std::string s, read_string());
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace vorlen_manifests_parser::parser

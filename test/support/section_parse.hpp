// One section parsed from its bytes, the way the section suites read them: the
// bytes are kept with the result (records view them), and the payload
// reader's position after the parse is kept for the checks on where it stopped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "parser/reader.hpp"
#include "support/result.hpp"

namespace vorlen_manifests_parser::testing {

template <class Record>
struct ParsedSection {
  std::shared_ptr<const std::vector<uint8_t>> bytes;
  Result<Record> result;
  uint64_t position;  // payload reader position after the parse
};

// `parse(reader)` runs on a reader over a copy of `payload`, from `start`.
template <class Parse>
auto parse_section(const std::vector<uint8_t>& payload, Parse&& parse, uint64_t start = 0) {
  auto bytes = std::make_shared<const std::vector<uint8_t>>(payload);
  parser::ManifestReader r(*bytes);
  r.set_position(start);
  auto result = parse(r);
  using Record = std::decay_t<decltype(result.value())>;
  return ParsedSection<Record>{std::move(bytes), std::move(result), r.position()};
}

template <class Record>
std::string error_text(const ParsedSection<Record>& p) {
  return p.result.ok() ? "ok" : p.result.error().text();
}

// The section followed by `tail` bytes of 0xEE, which no field may take.
inline std::vector<uint8_t> with_tail(std::vector<uint8_t> section, size_t tail) {
  section.insert(section.end(), tail, 0xEE);
  return section;
}

}  // namespace vorlen_manifests_parser::testing

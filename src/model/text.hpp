// Texts as the manifest stores them: views of raw bytes that should be UTF-8
// and may not be. They are decoded (each ill-formed sequence replaced by
// U+FFFD) only when shown, so reading a manifest copies no text.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/text.hpp"

namespace vorlen_manifests_parser::model {

class Text {
 public:
  constexpr Text() = default;
  constexpr explicit Text(std::string_view raw) : raw_(raw) {}
  explicit Text(support::Bytes raw) : raw_(reinterpret_cast<const char*>(raw.data()), raw.size()) {}

  // The bytes as stored, undecoded.
  std::string_view raw() const { return raw_; }
  support::Bytes bytes() const { return support::as_bytes(raw_); }
  bool empty() const { return raw_.empty(); }

  // What callers see.
  std::string decoded() const { return support::utf8_lossy(bytes()); }
  // Appends what callers see to `out`: the conversion into JavaScript values
  // decodes every text through here.
  support::TextForm append_decoded(std::string& out) const {
    return support::append_utf8_lossy(out, bytes());
  }

  // Compares what callers see.
  friend bool operator==(const Text& t, std::string_view s) { return t.decoded() == s; }

 private:
  // Never a null pointer, even when empty, so the bytes can go to memcpy.
  std::string_view raw_ = std::string_view("", 0);
};

// What callers see of each text of a list.
inline std::vector<std::string> decoded(std::span<const Text> texts) {
  std::vector<std::string> out;
  out.reserve(texts.size());
  for (const Text& t : texts) out.push_back(t.decoded());
  return out;
}

}  // namespace vorlen_manifests_parser::model

#include "types/json_document.hpp"

#include <array>
#include <charconv>
#include <cstring>
#include <string>

#include "json/reader.hpp"
#include "support/endian.hpp"
#include "support/simd.hpp"
#include "support/text.hpp"
#include "types/json_plain.hpp"

namespace vorlen_manifests_parser::types {

using namespace json;

namespace {

// Keys in the order in which missing ones are reported.
constexpr std::array<std::string_view, 12> kManifestKeys = {
    "ManifestFileVersion", "bIsFileData",     "AppID",         "AppNameString",
    "BuildVersionString",  "LaunchExeString", "LaunchCommand", "PrereqIds",
    "PrereqName",          "PrereqPath",      "PrereqArgs",    "FileManifestList"};
constexpr std::array<std::string_view, 4> kFileKeys = {"Filename", "FileHash", "bIsUnixExecutable",
                                                       "FileChunkParts"};
constexpr size_t kFileOptionalKey = 2;  // "bIsUnixExecutable"
constexpr std::array<std::string_view, 3> kPartKeys = {"Guid", "Offset", "Size"};

// Levels of the values we read, the top-level object being 1.
constexpr int kFileListLevel = 2;
constexpr int kFileLevel = 3;
constexpr int kPartListLevel = 4;
constexpr int kPartLevel = 5;

class DocumentReader {
 public:
  DocumentReader(std::string_view text, bool check_utf8) : c_(text, check_utf8) {}

  Result<JsonManifest> run() {
    JsonManifest doc;
    doc_ = &doc;
    JsonManifest& m = doc;
    c_.skip_ws();
    if (c_.at_end()) return error(syntax_message(Syntax::EofValue));
    if (c_.peek() != '{') {
      if (!invalid_type("struct JsonManifest", 0)) return error();
    }
    if (!read_manifest(m)) return error();
    c_.skip_ws();
    if (!c_.at_end()) {
      c_.advance();
      return error(syntax_message(Syntax::TrailingCharacters));
    }
    // Each file read has exactly one name, kept in file order: the names
    // view their copy from here on.
    const std::string& names = doc.decoded.emplace_back(std::move(names_));
    size_t at = 0;
    for (JsonFileManifest& f : doc.files) {
      f.filename = std::string_view(names).substr(at, f.filename.size());
      at += f.filename.size();
    }
    return doc;
  }

 private:
  // ---- failures -----------------------------------------------------------
  bool fail(std::string message) {
    message_ = std::move(message);
    return false;
  }
  bool fail(Syntax s) { return fail(syntax_message(s)); }
  ParseError error(std::string message) {
    message_ = std::move(message);
    return error();
  }
  ParseError error() {
    const Position pos = c_.position();
    return ParseError::invalid_data("JSON parsing error: " + message_ + " at line " +
                                    std::to_string(pos.line) + " column " +
                                    std::to_string(pos.column));
  }

  // Consumes the value at the cursor to say what it was, then fails with
  // "invalid type". A malformed value fails with its syntax error instead.
  bool invalid_type(std::string_view expected, int depth) {
    std::string found;
    Syntax s = Syntax::Ok;
    switch (c_.peek()) {
      case '"':
        s = c_.read_string(scratch_);
        found = "string ";
        append_quoted(found, scratch_);
        break;
      case 't':
        s = c_.read_literal("true");
        found = "boolean `true`";
        break;
      case 'f':
        s = c_.read_literal("false");
        found = "boolean `false`";
        break;
      case 'n':
        s = c_.read_literal("null");
        found = "null";
        break;
      case '[':
        s = c_.skip_value(depth);
        found = "sequence";
        break;
      case '{':
        s = c_.skip_value(depth);
        found = "map";
        break;
      default: {
        if (c_.peek() != '-' && (c_.peek() < '0' || c_.peek() > '9')) {
          c_.advance();
          return fail(Syntax::ExpectedValue);
        }
        Number n;
        s = c_.read_number(n);
        if (s != Syntax::Ok) break;
        if (n.integer) {
          found = "integer `";
          if (n.negative && n.magnitude != 0) found += '-';
          found += std::to_string(n.magnitude);
        } else {
          char buf[32];
          const auto r = std::to_chars(buf, buf + sizeof buf, n.value);
          found = "floating point `";
          found.append(buf, r.ptr);
        }
        found += '`';
      }
    }
    if (s != Syntax::Ok) return fail(s);
    std::string message = "invalid type: ";
    message += found;
    message += ", expected ";
    message += expected;
    return fail(std::move(message));
  }

  // Room for the entries of a list once its first is read: as many as the
  // rest of the text could hold at `bytes` each, which no entry of the usual
  // form undercuts, so that the list is written once instead of copied as it
  // grows. Room never used is never touched.
  size_t room_for(size_t bytes) const { return c_.rest().size() / bytes + 1; }

  // Whitespace, then the start of a value.
  bool value_start() {
    c_.skip_ws();
    if (c_.at_end()) return fail(Syntax::EofValue);
    return true;
  }

  // ---- values ---------------------------------------------------------------
  // A view into the text, or into the document's decoded texts.
  bool read_text(std::string_view& out, int depth) {
    if (!value_start()) return false;
    if (c_.peek() != '"') return invalid_type("a string", depth);
    bool escaped = false;
    const Syntax s = c_.scan_string(out, escaped);
    if (s != Syntax::Ok) return fail(s);
    if (escaped) {
      std::string& kept = doc_->decoded.emplace_back();
      decode_escapes(out, kept);
      out = kept;
    }
    return true;
  }

  // `null` is taken only when `out_null` is given.
  bool read_bool(bool& out, int depth, bool* out_null = nullptr) {
    if (!value_start()) return false;
    Syntax s;
    switch (c_.peek()) {
      case 't':
        s = c_.read_literal("true");
        out = true;
        break;
      case 'f':
        s = c_.read_literal("false");
        out = false;
        break;
      case 'n':
        if (out_null) {
          s = c_.read_literal("null");
          *out_null = true;
          break;
        }
        [[fallthrough]];
      default:
        return invalid_type("a boolean", depth);
    }
    return s == Syntax::Ok || fail(s);
  }

  bool read_optional_bool(std::optional<bool>& out, int depth) {
    bool v = false, is_null = false;
    if (!read_bool(v, depth, &is_null)) return false;
    out = is_null ? std::nullopt : std::optional<bool>(v);
    return true;
  }

  // An array whose elements `element` reads; `level` is the array's own level.
  template <class Element>
  bool read_sequence(int level, Element&& element) {
    if (!value_start()) return false;
    if (c_.peek() != '[') return invalid_type("a sequence", level - 1);
    c_.advance();
    if (level > kMaxDepth) return fail(Syntax::RecursionLimit);
    c_.skip_ws();
    if (c_.at_end()) return fail(Syntax::EofList);
    if (c_.peek() == ']') {
      c_.advance();
      return true;
    }
    for (;;) {
      if (!element()) return false;
      c_.skip_ws();
      if (c_.at_end()) return fail(Syntax::EofList);
      const char ch = c_.peek();
      c_.advance();
      if (ch == ']') return true;
      if (ch != ',') return fail(Syntax::ExpectedListCommaOrEnd);
      c_.skip_ws();
      if (c_.at_end()) return fail(Syntax::EofValue);
      if (c_.peek() == ']') {
        c_.advance();
        return fail(Syntax::TrailingComma);
      }
    }
  }

  // The members of an object at `level`; the cursor stands on its '{'.
  // `field(i)` reads the value of keys[i]; unknown members are skipped.
  // On success the cursor stands past the closing brace, which is the
  // position of a "missing field" failure.
  template <size_t N, class Field>
  bool read_members(int level, const std::array<std::string_view, N>& keys, uint32_t& seen,
                    Field&& field) {
    c_.advance();
    if (level > kMaxDepth) return fail(Syntax::RecursionLimit);
    c_.skip_ws();
    if (c_.at_end()) return fail(Syntax::EofObject);
    if (c_.peek() == '}') {
      c_.advance();
      return true;
    }
    // Members mostly come in the order of `keys`: the key after the last one
    // read is tried first, as written, before a full scan
    size_t expected = 0;
    for (;;) {
      if (c_.peek() != '"') {
        c_.advance();
        return fail(Syntax::KeyMustBeString);
      }
      size_t index = N;
      Syntax s = Syntax::Ok;
      // (and the one after it, past an optional key that is left out)
      if (expected < N && c_.take_quoted(keys[expected])) {
        index = expected;
      } else if (expected + 1 < N && c_.take_quoted(keys[expected + 1])) {
        index = expected + 1;
      } else {
        std::string_view key;
        bool escaped = false;
        s = c_.scan_string(key, escaped);
        if (s != Syntax::Ok) return fail(s);
        if (escaped) {
          decode_escapes(key, scratch_);
          key = scratch_;
        }
        for (size_t i = 0; i < N; ++i) {
          if (keys[i] == key) {
            index = i;
            break;
          }
        }
      }
      if (index < N) expected = index + 1;
      if (index < N) {
        if (seen & (uint32_t{1} << index)) {
          return fail("duplicate field `" + std::string(keys[index]) + "`");
        }
        seen |= uint32_t{1} << index;
      }
      c_.skip_ws();
      if (c_.at_end()) return fail(Syntax::EofObject);
      const char colon = c_.peek();
      c_.advance();
      if (colon != ':') return fail(Syntax::ExpectedColon);
      if (index < N) {
        if (!field(index)) return false;
      } else {
        s = c_.skip_value(level);
        if (s != Syntax::Ok) return fail(s);
      }
      c_.skip_ws();
      if (c_.at_end()) return fail(Syntax::EofObject);
      const char ch = c_.peek();
      c_.advance();
      if (ch == '}') return true;
      if (ch != ',') return fail(Syntax::ExpectedObjectCommaOrEnd);
      c_.skip_ws();
      if (c_.at_end()) return fail(Syntax::EofObject);
      if (c_.peek() == '}') {
        c_.advance();
        return fail(Syntax::TrailingComma);
      }
    }
  }

  template <size_t N>
  bool check_missing(const std::array<std::string_view, N>& keys, uint32_t seen,
                     size_t optional_key = N) {
    for (size_t i = 0; i < N; ++i) {
      if (i != optional_key && !(seen & (uint32_t{1} << i))) {
        return fail("missing field `" + std::string(keys[i]) + "`");
      }
    }
    return true;
  }

  // The array form of a record with `fields` fields at `level`; the cursor
  // stands on its '['. `field(i)` reads element i. `absent_from` is the index
  // from which an early end is reported as one further (a file entry may end
  // where its optional flag would stand, and then fails on the parts).
  template <class Field>
  bool read_array_form(int level, size_t fields, std::string_view record, size_t absent_from,
                       Field&& field) {
    c_.advance();
    if (level > kMaxDepth) return fail(Syntax::RecursionLimit);
    for (size_t i = 0; i < fields; ++i) {
      c_.skip_ws();
      if (c_.at_end()) return fail(Syntax::EofList);
      if (c_.peek() == ']') {
        c_.advance();
        const size_t n = i == absent_from ? i + 1 : i;
        return fail("invalid length " + std::to_string(n) + ", expected " + std::string(record) +
                    " with " + std::to_string(fields) + " elements");
      }
      if (i > 0) {
        const char ch = c_.peek();
        c_.advance();
        if (ch != ',') return fail(Syntax::ExpectedListCommaOrEnd);
        c_.skip_ws();
        if (c_.at_end()) return fail(Syntax::EofValue);
        if (c_.peek() == ']') {
          c_.advance();
          return fail(Syntax::TrailingComma);
        }
      }
      if (!field(i)) return false;
    }
    c_.skip_ws();
    if (c_.at_end()) return fail(Syntax::EofList);
    const char ch = c_.peek();
    c_.advance();
    if (ch == ']') return true;
    if (ch == ',') return fail(Syntax::TrailingCharacters);
    return fail(Syntax::ExpectedListCommaOrEnd);
  }

  // ---- records --------------------------------------------------------------
  bool read_manifest(JsonManifest& doc) {
    constexpr int level = 1;
    JsonManifest& m = doc;
    uint32_t seen = 0;
    const bool ok = read_members(level, kManifestKeys, seen, [&](size_t i) {
      switch (i) {
        case 0:
          return read_text(m.manifest_file_version, level);
        case 1:
          return read_bool(m.is_file_data, level);
        case 2:
          return read_text(m.app_id, level);
        case 3:
          return read_text(m.app_name, level);
        case 4:
          return read_text(m.build_version, level);
        case 5:
          return read_text(m.launch_exe, level);
        case 6:
          return read_text(m.launch_command, level);
        case 7:
          return read_sequence(level + 1, [&] {
            m.prereq_ids.emplace_back();
            return read_text(m.prereq_ids.back(), level + 1);
          });
        case 8:
          return read_text(m.prereq_name, level);
        case 9:
          return read_text(m.prereq_path, level);
        case 10:
          return read_text(m.prereq_args, level);
        default:
          return read_sequence(kFileListLevel, [&] {
            if (doc.files.capacity() == 0) doc.files.reserve(room_for(128));
            doc.files.emplace_back();
            return read_file(doc.files.back());
          });
      }
    });
    return ok && check_missing(kManifestKeys, seen);
  }

  bool read_parts(JsonFileManifest& f) {
    f.first_part = doc_->part_count();
    const bool ok = read_sequence(kPartListLevel, [&] {
      JsonFileChunkPart part;
      if (!read_part(part)) return false;
      keep_part(part);
      return true;
    });
    f.part_count = doc_->part_count() - f.first_part;
    return ok;
  }

  // Appends a part read whole in its stored form, and its unusual texts.
  void keep_part(const JsonFileChunkPart& p) {
    std::vector<uint8_t>& bytes = doc_->part_bytes;
    if (bytes.capacity() == 0) bytes.reserve(room_for(64) * kPartBytes);
    const size_t index = doc_->part_count();
    const size_t at = bytes.size();
    bytes.resize(at + kPartBytes);
    uint8_t* out = bytes.data() + at;
    std::memset(out, 0, kPartGuidAt);
    std::memcpy(out + kPartGuidAt, p.guid_bytes.data(), 16);
    support::store_u32_le(out + kPartOffsetAt, p.offset_value);
    support::store_u32_le(out + kPartSizeAt, p.size_value);
    if (p.decoded ==
        (JsonFileChunkPart::kGuid | JsonFileChunkPart::kOffset | JsonFileChunkPart::kSize)) {
      return;
    }
    if (!(p.decoded & JsonFileChunkPart::kGuid)) {
      doc_->unusual.push_back({index, JsonFileChunkPart::kGuid, p.guid});
    }
    if (!(p.decoded & JsonFileChunkPart::kOffset)) {
      doc_->unusual.push_back({index, JsonFileChunkPart::kOffset, p.offset});
    }
    if (!(p.decoded & JsonFileChunkPart::kSize)) {
      doc_->unusual.push_back({index, JsonFileChunkPart::kSize, p.size});
    }
  }

  bool read_file_field(JsonFileManifest& f, size_t i) {
    switch (i) {
      case 0:
        if (!read_text(f.filename, kFileLevel)) return false;
        // Copied while it is at hand: the names are read again, one after
        // the other, when the result is made, and then come from one place
        // instead of from all over the text.
        names_.append(f.filename);
        return true;
      case 1:
        if (!read_text(f.file_hash, kFileLevel)) return false;
        f.hash_decoded = plain_hash(f.file_hash, f.hash_bytes);
        return true;
      case 2:
        return read_optional_bool(f.is_unix_executable, kFileLevel);
      default:
        return read_parts(f);
    }
  }

  bool read_file(JsonFileManifest& f) {
    if (!value_start()) return false;
    if (c_.peek() == '{') {
      uint32_t seen = 0;
      return read_members(kFileLevel, kFileKeys, seen,
                          [&](size_t i) { return read_file_field(f, i); }) &&
             check_missing(kFileKeys, seen, kFileOptionalKey);
    }
    if (c_.peek() == '[') {
      return read_array_form(kFileLevel, kFileKeys.size(), "struct JsonFileManifest",
                             kFileOptionalKey, [&](size_t i) { return read_file_field(f, i); });
    }
    return invalid_type("struct JsonFileManifest", kFileListLevel);
  }

  // A part's values in their usual form, read straight from the text: a
  // quote, 32 hex digits or up to 19 decimal digits, a quote. Such digits are
  // plain string bytes, so this reads exactly what the string scan would;
  // anything else leaves the cursor where it was, for the full read.
  bool take_plain_guid(JsonFileChunkPart& p) {
    const std::string_view r = c_.rest();
    if (r.size() < 34 || r[0] != '"' || r[33] != '"') return false;
    if (!plain_guid(r.substr(1, 32), p.guid_bytes)) return false;
    p.guid = r.substr(1, 32);
    p.decoded |= JsonFileChunkPart::kGuid;
    c_.skip(34);
    return true;
  }
  bool take_plain_number(std::string_view& text, uint32_t& value) {
    const std::string_view r = c_.rest();
    if (r.empty() || r[0] != '"') return false;
    uint64_t v = 0;
    size_t i = 1;
    for (; i < r.size() && i <= 20; ++i) {
      const auto d = static_cast<unsigned>(static_cast<unsigned char>(r[i]) - '0');
      if (d > 9) break;
      v = v * 10 + d;
    }
    if (i == 1 || i > 20 || i == r.size() || r[i] != '"') return false;
    text = r.substr(1, i - 1);
    value = static_cast<uint32_t>(v);
    c_.skip(i + 1);
    return true;
  }

  bool read_part_field(JsonFileChunkPart& p, size_t i) {
    switch (i) {
      case 0:
        if (!value_start()) return false;
        if (take_plain_guid(p)) return true;
        if (!read_text(p.guid, kPartLevel)) return false;
        if (plain_guid(p.guid, p.guid_bytes)) p.decoded |= JsonFileChunkPart::kGuid;
        return true;
      case 1:
        return read_part_number(p, p.offset, p.offset_value, JsonFileChunkPart::kOffset);
      default:
        return read_part_number(p, p.size, p.size_value, JsonFileChunkPart::kSize);
    }
  }

  // A part's offset or size: taken straight from the text in its usual form,
  // else read as a text, and marked `flag` in `decoded` when its value is
  // known; any other form is left to the full decoder.
  bool read_part_number(JsonFileChunkPart& p, std::string_view& text, uint32_t& value,
                        uint8_t flag) {
    if (!value_start()) return false;
    if (!take_plain_number(text, value)) {
      if (!read_text(text, kPartLevel)) return false;
      if (!plain_number(text, value)) return true;
    }
    p.decoded |= flag;
    return true;
  }

  bool read_part(JsonFileChunkPart& p) {
    if (!value_start()) return false;
    if (c_.peek() == '{') {
      uint32_t seen = 0;
      return read_members(kPartLevel, kPartKeys, seen,
                          [&](size_t i) { return read_part_field(p, i); }) &&
             check_missing(kPartKeys, seen);
    }
    if (c_.peek() == '[') {
      return read_array_form(kPartLevel, kPartKeys.size(), "struct JsonFileChunkPart",
                             kPartKeys.size(), [&](size_t i) { return read_part_field(p, i); });
    }
    return invalid_type("struct JsonFileChunkPart", kPartListLevel);
  }

  Cursor c_;
  JsonManifest* doc_ = nullptr;
  std::string scratch_;  // decoded keys and described strings, reused
  std::string message_;
  std::string names_;  // every file's name, one after the other
};

}  // namespace

Result<JsonManifest> read_manifest_document(std::string_view text, bool check_utf8) {
  DocumentReader reader(text, check_utf8);
  return reader.run();
}

}  // namespace vorlen_manifests_parser::types

#include "json/document.hpp"

#include <array>
#include <charconv>
#include <string>

#include "json/reader.hpp"

namespace vorlen_manifests_parser::json {

namespace {

// The bound on prerequisite ids, the same as for the binary encoding's
// string lists.
constexpr size_t kMaxPrereqIds = 10000;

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

// A string as shown in "invalid type": quoted, with the quote, the backslash
// and control characters escaped.
void append_quoted(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

class DocumentReader {
 public:
  explicit DocumentReader(std::string_view text) : c_(text) {}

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
    for (;;) {
      if (c_.peek() != '"') {
        c_.advance();
        return fail(Syntax::KeyMustBeString);
      }
      std::string_view key;
      bool escaped = false;
      Syntax s = c_.scan_string(key, escaped);
      if (s != Syntax::Ok) return fail(s);
      if (escaped) {
        decode_escapes(key, scratch_);
        key = scratch_;
      }
      size_t index = N;
      for (size_t i = 0; i < N; ++i) {
        if (keys[i] == key) {
          index = i;
          break;
        }
      }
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
            // As in the binary encoding: a list no real manifest needs, and
            // one that could outgrow what a JavaScript array can hold.
            if (m.prereq_ids.size() >= kMaxPrereqIds) {
              return fail("PrereqIds holds more than " + std::to_string(kMaxPrereqIds) +
                          " entries");
            }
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
            doc.files.emplace_back();
            return read_file(doc.files.back());
          });
      }
    });
    return ok && check_missing(kManifestKeys, seen);
  }

  bool read_parts(JsonFileManifest& f) {
    std::vector<JsonFileChunkPart>& parts = doc_->parts;
    f.first_part = parts.size();
    const bool ok = read_sequence(kPartListLevel, [&] {
      parts.emplace_back();
      return read_part(parts.back());
    });
    f.part_count = parts.size() - f.first_part;
    return ok;
  }

  bool read_file_field(JsonFileManifest& f, size_t i) {
    switch (i) {
      case 0:
        return read_text(f.filename, kFileLevel);
      case 1:
        return read_text(f.file_hash, kFileLevel);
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

  bool read_part_field(JsonFileChunkPart& p, size_t i) {
    switch (i) {
      case 0:
        return read_text(p.guid, kPartLevel);
      case 1:
        return read_text(p.offset, kPartLevel);
      default:
        return read_text(p.size, kPartLevel);
    }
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
};

}  // namespace

Result<JsonManifest> read_manifest_document(std::string_view text) {
  DocumentReader reader(text);
  return reader.run();
}

}  // namespace vorlen_manifests_parser::json

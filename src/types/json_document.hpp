// Reads a JSON manifest document straight into its records, with no tree in
// between: keys are matched after their escapes are decoded, unknown members
// are skipped, and every failure names the place where reading stopped.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace vorlen_manifests_parser::types {

// The document records, one member per key of the encoding. Texts are
// views: into the text read (which must outlive the records) when they hold
// no escape, otherwise into `decoded`; files' names always into `decoded`,
// where they are kept one after the other.

// The texts of one part as written, and the values of those in their usual
// form (32 hex digits, up to 19 plain decimal digits), decoded while the text
// is read; a text whose bit in `decoded` is clear is left to the full
// decoder, which names its fault.
struct JsonFileChunkPart {
  std::string_view guid;    // "Guid"
  std::string_view offset;  // "Offset"
  std::string_view size;    // "Size"
  static constexpr uint8_t kGuid = 1, kOffset = 2, kSize = 4;
  uint8_t decoded = 0;
  std::array<uint8_t, 16> guid_bytes{};
  uint32_t offset_value = 0;  // the low 32 bits
  uint32_t size_value = 0;    // the low 32 bits
};

// A part as the binary encoding stores it, which is what the JSON route
// hands on: 28 bytes, little-endian: data size (always 0 here), the GUID's
// 16 bytes in the order written, offset, size.
inline constexpr size_t kPartBytes = 28;
inline constexpr size_t kPartGuidAt = 4, kPartOffsetAt = 20, kPartSizeAt = 24;

// A part's text that was not in its usual form; its value in `part_bytes`
// stays zero until the full decoder has read it.
struct JsonPartText {
  size_t part = 0;
  uint8_t field = 0;  // JsonFileChunkPart::kGuid, kOffset or kSize
  std::string_view text;
};

struct JsonFileManifest {
  std::string_view filename;               // "Filename"
  std::string_view file_hash;              // "FileHash"
  std::optional<bool> is_unix_executable;  // "bIsUnixExecutable"
  // The hash's 20 bytes when its text has the usual form (sixty digits, three
  // per byte, each group at most 255), decoded while the text is read;
  // otherwise the full decoder names the fault.
  bool hash_decoded = false;
  std::array<uint8_t, 20> hash_bytes{};
  // "FileChunkParts": this file's run in the document's `parts`.
  size_t first_part = 0;
  size_t part_count = 0;
};

struct JsonManifest {
  std::string_view manifest_file_version;    // "ManifestFileVersion"
  bool is_file_data = false;                 // "bIsFileData"
  std::string_view app_id;                   // "AppID"
  std::string_view app_name;                 // "AppNameString"
  std::string_view build_version;            // "BuildVersionString"
  std::string_view launch_exe;               // "LaunchExeString"
  std::string_view launch_command;           // "LaunchCommand"
  std::vector<std::string_view> prereq_ids;  // "PrereqIds"
  std::string_view prereq_name;              // "PrereqName"
  std::string_view prereq_path;              // "PrereqPath"
  std::string_view prereq_args;              // "PrereqArgs"
  std::vector<JsonFileManifest> files;       // "FileManifestList"
  // The parts of all files, in file order, kPartBytes each.
  std::vector<uint8_t> part_bytes;
  // In part order, and within a part in the order guid, offset, size.
  std::vector<JsonPartText> unusual;
  // Texts that held escapes, decoded, and the files' names. A deque never
  // moves what it holds, and moving the document keeps them in place.
  std::deque<std::string> decoded;

  size_t part_count() const { return part_bytes.size() / kPartBytes; }
};

// Failures are InvalidData "JSON parsing error: {message} at line L column C",
// the position being the last byte consumed (see json/reader.hpp): the closing
// brace for a missing field, the key's closing quote for a duplicate, the last
// byte of the offending value for a wrong type, the closing bracket for a short
// array and the comma that starts an extra element for a long one.
// With `check_utf8`, a string that is not well-formed UTF-8 fails the read
// (see Cursor).
Result<JsonManifest> read_manifest_document(std::string_view text, bool check_utf8 = false);

}  // namespace vorlen_manifests_parser::types

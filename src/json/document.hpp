// Reads a JSON manifest document straight into its records, with no tree in
// between: keys are matched after their escapes are decoded, unknown members
// are skipped, and every failure names the place where reading stopped.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace vorlen_manifests_parser::json {

// The document records, one member per key of the encoding. Texts are
// views: into the text read (which must outlive the records) when they hold
// no escape, otherwise into `decoded`.
struct JsonFileChunkPart {
  std::string_view guid;    // "Guid"
  std::string_view offset;  // "Offset"
  std::string_view size;    // "Size"
};

struct JsonFileManifest {
  std::string_view filename;               // "Filename"
  std::string_view file_hash;              // "FileHash"
  std::optional<bool> is_unix_executable;  // "bIsUnixExecutable"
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
  // The parts of all files, in file order.
  std::vector<JsonFileChunkPart> parts;
  // Texts that held escapes, decoded. A deque never moves what it holds, and
  // moving the document keeps them in place.
  std::deque<std::string> decoded;

  std::span<const JsonFileChunkPart> parts_of(const JsonFileManifest& f) const {
    return std::span(parts).subspan(f.first_part, f.part_count);
  }
};

// Failures are InvalidData "JSON parsing error: {message} at line L column C",
// the position being the last byte consumed (see json/reader.hpp): the closing
// brace for a missing field, the key's closing quote for a duplicate, the last
// byte of the offending value for a wrong type, the closing bracket for a short
// array and the comma that starts an extra element for a long one.
Result<JsonManifest> read_manifest_document(std::string_view text);

}  // namespace vorlen_manifests_parser::json

// Reads a JSON manifest document straight into its records, with no tree in
// between: keys are matched after their escapes are decoded, unknown members
// are skipped, and every failure names the place where reading stopped.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace vorlen_manifests_parser::json {

// The document records, one member per key of the encoding.
struct JsonFileChunkPart {
  std::string guid;    // "Guid"
  std::string offset;  // "Offset"
  std::string size;    // "Size"
};

struct JsonFileManifest {
  std::string filename;                        // "Filename"
  std::string file_hash;                       // "FileHash"
  std::optional<bool> is_unix_executable;      // "bIsUnixExecutable"
  std::vector<JsonFileChunkPart> chunk_parts;  // "FileChunkParts"
};

struct JsonManifest {
  std::string manifest_file_version;    // "ManifestFileVersion"
  bool is_file_data = false;            // "bIsFileData"
  std::string app_id;                   // "AppID"
  std::string app_name;                 // "AppNameString"
  std::string build_version;            // "BuildVersionString"
  std::string launch_exe;               // "LaunchExeString"
  std::string launch_command;           // "LaunchCommand"
  std::vector<std::string> prereq_ids;  // "PrereqIds"
  std::string prereq_name;              // "PrereqName"
  std::string prereq_path;              // "PrereqPath"
  std::string prereq_args;              // "PrereqArgs"
  std::vector<JsonFileManifest> files;  // "FileManifestList"
};

// Failures are InvalidData "JSON parsing error: {message} at line L column C",
// the position being the last byte consumed (see json/reader.hpp): the closing
// brace for a missing field, the key's closing quote for a duplicate, the last
// byte of the offending value for a wrong type, the closing bracket for a short
// array and the comma that starts an extra element for a long one.
Result<JsonManifest> read_manifest_document(std::string_view text);

// The same document with its file entries held as views: texts without
// escapes point into the input (which must outlive this), the others into
// `decoded`; the parts of all files sit in one list, each file naming its run.
struct ManifestView {
  struct Part {
    std::string_view guid;
    std::string_view offset;
    std::string_view size;
  };
  struct File {
    std::string_view filename;
    std::string_view file_hash;
    std::optional<bool> is_unix_executable;
    size_t first_part = 0;
    size_t part_count = 0;
  };
  JsonManifest head;  // every member but the file list, which stays empty
  std::vector<File> files;
  std::vector<Part> parts;
  std::deque<std::string> decoded;
};

// Reads exactly as read_manifest_document does, with the same failures.
Result<ManifestView> read_manifest_view(std::string_view text);

}  // namespace vorlen_manifests_parser::json

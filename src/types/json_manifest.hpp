// The JSON encoding: its document records, recognition, reading and conversion.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"
#include "support/text.hpp"

namespace vorlen_manifests_parser {
struct Manifest;
}

namespace vorlen_manifests_parser::types {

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

// Never fails and logs nothing; false sends the input to the binary route.
bool is_json_manifest(support::Bytes input);
Result<JsonManifest> read_json_manifest(std::string_view text);
Result<Manifest> convert_json_manifest(JsonManifest document);
Result<Manifest> parse_json_manifest(support::Bytes input);
// Recognition and parsing with one read of the text when it is a JSON
// manifest: empty exactly when is_json_manifest is false, otherwise what
// parse_json_manifest gives.
std::optional<Result<Manifest>> try_parse_json_manifest(support::Bytes input);

// The decoders of the document's digit strings and GUID texts. Each failure
// is InvalidData with the decoder's own message prefix.
Result<int32_t> parse_version_text(std::string_view text);
Result<int32_t> parse_app_id(std::string_view text);
Result<std::array<uint8_t, 16>> parse_guid(std::string_view text);
Result<uint32_t> parse_number_text(std::string_view text);
Result<std::array<uint8_t, 20>> decode_file_hash(std::string_view text);
// SHA-1 over the identity texts and the file count, standing in for the
// binary header's payload digest.
std::array<uint8_t, 20> document_digest(const JsonManifest& document);

}  // namespace vorlen_manifests_parser::types

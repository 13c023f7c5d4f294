// The JSON encoding: recognition, and the conversion of its document into a
// Manifest.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/manifest.hpp"
#include "support/result.hpp"
#include "support/text.hpp"
#include "types/json_document.hpp"

namespace vorlen_manifests_parser::types {

// Never fails and logs nothing; false sends the input to the binary route.
bool is_json_manifest(support::Bytes input);
// The Manifest's texts view `input`, which must outlive it.
Result<model::Manifest> parse_json_manifest(support::Bytes input);
// Recognition and parsing with one read of the text when it is a JSON
// manifest: empty exactly when is_json_manifest is false, otherwise what
// parse_json_manifest gives.
std::optional<Result<model::Manifest>> try_parse_json_manifest(support::Bytes input);

// The decoders of the document's digit strings and GUID texts. Each failure
// is InvalidData with the decoder's own message prefix.
Result<int32_t> parse_version_text(std::string_view text);
Result<int32_t> parse_app_id(std::string_view text);
Result<std::array<uint8_t, 16>> parse_guid(std::string_view text);
Result<uint32_t> parse_number_text(std::string_view text);
Result<std::array<uint8_t, 20>> decode_file_hash(std::string_view text);

}  // namespace vorlen_manifests_parser::types

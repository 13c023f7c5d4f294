/*
 * Decodes the metadata section in two stages: the size field is read from the payload reader and
 * checked, then the body is cut off and its fields are read in a fixed order from a second reader.
 * The first field that fails ends the parse with its error, and the half-filled result is dropped.
 * Values are logged as they are read, so the debug log shows how far a failed parse got.
 */
#include "types/meta.hpp"

#include "support/log.hpp"
#include "types/section.hpp"

namespace vorlen_manifests_parser::types {

namespace {
constexpr auto kTarget = log::targets::kMeta;
using log::Hex;

// Reads one string field and logs it under `label`.
Status read_field(parser::ManifestReader& r, model::Text& out, const char* label) {
  VMP_TRY(out, r.read_string());
  VMP_DEBUG(kTarget, label, out.decoded());
  return ok_status();
}
}  // namespace

Result<model::ManifestMeta> parse_meta(parser::ManifestReader& payload) {
  VMP_DEBUG(kTarget, "Reading metadata:");
  model::ManifestMeta m;
  VMP_TRY(m.data_size, payload.read_u32());
  VMP_DEBUG(kTarget, "  Data size: {} (0x{})", m.data_size, Hex{m.data_size});
  VMP_CHECK(check_section_size(m.data_size));

  // The size counts its own 4 bytes. The body is taken whole before any field
  // is read, so the payload reader ends past it even when a field fails.
  const support::Bytes body =
      take_section_body(payload, m.data_size, kTarget, "metadata", "ManifestMeta");
  // Keeps an overlong string from reaching into the next section. With a data size of 10 the body
  // has 6 bytes: version, feature level and the file-data byte fit, the app ID does not.
  parser::ManifestReader r(body);

  VMP_TRY(m.data_version, r.read_u8());
  VMP_DEBUG(kTarget, "  Data version: {} (0x{})", m.data_version, Hex{m.data_version});
  VMP_TRY(m.feature_level, r.read_i32());
  VMP_DEBUG(kTarget, "  Feature level: {} (0x{})", m.feature_level,
            Hex{static_cast<uint32_t>(m.feature_level)});
  VMP_TRY(const uint8_t is_file_data, r.read_u8());
  m.is_file_data = is_file_data != 0;
  VMP_DEBUG(kTarget, "  Is file data: {}", m.is_file_data);
  VMP_TRY(m.app_id, r.read_i32());
  VMP_DEBUG(kTarget, "  App ID: {} (0x{})", m.app_id, Hex{static_cast<uint32_t>(m.app_id)});
  VMP_CHECK(read_field(r, m.app_name, "  App name: {}"));
  VMP_CHECK(read_field(r, m.build_version, "  Build version: {}"));
  VMP_CHECK(read_field(r, m.launch_exe, "  Launch exe: {}"));
  VMP_CHECK(read_field(r, m.launch_command, "  Launch command: {}"));
  VMP_TRY(m.prereq_ids, r.read_string_list());
  VMP_DEBUG(kTarget, "  Prerequisite IDs: {}", log::DebugList{model::decoded(m.prereq_ids)});
  VMP_CHECK(read_field(r, m.prereq_name, "  Prerequisite name: {}"));
  VMP_CHECK(read_field(r, m.prereq_path, "  Prerequisite path: {}"));
  VMP_CHECK(read_field(r, m.prereq_args, "  Prerequisite args: {}"));
  // Version 0 leaves the optional empty. For others, emplace makes the empty text that read_field
  // then fills; body bytes after it are ignored.
  if (m.data_version != 0) {
    VMP_CHECK(read_field(r, m.build_id.emplace(), "  Build ID: {}"));
  }
  return m;
}

}  // namespace vorlen_manifests_parser::types

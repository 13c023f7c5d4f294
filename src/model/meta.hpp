// The metadata record: the build as a whole.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorlen_manifests_parser::model {

struct ManifestMeta {
  uint32_t data_size = 0;
  uint8_t data_version = 0;
  int32_t feature_level = 0;
  bool is_file_data = false;
  int32_t app_id = 0;
  std::string app_name;
  std::string build_version;
  std::string launch_exe;
  std::string launch_command;
  std::vector<std::string> prereq_ids;
  std::string prereq_name;
  std::string prereq_path;
  std::string prereq_args;
  std::optional<std::string> build_id;  // only when data_version != 0
};

}  // namespace vorlen_manifests_parser::model

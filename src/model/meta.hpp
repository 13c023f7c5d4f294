// The metadata record: the build as a whole. Its texts are views into the
// bytes the Manifest holds.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "model/text.hpp"

namespace vorlen_manifests_parser::model {

struct ManifestMeta {
  uint32_t data_size = 0;
  uint8_t data_version = 0;
  int32_t feature_level = 0;
  bool is_file_data = false;
  int32_t app_id = 0;
  Text app_name;
  Text build_version;
  Text launch_exe;
  Text launch_command;
  std::vector<Text> prereq_ids;
  Text prereq_name;
  Text prereq_path;
  Text prereq_args;
  std::optional<Text> build_id;  // only when data_version != 0
};

}  // namespace vorlen_manifests_parser::model

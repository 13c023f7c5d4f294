// Processors this process may run on: the size of the default worker pool.
#pragma once

namespace vorlen_manifests_parser::platform {

// The processors in this process's affinity set (a container's or `taskset`'s
// limit included); at least 1.
unsigned available_cpus() noexcept;

}  // namespace vorlen_manifests_parser::platform

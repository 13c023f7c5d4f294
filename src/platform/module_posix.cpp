#include "platform/module.hpp"

namespace vorlen_manifests_parser::platform {

// Done at link time: -Wl,-z,nodelete.
void pin_module() noexcept {}

}  // namespace vorlen_manifests_parser::platform

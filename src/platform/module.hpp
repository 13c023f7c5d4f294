// Keeping this module mapped once it is loaded.
#pragma once

namespace vorlen_manifests_parser::platform {

// Node unloads an add-on when the last worker environment that loaded it
// exits. Unloading would lose the bundled C++ runtime's static state under
// threads that may still be ending, so the module stays for the life of the
// process. ELF builds get this from the linker (-z nodelete); Windows pins
// the DLL here.
void pin_module() noexcept;

}  // namespace vorlen_manifests_parser::platform

#include <windows.h>

#include "platform/module.hpp"

namespace vorlen_manifests_parser::platform {

void pin_module() noexcept {
  // The module holding this function, pinned: FreeLibrary no longer unloads it.
  HMODULE self = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                     reinterpret_cast<LPCWSTR>(&pin_module), &self);
}

}  // namespace vorlen_manifests_parser::platform

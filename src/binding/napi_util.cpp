/*
 * Turns a status number into its name by position in a fixed table, so the order of the entries is
 * the mapping.
 */
#include "binding/napi_util.hpp"

#include <array>

namespace vorlen_manifests_parser::binding {

namespace {
// Indexed by napi_status; the numbers are the host's.
constexpr std::array<std::string_view, 23> kStatusNames = {
    "Ok",
    "InvalidArg",
    "ObjectExpected",
    "StringExpected",
    "NameExpected",
    "FunctionExpected",
    "NumberExpected",
    "BooleanExpected",
    "ArrayExpected",
    "GenericFailure",
    "PendingException",
    "Cancelled",
    "EscapeCalledTwice",
    "HandleScopeMismatch",
    "CallbackScopeMismatch",
    "QueueFull",
    "Closing",
    "BigintExpected",
    "DateExpected",
    "ArrayBufferExpected",
    "DetachableArraybufferExpected",
    "WouldDeadlock",
    "NoExternalBuffersAllowed",
};
}  // namespace

std::string_view status_name(int32_t status) {
  // The status is signed, so both bounds are tested before it becomes an index: 22 gives the last
  // name, while -1, 23 and kUnknownStatus (1024) fall through.
  if (status >= 0 && status < static_cast<int32_t>(kStatusNames.size()))
    return kStatusNames[status];
  return "Unknown";
}

}  // namespace vorlen_manifests_parser::binding

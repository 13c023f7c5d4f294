// Native objects behind JavaScript handles. Every handle is tagged with its
// kind when it is made, and unwrapped only when it carries that tag: a
// handle of another kind, an object wrapped by other code or a plain object
// handed to a method is refused instead of read as the wrong type.
#pragma once

#include <node_api.h>

#include "binding/errors.hpp"

namespace vorlen_manifests_parser::binding {

enum class WrapKind { View, VerifyCall };

// Tags `object`, just wrapped around the native data of `kind`, as that
// kind. An object whose tagging fails is never unwrapped (its wrap still
// frees the data with the object).
BindingStatus tag_as(napi_env env, napi_value object, WrapKind kind, const char* failure);

// The data of a handle tagged by tag_as as `kind`, or nullptr for any other
// value.
void* unwrap_as(napi_env env, napi_value object, WrapKind kind);

// As unwrap_as, and the object no longer holds the data (the caller frees
// it); nullptr, and nothing changed, for any other value.
void* remove_wrap_as(napi_env env, napi_value object, WrapKind kind);

}  // namespace vorlen_manifests_parser::binding

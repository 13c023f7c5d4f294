// How a parse's outcome reaches JavaScript. Shared by every parse export.
#pragma once

#include <node_api.h>

#include "binding/errors.hpp"
#include "lib.hpp"

namespace vorlen_manifests_parser::binding {

// A Manifest becomes its object tree; a ParseError becomes an Error object
// (code "GenericFailure", message its text) that is the result, not thrown.
// A failure of the delivery itself is returned for the caller to throw.
BindingResult<napi_value> deliver(napi_env env, Result<Manifest>&& outcome);

}  // namespace vorlen_manifests_parser::binding

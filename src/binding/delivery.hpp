// How outcomes reach JavaScript: returned values, returned Error objects, and
// the rules for throwing a BindingError. Shared by every export.
#pragma once

#include <node_api.h>

#include "binding/napi_util.hpp"
#include "binding/parse_outcome.hpp"

namespace vorlen_manifests_parser::binding {

// A Manifest becomes its object tree; a BindingError becomes an Error object
// (code the status name, message the reason) that is the result, not thrown.
// A failure of the delivery itself is returned for the caller to throw.
BindingResult<napi_value> deliver(napi_env env, ParseOutcome&& outcome);

// The JavaScript value of an error: the captured exception when it is an
// Error, else a new Error with `code` and `message`. Null only when the host
// refuses to make one.
napi_value error_value(napi_env env, BindingError&& error);

// Throws the error into the environment, unless an exception is already
// pending: that one stands (it is taken and thrown again), so the first of
// several failures is what JavaScript sees.
void throw_error(napi_env env, BindingError&& error);

}  // namespace vorlen_manifests_parser::binding

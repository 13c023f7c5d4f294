/*
 * Evaluates the embedded builder source to get a factory, calls that with the schema object, and
 * reads the named functions off the object it returns. The environment's Instance keeps that
 * object by reference, so later calls skip compilation and only read the properties again.
 * attach_instance must have run first, or instance_of fails the call.
 */
#include "binding/result_builder.hpp"

#include <string>
#include <string_view>

#include "binding/instance.hpp"

namespace vorlen_manifests_parser::binding {

namespace {

// result_builder.js and the result schema it is made from, embedded when
// the add-on is built.
constexpr std::string_view kSource =
#include <generated/result_builder_source.inc>
    ;
constexpr std::string_view kSchema =
#include <generated/result_schema_source.inc>
    ;

// Returns the script's completion value, so each text must end in the expression it is meant to
// yield.
BindingResult<napi_value> run(napi_env env, std::string_view text) {
  napi_value source;
  VMP_CHECK(check(napi_create_string_utf8(env, text.data(), text.size(), &source),
                  "Failed to create the result builder's source"));
  napi_value value;
  // If the script throws, this form of check leaves the exception pending; register_module clears
  // it when it carries on without a builder.
  VMP_CHECK(check(napi_run_script(env, source, &value), "Failed to compile the result builder"));
  return value;
}

// The builder's functions, made from the schema.
BindingResult<napi_value> compile(napi_env env) {
  VMP_TRY(napi_value make, run(env, kSource));
  // A JSON text in parentheses is the same value as a script.
  VMP_TRY(napi_value schema, run(env, "(" + std::string(kSchema) + ")"));
  napi_value global, functions;
  VMP_CHECK(check(napi_get_global(env, &global), "Failed to get the global object"));
  VMP_CHECK(check(napi_call_function(env, global, make, 1, &schema, &functions),
                  "Failed to compile the result builder"));
  return functions;
}

// A missing property reads as undefined with an ok status, so `name` must match the script's key
// exactly.
BindingResult<napi_value> function_of(napi_env env, napi_value functions, const char* name) {
  napi_value fn;
  VMP_CHECK(check(napi_get_named_property(env, functions, name, &fn),
                  "Failed to get the result builder"));
  return fn;
}

// The handles last only as long as the caller's handle scope, so they are fetched per call and not
// stored in the Instance.
BindingResult<ResultBuilder> functions_of(napi_env env, napi_value functions) {
  ResultBuilder b{};
  VMP_TRY(b.build, function_of(env, functions, "build"));
  VMP_TRY(b.append, function_of(env, functions, "appendStrings"));
  VMP_TRY(b.begin, function_of(env, functions, "begin"));
  VMP_TRY(b.step, function_of(env, functions, "step"));
  VMP_TRY(b.heap_room, function_of(env, functions, "heapRoom"));
  VMP_TRY(b.table, function_of(env, functions, "stringsTable"));
  VMP_TRY(b.file_block, function_of(env, functions, "fileBlock"));
  VMP_TRY(b.chunk_block, function_of(env, functions, "chunkBlock"));
  VMP_TRY(b.file_one, function_of(env, functions, "fileOne"));
  return b;
}

}  // namespace

BindingResult<ResultBuilder> result_builder(napi_env env) {
  VMP_TRY(Instance * instance, instance_of(env));
  if (instance->builder != nullptr) {
    napi_value list = nullptr;
    VMP_CHECK(check(napi_get_reference_value(env, instance->builder, &list),
                    "Failed to get the result builder"));
    return functions_of(env, list);
  }
  VMP_TRY(napi_value list, compile(env));
  // Read before the reference is kept, so a failure here leaves `builder` null and the next call
  // compiles afresh.
  VMP_TRY(ResultBuilder b, functions_of(env, list));
  // Without the reference it is compiled again next time; this call still
  // has its functions.
  napi_ref kept = nullptr;
  // A count of 1 makes the reference strong, keeping the object from garbage collection until
  // finalize_instance deletes it.
  if (napi_create_reference(env, list, 1, &kept) == napi_ok) instance->builder = kept;
  return b;
}

}  // namespace vorlen_manifests_parser::binding

#include "binding/result_builder.hpp"

#include <string_view>

#include "binding/instance.hpp"

namespace vorlen_manifests_parser::binding {

namespace {

// result_builder.js, embedded when the add-on is built.
constexpr std::string_view kSource =
#include <generated/result_builder_source.inc>
    ;

BindingResult<napi_value> compile(napi_env env) {
  napi_value source;
  VMP_NAPI_CHECK(check(napi_create_string_utf8(env, kSource.data(), kSource.size(), &source),
                       "Failed to create the result builder's source"));
  napi_value pair;
  VMP_NAPI_CHECK(
      check(napi_run_script(env, source, &pair), "Failed to compile the result builder"));
  return pair;
}

BindingResult<napi_value> element(napi_env env, napi_value list, uint32_t i) {
  napi_value fn;
  VMP_NAPI_CHECK(check(napi_get_element(env, list, i, &fn), "Failed to get the result builder"));
  return fn;
}

BindingResult<ResultBuilder> functions_of(napi_env env, napi_value list) {
  ResultBuilder b{};
  VMP_NAPI_TRY(b.build, element(env, list, 0));
  VMP_NAPI_TRY(b.append, element(env, list, 1));
  VMP_NAPI_TRY(b.begin, element(env, list, 2));
  VMP_NAPI_TRY(b.step, element(env, list, 3));
  VMP_NAPI_TRY(b.heap_room, element(env, list, 4));
  VMP_NAPI_TRY(b.table, element(env, list, 5));
  VMP_NAPI_TRY(b.file_block, element(env, list, 6));
  VMP_NAPI_TRY(b.chunk_block, element(env, list, 7));
  VMP_NAPI_TRY(b.file_one, element(env, list, 8));
  return b;
}

}  // namespace

BindingResult<ResultBuilder> result_builder(napi_env env) {
  VMP_NAPI_TRY(Instance * instance, instance_of(env));
  if (instance->builder != nullptr) {
    napi_value list = nullptr;
    VMP_NAPI_CHECK(check(napi_get_reference_value(env, instance->builder, &list),
                         "Failed to get the result builder"));
    return functions_of(env, list);
  }
  VMP_NAPI_TRY(napi_value list, compile(env));
  VMP_NAPI_TRY(ResultBuilder b, functions_of(env, list));
  // Without the reference it is compiled again next time; this call still
  // has its functions.
  napi_ref kept = nullptr;
  if (napi_create_reference(env, list, 1, &kept) == napi_ok) instance->builder = kept;
  return b;
}

}  // namespace vorlen_manifests_parser::binding

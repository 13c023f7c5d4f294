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

BindingResult<napi_value> element(napi_env env, napi_value pair, uint32_t i) {
  napi_value fn;
  VMP_NAPI_CHECK(check(napi_get_element(env, pair, i, &fn), "Failed to get the result builder"));
  return fn;
}

BindingResult<napi_value> value_of(napi_env env, napi_ref ref) {
  napi_value fn = nullptr;
  VMP_NAPI_CHECK(
      check(napi_get_reference_value(env, ref, &fn), "Failed to get the result builder"));
  return fn;
}

}  // namespace

BindingResult<ResultBuilder> result_builder(napi_env env) {
  VMP_NAPI_TRY(Instance * instance, instance_of(env));
  if (instance->build != nullptr) {
    VMP_NAPI_TRY(napi_value build, value_of(env, instance->build));
    VMP_NAPI_TRY(napi_value append, value_of(env, instance->append));
    return ResultBuilder{build, append};
  }
  VMP_NAPI_TRY(napi_value pair, compile(env));
  VMP_NAPI_TRY(napi_value build, element(env, pair, 0));
  VMP_NAPI_TRY(napi_value append, element(env, pair, 1));
  napi_ref build_ref = nullptr;
  napi_ref append_ref = nullptr;
  VMP_NAPI_CHECK(
      check(napi_create_reference(env, build, 1, &build_ref), "Failed to keep the result builder"));
  const BindingStatus kept = check(napi_create_reference(env, append, 1, &append_ref),
                                   "Failed to keep the result builder");
  if (!kept.ok()) {
    // Compiled again next time; this call still has both functions.
    napi_delete_reference(env, build_ref);
    return ResultBuilder{build, append};
  }
  instance->build = build_ref;
  instance->append = append_ref;
  return ResultBuilder{build, append};
}

}  // namespace vorlen_manifests_parser::binding

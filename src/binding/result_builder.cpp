#include "binding/result_builder.hpp"

#include <algorithm>
#include <memory>
#include <string_view>
#include <vector>

namespace vorlen_manifests_parser::binding {

namespace {

// result_builder.js, embedded when the add-on is built.
constexpr std::string_view kSource =
#include <generated/result_builder_source.inc>
    ;

// One compiled builder per environment on this thread. An environment lives
// on one thread, and a worker's environment goes away with its cleanup hook,
// so a thread-local list needs no lock.
struct CachedBuilder {
  napi_env env;
  napi_ref build;
  napi_ref append;
};
thread_local std::vector<std::unique_ptr<CachedBuilder>> t_builders;

void forget_builder(void* arg) {
  auto* entry = static_cast<CachedBuilder*>(arg);
  napi_delete_reference(entry->env, entry->build);
  napi_delete_reference(entry->env, entry->append);
  std::erase_if(t_builders, [&](const auto& e) { return e.get() == entry; });
}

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
  for (const auto& entry : t_builders) {
    if (entry->env != env) continue;
    VMP_NAPI_TRY(napi_value build, value_of(env, entry->build));
    VMP_NAPI_TRY(napi_value append, value_of(env, entry->append));
    return ResultBuilder{build, append};
  }
  VMP_NAPI_TRY(napi_value pair, compile(env));
  VMP_NAPI_TRY(napi_value build, element(env, pair, 0));
  VMP_NAPI_TRY(napi_value append, element(env, pair, 1));
  auto entry = std::make_unique<CachedBuilder>(CachedBuilder{env, nullptr, nullptr});
  VMP_NAPI_CHECK(check(napi_create_reference(env, build, 1, &entry->build),
                       "Failed to keep the result builder"));
  if (napi_create_reference(env, append, 1, &entry->append) != napi_ok ||
      napi_add_env_cleanup_hook(env, forget_builder, entry.get()) != napi_ok) {
    // Without the hook the references could outlive the environment; compile
    // again next time instead of keeping them.
    napi_delete_reference(env, entry->build);
    if (entry->append != nullptr) napi_delete_reference(env, entry->append);
    return ResultBuilder{build, append};
  }
  t_builders.push_back(std::move(entry));
  return ResultBuilder{build, append};
}

}  // namespace vorlen_manifests_parser::binding

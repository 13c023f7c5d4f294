#include "binding/wrapped.hpp"

namespace vorlen_manifests_parser::binding {

namespace {

// Fixed random values: a tag only has to differ from every other tag.
constexpr napi_type_tag kTags[] = {
    {0x6b1f3e59d2a4c087ULL, 0x93d5e0b74f18a26cULL},  // View
    {0x2c8a71f04e6d93b5ULL, 0xd47e2b19a0c5f863ULL},  // VerifyCall
};

const napi_type_tag& tag_of(WrapKind kind) {
  return kTags[static_cast<int>(kind)];
}

bool tagged_as(napi_env env, napi_value object, WrapKind kind) {
  // Only objects are asked: the host would convert (or throw on) anything else.
  napi_valuetype type;
  if (napi_typeof(env, object, &type) != napi_ok || type != napi_object) return false;
  bool tagged = false;
  return napi_check_object_type_tag(env, object, &tag_of(kind), &tagged) == napi_ok && tagged;
}

}  // namespace

BindingStatus tag_as(napi_env env, napi_value object, WrapKind kind, const char* failure) {
  return check(napi_type_tag_object(env, object, &tag_of(kind)), failure);
}

void* unwrap_as(napi_env env, napi_value object, WrapKind kind) {
  void* data = nullptr;
  if (!tagged_as(env, object, kind) || napi_unwrap(env, object, &data) != napi_ok) return nullptr;
  return data;
}

void* remove_wrap_as(napi_env env, napi_value object, WrapKind kind) {
  void* data = nullptr;
  if (!tagged_as(env, object, kind) || napi_remove_wrap(env, object, &data) != napi_ok) {
    return nullptr;
  }
  return data;
}

}  // namespace vorlen_manifests_parser::binding

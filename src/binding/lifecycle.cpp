/*
 * Keeps one flag per thread, false until that thread itself calls the marker.
 */
#include "binding/lifecycle.hpp"

namespace vorlen_manifests_parser::binding {

namespace {
thread_local bool t_js_thread = false;
}  // namespace

void mark_js_thread() {
  t_js_thread = true;
}
bool is_js_thread() {
  return t_js_thread;
}

}  // namespace vorlen_manifests_parser::binding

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

// Weak, so that the runtime's own definitions replace these when it is part
// of the build, with no change here.
[[gnu::weak]] void on_instance_registered() {}
[[gnu::weak]] void on_last_instance_unloaded() {}

}  // namespace vorlen_manifests_parser::binding

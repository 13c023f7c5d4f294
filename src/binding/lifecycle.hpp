// Which threads are JavaScript threads of this module.
#pragma once

namespace vorlen_manifests_parser::binding {

// Marks the calling thread as a JavaScript thread of this module, and asks.
void mark_js_thread();
bool is_js_thread();

}  // namespace vorlen_manifests_parser::binding

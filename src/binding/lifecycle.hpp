// What the module does when an instance is loaded and when the last one goes.
#pragma once

namespace vorlen_manifests_parser::binding {

// Marks the calling thread as a JavaScript thread of this module, and asks.
void mark_js_thread();
bool is_js_thread();

// Called at the end of every registration, once the exports are in place, and
// when the last loaded instance's exports object has been finalized. The
// asynchronous runtime supplies both (starting itself if it is not running,
// and shutting down); until it is linked in they do nothing.
void on_instance_registered();
void on_last_instance_unloaded();

}  // namespace vorlen_manifests_parser::binding

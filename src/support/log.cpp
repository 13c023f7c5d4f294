/*
 * Holds the process-wide sink and level behind the logging facade, and renders hexadecimal numbers
 * and quoted string lists for its formatter.
 */
#include "support/log.hpp"

#include "support/threads.hpp"

namespace vorlen_manifests_parser::log {

namespace detail {
std::atomic<int> g_max_level{0};
}

namespace {
support::Mutex g_mutex;
Sink g_sink = nullptr;
void* g_ctx = nullptr;
}  // namespace

void set_sink(Sink sink, void* ctx, Level max) {
  support::LockGuard lock(g_mutex);
  g_sink = sink;
  g_ctx = ctx;
  // Without a sink the stored 0 lies below Level::Error, so the logging macros skip formatting
  // altogether.
  detail::g_max_level.store(sink ? static_cast<int>(max) : 0, std::memory_order_relaxed);
}

void write(Level level, std::string_view target, std::string_view message) {
  support::LockGuard lock(g_mutex);
  // The level is tested again under the lock, since set_sink() may have run after the macro's
  // unlocked test.
  if (g_sink && enabled(level)) g_sink(level, target, message, g_ctx);
}

namespace detail {
void put(std::string& out, Hex h) {
  static constexpr char kDigits[] = "0123456789abcdef";
  char buf[16];
  int n = 0;
  uint64_t v = h.v;
  // Runs at least once, so zero prints as "0".
  do {
    buf[n++] = kDigits[v & 15];
    v >>= 4;
  } while (v);
  while (n) out += buf[--n];
}

void put(std::string& out, DebugList l) {
  out += '[';
  for (size_t i = 0; i < l.items.size(); ++i) {
    if (i) out += ", ";
    out += '"';
    for (char c : l.items[i]) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  out += ']';
}
}  // namespace detail

}  // namespace vorlen_manifests_parser::log

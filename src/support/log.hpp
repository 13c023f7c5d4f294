// A levelled logging facade. Nothing is formatted unless a sink is installed,
// and the module installs none: in normal use a log line costs one load.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace vorlen_manifests_parser::log {

enum class Level : int { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4 };

using Sink = void (*)(Level level, std::string_view target, std::string_view message, void* ctx);

namespace detail {
extern std::atomic<int> g_max_level;
}

inline bool enabled(Level level) {
  return static_cast<int>(level) <= detail::g_max_level.load(std::memory_order_relaxed);
}

// Installs `sink` for every level up to `max`; a null sink turns logging off.
void set_sink(Sink sink, void* ctx, Level max = Level::Debug);
void write(Level level, std::string_view target, std::string_view message);

// Lower-case hexadecimal, for "{:x}" in the log texts.
struct Hex {
  uint64_t v;
};

// "{:?}" of a list of strings: ["a", "b"].
struct DebugList {
  const std::vector<std::string>& items;
};

namespace detail {
inline void put(std::string& out, std::string_view s) {
  out += s;
}
inline void put(std::string& out, const std::string& s) {
  out += s;
}
inline void put(std::string& out, const char* s) {
  out += s;
}
inline void put(std::string& out, bool b) {
  out += b ? "true" : "false";
}
void put(std::string& out, Hex h);
void put(std::string& out, DebugList l);
template <class T>
requires std::is_integral_v<T>
void put(std::string& out, T v) {
  if constexpr (std::is_signed_v<T>) {
    out += std::to_string(static_cast<long long>(v));
  } else {
    out += std::to_string(static_cast<unsigned long long>(v));
  }
}
inline void format_into(std::string& out, std::string_view fmt) {
  out += fmt;
}
template <class A, class... Rest>
void format_into(std::string& out, std::string_view fmt, const A& a, const Rest&... rest) {
  const size_t at = fmt.find("{}");
  if (at == std::string_view::npos) {
    out += fmt;
    return;
  }
  out += fmt.substr(0, at);
  put(out, a);
  format_into(out, fmt.substr(at + 2), rest...);
}
}  // namespace detail

// Replaces each "{}" in order; use Hex{} and DebugList{} for the other forms.
template <class... Args>
std::string format(std::string_view fmt, const Args&... args) {
  std::string out;
  detail::format_into(out, fmt, args...);
  return out;
}

}  // namespace vorlen_manifests_parser::log

// Arguments are evaluated only when the level is enabled.
#define VMP_LOG(level, target, ...)                                                               \
  do {                                                                                            \
    if (::vorlen_manifests_parser::log::enabled(level))                                           \
      ::vorlen_manifests_parser::log::write(level, target,                                        \
                                            ::vorlen_manifests_parser::log::format(__VA_ARGS__)); \
  } while (0)

#define VMP_ERROR(target, ...) \
  VMP_LOG(::vorlen_manifests_parser::log::Level::Error, target, __VA_ARGS__)
#define VMP_WARN(target, ...) \
  VMP_LOG(::vorlen_manifests_parser::log::Level::Warn, target, __VA_ARGS__)
#define VMP_INFO(target, ...) \
  VMP_LOG(::vorlen_manifests_parser::log::Level::Info, target, __VA_ARGS__)
#define VMP_DEBUG(target, ...) \
  VMP_LOG(::vorlen_manifests_parser::log::Level::Debug, target, __VA_ARGS__)

namespace vorlen_manifests_parser::log::targets {
inline constexpr std::string_view kRoot = "vorlen_manifests_parser";
inline constexpr std::string_view kHeader = "vorlen_manifests_parser::types::header";
inline constexpr std::string_view kMeta = "vorlen_manifests_parser::types::meta";
inline constexpr std::string_view kChunk = "vorlen_manifests_parser::types::chunk";
inline constexpr std::string_view kFile = "vorlen_manifests_parser::types::file";
}  // namespace vorlen_manifests_parser::log::targets

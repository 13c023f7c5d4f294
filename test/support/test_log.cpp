/*
 * Collects log lines in memory while a CapturedLog exists. The sink receives the object through
 * its context pointer and copies both strings; the destructor unregisters it. contains() needs an
 * exact match.
 */
#include "test_log.hpp"

namespace vorlen_manifests_parser::testing {

CapturedLog::CapturedLog() {
  log::set_sink(
      [](log::Level level, std::string_view target, std::string_view message, void* ctx) {
        static_cast<CapturedLog*>(ctx)->lines_.push_back(
            {level, std::string(target), std::string(message)});
      },
      this);
}

CapturedLog::~CapturedLog() {
  log::set_sink(nullptr, nullptr);
}

bool CapturedLog::contains(const std::string& message) const {
  for (const LogLine& l : lines_) {
    if (l.message == message) return true;
  }
  return false;
}

}  // namespace vorlen_manifests_parser::testing

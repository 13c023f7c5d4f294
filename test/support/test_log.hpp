// A log sink for tests: captures every line with its level and target.
#pragma once

#include <string>
#include <vector>

#include "support/log.hpp"

namespace vorlen_manifests_parser::testing {

struct LogLine {
  log::Level level;
  std::string target;
  std::string message;
};

// Installs itself for its lifetime; lines from any thread are captured.
class CapturedLog {
 public:
  CapturedLog();
  ~CapturedLog();
  const std::vector<LogLine>& lines() const { return lines_; }
  bool contains(const std::string& message) const;

 private:
  std::vector<LogLine> lines_;
};

}  // namespace vorlen_manifests_parser::testing

// The process environment as DOS gives it to the program (DSZLOG is the one
// variable the program reads) and the machine's settings (QUENDRIX_*).
#pragma once

#include <optional>
#include <string>

namespace qx {

class Environment {
 public:
  virtual ~Environment() = default;
  virtual std::optional<std::string> Get(const std::string& name) const = 0;
};

}  // namespace qx

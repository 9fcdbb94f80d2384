#pragma once

#include <map>
#include <optional>
#include <sstream>
#include <string>

/// Sets or unsets environment variables, restoring them on destruction.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ~ScopedEnv();
  void set(const std::string& name, const std::string& value);
  void unset(const std::string& name);

 private:
  void remember(const std::string& name);
  std::map<std::string, std::optional<std::string>> saved_;
};

/// Captures what is written to std::cerr while it lives.
class CaptureStderr {
 public:
  CaptureStderr();
  ~CaptureStderr();
  std::string text() const { return captured_.str(); }

 private:
  std::ostringstream captured_;
  std::streambuf* previous_;
};

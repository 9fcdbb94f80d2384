/*
 * ScopedEnv records each variable's value, or its absence, the first time set or unset touches it,
 * and its destructor restores every one it recorded. CaptureStderr swaps std::cerr's buffer for a
 * string stream and puts the old buffer back when it ends.
 */
#include "support/process_state.h"

#include <iostream>

#include "pathlib/execution_environment.h"
#include "support/system.h"

void ScopedEnv::remember(const std::string& name) {
  // Only the first call records, so setting a variable twice still restores the value it had
  // before the first.
  if (saved_.count(name)) return;
  saved_[name] =
      ExecutionEnvironment::has_environment_variable(name)
          ? std::optional<std::string>(ExecutionEnvironment::get_environment_variable(name))
          : std::nullopt;
}

void ScopedEnv::set(const std::string& name, const std::string& value) {
  remember(name);
  set_environment_variable(name, value);
}

void ScopedEnv::unset(const std::string& name) {
  remember(name);
  unset_environment_variable(name);
}

ScopedEnv::~ScopedEnv() {
  for (const auto& [name, value] : saved_) {
    if (value) {
      set_environment_variable(name, *value);
    } else {
      unset_environment_variable(name);
    }
  }
}

// previous_ takes the buffer that rdbuf replaced; each capture restores exactly that one.
CaptureStderr::CaptureStderr() : previous_(std::cerr.rdbuf(captured_.rdbuf())) {}
CaptureStderr::~CaptureStderr() { std::cerr.rdbuf(previous_); }

#pragma once

/// Runs `release` when it goes out of scope, so that what a function
/// acquires from a layer is given back on every way out; several in one
/// scope run the latest first.
template <typename Release>
class OnScopeExit {
 public:
  /// Holds `release` (a callable taking no arguments) until the scope ends.
  explicit OnScopeExit(Release release) : release_(release) {}
  ~OnScopeExit() { release_(); }
  OnScopeExit(const OnScopeExit&) = delete;
  OnScopeExit& operator=(const OnScopeExit&) = delete;

 private:
  Release release_;
};

#pragma once

#include <streambuf>
#include <string>

/// An output stream buffer that collects what is written in a string kept
/// from run to run: unlike a fresh std::ostringstream, it costs no locale
/// set-up and, once grown, no allocation.
class StringSink : public std::streambuf {
 public:
  /// What was written since the last clear().
  const std::string& text() const { return text_; }
  void clear() { text_.clear(); }

 protected:
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) text_ += traits_type::to_char_type(c);
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    text_.append(s, static_cast<std::size_t>(n));
    return n;
  }

 private:
  std::string text_;
};

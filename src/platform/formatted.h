// Text formatted as printf formats it, into a string of any length.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/printf_check.h"

namespace veldor {

// Sets `text` to `format` with `args` as vsnprintf gives them; false, with `text` empty,
// when the format fails. `args` is used up.
VELDOR_PRINTF(2, 0)
inline bool formatted(std::string& text, const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  const int len = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  text.clear();
  if (len < 0) return false;
  text.resize(static_cast<size_t>(len));
  std::vsnprintf(text.data(), text.size() + 1, format, args);
  return true;
}

// `format` with the arguments that follow, as printf formats them.
VELDOR_PRINTF(1, 2)
inline std::string text_of(const char* format, ...) {  // NOLINT(cert-dcl50-cpp): printf formats
  va_list args;
  va_start(args, format);
  std::string text;
  formatted(text, format, args);
  va_end(args);
  return text;
}

// A count as the "%lld" of a message takes it.
inline long long ll(int64_t n) { return static_cast<long long>(n); }

}  // namespace veldor

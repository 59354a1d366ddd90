// The attribute that has the compiler check a printf-style function's arguments against
// the formats of the C library this program is built with.
#pragma once

// MinGW-w64's C++ runtime prints with its own C99 printf (%zu, %lld), but GCC there takes
// plain "printf" to mean the older Microsoft formats: the GNU name says what is meant.
#if defined(__MINGW32__) && !defined(__clang__)
#define VELDOR_PRINTF(format_index, first_argument) \
  __attribute__((format(gnu_printf, format_index, first_argument)))
#else
#define VELDOR_PRINTF(format_index, first_argument) \
  __attribute__((format(printf, format_index, first_argument)))
#endif

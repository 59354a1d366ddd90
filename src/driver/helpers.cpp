// Helpers that the encoder, decoder and menu share: the progress meter, the overwrite
// check, the file-name primitives and file sizes.
#include "driver/helpers.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "driver/console.h"
#include "driver/settings.h"

namespace veldor {
namespace {

int num_calls = 0;  // ticks since the meter was last reset
constexpr int ticks_per_mark = 5;

// The start of the file-name part: everything after the last "/".
char* name_part(char* filename) {
  // Searching after the last slash keeps dots in directory names from being taken for an
  // extension.
  char* slash = std::strrchr(filename, '/');
  return slash ? slash + 1 : filename;
}

}  // namespace

void print_ruler() { std::printf("0%%..............................................100%%\n"); }

void update_progress(int mode) {
  if (mode == 0) {
    num_calls = 0;
    std::printf("  ");
    return;
  }
  ++num_calls;
  // The division is exact here: tick 5 prints 10%, tick 50 prints 100%.
  if (num_calls % ticks_per_mark == 0) {
    std::printf("  %d%%", (num_calls / ticks_per_mark) * 10);
    curses_refresh();
  }
}

int ok_to_write(const char* filename) {
  struct stat st;
  // lstat does not follow links, so even a dangling symbolic link counts as an existing entry.
  if (lstat(filename, &st) != 0) return -1;
  if (overwrite) return -1;
  std::printf("\n  File %s already exists.  ", filename);
  curses_refresh();
  if (!interactive) return 0;
  std::printf("Overwrite? (N/y) ");
  curses_refresh();
  int answer;
  do {
    int c = getcharacter();
    if (c < 0) {  // end of input: no
      answer = 'N';
      break;
    }
    answer = std::toupper(c);
  } while (answer != 'Y' && answer != 'N');
  std::printf("\n");
  curses_refresh();
  return answer == 'Y' ? -1 : 0;
}

// The first dot counts, not the last: "dir.d/a.tar.gz" becomes "dir.d/a.". Without a dot, the new
// one replaces the terminator, so the buffer needs a spare byte.
void clear_extension(char* filename) {
  char* part = name_part(filename);
  char* dot = std::strchr(part, '.');
  if (!dot) dot = part + std::strlen(part);
  dot[0] = '.';
  dot[1] = '\0';
}

// After -1 the name ends in a dot, ready for an extension to be appended: "a" becomes "a.", and
// "a." stays as it is.
int no_extension(char* filename) {
  char* part = name_part(filename);
  char* dot = std::strchr(part, '.');
  if (!dot) {
    std::strcat(part, ".");
    return -1;
  }
  return dot[1] == '\0' ? -1 : 0;
}

int64_t filesize(Stream& file) {
  // A regular file tells its size without moving the stream at all.
  if (int64_t size = file.regular_size(); size >= 0) return size;
  // Other streams are measured by seeking to the end and back; -1 when the end can't be reached.
  int64_t here = file.tell();
  if (file.seek(0, SEEK_END) != 0) return -1;
  int64_t size = file.tell();
  file.seek(here, SEEK_SET);
  return size;
}

bool same_file(const char* name, const Stream& file) {
  struct stat st;
  uint64_t dev, ino;
  // stat follows symbolic links, so a link to the open file matches, as does a hard link. A failed
  // lookup counts as a different file.
  if (stat(name, &st) != 0 || !file.identity(dev, ino)) return false;
  return st.st_dev == dev && st.st_ino == ino;
}

bool append_name(char* buf, const char* suffix) {
  size_t len = std::strlen(buf);
  size_t add = std::strlen(suffix);
  // Checked before anything is copied, so a refused name stays intact. The copy below takes the
  // suffix's terminator too.
  if (len + add > name_max) return false;
  std::memcpy(buf + len, suffix, add + 1);
  return true;
}

void report_name_too_long() {
  std::printf("\nFile name too long (the limit is %zu characters)!\n", name_max);
  curses_refresh();
}

bool name_too_long(const char* name) {
  if (std::strlen(name) <= name_max) return false;
  report_name_too_long();
  return true;
}

}  // namespace veldor

namespace veldor {
int64_t decimal_value(const char* text) {
  // A value below this limit can take one more digit, even a 9, without overflowing. From the
  // limit on, further digits are skipped but still consumed, so the result stays huge and negating
  // it can't overflow.
  constexpr int64_t limit = INT64_MAX / 10 - 1;
  // The character tests need unsigned values: a negative char would be undefined behaviour.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (std::isspace(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  int64_t value = 0;
  while (std::isdigit(*p)) {
    if (value < limit) value = value * 10 + (*p - '0');
    ++p;
  }
  return negative ? -value : value;
}
}  // namespace veldor

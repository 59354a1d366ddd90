// Standard input and output as the long form's "-": files to read and write.
#include "platform/standard_streams.h"

#include <cerrno>
#include <cstdio>
#include <memory>

#include "platform/terminal.h"

namespace veldor {
namespace {

// Copies what is left of `in` into `out`; false with `err` set when a read or write failed,
// and `writing` when it was a write.
bool copy_rest(FileHandle in, FileHandle out, int& err, bool& writing) {
  constexpr size_t chunk = 1 << 20;
  const auto buffer = std::make_unique<unsigned char[]>(chunk);
  for (;;) {
    const int64_t got = os_read(in, buffer.get(), chunk, err);
    if (got < 0) return false;
    if (got == 0) return true;
    writing = !os_write_all(out, buffer.get(), static_cast<size_t>(got), err);
    if (writing) return false;
  }
}

}  // namespace

FileHandle standard_input_file(int& err, bool& copying) {
  copying = false;
  const FileHandle in = os_standard_handle(0);
  if (in == no_file || standard_stream_was_closed(0)) {
    err = EBADF;
    return no_file;
  }
  OpenFacts facts;
  const FileHandle own = os_duplicate(in, facts, err);
  if (own == no_file) return no_file;
  // A regular file that nothing has read yet is read where it is.
  int ignored = 0;
  if (facts.regular && os_seek(own, 0, SEEK_CUR, ignored) == 0) return own;
  os_close(own, ignored);
  const FileHandle copy = os_unnamed_temporary_file(err);
  if (copy == no_file) {
    copying = true;
    return no_file;
  }
  if (!copy_rest(in, copy, err, copying)) {
    os_close(copy, ignored);
    return no_file;
  }
  return copy;
}

FileHandle standard_output_handle() {
  return standard_stream_was_closed(1) ? no_file : os_standard_handle(1);
}

const char* standard_output_name() { return os_standard_output_name(); }

}  // namespace veldor

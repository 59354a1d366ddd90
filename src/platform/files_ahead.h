// Files created ahead of their turn (the sections a split's workers write): while they are
// guarded, a signal that would end the program at its default action (HUP, INT, QUIT, TERM,
// PIPE; one that was ignored stays ignored) first removes every such file not yet reported,
// then ends the program by the same signal, as the run without them would have ended.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace veldor {

// One file created ahead: its name (which stays put while `created` is 1) and whether it
// stands on disk unreported.
struct FileAhead {
  const char* name = nullptr;
  std::atomic<uint32_t> created{0};
};

// Guards `count` files from `files` on until the guard goes; one guard at a time.
class FilesAheadGuard {
 public:
  FilesAheadGuard(FileAhead* files, size_t count);
  ~FilesAheadGuard();
  FilesAheadGuard(const FilesAheadGuard&) = delete;
  FilesAheadGuard& operator=(const FilesAheadGuard&) = delete;
};

// Brackets the creation of a file ahead (any thread): false when a guarded signal has come,
// and nothing is to be created; otherwise end_create_ahead() follows once `created` is set.
bool begin_create_ahead();
void end_create_ahead();

}  // namespace veldor

// Windows sets no file-size limit on a process.
#include "size_limit.h"

namespace veldor_test {

bool with_file_size_limit(uint64_t /*limit*/, const std::function<void()>& /*body*/) {
  return false;
}

}  // namespace veldor_test

// Writing a whole buffer to a descriptor, however the kernel splits the write.
#pragma once

#include <string_view>

namespace platform {

// Writes all of `bytes` to `fd`: again after an interruption, and for a descriptor that does not
// wait, once it takes more. False, with errno, once it takes nothing more.
bool WriteAll(int fd, std::string_view bytes);

}  // namespace platform

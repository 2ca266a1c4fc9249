/*
 * Makes one mlockall call and turns its errno into text on failure.
 */
#include "host/jack/memory_lock.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstring>

namespace tamberlyn::jack {

std::string lock_memory() {
    if (mlockall(MCL_CURRENT) == 0) return {};
    return std::strerror(errno);
}

}  // namespace tamberlyn::jack

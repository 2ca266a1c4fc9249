// Keeping the real-time thread clear of page faults: every page the process
// has mapped is faulted in and locked in memory before the callback runs.
#ifndef TAMBERLYN_HOST_JACK_MEMORY_LOCK_H
#define TAMBERLYN_HOST_JACK_MEMORY_LOCK_H

#include <string>

namespace tamberlyn::jack {

// Locks every page mapped now, faulting in those not touched yet (buffers an
// object allocated but has not written, the file rings), so that no period
// waits on the kernel for one. Only what is mapped now: locking future
// mappings as well would make allocations beyond the locked-memory limit
// fail. Call it again after allocating more for the real-time thread.
// Returns why the pages could not be locked (over the limit: `ulimit -l`), or "".
std::string lock_memory();

}  // namespace tamberlyn::jack

#endif

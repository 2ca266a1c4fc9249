// Counters of every allocation (operator new and the malloc family) and every
// mutex lock in the process, for tests of code that must do neither. An
// executable that links tamberlyn_realtime_counters replaces those entry
// points (the plug-ins it loads bind to them too) and counts while `counting`
// is on, from any thread. The address sanitizer owns the allocator: in that
// build nothing is replaced, TAMBERLYN_COUNTS_REALTIME_CALLS is not defined,
// and the counts stay 0.
#ifndef TAMBERLYN_TESTS_SUPPORT_REALTIME_COUNTERS_H
#define TAMBERLYN_TESTS_SUPPORT_REALTIME_COUNTERS_H

#include <atomic>

#if defined(__SANITIZE_ADDRESS__)
#elif defined(__has_feature)
#if !__has_feature(address_sanitizer)
#define TAMBERLYN_COUNTS_REALTIME_CALLS 1
#endif
#else
#define TAMBERLYN_COUNTS_REALTIME_CALLS 1
#endif

namespace tamberlyn::testing {

extern std::atomic<bool> counting;     // count while true
extern std::atomic<long> allocations;  // allocations counted
extern std::atomic<long> locks;        // pthread_mutex_lock calls counted

}  // namespace tamberlyn::testing

#endif

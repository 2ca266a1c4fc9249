/*
 * Defines the three counters and, where TAMBERLYN_COUNTS_REALTIME_CALLS is set, replacements for
 * the allocating calls, operator delete and pthread_mutex_lock. Each replacement that counts does
 * so before it forwards to glibc, so a request that then fails is counted too. Memory from new and
 * from malloc comes from the same glibc heap, and releasing it is not counted.
 */
#include "tests/support/realtime_counters.h"

#include <dlfcn.h>
#include <pthread.h>

#include <cerrno>
#include <cstddef>
#include <new>

namespace tamberlyn::testing {

std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
std::atomic<long> locks{0};

}  // namespace tamberlyn::testing

#ifdef TAMBERLYN_COUNTS_REALTIME_CALLS
namespace {

// Relaxed order is enough because the flag and the count guard no other data; a call racing with a
// change of `counting` may fall on either side.
void note_allocation() {
    if (tamberlyn::testing::counting.load(std::memory_order_relaxed))
        tamberlyn::testing::allocations.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

// glibc's own entry points, which the replacements forward to.
extern "C" {
void *__libc_malloc(std::size_t size);
void *__libc_calloc(std::size_t count, std::size_t size);
void *__libc_realloc(void *memory, std::size_t size);
void *__libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void *memory);

void *malloc(std::size_t size) {
    note_allocation();
    return __libc_malloc(size);
}

void *calloc(std::size_t count, std::size_t size) {
    note_allocation();
    return __libc_calloc(count, size);
}

void *realloc(void *memory, std::size_t size) {
    note_allocation();
    return __libc_realloc(memory, size);
}

void *aligned_alloc(std::size_t alignment, std::size_t size) {
    note_allocation();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void **memory, std::size_t alignment, std::size_t size) {
    note_allocation();
    *memory = __libc_memalign(alignment, size);
    return *memory ? 0 : ENOMEM;
}

// Every std::mutex and every lock of a library or the runtime goes through here.
int pthread_mutex_lock(pthread_mutex_t *mutex) {
    using Lock = int (*)(pthread_mutex_t *);
    static Lock next = nullptr;  // glibc's, found on the first call
    if (tamberlyn::testing::counting.load(std::memory_order_relaxed))
        tamberlyn::testing::locks.fetch_add(1, std::memory_order_relaxed);
    // RTLD_NEXT searches after the object holding this definition; a default lookup could return
    // this very function, which would then call itself without end.
    if (next == nullptr) next = reinterpret_cast<Lock>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    return next(mutex);
}
}

// Calls __libc_malloc rather than malloc, so one new counts once. A size of 0 becomes 1, so null
// can only mean failure.
void *operator new(std::size_t size) {
    note_allocation();
    if (void *memory = __libc_malloc(size ? size : 1)) return memory;
    throw std::bad_alloc();
}
// Counted once, inside the single-object form.
void *operator new[](std::size_t size) { return operator new(size); }
void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
    note_allocation();
    return __libc_malloc(size ? size : 1);
}
void *operator new[](std::size_t size, const std::nothrow_t &tag) noexcept { return operator new(size, tag); }
void operator delete(void *memory) noexcept { __libc_free(memory); }
void operator delete[](void *memory) noexcept { __libc_free(memory); }
void operator delete(void *memory, std::size_t) noexcept { __libc_free(memory); }
void operator delete[](void *memory, std::size_t) noexcept { __libc_free(memory); }
#endif

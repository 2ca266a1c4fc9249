// A single-producer, single-consumer queue of trivially copyable values over
// JACK's lock-free ring buffer: one thread writes, another reads, neither
// waits, locks or allocates after construction. Capacity is in values,
// rounded up by JACK to a power of two of bytes, minus one byte.
#ifndef TAMBERLYN_HOST_JACK_RING_BUFFER_H
#define TAMBERLYN_HOST_JACK_RING_BUFFER_H

#include <cstddef>
#include <new>
#include <type_traits>

#include <jack/ringbuffer.h>

namespace tamberlyn::jack {

template <class T>
class RingBuffer {
    static_assert(std::is_trivially_copyable_v<T>, "a ring buffer carries plain values");

public:
    // Room for at least `capacity` values; throws std::bad_alloc if JACK cannot allocate it.
    explicit RingBuffer(std::size_t capacity) : ring_(jack_ringbuffer_create((capacity + 1) * sizeof(T))) {
        if (ring_ == nullptr) throw std::bad_alloc();
    }
    ~RingBuffer() { jack_ringbuffer_free(ring_); }
    RingBuffer(const RingBuffer &) = delete;
    RingBuffer &operator=(const RingBuffer &) = delete;

    // Values that can be written now (producer side) or read now (consumer side).
    std::size_t writable() const { return jack_ringbuffer_write_space(ring_) / sizeof(T); }
    std::size_t readable() const { return jack_ringbuffer_read_space(ring_) / sizeof(T); }

    // Writes all `count` values or none; returns whether they were written.
    bool write(const T *values, std::size_t count) {
        if (writable() < count) return false;
        jack_ringbuffer_write(ring_, reinterpret_cast<const char *>(values), count * sizeof(T));
        return true;
    }
    bool push(const T &value) { return write(&value, 1); }

    // Reads up to `count` values; returns how many were read.
    std::size_t read(T *values, std::size_t count) {
        const std::size_t available = std::min(count, readable());
        jack_ringbuffer_read(ring_, reinterpret_cast<char *>(values), available * sizeof(T));
        return available;
    }
    bool pop(T &value) { return read(&value, 1) == 1; }

private:
    jack_ringbuffer_t *ring_;
};

}  // namespace tamberlyn::jack

#endif

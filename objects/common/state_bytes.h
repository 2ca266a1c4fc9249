// Writing and reading an object's saved state (StateRoutines in
// host/description.h): 4-byte little-endian values, int32 or IEEE float,
// after a 16-byte name. The reader never reads past its bytes: a read beyond
// them yields 0 and marks it failed.
#ifndef TAMBERLYN_OBJECTS_COMMON_STATE_BYTES_H
#define TAMBERLYN_OBJECTS_COMMON_STATE_BYTES_H

#include <bit>
#include <cstdint>
#include <cstring>

namespace tamberlyn::state_bytes {

static_assert(std::endian::native == std::endian::little, "saved states are little-endian");

// A state's first bytes: the object's name and " state", NUL-padded.
using Name = char[16];

class Writer {
public:
    explicit Writer(void *bytes) : at_(static_cast<unsigned char *>(bytes)) {}
    void name(const Name &name) { put(name, sizeof(Name)); }
    template <class T>
    void value(T v) {
        static_assert(sizeof(T) == 4);
        put(&v, 4);
    }
    void floats(const float *values, std::int64_t count) { put(values, static_cast<std::size_t>(count) * 4); }

private:
    void put(const void *data, std::size_t count) {
        std::memcpy(at_, data, count);
        at_ += count;
    }
    unsigned char *at_;
};

class Reader {
public:
    Reader(const void *bytes, std::int64_t size)
        : at_(static_cast<const unsigned char *>(bytes)), left_(size) {}
    bool ok() const { return ok_; }
    std::int64_t left() const { return left_; }
    bool name_is(const Name &name) {
        return take(sizeof(Name)) && std::memcmp(at_ - sizeof(Name), name, sizeof(Name)) == 0;
    }
    template <class T>
    T value() {
        static_assert(sizeof(T) == 4);
        T v{};
        if (take(4)) std::memcpy(&v, at_ - 4, 4);
        return v;
    }
    void floats(float *into, std::int64_t count) {
        if (take(count * 4)) std::memcpy(into, at_ - count * 4, static_cast<std::size_t>(count) * 4);
    }

private:
    bool take(std::int64_t count) {
        if (!ok_ || count < 0 || count > left_) return ok_ = false;
        at_ += count;
        left_ -= count;
        return true;
    }
    const unsigned char *at_;
    std::int64_t left_;
    bool ok_ = true;
};

}  // namespace tamberlyn::state_bytes

#endif

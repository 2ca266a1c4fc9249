// The whole state as bytes, for hosts that save sessions (format in crosssynth.h).
#include <cmath>
#include <cstdint>

#include "objects/common/controls.h"
#include "objects/common/state_bytes.h"
#include "objects/crosssynth/crosssynth.h"

namespace {

using tamberlyn::state_bytes::Reader;
using tamberlyn::state_bytes::Writer;

constexpr tamberlyn::state_bytes::Name magic = "trembalk~ state";
constexpr int32_t version = 1;
// Eleven values of four bytes, 44 in all. The four running values are threshold, mute, autonorm
// and input_time.
constexpr int64_t scalar_values = 1 + 4 + 2 + 4;  // version, settings, sizes, running values

// Three rings of nw, the channel frame of n + 2 and two spectra of n: for n = nw = 1024, 3072 +
// 1026 + 2048 = 6146 values. With both sizes 0 the channel still counts 2.
int64_t array_values(int64_t n, int64_t nw) { return 3 * nw + (n + 2) + 2 * n; }

int64_t total_bytes(int64_t n, int64_t nw) {
    return static_cast<int64_t>(sizeof magic) + 4 * (scalar_values + array_values(n, nw));
}

}  // namespace

extern "C" {

int64_t crosssynth_state_size(const void *record) {
    const auto *x = static_cast<const CrossSynthObject *>(record);
    return total_bytes(x->fft_size, x->window_size);
}

// Returns the bytes written, or -1 before writing any when capacity is too small. The order of
// writes is the format: restore reads in the same order, and total_bytes must count whatever is
// added.
int64_t crosssynth_state_save(const void *record, void *bytes, int64_t capacity) {
    const auto *x = static_cast<const CrossSynthObject *>(record);
    const int64_t n = x->fft_size, nw = x->window_size;
    const int64_t total = total_bytes(n, nw);
    if (capacity < total) return -1;
    Writer out(bytes);
    out.name(magic);
    out.value(version);
    out.value(x->sampling_rate);
    out.value(x->host_vector_size);
    out.value(x->overlap);
    out.value(x->winfac);
    out.value(x->fft_size);
    out.value(x->window_size);
    out.value(x->threshold);
    out.value(static_cast<int32_t>(x->mute));
    out.value(static_cast<int32_t>(x->autonorm));
    out.value(x->input_time);
    out.floats(x->driver_ring, nw);
    out.floats(x->filter_ring, nw);
    out.floats(x->output_ring, nw);
    out.floats(x->channel, n + 2);
    out.floats(x->driver_spectrum, n);
    out.floats(x->filter_spectrum, n);
    return total;
}

int32_t crosssynth_state_restore(void *record, const void *bytes, int64_t size) {
    auto *x = static_cast<CrossSynthObject *>(record);
    if (!bytes || size < 0) return -1;
    Reader in(bytes, size);
    if (!in.name_is(magic) || in.value<int32_t>() != version) return -1;
    const auto rate = in.value<int32_t>();
    const auto vector_size = in.value<int32_t>();
    const auto overlap = in.value<int32_t>();
    const auto winfac = in.value<int32_t>();
    const auto n = in.value<int32_t>();
    const auto nw = in.value<int32_t>();
    if (!in.ok() || rate != x->sampling_rate || vector_size != x->host_vector_size) return -1;
    // The sizes must be the settings' own (0 for sizes that cannot be
    // processed), and the bytes must hold them, before anything changes.
    if (!tamberlyn::controls::is_size_factor(overlap) || winfac < 1 || n < 0 || nw < 0) return -1;
    // Sizes are derived again from the saved settings, so a state can't bring in sizes of its own.
    const SpectralSizes expected = cap_spectral_sizes(overlap, vector_size, winfac);
    if ((n != 0 || nw != 0) && (n != expected.fft_size || nw != expected.window_size)) return -1;
    // An exact match, so surplus bytes are refused as well as missing ones. The 4 stands for the
    // running values, still unread here.
    if (in.left() != 4 * (4 + array_values(n, nw))) return -1;
    x->overlap = overlap;
    x->winfac = winfac;
    crosssynth_init(x, 1);
    // The copies below take their lengths from the saved n and nw, so the record must have come
    // out with the same sizes.
    if (x->fft_size != n || x->window_size != nw) return -1;
    x->threshold = in.value<float>();
    // Compared with 0 before narrowing: 65536 cast straight to int16_t would turn into 0.
    x->mute = static_cast<int16_t>(in.value<int32_t>() != 0);
    x->autonorm = static_cast<int16_t>(in.value<int32_t>() != 0);
    const auto input_time = in.value<int32_t>();
    // Keeps a time in [-nw, nw) and replaces any other by -nw: for nw = 1024, 1023 stays and 1024
    // becomes -1024. With nw = 0 the result is 0.
    x->input_time = input_time >= -nw && input_time < nw ? input_time : -nw;
    in.floats(x->driver_ring, nw);
    in.floats(x->filter_ring, nw);
    in.floats(x->output_ring, nw);
    in.floats(x->channel, n + 2);
    in.floats(x->driver_spectrum, n);
    in.floats(x->filter_spectrum, n);
    return in.ok() ? 0 : -1;
}

}  // extern "C"

// Fuzzes quellory~ through the runtime: its five creation arguments, every
// bound message (recording, switches, playback modes, band, threshold, store size, overlap,
// window factor), numbers into the increment, position and transposition
// inlets, rate and vector-size changes, and signals of every kind.
#include <cmath>
#include <limits>

#include "objects/common/controls.h"
#include "objects/sampler/sampler.h"
#include "tests/fuzz/object_driver.h"

namespace {

using tamberlyn::Value;
using tamberlyn::controls::is_size_factor;
using tamberlyn::controls::truncate_to_int32;
using tamberlyn::fuzz::number_of;
using tamberlyn::fuzz::ResizeRequest;

// The store holds what the user asks for: one frame of N + 2 floats per vector
// of the requested length. Larger stores than this are left out: they take
// the same paths as smaller ones, only slower, and the fuzzer's allocation
// limit is to flag allocations nobody asked for.
constexpr double store_budget_bytes = 32.0 * 1024 * 1024;

// The object's rate rule: a rate beyond the 32-bit range reads as 0, which
// becomes 44100.
int32_t effective_rate(float sampling_rate) {
    const int32_t rate = sampling_rate > -2147483649.0 && sampling_rate < 2147483648.0
                             ? static_cast<int32_t>(sampling_rate)
                             : 0;
    return rate == 0 ? 44100 : rate;
}

// Work of a (re)initialisation: the cosine table, the windows, their response and the FFT
// tables, and (unless only the window changes) a new store; infinity for a
// store beyond the budget.
double init_work(double duration, float sampling_rate, int vector_size, int32_t overlap, int32_t winfac,
                 bool new_store) {
    if (!(duration > 0)) duration = 1.0;
    if (!is_size_factor(overlap)) overlap = 4;
    if (!is_size_factor(winfac)) winfac = 1;
    const double fft_size = std::fmin(static_cast<double>(overlap) * vector_size, REAL_FFT_MAX_SIZE);
    const double window_size =
        std::fmin(static_cast<double>(overlap) * vector_size * winfac, REAL_FFT_MAX_WINDOW_SIZE);
    // The window's response at SAMPLER_RESPONSE_STEPS + 1 offsets costs a pass over it each.
    const double tables = 2.0 * static_cast<double>(SAMPLER_TABLE_LENGTH) + 10.0 * (fft_size + window_size) +
                          (static_cast<double>(SAMPLER_RESPONSE_STEPS) + 1.0) * window_size;
    if (!new_store) return tables;
    const double frames = std::floor(duration * effective_rate(sampling_rate) / vector_size);
    if (!(frames < 2147483648.0)) return tables;  // refused without allocating
    const double bytes = std::fmax(frames, 1.0) * ((fft_size + 2) * sizeof(float) + sizeof(float *));
    if (bytes > store_budget_bytes) return std::numeric_limits<double>::infinity();
    return tables + 4.0 * frames + bytes / 16;  // the index is written frame by frame
}

double resize_work(const void *record, const ResizeRequest &request) {
    const auto *x = static_cast<const SamplerObject *>(record);
    double duration = x->duration;
    int32_t overlap = x->overlap;
    int32_t winfac = x->winfac;
    bool new_store = true;
    if (request.message) {
        const tamberlyn::Message &message = *request.message;
        const double value = message.arguments.empty() ? 0 : number_of(message.arguments[0]);
        const int32_t factor = truncate_to_int32(value);
        if (message.selector == "size" && value > 0)
            duration = static_cast<float>(value * 0.001);
        else if (message.selector == "overlap" && is_size_factor(factor))
            overlap = factor;
        else if (message.selector == "winfac" && is_size_factor(factor))
            winfac = factor, new_store = !x->frames;
        else
            return 0;
    }
    return init_work(duration, request.sampling_rate, request.vector_size, overlap, winfac, new_store);
}

// Creation also allocates the fixed buffers, 1.8 MB zero-filled.
double creation_work(const std::vector<Value> &arguments, float sampling_rate, int vector_size) {
    const auto argument = [&](std::size_t i) {
        return arguments.size() > i ? static_cast<float>(number_of(arguments[i])) : 0.0f;
    };
    const double duration = static_cast<float>(argument(0) * 0.001);
    return 5.5e4 + init_work(duration, sampling_rate, vector_size, truncate_to_int32(argument(3)),
                             truncate_to_int32(argument(4)), true);
}

// Recording: a fold of Nw and a transform of N; playback: D samples per band bin.
double work_per_vector(const void *record, int vector_size) {
    const auto *x = static_cast<const SamplerObject *>(record);
    const double bins = x->high_bin > x->low_bin ? x->high_bin - x->low_bin : 0;
    return 2.0 * x->window_size + 20.0 * x->fft_size + (bins + 1) * vector_size;
}

const tamberlyn::fuzz::FuzzedObject object{
    .class_name = "quellory~",
    .creation_arguments = 5,
    .messages = {{"acquire_sample", 0},
                 {"mute", 1},
                 {"playthrough", 1},
                 {"verbose", 1},
                 {"abs_thresh", 1},
                 {"phaselock", 1},
                 {"formant", 1},
                 {"fftsynth", 1},
                 {"low_freq", 1},
                 {"high_freq", 1},
                 {"size", 1},
                 {"overlap", 1},
                 {"winfac", 1},
                 {"fftinfo", 0}},
    .control_inlets = {1, 2, 3},
    .work_per_vector = work_per_vector,
    .resize_work = resize_work,
    .creation_work = creation_work,
    .work_budget = 1e5,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    return tamberlyn::fuzz::run_object_input(object, data, size);
}

// Fuzzes quellory~ through the runtime: its five creation arguments, every
// bound message (recording, switches, band, threshold, store size, overlap,
// window factor), numbers into the increment, position and transposition
// inlets, rate and vector-size changes, and signals of every kind.
#include <cmath>

#include "objects/sampler/sampler.h"
#include "tests/fuzz/object_driver.h"

namespace {

using tamberlyn::Value;
using tamberlyn::fuzz::ResizeRequest;

// The store holds what the user asks for: one frame of N + 2 floats per vector
// of the requested length. Larger stores than this are left out, so that the
// fuzzer's allocation limit flags only allocations nobody asked for.
constexpr double store_budget_bytes = 256.0 * 1024 * 1024;

// The object's own rules for numbers it truncates and size factors it accepts.
int32_t truncated(double value) {
    return value > -2147483649.0 && value < 2147483648.0 ? static_cast<int32_t>(value) : 0;
}

bool is_size_factor(int32_t n) { return n >= 1 && n <= 8192 && (n & (n - 1)) == 0; }

int32_t effective_rate(float sampling_rate) {
    const int32_t rate = truncated(sampling_rate);
    return rate == 0 ? 44100 : rate;
}

bool store_fits(double duration, float sampling_rate, int vector_size, int32_t overlap) {
    if (!(duration > 0)) duration = 1.0;
    if (!is_size_factor(overlap)) overlap = 4;
    const double frames = std::floor(duration * effective_rate(sampling_rate) / vector_size);
    if (!(frames < 2147483648.0)) return true;  // refused without allocating
    const double fft_size = std::fmin(static_cast<double>(overlap) * vector_size, REAL_FFT_MAX_SIZE);
    return std::fmax(frames, 1.0) * ((fft_size + 2) * sizeof(float) + sizeof(float *)) <= store_budget_bytes;
}

double number_of(const Value &value) {
    if (const auto *i = std::get_if<std::int32_t>(&value)) return *i;
    if (const auto *d = std::get_if<double>(&value)) return *d;
    return 0;
}

bool resize_fits(const void *record, const ResizeRequest &request) {
    const auto *x = static_cast<const SamplerObject *>(record);
    double duration = x->duration;
    int32_t overlap = x->overlap;
    if (request.message) {
        const tamberlyn::Message &message = *request.message;
        const double value = message.arguments.empty() ? 0 : number_of(message.arguments[0]);
        if (message.selector == "size" && value > 0)
            duration = static_cast<float>(value * 0.001);
        else if (message.selector == "overlap")
            overlap = is_size_factor(truncated(value)) ? truncated(value) : overlap;
        else
            return true;
    }
    return store_fits(duration, request.sampling_rate, request.vector_size, overlap);
}

bool creation_fits(const std::vector<Value> &arguments, float sampling_rate, int vector_size) {
    const double duration = arguments.size() > 0 ? static_cast<float>(static_cast<float>(number_of(arguments[0])) * 0.001) : 0;
    const int32_t overlap = arguments.size() > 3 ? truncated(static_cast<float>(number_of(arguments[3]))) : 4;
    return store_fits(duration, sampling_rate, vector_size, overlap);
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
    .messages = {{"acquire_sample", 0}, {"mute", 1},     {"playthrough", 1}, {"verbose", 1},
                 {"abs_thresh", 1},     {"low_freq", 1}, {"high_freq", 1},   {"size", 1},
                 {"overlap", 1},        {"winfac", 1},   {"fftinfo", 0}},
    .work_per_vector = work_per_vector,
    .resize_fits = resize_fits,
    .creation_fits = creation_fits,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    return tamberlyn::fuzz::run_object_input(object, data, size);
}

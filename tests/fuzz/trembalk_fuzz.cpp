// Fuzzes trembalk~ through the runtime: overlap and window-factor arguments
// and messages, "mute", "autonorm", "fftinfo", the threshold as a number or a
// signal, rate and vector-size changes, and driver and filter signals of
// every kind.
#include <algorithm>
#include <cstdint>

#include "objects/common/controls.h"
#include "objects/crosssynth/crosssynth.h"
#include "tests/fuzz/object_driver.h"

namespace {

using tamberlyn::Value;
using tamberlyn::controls::is_size_factor;
using tamberlyn::controls::truncate_to_int32;
using tamberlyn::fuzz::number_of;
using tamberlyn::fuzz::ResizeRequest;

// Two folds and an overlap-add of Nw samples, three transforms of N.
double work_per_vector(const void *record, int vector_size) {
    const auto *x = static_cast<const CrossSynthObject *>(record);
    return 4.0 * x->window_size + 40.0 * x->fft_size + vector_size;
}

// A (re)initialisation computes both windows (Nw samples) and the FFT tables (N).
double init_work(double overlap, double winfac, int vector_size) {
    const double n = overlap * vector_size;
    return 10.0 * (std::min(n, 16384.0) + std::min(n * winfac, 65536.0));
}

double resize_work(const void *record, const ResizeRequest &request) {
    const auto *x = static_cast<const CrossSynthObject *>(record);
    double overlap = x->overlap, winfac = x->winfac;
    if (const tamberlyn::Message *message = request.message) {
        const int32_t factor =
            truncate_to_int32(message->arguments.empty() ? 0 : number_of(message->arguments[0]));
        if ((message->selector != "overlap" && message->selector != "winfac") || !is_size_factor(factor))
            return 0;
        (message->selector == "overlap" ? overlap : winfac) = factor;
    }
    return init_work(overlap, winfac, request.vector_size);
}

// Creation also allocates the fixed buffers, 2.2 MB zero-filled.
double creation_work(const std::vector<Value> &arguments, float, int vector_size) {
    const auto argument = [&](std::size_t i) {
        return truncate_to_int32(arguments.size() > i ? static_cast<float>(number_of(arguments[i])) : 0.0f);
    };
    const int32_t overlap = argument(0) >= 1 && is_size_factor(argument(0)) ? argument(0) : 4;
    return 2e4 + init_work(overlap, std::max(argument(1), 1), vector_size);
}

const tamberlyn::fuzz::FuzzedObject object{
    .class_name = "trembalk~",
    .creation_arguments = 2,
    .messages = {{"mute", 1}, {"overlap", 1}, {"winfac", 1}, {"fftinfo", 0}, {"autonorm", 1}},
    .control_inlets = {2},
    .work_per_vector = work_per_vector,
    .resize_work = resize_work,
    .creation_work = creation_work,
    .work_budget = 8e4,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    return tamberlyn::fuzz::run_object_input(object, data, size);
}

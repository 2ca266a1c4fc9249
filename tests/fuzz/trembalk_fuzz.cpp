// Fuzzes trembalk~ through the runtime: overlap and window-factor arguments
// and messages, "mute", "autonorm", "fftinfo", the threshold as a number or a
// signal, rate and vector-size changes, and driver and filter signals of
// every kind.
#include "objects/crosssynth/crosssynth.h"
#include "tests/fuzz/object_driver.h"

namespace {

// Two folds and an overlap-add of Nw samples, three transforms of N.
double work_per_vector(const void *record, int vector_size) {
    const auto *x = static_cast<const CrossSynthObject *>(record);
    return 4.0 * x->window_size + 40.0 * x->fft_size + vector_size;
}

const tamberlyn::fuzz::FuzzedObject object{
    .class_name = "trembalk~",
    .creation_arguments = 2,
    .messages = {{"mute", 1}, {"overlap", 1}, {"winfac", 1}, {"fftinfo", 0}, {"autonorm", 1}},
    .work_per_vector = work_per_vector,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    return tamberlyn::fuzz::run_object_input(object, data, size);
}

// Fuzzes nimbrel~ through the runtime: creation arguments, numbers into every
// inlet, "clear", "assist", rate and vector-size changes and signals of every
// kind into the input, cutoff and resonance inlets.
#include "tests/fuzz/object_driver.h"

namespace {

double work_per_vector(const void *, int vector_size) { return vector_size; }

const tamberlyn::fuzz::FuzzedObject object{
    .class_name = "nimbrel~",
    .creation_arguments = 2,
    .messages = {{"clear", 0}},
    .control_inlets = {1, 2},
    .work_per_vector = work_per_vector,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    return tamberlyn::fuzz::run_object_input(object, data, size);
}

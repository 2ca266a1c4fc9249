// The shared engine of the object fuzzers. The input bytes choose the host's
// sampling rate and vector size, the creation arguments, which inlets carry
// signals, and then a sequence of steps: named messages, numbers into
// inlets, "assist" queries, rate and vector-size changes (each a new "dsp"),
// the disabled flag, re-creation, and runs of vectors whose signals may hold
// NaN, infinities, subnormals and huge values.
//
// After every run of vectors the engine checks that each outlet is finite
// while everything the instance has ever received was finite (and every
// signal sample within ±1000); a violation aborts, which libFuzzer reports
// with the input that caused it. The address and undefined-behaviour
// sanitizers catch touches outside any buffer; libFuzzer's -timeout catches
// a call that does not return.
#ifndef TAMBERLYN_TESTS_FUZZ_OBJECT_DRIVER_H
#define TAMBERLYN_TESTS_FUZZ_OBJECT_DRIVER_H

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/runtime.h"

namespace tamberlyn::fuzz {

// A message the class binds, with how many numbers it takes (0 or 1).
struct FuzzedMessage {
    std::string selector;
    int numbers;
};

// What the engine may need to ask before a step that resizes the object.
struct ResizeRequest {
    float sampling_rate;
    int vector_size;
    const Message *message;  // the message about to be sent, or null for a rate or size change
};

struct FuzzedObject {
    std::string class_name;
    int creation_arguments;  // numbers the fuzzer may pass at creation
    std::vector<FuzzedMessage> messages;
    // Samples of work one vector costs at the record's current sizes, so that
    // every input stays within a bounded time.
    double (*work_per_vector)(const void *record, int vector_size) = nullptr;
    // False if a resize would make the object ask for more memory than the
    // fuzzer allows (a store the user asked for, not a fault). Null: always fits.
    bool (*resize_fits)(const void *record, const ResizeRequest &request) = nullptr;
    bool (*creation_fits)(const std::vector<Value> &arguments, float sampling_rate,
                          int vector_size) = nullptr;
};

// Runs one fuzz input against the class. Returns 0, as libFuzzer expects.
int run_object_input(const FuzzedObject &object, const std::uint8_t *data, std::size_t size);

// A number for a message or an argument: one of the interesting values (0,
// ±1, powers of two, the edges of float and int ranges, subnormals, huge
// values, NaN, ±infinity) or, rarely, any double.
double fuzzed_number(FuzzedDataProvider &input);

}  // namespace tamberlyn::fuzz

#endif

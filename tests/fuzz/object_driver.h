// The shared engine of the object fuzzers. The input bytes choose the host's
// sampling rate and vector size, the creation arguments, which inlets carry
// signals, and then a sequence of steps: named messages, numbers into
// inlets, "assist" queries, rate and vector-size changes (each a new "dsp"),
// the disabled flag, re-creation, and runs of vectors whose signals may hold
// NaN, infinities, subnormals and huge values.
//
// Inputs are cheap, so that the fuzzer runs hundreds to thousands a second
// (most of a spectral object's input is its creation): vector sizes
// from 1 to 256 are the common choice (byte values from 240 choose 512 to
// 16384), each input may cost its object's work budget in samples of work,
// and one input in thirty-two (by its first choice) may take one more step of at
// most large_step_budget, after which it ends: the largest sizes are reached
// by inputs of their own. Each input gets a new runtime (cheap: the search
// path is found once) that is not started until the input runs vectors or
// resizes, so that its object sees messages before its first "dsp".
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

#include "host/runtime/runtime.h"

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
    // Signal inlets the object reads only at the first sample of each vector;
    // the engine fills only those samples.
    std::vector<int> control_inlets = {};
    // Samples of work one vector costs at the record's current sizes, so that
    // every input stays within a bounded time.
    double (*work_per_vector)(const void *record, int vector_size) = nullptr;
    // Samples of work a resize (a message, or a new rate or vector size) or
    // the creation costs: windows, tables and the store for the sizes it
    // leads to; infinity if it would ask for more memory than the fuzzer
    // allows (a store the user asked for, not a fault). Null: free.
    double (*resize_work)(const void *record, const ResizeRequest &request) = nullptr;
    double (*creation_work)(const std::vector<Value> &arguments, float sampling_rate,
                            int vector_size) = nullptr;
    // Samples of work one input may cost.
    double work_budget = 6e4;
};

// The most one step may cost beyond an input's budget (a vector or a resize
// at the largest sizes), in the inputs that may take such a step; it is the
// input's last.
inline constexpr double large_step_budget = 2e6;

// Runs one fuzz input against the class. Returns 0, as libFuzzer expects.
int run_object_input(const FuzzedObject &object, const std::uint8_t *data, std::size_t size);

// The number an argument carries (an int or a double); 0 for a symbol.
double number_of(const Value &value);

// A number for a message or an argument: one of the interesting values (0,
// ±1, powers of two, the edges of float and int ranges, subnormals, huge
// values, NaN, ±infinity) or, rarely, any double.
double fuzzed_number(FuzzedDataProvider &input);

}  // namespace tamberlyn::fuzz

#endif

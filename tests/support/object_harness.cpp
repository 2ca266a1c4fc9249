/*
 * Builds a runtime with a captured console, creates one object in it and wires its inlets and
 * outlets to external channels. Each run then pads the given signals to whole vectors, processes
 * them and returns the output buffers. Successive runs use the same runtime and instance, not
 * fresh ones.
 */
#include "tests/support/object_harness.h"

#include <algorithm>

namespace tamberlyn::testing {

ObjectHarness::ObjectHarness(const std::string &class_name, std::vector<Value> arguments,
                             HarnessOptions options)
    : console_(std::make_shared<CapturedConsole>()), signal_inlet_count_(options.signal_inlets.size()) {
    RuntimeOptions runtime_options;
    runtime_options.sampling_rate = options.sampling_rate;
    runtime_options.vector_size = options.vector_size;
    runtime_options.in_place = options.in_place;
    runtime_options.console = console_;
    runtime_ = std::make_unique<Runtime>(runtime_options);
    id_ = runtime_->create(class_name, arguments);
    // Channel i feeds the i-th listed inlet, not inlet i: with signal_inlets {0, 2}, channel 1
    // goes to inlet 2.
    for (std::size_t i = 0; i < options.signal_inlets.size(); ++i)
        runtime_->route_input(static_cast<int>(i), id_, options.signal_inlets[i]);
    for (int outlet = 0; outlet < runtime_->outlet_count(id_); ++outlet)
        runtime_->route_output(id_, outlet, outlet);
}

std::vector<std::vector<float>> ObjectHarness::run(const std::vector<std::vector<float>> &inputs,
                                                   long vectors) {
    const std::size_t length =
        static_cast<std::size_t>(vectors) * static_cast<std::size_t>(runtime_->vector_size());
    // One channel per routed inlet, whatever the caller passes: missing inputs are silent, extra
    // ones ignored, long ones cut. With 2 vectors of 64, a 100-sample input gains 28 zeros.
    std::vector<std::vector<float>> padded(signal_inlet_count_, std::vector<float>(length, 0.0f));
    for (std::size_t i = 0; i < inputs.size() && i < padded.size(); ++i)
        std::copy_n(inputs[i].begin(), std::min(inputs[i].size(), length), padded[i].begin());
    std::vector<std::vector<float>> outputs(static_cast<std::size_t>(runtime_->outlet_count(id_)),
                                            std::vector<float>(length, 0.0f));
    std::vector<const float *> in;
    for (auto &channel : padded) in.push_back(channel.data());
    std::vector<float *> out;
    for (auto &channel : outputs) out.push_back(channel.data());
    runtime_->process(in, out, vectors);
    return outputs;
}

}  // namespace tamberlyn::testing

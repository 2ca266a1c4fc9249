// Drives one instance through the runtime, as a patch would: external input
// channels feed chosen signal inlets, every outlet is captured.
#ifndef TAMBERLYN_TESTS_SUPPORT_OBJECT_HARNESS_H
#define TAMBERLYN_TESTS_SUPPORT_OBJECT_HARNESS_H

#include <memory>
#include <string>
#include <vector>

#include "host/runtime/runtime.h"
#include "tests/support/printers.h"

namespace tamberlyn::testing {

struct HarnessOptions {
    float sampling_rate = 44100.0f;
    int vector_size = 64;
    bool in_place = false;
    // Inlets that receive a signal (an external input channel each, so their
    // connection count is 1); the others are unconnected.
    std::vector<int> signal_inlets = {0};
};

class ObjectHarness {
public:
    // Creates the instance (throws RuntimeError if that fails). Console lines
    // of loading and creation are captured too.
    ObjectHarness(const std::string &class_name, std::vector<Value> arguments = {},
                  HarnessOptions options = {});

    Runtime &runtime() { return *runtime_; }
    CapturedConsole &console() { return *console_; }
    InstanceId id() const { return id_; }
    template <class Record>
    Record &record() {
        return *static_cast<Record *>(runtime_->record(id_));
    }

    // Runs `vectors` vectors. inputs[i] feeds signal_inlets[i] and holds
    // vectors × vector size samples (a shorter one is padded with zeros).
    // Returns one vector of samples per outlet.
    std::vector<std::vector<float>> run(const std::vector<std::vector<float>> &inputs, long vectors);

    bool send(const Message &message) { return runtime_->send(id_, message); }

private:
    std::shared_ptr<CapturedConsole> console_;
    std::unique_ptr<Runtime> runtime_;
    InstanceId id_;
    std::size_t signal_inlet_count_;
};

}  // namespace tamberlyn::testing

#endif

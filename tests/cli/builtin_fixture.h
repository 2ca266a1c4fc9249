// The fixture of the built-in objects' tests: the built-ins registered once,
// and each test run with and without in-place signal buffers (the parameter).
#ifndef TAMBERLYN_TESTS_CLI_BUILTIN_FIXTURE_H
#define TAMBERLYN_TESTS_CLI_BUILTIN_FIXTURE_H

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "host/builtins/builtins.h"
#include "tests/support/object_harness.h"

namespace tamberlyn::testing {

class BuiltinFixture : public ::testing::TestWithParam<bool> {
protected:
    static void SetUpTestSuite() { register_builtins(); }

    // A harness at a rate where one millisecond is one sample.
    HarnessOptions options(std::vector<int> signal_inlets = {}) const {
        return {.sampling_rate = 1000.0f,
                .vector_size = 4,
                .in_place = GetParam(),
                .signal_inlets = std::move(signal_inlets)};
    }
};

}  // namespace tamberlyn::testing

#endif

// Each plug-in's exported description against what it registers: every
// message it binds is described and nothing else is, its creation arguments
// are all there, and its port table is what "assist" answers, a role for each port.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "host/builtins/builtins.h"
#include "tests/support/cli_process.h"
#include "tests/support/object_harness.h"

namespace tamberlyn::testing {
namespace {

// One test parameter: a class to instantiate and the number of creation arguments its description
// must list.
struct DescribedClass {
    const char *name;
    std::size_t creation_arguments;
};

// GoogleTest finds this by argument-dependent lookup and prints the class name in its output;
// without it the parameter would appear as raw bytes.
void PrintTo(const DescribedClass &c, std::ostream *out) { *out << c.name; }

class Descriptions : public ::testing::TestWithParam<DescribedClass> {
protected:
    // Runs once before the first test of the suite, so the built-in classes are registered by the
    // time a harness creates one by name.
    static void SetUpTestSuite() { register_builtins(); }
};

// Selectors a user sends: the host's own "dsp" and "assist" are left out,
// and "int" goes where "float" goes.
std::set<std::string> user_messages(const ClassInfo &info) {
    std::set<std::string> names;
    for (const auto &binding : info.bindings)
        if (binding.name != "dsp" && binding.name != "assist" && binding.name != "int")
            names.insert(binding.name);
    return names;
}

TEST_P(Descriptions, CoverEveryBoundMessageAndNothingElse) {
    const DescribedClass &c = GetParam();
    ObjectHarness h(c.name);
    const ClassInfo &info = h.runtime().class_of(h.id());
    ASSERT_NE(info.description, nullptr) << c.name;
    // A set, because a message with several arguments has several entries but is bound once.
    // Comparing it with user_messages() catches both an undescribed message and a description of
    // something not bound.
    std::set<std::string> described;
    std::size_t creation = 0;
    for (int32_t i = 0; i < info.description->argument_count; ++i) {
        const ArgumentDescription &argument = info.description->arguments[i];
        // Fatal checks, as both pointers are dereferenced just below.
        ASSERT_NE(argument.message, nullptr);
        ASSERT_NE(argument.text, nullptr);
        EXPECT_NE(*argument.text, '\0') << c.name << " " << argument.message;
        // An empty message marks a creation argument. Those are counted apart, since they belong
        // to no binding, and each must have a name.
        if (*argument.message == '\0') {
            ++creation;
            EXPECT_NE(*argument.name, '\0') << c.name << ": a creation argument needs a name";
        } else {
            described.insert(argument.message);
        }
    }
    EXPECT_EQ(described, user_messages(info)) << c.name;
    EXPECT_EQ(creation, c.creation_arguments) << c.name;
}

TEST_P(Descriptions, PortTableIsWhatAssistAnswers) {
    const DescribedClass &c = GetParam();
    ObjectHarness h(c.name);
    const ObjectDescription *description = h.runtime().class_of(h.id()).description;
    ASSERT_NE(description, nullptr);
    // Ports may be left out of a description, in which case there is no table to compare and the
    // test is skipped.
    if (description->ports == nullptr) GTEST_SKIP() << c.name << " describes its ports through assist alone";
    for (const int kind : {ASSIST_INLET, ASSIST_OUTLET}) {
        const int count =
            kind == ASSIST_INLET ? h.runtime().inlet_count(h.id()) : h.runtime().outlet_count(h.id());
        for (int index = 0; index < count; ++index) {
            std::string expected;
            // Finds the text for one port whatever the table's order. An entry with the exact
            // index overwrites what was found so far, while a PORT_ANY_INDEX entry only fills in
            // when nothing has been found. With the wildcard first, the exact entry replaces it;
            // with the exact entry first, the wildcard is ignored.
            for (int32_t i = 0; i < description->port_count; ++i) {
                const PortDescription &port = description->ports[i];
                if (port.kind == kind && port.index == index) expected = port.text;
                if (port.kind == kind && port.index == PORT_ANY_INDEX && expected.empty())
                    expected = port.text;
            }
            // Without this, a port missing from the table would match an assist that answers with
            // nothing.
            EXPECT_FALSE(expected.empty()) << c.name << " kind " << kind << " index " << index;
            // Hosts route by the role (default inputs, the store fill): every port states one.
            EXPECT_NE(port_role(description, kind, index), PORT_ROLE_UNSTATED)
                << c.name << " kind " << kind << " index " << index;
            EXPECT_EQ(h.runtime().assist(h.id(), kind, index), expected)
                << c.name << " kind " << kind << " " << index;
        }
    }
}

// The number beside each class is its expected count of creation arguments; changing a class's
// arguments means changing it here as well.
INSTANTIATE_TEST_SUITE_P(Classes, Descriptions,
                         ::testing::Values(DescribedClass{"nimbrel~", 2}, DescribedClass{"quellory~", 5},
                                           DescribedClass{"trembalk~", 2}, DescribedClass{"saw~", 2},
                                           DescribedClass{"pulse~", 2}, DescribedClass{"phasor~", 1},
                                           DescribedClass{"line~", 1}, DescribedClass{"adsr~", 4},
                                           DescribedClass{"*~", 1}, DescribedClass{"+~", 1},
                                           DescribedClass{"constant~", 1}, DescribedClass{"ramp~", 1},
                                           DescribedClass{"sine~", 2}, DescribedClass{"whitenoise~", 2}),
                         [](const ::testing::TestParamInfo<DescribedClass> &info) {
                             std::string name;
                             // Test names can't hold characters such as "~" or "*", so these
                             // become "_". That alone would make "*~" and "+~" both "__"; the
                             // appended index keeps them apart as "__8" and "__9".
                             for (const char ch : std::string(info.param.name))
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return name + std::to_string(info.index);
                         });

// Checks the descriptions as the info command prints them: creation arguments under their own
// heading, a message's arguments indented beneath it, and a message without arguments followed by
// its text.
TEST(InfoFromDescriptions, ShowsArgumentsUnderTheirMessages) {
    TempDir dir;
    const Outcome outcome = tamberlyn({"info", "trembalk~"}, dir.path());
    ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
    // Each piece spans line breaks, so it fixes the grouping and indentation as well as the words.
    // The first two stop at the colon, leaving the explanation after it free to change.
    for (const char *lines : {"creation arguments: [ARG...]\n  OVERLAP  factor, a power of two from 1 to "
                              "8192 (else 4), default 4: ",
                              "  float  (a number into any inlet)\n      THRESHOLD (inlet 2)  amplitude, "
                              "any; negative crosses every bin on "
                              "every frame, default 0.001: ",
                              "  fftinfo\n      posts the FFT size, hop size and window size\n"})
        EXPECT_NE(outcome.out.find(lines), std::string::npos) << "missing: " << lines << "\nin:\n"
                                                              << outcome.out;
}

}  // namespace
}  // namespace tamberlyn::testing

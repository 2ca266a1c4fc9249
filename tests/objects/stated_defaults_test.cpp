// Every default the descriptions state is what the object holds when created
// with no arguments: each described argument with a default is looked up in a
// table of record readers, and one without a reader fails, so that a newly
// described default must be checked here too.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <utility>

#include "host/description.h"
#include "objects/crosssynth/crosssynth.h"
#include "objects/lowpass/lowpass.h"
#include "objects/sampler/sampler.h"
#include "tests/support/object_harness.h"

namespace {

using tamberlyn::testing::ObjectHarness;

// (message, argument name) → the setting as the record holds it, in the
// description's unit.
using Reader = std::function<double(ObjectHarness &)>;
using Readers = std::map<std::pair<std::string, std::string>, Reader>;

struct DefaultsCase {
    const char *class_name;
    Readers readers;
};

void PrintTo(const DefaultsCase &c, std::ostream *out) { *out << c.class_name; }

template <class Record, class Field>
Reader field(Field Record::*member, double scale = 1.0) {
    return
        [member, scale](ObjectHarness &h) { return static_cast<double>(h.record<Record>().*member) * scale; };
}

const DefaultsCase cases[] = {
    {"nimbrel~",
     {
         {{"", "CUTOFF"}, field(&LowpassObject::cutoff)},
         {{"", "RESONANCE"}, field(&LowpassObject::resonance)},
     }},
    {"trembalk~",
     {
         {{"", "OVERLAP"}, field(&CrossSynthObject::overlap)},
         {{"", "WINFAC"}, field(&CrossSynthObject::winfac)},
         {{"float", "THRESHOLD (inlet 2)"}, field(&CrossSynthObject::threshold)},
         {{"mute", "ON"}, field(&CrossSynthObject::mute)},
         {{"autonorm", "ON"}, field(&CrossSynthObject::autonorm)},
     }},
    {"quellory~",
     {
         {{"", "MS"}, field(&SamplerObject::duration, 1000.0)},
         {{"", "LOW-HZ"}, field(&SamplerObject::low_freq)},
         {{"", "HIGH-HZ"}, field(&SamplerObject::high_freq)},
         {{"", "OVERLAP"}, field(&SamplerObject::overlap)},
         {{"", "WINFAC"}, field(&SamplerObject::winfac)},
         {{"float", "INCREMENT (inlet 1)"}, field(&SamplerObject::frame_increment)},
         {{"float", "POSITION (inlet 2)"}, field(&SamplerObject::frame_position)},
         {{"float", "TRANSPOSITION (inlet 3)"}, field(&SamplerObject::transposition)},
         {{"mute", "ON"}, field(&SamplerObject::mute)},
         {{"playthrough", "ON"}, field(&SamplerObject::playthrough)},
         {{"verbose", "ON"}, field(&SamplerObject::verbose)},
         {{"abs_thresh", "AMPLITUDE"}, field(&SamplerObject::threshold)},
         {{"phaselock", "ON"}, field(&SamplerObject::phaselock)},
         {{"formant", "ON"}, field(&SamplerObject::formant)},
         {{"fftsynth", "ON"}, field(&SamplerObject::fftsynth)},
     }},
};

class StatedDefaults : public ::testing::TestWithParam<DefaultsCase> {};

TEST_P(StatedDefaults, EqualWhatTheObjectHoldsWithNoArguments) {
    const DefaultsCase &c = GetParam();
    ObjectHarness h(c.class_name);
    const ObjectDescription *description = h.runtime().class_of(h.id()).description;
    ASSERT_NE(description, nullptr);
    int checked = 0;
    for (int32_t i = 0; i < description->argument_count; ++i) {
        const ArgumentDescription &argument = description->arguments[i];
        if (argument.default_value[0] == '\0') continue;
        SCOPED_TRACE(std::string("\"") + argument.message + "\" " + argument.name);
        char *end = nullptr;
        const double stated = std::strtod(argument.default_value, &end);
        ASSERT_EQ(*end, '\0') << "the default is not a number: " << argument.default_value;
        const auto reader = c.readers.find({argument.message, argument.name});
        ASSERT_NE(reader, c.readers.end()) << "no record reader for this default";
        EXPECT_FLOAT_EQ(static_cast<float>(reader->second(h)), static_cast<float>(stated));
        ++checked;
    }
    // Every reader stands for a described default: a default taken out of a
    // description shows here rather than leaving its reader checking nothing.
    EXPECT_EQ(checked, static_cast<int>(c.readers.size()));
}

INSTANTIATE_TEST_SUITE_P(Objects, StatedDefaults, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<DefaultsCase> &info) {
                             std::string name = info.param.class_name;
                             name.pop_back();  // the '~'
                             return name;
                         });

}  // namespace

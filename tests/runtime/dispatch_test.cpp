// Creation arguments and message delivery by argument codes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/runtime/runtime.h"
#include "tests/support/printers.h"
#include "tests/support/test_plugins.h"

namespace tamberlyn {
namespace {

using ::testing::HasSubstr;

// Creates instances of two test plugins, sends them messages and reads the outcome straight from
// their records, cast to the plugin's own struct. A refused creation throws RuntimeError, while a
// refused message makes send() return false and leaves an error line on the console. Each test
// gets a fresh Runtime and a CapturedConsole of its own: options() hands the console to the
// runtime, and last_error() reads back what was written to it.
class Dispatch : public ::testing::Test {
protected:
    Dispatch() : runtime(options()) {}
    RuntimeOptions options() {
        RuntimeOptions o;
        o.search_path = {TAMBERLYN_TEST_PLUGIN_DIR};
        o.console = console;
        return o;
    }
    // The cast is unchecked, so the id must belong to a probe~ instance; records of adder~ are
    // cast to AdderRecord where they are used. An id already destroyed makes record() throw.
    ProbeRecord &probe(InstanceId id) { return *static_cast<ProbeRecord *>(runtime.record(id)); }
    // Searches from the newest line back and skips ordinary posts, so a post written after an
    // error does not hide it. The result is empty when no error was written.
    std::string last_error() const {
        for (auto line = console->lines().rbegin(); line != console->lines().rend(); ++line)
            if (line->kind == LineKind::error) return line->text;
        return {};
    }

    // Must stay declared above runtime: members are constructed in declaration order, and
    // runtime's initializer calls options(), which copies this pointer.
    std::shared_ptr<CapturedConsole> console = std::make_shared<CapturedConsole>();
    Runtime runtime;
};

TEST_F(Dispatch, ListCreationArgumentsReachTheCreationRoutine) {
    std::vector<Value> arguments{std::int32_t{1}, 2.5, std::string("name")};
    InstanceId id = runtime.create("probe~", arguments);
    EXPECT_EQ(probe(id).argument_count, 3);
    EXPECT_FLOAT_EQ(probe(id).argument_sum, 3.5f);  // the symbol reads as 0
    EXPECT_EQ(probe(id).bangs, 0);                  // the rest of the record is zero
    EXPECT_EQ(runtime.inlet_count(id), 2);
    EXPECT_EQ(runtime.outlet_count(id), 2);
}

TEST_F(Dispatch, RefusedCreationIsAnError) {
    std::vector<Value> arguments{std::string("refuse")};
    EXPECT_THROW(runtime.create("probe~", arguments), RuntimeError);
}

TEST_F(Dispatch, OptionalNumberArgumentsDefaultToZero) {
    InstanceId none = runtime.create("adder~");
    EXPECT_EQ(static_cast<AdderRecord *>(runtime.record(none))->constant, 0.0f);
    std::vector<Value> two{2.0};
    InstanceId given = runtime.create("adder~", two);
    EXPECT_EQ(static_cast<AdderRecord *>(runtime.record(given))->constant, 2.0f);
    std::vector<Value> too_many{1.0, 2.0};
    EXPECT_THAT([&] { runtime.create("adder~", too_many); },
                ::testing::ThrowsMessage<RuntimeError>(HasSubstr("takes 1 argument, got 2")));
    std::vector<Value> symbol{std::string("loud")};
    EXPECT_THAT([&] { runtime.create("adder~", symbol); },
                ::testing::ThrowsMessage<RuntimeError>(HasSubstr("('loud') is not a number")));
}

TEST_F(Dispatch, NumbersSetTheCurrentInletFirst) {
    InstanceId id = runtime.create("probe~");
    ASSERT_TRUE(runtime.send(id, Message::number_float(1, 0.25)));
    EXPECT_EQ(probe(id).last_number, 0.25);
    EXPECT_EQ(probe(id).last_inlet, 1);
    EXPECT_EQ(probe(id).header.current_inlet, 1);
    // Inlet 0 after inlet 1 shows that the current inlet is set anew for a named message too, not
    // left over from the number before.
    ASSERT_TRUE(runtime.send(id, Message{"set", 0, {std::int32_t{4}}}));
    EXPECT_EQ(probe(id).last_number, 4.0);
    EXPECT_EQ(probe(id).last_inlet, 0);
}

// probe~ binds "float" but no "int", so the int 500 has to arrive as the double 500.0 with its
// inlet kept.
TEST_F(Dispatch, IntGoesToTheFloatHandlerWhenNoIntHandlerIsBound) {
    InstanceId id = runtime.create("probe~");
    ASSERT_TRUE(runtime.send(id, Message::number_int(1, 500)));
    EXPECT_EQ(probe(id).last_number, 500.0);
    EXPECT_EQ(probe(id).last_inlet, 1);
}

TEST_F(Dispatch, FloatIsTruncatedForAClassWithOnlyAnIntHandler) {
    InstanceId id = runtime.create("adder~");
    // 7.9 gives 7, where rounding would give 8. 1e12 is far above the int32 limit of 2147483647,
    // and converting such a value is undefined in C++, so it has to be refused before the
    // conversion.
    ASSERT_TRUE(runtime.send(id, Message::number_float(0, 7.9)));
    EXPECT_EQ(static_cast<AdderRecord *>(runtime.record(id))->last_int, 7);
    EXPECT_FALSE(runtime.send(id, Message::number_float(0, 1e12)));
    EXPECT_EQ(last_error(), "adder~: number out of int range");
}

TEST_F(Dispatch, CodesShapeTheArguments) {
    InstanceId id = runtime.create("probe~");
    ASSERT_TRUE(runtime.send(id, Message::named("pair", {3.0})));
    EXPECT_EQ(probe(id).last_number, 3000.0);  // the missing second argument is 0
    ASSERT_TRUE(runtime.send(id, Message::named("list", {std::string("a"), 9.0})));
    EXPECT_STREQ(probe(id).last_selector, "list");
    EXPECT_EQ(probe(id).last_number, 9.0);
    ASSERT_TRUE(runtime.send(id, Message::bang()));
    EXPECT_EQ(probe(id).bangs, 1);
}

struct Refusal {
    Message message;
    const char *error;
};

void PrintTo(const Refusal &c, std::ostream *out) { *out << ::testing::PrintToString(c.error); }

// Dispatch is already a ::testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class RefusedMessages : public Dispatch, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusedMessages, GiveAConsoleErrorNamingObjectAndMessage) {
    InstanceId id = runtime.create("probe~");
    // Kept to show that a refused message leaves the record as it was, beyond just returning
    // false.
    double before = probe(id).last_number;
    EXPECT_FALSE(runtime.send(id, GetParam().message));
    EXPECT_EQ(last_error(), GetParam().error);
    EXPECT_EQ(probe(id).last_number, before);
}

// Inlets count from 0 and arguments from 1: probe~ has inlets 0 and 1, so 2 is the first one
// refused. "dsp" is among the class's bindings, yet send() turns it away with a message of its own
// instead of "no method".
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedMessages,
    ::testing::Values(Refusal{Message::named("nope"), "probe~: no method for 'nope'"},
                      Refusal{Message::named("set"), "probe~: 'set' needs a number as argument 1"},
                      Refusal{Message::named("set", {std::string("x")}),
                              "probe~: 'set' argument 1 ('x') is not a number"},
                      Refusal{Message::named("set", {1.0, 2.0}), "probe~: 'set' takes 1 argument, got 2"},
                      Refusal{Message::named("dsp"), "probe~: 'dsp' is sent by the host only"},
                      Refusal{Message::number_float(2, 1.0), "probe~: no inlet 2"},
                      Refusal{Message{"bang", 0, {1.0}}, "probe~: bang takes no arguments"}));

TEST_F(Dispatch, ConsoleFormatsPrintfStyleAndMarksErrors) {
    InstanceId id = runtime.create("probe~");
    // Loading probe~ posts a line of its own, but only the first time in the process. Clearing
    // after create() makes the exact comparison below independent of which test loaded the class
    // first.
    console->clear();
    runtime.send(id, Message::named("say", {1.5}));
    runtime.send(id, Message::named("complain"));
    EXPECT_EQ(console->lines(), (std::vector<ConsoleLine>{{LineKind::post, "probe~: 1.500000"},
                                                          {LineKind::error, "probe~: complaint"}}));
}

TEST_F(Dispatch, AssistWritesBoundedTextOrNothing) {
    InstanceId probe_id = runtime.create("probe~");
    InstanceId adder_id = runtime.create("adder~");
    EXPECT_EQ(runtime.assist(probe_id, ASSIST_INLET, 1), "in 1");
    EXPECT_EQ(runtime.assist(probe_id, ASSIST_OUTLET, 0), "out 0");
    EXPECT_EQ(runtime.assist(adder_id, ASSIST_INLET, 0), "");
}

TEST_F(Dispatch, FreeRoutineThatSkipsDspFreeIsReported) {
    InstanceId id = runtime.create("adder~");
    runtime.destroy(id);
    // The missing call is reported, but the instance is removed all the same: its id is no longer
    // valid afterwards.
    EXPECT_EQ(last_error(), "adder~: free routine did not call z_dsp_free");
    EXPECT_THROW(runtime.record(id), RuntimeError);
}

TEST_F(Dispatch, DisabledFlagIsSetAndCleared) {
    InstanceId id = runtime.create("probe~");
    runtime.set_disabled(id, true);
    // Compared with 0 only, so any nonzero value counts as disabled.
    EXPECT_NE(probe(id).header.disabled, 0);
    runtime.set_disabled(id, false);
    EXPECT_EQ(probe(id).header.disabled, 0);
}

}  // namespace
}  // namespace tamberlyn

// Building the signal graph: cycle checks whatever the order of connecting,
// the kinds of the runtime's errors, and calls that would change the graph
// while the chain runs or is being built.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/runtime/runtime.h"

namespace tamberlyn {
namespace {

using ::testing::HasSubstr;

// Changes signal graphs step by step and checks which changes are accepted, what kind of error the
// others give and what the finished chain computes. Most checks pass a call to kind_of, which
// turns the outcome into a comparable value. A second group registers a built-in class whose
// callbacks run whatever call is stored in meddle, so the runtime is re-entered from inside its
// own processing or rebuilding. The outcomes gather in refusals, and the test must set and clear
// both around each run.
RuntimeOptions test_options() {
    RuntimeOptions options;
    options.search_path = {TAMBERLYN_TEST_PLUGIN_DIR};
    options.console = std::make_shared<CapturedConsole>();
    options.vector_size = 8;
    return options;
}

// An empty result means the call went through. Other exception types are not caught here and fail
// the test.
std::optional<RuntimeErrorKind> kind_of(const std::function<void()> &call) {
    try {
        call();
    } catch (const RuntimeError &error) {
        return error.kind();
    }
    return std::nullopt;
}

TEST(Graph, CyclesAreFoundWhateverTheOrderOfConnecting) {
    Runtime runtime(test_options());
    std::vector<InstanceId> a;
    const std::vector<Value> zero{0.0};
    for (int i = 0; i < 5; ++i) a.push_back(runtime.create("adder~", zero));
    // Each step: from, to, whether it closes a cycle. Links against the
    // creation order make the runtime reorder its instances.
    struct Step {
        int from, to;
        bool cycle;
    };
    // The first three links form 3 2 1 0, so 0 to 3 and 0 to 2 close loops. Putting 4 in front
    // makes 0 to 4 and 1 to 4 loops as well, while 2 to 0 merely shortcuts the chain. Refused
    // links must leave the graph as it was, or later steps would give other answers.
    const Step steps[] = {{3, 2, false}, {2, 1, false}, {1, 0, false}, {0, 3, true}, {0, 2, true},
                          {4, 3, false}, {0, 4, true},  {1, 4, true},  {0, 1, true}, {2, 0, false}};
    for (const Step &step : steps) {
        SCOPED_TRACE(std::to_string(step.from) + " -> " + std::to_string(step.to));
        const auto kind = kind_of([&] { runtime.connect(a[step.from], 0, a[step.to], 0); });
        EXPECT_EQ(kind, step.cycle ? std::optional(RuntimeErrorKind::graph_cycle) : std::nullopt);
    }
    // Both links into 0 have to go: with 2 to 0 left in place, 0 to 4 would still close the loop 0
    // 4 3 2 0.
    runtime.disconnect(a[1], 0, a[0], 0);
    runtime.disconnect(a[2], 0, a[0], 0);
    EXPECT_EQ(kind_of([&] { runtime.connect(a[0], 0, a[4], 0); }), std::nullopt);  // 0 4 3 2 1
    EXPECT_EQ(kind_of([&] { runtime.connect(a[1], 0, a[0], 0); }), RuntimeErrorKind::graph_cycle);

    // The chain runs each instance after those feeding it: 0 -> 4 -> 3 -> 2 -> 1
    // adds 1 at each step after the first.
    runtime.destroy(a[0]);
    // The adders were created with 0. With 0 destroyed, instance 4 reads silence, and four
    // instances adding 1 give 4.
    for (int i = 1; i < 5; ++i) runtime.send(a[i], Message::number_int(0, 1));
    runtime.route_output(a[1], 0, 0);
    std::vector<float> out(8);
    float *outputs[] = {out.data()};
    runtime.process({}, outputs, 1);
    EXPECT_EQ(out, std::vector<float>(8, 4.0f));
}

TEST(Graph, ALinkAgainstTheRunningOrderReordersWhatLiesBetween) {
    // c -> d and a -> b, then d -> a: both ends have links of their own, so
    // the instances between them are reordered to c d a b.
    Runtime runtime(test_options());
    const std::vector<Value> one{1.0};
    const InstanceId a = runtime.create("adder~", one);
    const InstanceId b = runtime.create("adder~", one);
    const InstanceId c = runtime.create("adder~", one);
    const InstanceId d = runtime.create("adder~", one);
    runtime.connect(c, 0, d, 0);
    runtime.connect(a, 0, b, 0);
    runtime.connect(d, 0, a, 0);
    // With c d a b linked in a row, b to c closes the full loop and a to c a shorter one. The link
    // from c to b runs along the order and is accepted.
    EXPECT_EQ(kind_of([&] { runtime.connect(b, 0, c, 0); }), RuntimeErrorKind::graph_cycle);
    EXPECT_EQ(kind_of([&] { runtime.connect(a, 0, c, 0); }), RuntimeErrorKind::graph_cycle);
    EXPECT_EQ(kind_of([&] { runtime.connect(c, 0, b, 0); }), std::nullopt);
    // Along the chain c gives 1, d gives 2 and a gives 3; b sums 3 from a and 1 from c, then adds
    // its own 1.
    runtime.route_output(b, 0, 0);
    std::vector<float> out(8);
    float *outputs[] = {out.data()};
    runtime.process({}, outputs, 1);
    EXPECT_EQ(out, std::vector<float>(8, 5.0f));  // 4 along the chain, plus c's 1 straight into b
}

TEST(Graph, ErrorsSayWhatKindTheyAre) {
    Runtime runtime(test_options());
    const InstanceId probe = runtime.create("probe~");
    const InstanceId adder = runtime.create("adder~");
    struct Case {
        const char *name;
        std::function<void()> call;
        RuntimeErrorKind kind;
    };
    const std::vector<Value> loud{std::string("loud")};
    const std::vector<Value> refuse{std::string("refuse")};
    // The lambdas capture the runtime and the argument lists by reference, so they must run within
    // this test. The cases use bind for bad messages because it reports them by throwing, whereas
    // send returns false. 3e9 is above the largest 32-bit int, and adder~ takes its numbers as
    // int.
    const Case cases[] = {
        {"BadArguments", [&] { runtime.create("adder~", loud); }, RuntimeErrorKind::bad_arguments},
        {"RefusedCreation", [&] { runtime.create("probe~", refuse); }, RuntimeErrorKind::refused_creation},
        {"UnboundMessage", [&] { runtime.bind(probe, Message::named("nothing")); },
         RuntimeErrorKind::bad_message},
        {"MissingInlet", [&] { runtime.bind(probe, Message::number_float(7, 1)); },
         RuntimeErrorKind::bad_message},
        {"IntOutOfRange", [&] { runtime.bind(adder, Message::number_float(0, 3e9)); },
         RuntimeErrorKind::bad_message},
        {"NoInstance", [&] { runtime.destroy(99); }, RuntimeErrorKind::bad_port},
        {"NoOutlet", [&] { runtime.connect(probe, 5, adder, 0); }, RuntimeErrorKind::bad_port},
        {"NoConnection", [&] { runtime.disconnect(probe, 0, adder, 0); }, RuntimeErrorKind::bad_port},
        {"BadVectorSize", [&] { runtime.set_vector_size(12); }, RuntimeErrorKind::bad_setting},
        {"NegativeTime", [&] { runtime.schedule(-1, probe, Message::bang()); },
         RuntimeErrorKind::bad_setting},
    };
    for (const Case &c : cases) EXPECT_EQ(kind_of(c.call), c.kind) << c.name;
}

// meddler~: no signals of its own; its perform routine and its "dsp" method
// call `meddle` (when set) and keep what the runtime threw.
std::function<void()> meddle;
// Kept at namespace scope because the class's callbacks receive just the object and the chain
// position, with no way to pass them a test's state.
std::vector<std::string> refusals;
HostClass *meddler_class = nullptr;
struct MeddlerObject {
    SignalObjectHeader header;
};

// Does nothing while meddle is empty, so ordinary starts and runs leave no entries. Otherwise it
// adds one entry per call: the message of a re-entry error, or a marker that the call was accepted
// or failed for a different reason. Catching here keeps the exception from unwinding through the
// runtime's own loop.
void keep_refusal() {
    if (!meddle) return;
    try {
        meddle();
        refusals.push_back("accepted");
    } catch (const RuntimeError &error) {
        refusals.push_back(error.kind() == RuntimeErrorKind::re_entry ? error.what() : "another error");
    }
}
void *meddler_new() { return newobject(meddler_class); }
// Queued without arguments, so the next position is one slot further on.
DspWord *meddler_perform(DspWord *w) {
    keep_refusal();
    return w + 1;
}
void meddler_dsp(MeddlerObject *, SignalRecord **, int16_t *) {
    // Tried before dsp_add, so the runtime is called back while this object has not yet added its
    // routine to the chain.
    keep_refusal();
    dsp_add(meddler_perform, 0);
}
int meddler_main() {
    setup(&meddler_class, reinterpret_cast<Method>(meddler_new), nullptr, sizeof(MeddlerObject), nullptr,
          ARG_END);
    addmess(reinterpret_cast<Method>(meddler_dsp), "dsp", ARG_HOST, ARG_END);
    return 0;
}

TEST(Graph, ChangesFromAPerformRoutineOrADspMethodAreRefused) {
    // Has to happen before create, since there is no need for a plug-in file to supply this class.
    register_builtin_class("meddler~", meddler_main);
    Runtime runtime(test_options());
    runtime.create("meddler~");
    const InstanceId a = runtime.create("adder~");
    const InstanceId b = runtime.create("adder~");
    runtime.connect(a, 0, b, 0);
    runtime.start();
    struct Case {
        const char *call;
        std::function<void()> meddle;
    };
    // Connecting b to a would also close a cycle, so getting the re-entry message shows that this
    // check comes first.
    const Case cases[] = {
        {"create", [&] { runtime.create("adder~"); }},
        {"destroy", [&] { runtime.destroy(a); }},
        {"connect", [&] { runtime.connect(b, 0, a, 0); }},
        {"disconnect", [&] { runtime.disconnect(a, 0, b, 0); }},
        {"route_input", [&] { runtime.route_input(0, a, 0); }},
        {"route_output", [&] { runtime.route_output(a, 0, 0); }},
        {"set_sampling_rate", [&] { runtime.set_sampling_rate(1000.0f); }},
        {"set_vector_size", [&] { runtime.set_vector_size(16); }},
        {"start", [&] { runtime.start(); }},
        {"process", [&] { runtime.process({}, {}, 1); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.call);
        refusals.clear();
        meddle = c.meddle;
        runtime.process({}, {}, 1);
        meddle = nullptr;
        // Exactly one entry is expected: one vector runs the perform routine once, and a rebuild
        // would have added another through "dsp".
        EXPECT_EQ(refusals, std::vector<std::string>{std::string(c.call) +
                                                     " called from a perform routine: the chain is running; "
                                                     "change the graph between vectors"});
    }
    // From "dsp", while the chain is being built by a rebuild.
    refusals.clear();
    // Destroying b rebuilds the chain, which sends "dsp" to the meddler once; no vector runs, so
    // there is a single refusal.
    meddle = [&] { runtime.connect(b, 0, a, 0); };
    runtime.destroy(b);
    // Cleared because the lambda refers to this test's locals and would outlive them in the
    // global.
    meddle = nullptr;
    EXPECT_THAT(refusals, ::testing::ElementsAre(HasSubstr("connect called from a dsp method")));
}

}  // namespace
}  // namespace tamberlyn

// The runtime's graph and message work: building a chain of N objects
// (creation, connections in either order, the first chain build) and
// scheduling N timed messages and delivering them all.
#include "host/runtime/runtime.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

namespace {

using namespace tamberlyn;

// pass~: one signal inlet copied to one outlet; "tick N" does nothing.
HostClass *pass_class = nullptr;
struct PassObject {
    SignalObjectHeader header;
};

void *pass_new() {
    auto *x = static_cast<PassObject *>(newobject(pass_class));
    if (!x) return nullptr;
    z_dsp_setup(&x->header, 1);
    outlet_new(x, "signal");
    return x;
}
DspWord *pass_perform(DspWord *w) {
    const auto *in = reinterpret_cast<const float *>(w[1]);
    auto *out = reinterpret_cast<float *>(w[2]);
    for (DspWord i = 0; i < w[3]; ++i) out[i] = in[i];
    return w + 4;
}
void pass_dsp(PassObject *, SignalRecord **signals, int16_t *) {
    dsp_add(pass_perform, 3, reinterpret_cast<DspWord>(signals[0]->samples),
            reinterpret_cast<DspWord>(signals[1]->samples), static_cast<DspWord>(signals[0]->vector_size));
}
void pass_tick(PassObject *, double) {}
int pass_main() {
    setup(&pass_class, reinterpret_cast<Method>(pass_new), reinterpret_cast<Method>(z_dsp_free),
          sizeof(PassObject), nullptr, ARG_END);
    addmess(reinterpret_cast<Method>(pass_dsp), "dsp", ARG_HOST, ARG_END);
    addmess(reinterpret_cast<Method>(pass_tick), "tick", ARG_NUMBER, ARG_END);
    z_add_signalmethod();
    return 0;
}

RuntimeOptions options() {
    register_builtin_class("pass~", pass_main);
    return {.console = std::make_shared<CapturedConsole>()};
}

// range(0) objects in a chain; range(1): 0 each object feeds the next one
// created, links made first to last; 1 the same, links made last to first;
// 2 each object feeds the one created before it, links made first to last;
// 3 the same, links made last to first.
void build_chain(benchmark::State &state) {
    const int count = static_cast<int>(state.range(0));
    const auto way = state.range(1);
    for (auto _ : state) {
        Runtime runtime(options());
        for (int i = 0; i < count; ++i) runtime.create("pass~");
        for (int i = 0; i + 1 < count; ++i) {
            const int first = way % 2 == 0 ? i : count - 2 - i;
            if (way < 2)
                runtime.connect(first, 0, first + 1, 0);
            else
                runtime.connect(first + 1, 0, first, 0);
        }
        runtime.start();
        benchmark::DoNotOptimize(runtime.started());
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(build_chain)
    ->ArgsProduct({{1000, 5000, 20000}, {0, 1, 2, 3}})
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// range(0) messages at random times over 60 s, scheduled and delivered.
void schedule_messages(benchmark::State &state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    std::mt19937 engine(7);
    std::uniform_real_distribution<double> seconds(0.0, 60.0);
    std::vector<double> times(count);
    for (double &time : times) time = seconds(engine);
    const Message tick = Message::named("tick", {1.0});
    for (auto _ : state) {
        RuntimeOptions o = options();
        o.vector_size = 4096;
        Runtime runtime(o);
        const InstanceId id = runtime.create("pass~");
        const BoundMessage bound = runtime.bind(id, tick);
        for (double time : times) runtime.schedule(time, id, bound);
        runtime.process({}, {}, 60 * 44100 / 4096 + 1);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(schedule_messages)
    ->Arg(100000)
    ->Arg(500000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNLogN);

}  // namespace

BENCHMARK_MAIN();

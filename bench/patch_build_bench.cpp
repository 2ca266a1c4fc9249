// Building a patch as `tamberlyn run` does: parsing the file, creating and
// connecting its objects, one vector of audio, writing its output. The graphs
// are the ones that show a build's cost per connection: a chain of N gains
// connected from its source on or from its end back, and N sources into one
// soundout~. The time per object should stay flat as N grows.
#include "host/builtins/builtins.h"
#include "host/cli/commands/patch_runner.h"
#include "host/cli/console.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

using namespace tamberlyn;

enum class Shape { chain_forward, chain_backward, fan_in };

// The patch's text: about 4 samples of audio, so that the build dominates.
std::string patch_text(Shape shape, long n) {
    std::string text = "duration 0.0001\n";
    if (shape == Shape::fan_in) {
        // Small enough that a million of them stay below full scale.
        for (long i = 0; i < n; ++i) text += "object s" + std::to_string(i) + " constant~ 1e-7\n";
        text += "object out soundout~ out.wav\n";
        for (long i = 0; i < n; ++i) text += "connect s" + std::to_string(i) + " out\n";
        return text;
    }
    text += "object s sine~ 440\n";
    for (long i = 0; i < n; ++i) text += "object g" + std::to_string(i) + " *~ 1\n";
    text += "object out soundout~ out.wav\n";
    std::vector<std::string> links = {"connect s g0\n"};
    for (long i = 0; i + 1 < n; ++i)
        links.push_back("connect g" + std::to_string(i) + " g" + std::to_string(i + 1) + "\n");
    links.push_back("connect g" + std::to_string(n - 1) + " out\n");
    if (shape == Shape::chain_backward)
        for (auto link = links.rbegin(); link != links.rend(); ++link) text += *link;
    else
        for (const auto &link : links) text += link;
    return text;
}

void BM_BuildPatch(benchmark::State &state, Shape shape) {
    register_builtins();
    const long n = state.range(0);
    char pattern[] = "/tmp/tamberlyn-bench-XXXXXX";
    const std::filesystem::path folder = mkdtemp(pattern);
    const auto patch = folder / "graph.tpatch";
    std::ofstream(patch) << patch_text(shape, n);
    cli::RunRequest request;
    request.patch = patch;
    request.directory = folder;
    const auto console = std::make_shared<cli::HostConsole>();
    for (auto _ : state) benchmark::DoNotOptimize(cli::run_patch(request, console));
    state.SetItemsProcessed(state.iterations() * n);
    std::filesystem::remove_all(folder);
}

}  // namespace

BENCHMARK_CAPTURE(BM_BuildPatch, ChainForward, Shape::chain_forward)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BuildPatch, ChainBackward, Shape::chain_backward)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BuildPatch, FanIn, Shape::fan_in)
    ->RangeMultiplier(10)
    ->Range(1000, 1000000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

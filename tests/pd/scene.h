// One graph of our objects, rendered both by Pd (headless, through the
// externals in build/pd) and by our runtime, so that the two can be compared.
//
// In Pd the graph lives in a subpatch (with [block~ N] when the vector size
// is not 64) together with [tabplay~] for each input and [tabwrite~] for each
// tap, all started on the same block; each timed message comes from a
// [delay] counted in samples, which Pd runs before the block it falls in,
// and our runtime delivers before the vector starting at that time. Use
// message times on vector boundaries.
#ifndef TAMBERLYN_TESTS_PD_SCENE_H
#define TAMBERLYN_TESTS_PD_SCENE_H

#include <filesystem>
#include <string>
#include <vector>

#include "host/runtime/console.h"
#include "host/runtime/message.h"

namespace tamberlyn::testing {

struct Scene {
    float sampling_rate = 44100.0f;
    int vector_size = 64;
    long frames = 0;  // a multiple of vector_size

    std::vector<std::vector<float>> inputs;  // signals, `frames` samples each

    struct Node {
        std::string class_name;
        std::vector<Value> arguments;  // numbers as doubles: Pd has no ints
    };
    std::vector<Node> nodes;

    struct Wire {
        int input;  // index into inputs
        int node;
        int inlet;
    };
    std::vector<Wire> wires;

    struct Tap {
        int node;
        int outlet;
    };
    std::vector<Tap> taps;  // the outputs compared

    struct Timed {
        long sample;  // a multiple of vector_size
        int node;
        Message message;  // "float" into any inlet, "bang" or a named message
    };
    std::vector<Timed> messages;
};

struct Rendering {
    std::vector<std::vector<float>> taps;  // one per Scene::taps entry
    // The objects' console lines ("text" or "error: text"), in order, without
    // the lines a plug-in posts when it is loaded (our runtime loads a class
    // once per process) and without the host's own lines.
    std::vector<std::string> console;
    std::vector<std::string> log;  // everything the host printed
    bool finished = false;         // Pd: the patch ran to its end
};

// Our runtime. A node that refuses creation leaves the runtime's reason in
// `console` as an error line and is left out.
Rendering render_with_runtime(const Scene &scene);

// Pd, in `folder` (absolute). Writes the inputs, the patch and its log there.
// Pd's own lines about a failed creation ("... couldn't create") stay in
// `console`.
Rendering render_with_pd(const Scene &scene, const std::filesystem::path &folder);

// Runs Pd headless on a patch; returns its console lines. `quit_after_load`
// sends "pd quit" once the patch is loaded (for patches that never quit).
std::vector<std::string> run_pd(const std::filesystem::path &patch, float sampling_rate,
                                bool quit_after_load = false);

// The text Pd's message box shows for a message ("500", "size 2000", "bang").
std::string pd_text(const Message &message);

}  // namespace tamberlyn::testing

#endif

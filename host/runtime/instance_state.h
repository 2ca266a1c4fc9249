// The host's side of one instance. Internal to the runtime.
#ifndef TAMBERLYN_HOST_RUNTIME_INSTANCE_STATE_H
#define TAMBERLYN_HOST_RUNTIME_INSTANCE_STATE_H

#include <cstdint>
#include <vector>

#include "host/audio_api.h"
#include "host/runtime/class_info.h"

namespace tamberlyn {

// One signal connection, held by both of its ends.
struct SignalLink {
    int from;  // instance id
    int outlet;
    int to;  // instance id
    int inlet;
    bool operator==(const SignalLink &) const = default;
};

struct InstanceState {
    int id = -1;  // its InstanceId
    const ClassInfo *info = nullptr;
    SignalObjectHeader *record = nullptr;  // allocated by newobject, freed after the free routine
    int inlets = 0;                        // set by z_dsp_setup (at least one inlet always exists)
    int outlets = 0;                       // signal outlets made by outlet_new
    bool dsp_freed = false;                // z_dsp_free was called
    std::vector<SignalLink> sources;       // connections into this instance, in the order made
    std::vector<SignalLink> targets;       // connections out of it, in the order made
    // Position in a topological order of the signal graph, kept as
    // connections are made, so that a cycle check looks only at the
    // instances between the two ends.
    std::int64_t order = 0;
    std::uint64_t visited = 0;  // search stamp of the cycle check
};

}  // namespace tamberlyn

#endif

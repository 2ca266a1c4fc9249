// The host's side of one instance. Internal to the runtime.
#ifndef TAMBERLYN_RUNTIME_INSTANCE_STATE_H
#define TAMBERLYN_RUNTIME_INSTANCE_STATE_H

#include "host/audio_api.h"
#include "runtime/class_info.h"

namespace tamberlyn {

struct InstanceState {
    int id = -1;                           // its InstanceId
    const ClassInfo *info = nullptr;
    SignalObjectHeader *record = nullptr;  // allocated by newobject, freed after the free routine
    int inlets = 0;                        // set by z_dsp_setup (at least one inlet always exists)
    int outlets = 0;                       // signal outlets made by outlet_new
    bool dsp_freed = false;                // z_dsp_free was called
};

}  // namespace tamberlyn

#endif

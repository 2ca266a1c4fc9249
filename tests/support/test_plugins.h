// Records of the test plug-ins (tests/plugins/), shared by the plug-ins and
// the tests that read their fields.
#ifndef TAMBERLYN_TESTS_SUPPORT_TEST_PLUGINS_H
#define TAMBERLYN_TESTS_SUPPORT_TEST_PLUGINS_H

#include "host/audio_api.h"

struct ProbeRecord {
    SignalObjectHeader header;
    float argument_sum;         // sum of the numeric creation arguments
    int32_t argument_count;     // number of creation arguments
    double last_number;         // last number received (by float, set, pair or list)
    int32_t last_inlet;         // inlet of the last float or "set"
    int32_t bangs;              // bangs received
    int16_t counts[2];          // connection counts of the last dsp
    int32_t dsp_calls;          // dsp messages received
    int32_t vector_size;        // from the last dsp
    float sampling_rate;        // from the last dsp
    int32_t vectors_run;        // perform calls
    int32_t wrong_return;       // nonzero: perform returns a wrong position
    int32_t aliased;            // outlet 0 shares inlet 0's buffer (last dsp)
    int32_t dsp_calls_at_bang;  // dsp_calls when the last bang arrived
    int32_t set_at_vector;      // vectors_run when the last "set" arrived
    char last_selector[32];     // selector of the last list message
};

struct AdderRecord {
    SignalObjectHeader header;
    float constant;    // added to every sample
    int32_t last_int;  // last int received
};

#endif

// nimbrel~ plug-in entry: registers the class and binds its messages from
// one table, and describes its arguments and controls from the same table.
#include "objects/common/message_table.h"
#include "objects/lowpass/lowpass.h"

namespace {

using tamberlyn::messages::handler;
using tamberlyn::messages::MessageEntry;

const tamberlyn::messages::ArgumentText lowpass_creation[] = {
    {"CUTOFF", "Hz", "any; a negative one acts as its size, one above half the rate folds back", "0",
     "cutoff frequency"},
    {"RESONANCE", "", "0 to 1 (more becomes 1)", "0",
     "pole radius from 0.882497 at 0 to just above 1 at 1; louder and ringing towards 1"},
};

// Every binding; none rebuilds (the filter has no buffers). A plug-in host's
// controls are the numbers into inlets 1 and 2; the cutoff starts at 1000 Hz
// there, where the filter passes what it is given.
const MessageEntry lowpass_messages[] = {
    {"dsp", handler(lowpass_dsp), ARG_HOST, false, {}},
    {"assist", handler(lowpass_assist), ARG_HOST, false, {}},
    {"clear", handler(lowpass_clear), ARG_END, false, {{"", "", "", "", "sets the filter's state to rest"}}},
    {"int", handler(lowpass_int), ARG_END, false, {}},
    {"float",
     handler(lowpass_float),
     ARG_END,
     false,
     {{"CUTOFF (inlet 1)",
       "Hz",
       "any",
       "",
       "new cutoff frequency; an int is taken as a float",
       {0, "cutoff", "Cutoff", 1, CONTROL_NUMBER, 0.0f, 20000.0f, 1000.0f, "Hz"}},
      {"RESONANCE (inlet 2)",
       "",
       "0 to 1",
       "",
       "new resonance",
       {1, "resonance", "Resonance", 2, CONTROL_NUMBER, 0.0f, 1.0f, 0.0f, ""}}}},
};

const tamberlyn::messages::TableDescription lowpass_table(lowpass_creation, lowpass_messages);

}  // namespace

PLUGIN_DESCRIPTION const ObjectDescription object_description = {lowpass_ports,
                                                                 lowpass_port_count,
                                                                 lowpass_table.arguments,
                                                                 lowpass_table.argument_count,
                                                                 lowpass_table.rebuilding_messages,
                                                                 lowpass_table.controls,
                                                                 lowpass_table.control_count,
                                                                 nullptr};

PLUGIN_ENTRY int main(void) {
    setup(&lowpass_class, (Method)lowpass_new, (Method)z_dsp_free,
          static_cast<int32_t>(sizeof(LowpassObject)), nullptr, ARG_NUMBER_OR_ZERO, ARG_NUMBER_OR_ZERO,
          ARG_END);
    tamberlyn::messages::bind_messages(lowpass_messages);
    z_add_signalmethod();
    return 0;
}

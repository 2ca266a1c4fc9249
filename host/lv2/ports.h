// How a plug-in's LV2 ports are numbered and named, for the binaries and for
// the generator of their descriptions alike.
#ifndef TAMBERLYN_HOST_LV2_PORTS_H
#define TAMBERLYN_HOST_LV2_PORTS_H

#include <cstdint>
#include <string>

#include "host/description.h"

namespace tamberlyn::lv2 {

// A plug-in's URI is this prefix and its class name without "~".
inline constexpr char uri_prefix[] = "urn:tamberlyn:lv2:";

// The objects run at this vector size whatever the host's block; the delay
// that adds, reported as the plug-in's latency, is one vector less a sample.
inline constexpr int vector_size = 64;
inline constexpr std::uint32_t latency = vector_size - 1;

// Ports: the audio ports (the entries of the description's port table with a
// symbol) in table order, then its controls in their order, then the
// latency output.
inline std::uint32_t audio_port_count(const ObjectDescription &description) {
    std::uint32_t count = 0;
    for (int32_t i = 0; i < description.port_count; ++i)
        if (description.ports[i].symbol) ++count;
    return count;
}
// The entry of audio port `port`, or null when there is no such port.
inline const PortDescription *audio_port(const ObjectDescription &description, std::uint32_t port) {
    for (int32_t i = 0; i < description.port_count; ++i)
        if (description.ports[i].symbol && port-- == 0) return &description.ports[i];
    return nullptr;
}
// The inlet or outlet an audio port stands for: PORT_ANY_INDEX is the first.
inline int32_t audio_index(const PortDescription &port) {
    return port.index == PORT_ANY_INDEX ? 0 : port.index;
}
inline std::uint32_t control_port(const ObjectDescription &description, int control) {
    return audio_port_count(description) + static_cast<std::uint32_t>(control);
}
inline std::uint32_t latency_port(const ObjectDescription &description) {
    return control_port(description, description.control_count);
}

// "nimbrel~" -> "nimbrel".
inline std::string base_name(const std::string &class_name) {
    std::string base = class_name;
    if (!base.empty() && base.back() == '~') base.pop_back();
    return base;
}

}  // namespace tamberlyn::lv2

#endif

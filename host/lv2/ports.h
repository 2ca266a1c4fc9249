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

// Ports: the description's signal ports in table order, then its controls in
// table order, then the latency output.
inline std::uint32_t control_port(const ObjectDescription &description, int control) {
    return static_cast<std::uint32_t>(description.signal_port_count + control);
}
inline std::uint32_t latency_port(const ObjectDescription &description) {
    return static_cast<std::uint32_t>(description.signal_port_count + description.control_count);
}

// "nimbrel~" -> "nimbrel".
inline std::string base_name(const std::string &class_name) {
    std::string base = class_name;
    if (!base.empty() && base.back() == '~') base.pop_back();
    return base;
}

}  // namespace tamberlyn::lv2

#endif

// Writes the bundle's descriptions from the objects' own tables:
//   tamberlyn_lv2_describe BUNDLE CLASS...
// loads each class through the runtime (from the build's plug-in folder),
// reads its exported description and writes BUNDLE/<base>.ttl for it and
// BUNDLE/manifest.ttl naming them all. Exits 1 with a line on standard error
// when a class cannot be loaded, has no ports for a plug-in host or numbers
// its controls with a gap or a repeat.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "host/lv2/ports.h"
#include "host/runtime/runtime.h"

namespace {

using namespace tamberlyn;

const char prefixes[] = "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                        "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
                        "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
                        "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
                        "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
                        "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n"
                        "@prefix work: <http://lv2plug.in/ns/ext/worker#> .\n"
                        "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
                        "@prefix log: <http://lv2plug.in/ns/ext/log#> .\n\n";

// A decimal Turtle reads as a number: "%.9g" keeps a float exact, and a
// value without a point or exponent gets ".0".
std::string number(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    std::string result = text;
    if (result.find_first_of(".e") == std::string::npos) result += ".0";
    return result;
}

// A Turtle string literal.
std::string quoted(const std::string &text) {
    std::string result = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') result += '\\';
        result += c;
    }
    return result + "\"";
}

std::string unit_of(const std::string &unit) {
    if (unit == "Hz") return "units:hz";
    if (unit == "ms") return "units:ms";
    if (unit == "s") return "units:s";
    if (unit == "dB") return "units:db";
    return "";
}

void write_control(std::ostream &out, std::uint32_t index, const ControlDescription &control) {
    out << "    [\n        a lv2:InputPort, lv2:ControlPort ;\n        lv2:index " << index
        << " ;\n        lv2:symbol " << quoted(control.symbol) << " ;\n        lv2:name "
        << quoted(control.name) << " ;\n        lv2:default " << number(control.default_value)
        << " ;\n        lv2:minimum " << number(control.minimum) << " ;\n        lv2:maximum "
        << number(control.maximum);
    if (control.kind == CONTROL_TOGGLE || control.kind == CONTROL_TRIGGER)
        out << " ;\n        lv2:portProperty lv2:toggled";
    if (control.kind == CONTROL_POWER_OF_TWO) {
        out << " ;\n        lv2:portProperty lv2:integer, lv2:enumeration";
        for (float value = control.minimum; value <= control.maximum; value *= 2.0f)
            out << " ;\n        lv2:scalePoint [ rdfs:label "
                << quoted(std::to_string(static_cast<int>(value))) << " ; rdf:value " << number(value)
                << " ]";
    }
    if (const std::string unit = unit_of(control.unit); !unit.empty())
        out << " ;\n        units:unit " << unit;
    out << "\n    ]";
}

// Refuses what a binary built from the same description could not number
// or connect: an audio port without a name or a concrete index, a control
// missing from the numbering (two controls with one number, or one numbered
// past the count), a control without a name or message.
void check_ports(const std::string &class_name, const ObjectDescription &description) {
    for (std::uint32_t port = 0; port < lv2::audio_port_count(description); ++port) {
        const PortDescription &audio = *lv2::audio_port(description, port);
        if (!audio.name || lv2::audio_index(audio) < 0)
            throw std::runtime_error(class_name + ": the audio port " + quoted(audio.symbol) +
                                     " needs a name and an index from 0");
    }
    for (int i = 0; i < description.control_count; ++i) {
        const ControlDescription &control = description.controls[i];
        if (!control.symbol)
            throw std::runtime_error(class_name + ": no control is numbered " + std::to_string(i) + " of " +
                                     std::to_string(description.control_count) +
                                     " (the numbers run from 0, each once)");
        if (!control.name || !control.message)
            throw std::runtime_error(class_name + ": the control " + quoted(control.symbol) +
                                     " needs a name and a message");
    }
}

std::string describe(const std::string &class_name, const ObjectDescription &description) {
    std::ostringstream out;
    out << prefixes << "<" << lv2::uri_prefix << lv2::base_name(class_name) << ">\n"
        << "    a lv2:Plugin ;\n    doap:name " << quoted(class_name) << " ;\n"
        << "    lv2:optionalFeature lv2:hardRTCapable, urid:map, work:schedule, log:log ;\n"
        << "    lv2:extensionData work:interface, state:interface ;\n    lv2:port";
    std::uint32_t index = 0;
    for (; index < lv2::audio_port_count(description); ++index) {
        const PortDescription &port = *lv2::audio_port(description, index);
        out << (index ? " ,\n" : "\n") << "    [\n        a lv2:AudioPort, "
            << (port.kind == ASSIST_INLET ? "lv2:InputPort" : "lv2:OutputPort") << " ;\n        lv2:index "
            << index << " ;\n        lv2:symbol " << quoted(port.symbol) << " ;\n        lv2:name "
            << quoted(port.name) << "\n    ]";
    }
    for (int i = 0; i < description.control_count; ++i, ++index) {
        out << " ,\n";
        write_control(out, index, description.controls[i]);
    }
    out << " ,\n    [\n        a lv2:OutputPort, lv2:ControlPort ;\n        lv2:index "
        << lv2::latency_port(description)
        << " ;\n        lv2:symbol \"latency\" ;\n        lv2:name \"Latency\" ;\n"
        << "        lv2:designation lv2:latency ;\n        lv2:portProperty lv2:reportsLatency, lv2:integer "
           ";\n"
        << "        lv2:minimum 0 ;\n        lv2:maximum " << lv2::vector_size
        << " ;\n        units:unit units:frame\n"
        << "    ] .\n";
    return out.str();
}

void write_file(const std::filesystem::path &path, const std::string &text) {
    std::ofstream file(path, std::ios::binary);
    file << text;
    if (!file.flush()) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::cerr << "usage: tamberlyn_lv2_describe BUNDLE CLASS...\n";
        return 1;
    }
    try {
        const std::filesystem::path bundle = argv[1];
        std::filesystem::create_directories(bundle);
        RuntimeOptions options;
        options.console =
            std::make_shared<CapturedConsole>();  // the classes' banners are not for the build log
        Runtime runtime(options);
        std::string manifest = prefixes;
        for (int i = 2; i < argc; ++i) {
            const std::string class_name = argv[i];
            const ClassInfo &info = runtime.load_class(class_name);
            if (!info.description || lv2::audio_port_count(*info.description) == 0)
                throw std::runtime_error(class_name + " describes no ports for a plug-in host");
            check_ports(class_name, *info.description);
            const std::string base = lv2::base_name(class_name);
            write_file(bundle / (base + ".ttl"), describe(class_name, *info.description));
            manifest += "<" + std::string(lv2::uri_prefix) + base +
                        ">\n    a lv2:Plugin ;\n    lv2:binary <" + base + ".so> ;\n    rdfs:seeAlso <" +
                        base + ".ttl> .\n\n";
        }
        write_file(bundle / "manifest.ttl", manifest);
    } catch (const std::exception &failure) {
        std::cerr << "tamberlyn_lv2_describe: " << failure.what() << "\n";
        return 1;
    }
    return 0;
}

/*
 * Prints what a class accepts and offers by loading it into a Runtime and creating a real instance
 * of it. Argument codes and message bindings come from the ClassInfo, while port counts and their
 * texts are asked of the instance. Where the class has an ObjectDescription, its rows add names,
 * units, ranges and defaults under the matching line; without one, the codes still print.
 */
#include "host/cli/commands/info.h"

#include "host/cli/loading.h"
#include "host/runtime/runtime.h"

namespace tamberlyn::cli {

namespace {

// Two ARG_NUMBER codes give "NUMBER NUMBER". An empty list gives an empty string, which print_info
// shows as "none" and describe_binding leaves out.
std::string describe_codes(const std::vector<int> &codes) {
    std::string text;
    for (int code : codes) {
        if (!text.empty()) text += ' ';
        switch (code) {
        case ARG_NUMBER: text += "NUMBER"; break;
        case ARG_NUMBER_OR_ZERO: text += "[NUMBER]"; break;
        case ARG_LIST: text += "[ARG...]"; break;
        case ARG_HOST: text += "(host-defined)"; break;
        default: text += "(code " + std::to_string(code) + ")"; break;
        }
    }
    return text;
}

// These three are recognised by name alone, and their codes are not printed.
std::string describe_binding(const Binding &binding) {
    if (binding.name == "float") return "float  (a number into any inlet)";
    if (binding.name == "int") return "int  (a whole number into any inlet)";
    if (binding.name == "bang") return "bang";
    const std::string codes = describe_codes(binding.codes);
    return codes.empty() ? binding.name : binding.name + "  " + codes;
}

// The description tables mark an absent part with "", and a null pointer counts as absent too.
bool filled(const char *text) { return text != nullptr && *text != '\0'; }

// "NAME  unit, range, default D: text", the parts that are given.
std::string describe_argument(const ArgumentDescription &argument) {
    // The MS row of ramp~ has a unit, a range and a text but no default, and becomes "MS  ms, 0 or
    // more (under half a sample: a jump): time to reach it".
    std::string details;
    const auto add = [&](const std::string &part) { details += (details.empty() ? "" : ", ") + part; };
    if (filled(argument.unit)) add(argument.unit);
    if (filled(argument.range)) add(argument.range);
    if (filled(argument.default_value)) add(std::string("default ") + argument.default_value);
    std::string line = filled(argument.name) ? argument.name : "";
    if (!details.empty()) line += (line.empty() ? "" : "  ") + details;
    if (filled(argument.text)) line += (line.empty() ? "" : ": ") + std::string(argument.text);
    return line;
}

// The described arguments of `message` ("" for creation), each on a line of its own.
void print_arguments(const ObjectDescription *description, std::string_view message, const char *indent,
                     std::ostream &out) {
    if (description == nullptr) return;
    for (int32_t i = 0; i < description->argument_count; ++i) {
        const ArgumentDescription &argument = description->arguments[i];
        // A row without a message name describes a creation argument and matches only the empty
        // `message`. For ramp~, "" picks START and "to" picks both TARGET and MS.
        if (filled(argument.message) ? message == argument.message : message.empty())
            out << indent << describe_argument(argument) << '\n';
    }
}

void print_ports(Runtime &runtime, InstanceId id, int kind, int count, std::ostream &out) {
    out << (kind == ASSIST_INLET ? "inlets:" : "outlets:") << (count == 0 ? " none\n" : "\n");
    for (int index = 0; index < count; ++index) {
        const std::string text = runtime.assist(id, kind, index);
        out << "  " << index << "  " << (text.empty() ? "(no description)" : text) << '\n';
    }
}

}  // namespace

void print_info(const InfoRequest &request, const std::shared_ptr<HostConsole> &console, std::ostream &out) {
    const auto search_path = search_path_with(request.extra_search_path);
    Runtime runtime({.search_path = search_path, .console = console});
    const ClassInfo &info = load_class(runtime, request.class_name);
    const std::vector<Value> arguments = parse_arguments(request.arguments);
    // The instance is needed because ports can depend on the creation arguments: soundout~ with a
    // channel count of 2 has two inlets and two outlets, without one just one of each.
    const InstanceId id = create_instance(runtime, request.class_name, arguments);

    out << info.name << "  (" << (info.file.empty() ? "built in" : info.file.string()) << ")\n";
    const std::string creation = describe_codes(info.creation_codes);
    out << "creation arguments: " << (creation.empty() ? "none" : creation) << '\n';
    print_arguments(info.description, "", "  ", out);
    print_ports(runtime, id, ASSIST_INLET, runtime.inlet_count(id), out);
    print_ports(runtime, id, ASSIST_OUTLET, runtime.outlet_count(id), out);
    out << "messages:" << (info.bindings.empty() ? " none\n" : "\n");
    for (const auto &binding : info.bindings) {
        out << "  " << describe_binding(binding)
            << (rebuilds_buffers(info.description, binding.name.c_str()) ? "  (rebuilds the buffers)" : "")
            << '\n';
        // Rows for a message are indented deeper than the binding they belong to.
        print_arguments(info.description, binding.name, "      ", out);
    }
}

}  // namespace tamberlyn::cli

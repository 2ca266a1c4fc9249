// Fuzzes the patch-file parser: any text is either refused with a PatchError
// on one of its lines or read into a patch whose settings are in range and
// whose connections and messages name objects it defines.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "cli/patch_parser.h"

namespace {

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    int lines = 1;
    for (char c : text) lines += c == '\n';
    try {
        const tamberlyn::cli::Patch patch = tamberlyn::cli::parse_patch(text);
        if (patch.duration && !(*patch.duration > 0)) fail("duration not above 0");
        if (patch.sampling_rate && *patch.sampling_rate <= 0) fail("sampling rate not above 0");
        if (const auto size = patch.vector_size; size && (*size < 1 || *size > 16384 || (*size & (*size - 1))))
            fail("vector size not a power of two from 1 to 16384");
        for (const auto &object : patch.objects)
            if (object.name.find(':') != std::string::npos || object.line < 1 || object.line > lines)
                fail("bad object");
        for (const auto &connection : patch.connections)
            if (!patch.find(connection.from.object) || !patch.find(connection.to.object) ||
                connection.from.index < 0 || connection.to.index < 0)
                fail("connection to an unknown object or port");
        for (const auto &message : patch.messages)
            if (!patch.find(message.object) || !std::isfinite(message.time) || message.time < 0 || message.message.inlet < 0)
                fail("message to an unknown object or at a negative time");
    } catch (const tamberlyn::cli::PatchError &refused) {
        if (refused.line() < 1 || refused.line() > lines) fail("error on a line the text does not have");
    }
    return 0;
}

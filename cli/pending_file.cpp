/*
 * Keeps a file under a temporary name until commit renames it over the target. The constructor
 * creates the temporary, write appends to it, and commit closes and renames; destruction without a
 * commit deletes it.
 */
#include "cli/pending_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/errors.h"

namespace tamberlyn::cli {

namespace {

// Permissions a newly created file gets (0666 less the umask), for the
// temporary that mkstemp creates with 0600.
mode_t new_file_mode() {
    // The umask can only be read by setting it, so it is put back at once. A mask of 022 gives
    // 0644.
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

PendingFile::PendingFile(const std::filesystem::path &target, std::string kind)
    : target_(target), kind_(std::move(kind)) {
    std::error_code ignored;
    if (std::filesystem::is_directory(target, ignored)) fail("is a directory");
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    // The temporary sits in the target's own folder because rename cannot cross file systems. For
    // out/a.wav the pattern is out/.a.wav.XXXXXX, and mkstemp replaces the X's in place.
    std::string pattern = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    descriptor_ = mkstemp(pattern.data());
    if (descriptor_ < 0) fail(std::strerror(errno));
    temporary_ = pattern;
    fchmod(descriptor_, new_file_mode());
}

PendingFile::~PendingFile() {
    close_descriptor();
    if (!committed_) {
        std::error_code ignored;
        std::filesystem::remove(temporary_, ignored);
    }
}

int PendingFile::release_descriptor() {
    const int released = descriptor_;
    descriptor_ = -1;
    return released;
}

void PendingFile::write(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(descriptor_, bytes.data(), bytes.size());
        // A signal interrupted the call before anything was written, so the same bytes are tried
        // again.
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) fail(written < 0 ? std::strerror(errno) : "nothing could be written");
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

void PendingFile::commit() {
    // Released before the result is examined, so the destructor does not close the descriptor a
    // second time when close fails.
    if (descriptor_ >= 0 && close(release_descriptor()) != 0) fail(std::strerror(errno));
    if (std::rename(temporary_.c_str(), target_.c_str()) != 0) fail(std::strerror(errno));
    // Set only after the rename; if that failed, the destructor still removes the temporary.
    committed_ = true;
}

void PendingFile::fail(const std::string &reason) const {
    throw Failure("cannot write " + kind_ + " '" + target_.string() + "': " + reason);
}

void PendingFile::close_descriptor() {
    if (descriptor_ >= 0) close(release_descriptor());
}

}  // namespace tamberlyn::cli

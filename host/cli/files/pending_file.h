// A file written under a temporary name beside its target and put in place
// only when complete, so a failed or interrupted write never leaves a file
// under the target's name (an existing one stays as it was).
//
// A target that exists and is neither a regular file nor a folder (a device,
// a FIFO) is written directly instead: it is never renamed over. That is
// decided from the node the name holds when it is opened, without following a
// symbolic link, so a name swapped meanwhile cannot turn the write onto
// another file; a symbolic link is replaced by the rename like any other name.
//
// Temporaries are named ".NAME.tamberlyn-PID-XXXXXX" beside the target
// (NAME shortened with a hash of the whole name where the result would not
// fit the folder's name limit). The owner holds an advisory lock on its
// temporary until it is put in place or removed; creating a PendingFile
// removes the temporaries of the same target whose owner process is gone
// (killed before it could clean up).
//
// A live take's temporary is named ".NAME.tamberlyn-take-PID-XXXXXX": one
// whose owner is gone and that holds more than a header is not removed but
// recovered beside the target as "STEM.recovered-PID.EXT" (or
// "STEM.recovered-PID-2.EXT", ... if that is taken), with a line on standard
// error saying so.
#ifndef TAMBERLYN_HOST_CLI_FILES_PENDING_FILE_H
#define TAMBERLYN_HOST_CLI_FILES_PENDING_FILE_H

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace tamberlyn::cli {

// Whether `target` exists and is neither a regular file, a folder nor a
// symbolic link: such a target is written directly.
bool written_directly(const std::filesystem::path &target);

class PendingFile {
public:
    // What a direct target must be: `any` node, or `rewindable` (a FIFO or a
    // socket is refused at once, before opening it would wait for a reader).
    enum class Target { any, rewindable };

    // Creates the temporary at once, with the permissions a new file gets (or
    // opens a direct target for writing). `kind` names the file in errors:
    // "cannot write KIND 'TARGET': reason" (Failure), also when the target is
    // a folder, its folder is missing or its name is too long for the folder.
    // A `live_take` temporary is recovered rather than removed should its
    // process be killed before it is put in place.
    PendingFile(const std::filesystem::path &target, std::string kind, Target needs = Target::any,
                bool live_take = false);
    // Removes the temporary unless put in place or kept.
    ~PendingFile();
    PendingFile(const PendingFile &) = delete;
    PendingFile &operator=(const PendingFile &) = delete;

    const std::filesystem::path &target() const { return target_; }
    // The file that holds what was written until it is put in place: the
    // temporary, or the target itself when written directly.
    const std::filesystem::path &contents() const { return direct_ ? target_ : temporary_; }
    bool direct() const { return direct_; }

    // The descriptor, open for writing; -1 once released or closed.
    int descriptor() const { return descriptor_; }
    // Hands the descriptor over to a caller who will close it.
    int release_descriptor();

    // Appends the bytes through the descriptor; throws Failure if they do not all go.
    void write(std::string_view bytes);

    // Closes the descriptor if still held: the contents are complete. Throws Failure.
    void finish();
    // Renames the finished temporary over the target (nothing for a direct
    // target). Throws Failure.
    void put_in_place();
    // finish() and put_in_place().
    void commit();

    // Leaves the temporary where it is when destroyed: a live take that could
    // not be put in place, for the next writer of the target to recover.
    void keep_temporary() { kept_ = true; }

    // Throws Failure "cannot write KIND 'TARGET': reason".
    [[noreturn]] void fail(const std::string &reason) const;

private:
    void create_temporary();
    bool open_directly(Target needs);

    std::filesystem::path target_;
    std::filesystem::path temporary_;
    std::string kind_;
    bool live_take_ = false;
    bool kept_ = false;
    bool direct_ = false;
    int descriptor_ = -1;
    int lock_descriptor_ = -1;  // keeps the temporary's lock until it is put in place or removed
    bool in_place_ = false;
};

// Finishes every file, then puts them all in place: if any cannot be
// finished, none is put in place (and the exception propagates).
void commit_together(std::span<PendingFile *const> files);

// The temporary-name prefix of `target` in a folder whose names may be
// `name_max` bytes long: ".NAME.tamberlyn-", NAME shortened (at a character
// boundary) and followed by "~" and a hash of the whole name where the
// longest temporary (a live take's) would not fit. Exposed for tests.
std::string temporary_prefix(const std::string &name, long name_max);

}  // namespace tamberlyn::cli

#endif

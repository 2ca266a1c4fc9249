// A file written under a temporary name beside its target and put in place
// only when complete, so a failed or interrupted write never leaves a file
// under the target's name (an existing one stays as it was).
#ifndef TAMBERLYN_CLI_PENDING_FILE_H
#define TAMBERLYN_CLI_PENDING_FILE_H

#include <filesystem>
#include <string>
#include <string_view>

namespace tamberlyn::cli {

class PendingFile {
public:
    // Creates the temporary at once, with the permissions a new file gets.
    // `kind` names the file in errors: "cannot write KIND 'TARGET': reason"
    // (Failure), also when the target is a folder or its folder is missing.
    PendingFile(const std::filesystem::path &target, std::string kind);
    // Removes the temporary unless committed.
    ~PendingFile();
    PendingFile(const PendingFile &) = delete;
    PendingFile &operator=(const PendingFile &) = delete;

    const std::filesystem::path &target() const { return target_; }

    // The temporary's descriptor, open for writing; -1 once released or closed.
    int descriptor() const { return descriptor_; }
    // Hands the descriptor over to a caller who will close it.
    int release_descriptor();

    // Appends the bytes through the descriptor; throws Failure if they do not all go.
    void write(std::string_view bytes);

    // Closes the descriptor if still held and renames the temporary over the target.
    void commit();

    // Throws Failure "cannot write KIND 'TARGET': reason".
    [[noreturn]] void fail(const std::string &reason) const;

private:
    void close_descriptor();

    std::filesystem::path target_;
    std::filesystem::path temporary_;
    std::string kind_;
    int descriptor_ = -1;
    bool committed_ = false;
};

}  // namespace tamberlyn::cli

#endif

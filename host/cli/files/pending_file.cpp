#include "host/cli/files/pending_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "host/cli/errors.h"

namespace tamberlyn::cli {

namespace {

constexpr std::string_view temporary_marker = ".tamberlyn-";
constexpr std::string_view take_marker = "take-";   // after the temporary marker: a live take's
constexpr std::size_t pid_digits = 10;              // the most a pid_t needs
constexpr std::string_view random_part = "XXXXXX";  // filled in by mkstemp
constexpr long fallback_name_max = 255;
// A live take's temporary of no more than this holds a sound file's header at most.
constexpr off_t header_bytes = 4096;

// Permissions a newly created file gets (0666 less the umask), for the
// temporary that mkstemp creates with 0600.
mode_t new_file_mode() {
    // The umask can only be read by setting it, so it is put back at once. A mask of 022 gives
    // 0644.
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

std::filesystem::path folder_of(const std::filesystem::path &target) {
    return target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
}

long name_max_in(const std::filesystem::path &folder) {
    const long limit = pathconf(folder.c_str(), _PC_NAME_MAX);
    return limit > 0 ? limit : fallback_name_max;
}

std::uint64_t fnv1a(std::string_view text) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const unsigned char byte : text) hash = (hash ^ byte) * 1099511628211ull;
    return hash;
}

// The longest prefix of `text` of at most `bytes` bytes that ends at a UTF-8 character boundary.
std::string_view utf8_prefix(std::string_view text, std::size_t bytes) {
    if (text.size() <= bytes) return text;
    while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80) --bytes;
    // Bytes of the form 10xxxxxx continue a character, so the loop has stepped back to the start
    // of the one the cut would split: "aé" is three bytes, and cut at two it gives "a".
    return text.substr(0, bytes);
}

// Whether `rest` (what follows a temporary's prefix) is "PID-XXXXXX"; sets `pid`.
bool parse_owner(std::string_view rest, pid_t &pid) {
    const std::size_t dash = rest.find('-');
    // At most ten digits are let through, so the sum below cannot overflow 64 bits; the range
    // check after it then guards the narrowing to pid_t.
    if (dash == 0 || dash == std::string_view::npos || dash > pid_digits) return false;
    if (rest.size() != dash + 1 + random_part.size()) return false;
    std::int64_t value = 0;
    for (const char c : rest.substr(0, dash)) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    if (value <= 0 || value > INT32_MAX) return false;
    pid = static_cast<pid_t>(value);
    return true;
}

// Moves a live take's temporary to "STEM.recovered-PID[-N].EXT" beside
// `target`, never over an existing file, and says so; leaves it on failure.
void recover_take(const std::filesystem::path &path, const std::filesystem::path &target, pid_t owner) {
    const std::string stem = target.stem().string();
    const std::string extension = target.extension().string();
    int error = 0;
    for (int attempt = 1; attempt <= 100; ++attempt) {
        const std::string name = stem + ".recovered-" + std::to_string(owner) +
                                 (attempt > 1 ? "-" + std::to_string(attempt) : "") + extension;
        const std::filesystem::path recovered =
            target.has_parent_path() ? target.parent_path() / name : std::filesystem::path(name);
        if (renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, recovered.c_str(), RENAME_NOREPLACE) == 0) {
            std::fprintf(stderr,
                         "tamberlyn: the live take of '%s' that process %d left unfinished (killed?) is kept "
                         "as '%s'\n",
                         target.c_str(), static_cast<int>(owner), recovered.c_str());
            return;
        }
        error = errno;
        if (error != EEXIST) break;
    }
    std::fprintf(stderr,
                 "tamberlyn: warning: the live take of '%s' that process %d left unfinished stays as '%s': "
                 "cannot rename it (%s)\n",
                 target.c_str(), static_cast<int>(owner), path.c_str(), std::strerror(error));
}

// Removes `path` (recovers it, for a live take holding more than a header)
// if it is a regular file that no process holds locked and whose owner
// process `owner` no longer exists. Leaves it on any doubt.
void remove_if_stale(const std::filesystem::path &path, pid_t owner, bool live_take,
                     const std::filesystem::path &target) {
    if (owner == getpid() || kill(owner, 0) == 0 || errno != ESRCH) return;
    const int descriptor = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0) return;
    struct stat status {};
    if (fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) &&
        flock(descriptor, LOCK_EX | LOCK_NB) == 0) {
        if (live_take && status.st_size > header_bytes)
            recover_take(path, target, owner);
        else
            unlink(path.c_str());
    }
    close(descriptor);
}

void remove_stale_temporaries(const std::filesystem::path &target, const std::string &prefix) {
    std::error_code error;
    for (std::filesystem::directory_iterator entry(folder_of(target), error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        if (!name.starts_with(prefix)) continue;
        std::string_view rest = std::string_view(name).substr(prefix.size());
        const bool live_take = rest.starts_with(take_marker);
        if (live_take) rest.remove_prefix(take_marker.size());
        pid_t owner = 0;
        if (parse_owner(rest, owner)) remove_if_stale(entry->path(), owner, live_take, target);
    }
}

}  // namespace

bool written_directly(const std::filesystem::path &target) {
    struct stat status {};
    return lstat(target.c_str(), &status) == 0 && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode) &&
           !S_ISLNK(status.st_mode);
}

std::string temporary_prefix(const std::string &name, long name_max) {
    const std::size_t longest_rest = take_marker.size() + pid_digits + 1 + random_part.size();
    const std::string whole = "." + name + std::string(temporary_marker);
    if (static_cast<long>(whole.size() + longest_rest) <= name_max) return whole;
    char hash[24];
    std::snprintf(hash, sizeof hash, "~%016llx", static_cast<unsigned long long>(fnv1a(name)));
    const long fixed = static_cast<long>(1 + std::strlen(hash) + temporary_marker.size() + longest_rest);
    const std::size_t room = name_max > fixed ? static_cast<std::size_t>(name_max - fixed) : 0;
    return "." + std::string(utf8_prefix(name, room)) + hash + std::string(temporary_marker);
}

PendingFile::PendingFile(const std::filesystem::path &target, std::string kind, Target needs, bool live_take)
    : target_(target), kind_(std::move(kind)), live_take_(live_take) {
    std::error_code ignored;
    if (std::filesystem::is_directory(target, ignored)) fail("is a directory");
    if (target.filename().empty()) fail("names a folder, not a file");
    if (!open_directly(needs)) create_temporary();
}

// Takes hold of the node the name holds now, without following a link, and
// decides from that handle alone; a device or a FIFO is then opened for
// writing through the handle, so it is that same node whatever the name
// holds by then. Returns false for a name to be written through a temporary.
bool PendingFile::open_directly(Target needs) {
    const int node = open(target_.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (node < 0) return false;  // missing, or a folder on the way is not there: the temporary says why
    struct stat status {};
    const bool stated = fstat(node, &status) == 0;
    if (!stated || S_ISREG(status.st_mode) || S_ISLNK(status.st_mode) || S_ISDIR(status.st_mode)) {
        close(node);
        if (stated && S_ISDIR(status.st_mode)) fail("is a directory");
        return false;
    }
    if (needs == Target::rewindable && (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode))) {
        close(node);
        fail(std::string("is a ") + (S_ISFIFO(status.st_mode) ? "FIFO" : "socket") +
             "; a sound file's header is completed at the end, which needs a file that can be rewound");
    }
    direct_ = true;
    const std::string handle = "/proc/self/fd/" + std::to_string(node);
    descriptor_ = open(handle.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    const int error = errno;
    close(node);
    if (descriptor_ < 0) fail(std::strerror(error));
    return true;
}

void PendingFile::create_temporary() {
    const std::filesystem::path folder = folder_of(target_);
    const long name_max = name_max_in(folder);
    const std::string name = target_.filename().string();
    // Checked now, so that a render is not done for a rename that must fail.
    if (static_cast<long>(name.size()) > name_max) fail(std::strerror(ENAMETOOLONG));
    const std::string prefix = temporary_prefix(name, name_max);
    remove_stale_temporaries(target_, prefix);

    std::string pattern = (folder / (prefix + std::string(live_take_ ? take_marker : "") +
                                     std::to_string(getpid()) + "-" + std::string(random_part)))
                              .string();
    descriptor_ = mkstemp(pattern.data());
    if (descriptor_ < 0) fail(std::strerror(errno));
    temporary_ = pattern;
    fchmod(descriptor_, new_file_mode());
    // The lock lives on the open file; the duplicate keeps it after the
    // writer has closed its descriptor.
    flock(descriptor_, LOCK_EX);
    lock_descriptor_ = fcntl(descriptor_, F_DUPFD_CLOEXEC, 0);
}

PendingFile::~PendingFile() {
    if (descriptor_ >= 0) close(release_descriptor());
    if (!direct_ && !in_place_ && !kept_) {
        std::error_code ignored;
        std::filesystem::remove(temporary_, ignored);
    }
    if (lock_descriptor_ >= 0) close(lock_descriptor_);
}

// Afterwards finish() and the destructor leave the descriptor alone, and write() can no longer be
// used.
int PendingFile::release_descriptor() {
    const int released = descriptor_;
    descriptor_ = -1;
    return released;
}

void PendingFile::write(std::string_view bytes) {
    // One call may take only part: if 4 of 10 bytes go, the next round offers the other 6. An
    // interrupted call is simply repeated.
    while (!bytes.empty()) {
        const ssize_t written = ::write(descriptor_, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) fail(written < 0 ? std::strerror(errno) : "nothing could be written");
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

void PendingFile::finish() {
    // Closing can report a delayed write error, so its result counts. The descriptor is given up
    // first, so the destructor does not close it again after a failure.
    if (descriptor_ >= 0 && close(release_descriptor()) != 0) fail(std::strerror(errno));
}

void PendingFile::put_in_place() {
    if (!direct_ && !in_place_) {
        // If this fails, in_place_ stays false and the destructor still removes the temporary.
        if (std::rename(temporary_.c_str(), target_.c_str()) != 0) fail(std::strerror(errno));
        in_place_ = true;
    }
    if (lock_descriptor_ >= 0) close(lock_descriptor_);
    // Keeps the destructor from closing the same number again.
    lock_descriptor_ = -1;
}

void PendingFile::commit() {
    finish();
    put_in_place();
}

void PendingFile::fail(const std::string &reason) const {
    throw Failure("cannot write " + kind_ + " '" + target_.string() + "': " + reason);
}

void commit_together(std::span<PendingFile *const> files) {
    // A failure in this loop leaves every temporary's target untouched. One in the second loop
    // stops there, with the files before it already in place.
    for (PendingFile *file : files) file->finish();
    for (PendingFile *file : files) file->put_in_place();
}

}  // namespace tamberlyn::cli

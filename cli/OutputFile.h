// Where an output goes. A regular file appears whole or not at all: it is written to a temporary
// file beside it and renamed over it only once everything is on disk. A symbolic link is
// followed and the file it leads to is written, the link stays. A character device or a pipe
// (/dev/null, a terminal, a FIFO) and an open stream of this process (/dev/stdout,
// /proc/self/fd/N) are written directly: a rename would put a regular file in their place.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace voralin::cli {

// An output that cannot be written; the message names the file and the system's reason.
class EOutputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A file on disk by identity: two names of it, hard or symbolic links, give the same id.
struct TFileId {
    dev_t Device;
    ino_t Inode;
    friend bool operator==(const TFileId&, const TFileId&) = default;
};

class TOutputFile {
public:
    // Resolves the target. A regular or new file gets its temporary file ".<name>.XXXXXX"
    // beside the resolved file now (the name shortened to fit the folder's limit); a device,
    // pipe or stream is opened now (a FIFO waits for its reader, or for a stop request).
    // Refused: a folder, a block device or socket, a read-only file, a new file in /dev.
    explicit TOutputFile(std::string target);
    // Removes the temporary file unless Commit succeeded.
    ~TOutputFile();
    TOutputFile(const TOutputFile&) = delete;
    TOutputFile& operator=(const TOutputFile&) = delete;

    // Written straight through when Direct(), else into the temporary file.
    void Write(std::string_view bytes);
    // Flushes to disk and renames over the resolved file, which keeps its permissions when it
    // exists (a new file gets 0666 less the umask). Nothing to do for a direct output.
    void Commit();
    // Whether bytes go straight to their target: nothing to rename, nothing to hold back.
    bool Direct() const noexcept { return fDirect; }

    // Throws what a TOutputFile on target would throw now, leaving nothing behind and opening
    // no device: lets a long run fail at its start, not at its end.
    static void CheckWritable(const std::string& target);
    // Whether two paths, spelt differently perhaps, lead to one file to be replaced: the later
    // rename would silently replace the earlier one. Devices and streams never conflict.
    static bool SameTarget(const std::string& a, const std::string& b);
    // The regular file that writing target would change, when it exists (through symbolic
    // links and this process's open streams).
    static std::optional<TFileId> ExistingFileOf(const std::string& target);

    const std::string& Target() const noexcept { return fTarget; }

private:
    [[noreturn]] void Fail(const std::string& what) const;
    void OpenDirect(const std::string& path);

    std::string fTarget;
    // The file the temporary file is renamed over: the target with its links followed.
    std::string fResolved;
    std::string fTemp;
    int fFd = -1;
    bool fDirect = false;
    bool fCommitted = false;
};

} // namespace voralin::cli

// Output files that appear whole or not at all: written to a temporary file beside the target,
// renamed over it only once everything is on disk.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace voralin::cli {

// An output that cannot be written; the message names the file and the system's reason.
class EOutputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TAtomicFile {
public:
    // Creates the temporary file ".<name>.XXXXXX" in the target's folder.
    // Refuses a folder, and an existing target that is not a regular file (a device, a pipe).
    explicit TAtomicFile(std::string target);
    // Removes the temporary file unless Commit succeeded.
    ~TAtomicFile();
    TAtomicFile(const TAtomicFile&) = delete;
    TAtomicFile& operator=(const TAtomicFile&) = delete;

    void Write(std::string_view bytes);
    // Flushes to disk and renames over the target, which keeps its permissions when it exists
    // (a new file gets 0666 less the umask).
    void Commit();

    // Throws what a TAtomicFile on target would throw now, leaving nothing behind: lets a long
    // run fail at its start, not at its end.
    static void CheckWritable(const std::string& target);
    // Whether two paths, spelt differently perhaps, lead to one file: the later rename would
    // silently replace the earlier one.
    static bool SameTarget(const std::string& a, const std::string& b);

    const std::string& Target() const noexcept { return fTarget; }

private:
    [[noreturn]] void Fail(const std::string& what) const;

    std::string fTarget;
    std::string fTemp;
    int fFd = -1;
    bool fCommitted = false;
};

} // namespace voralin::cli

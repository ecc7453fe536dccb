/*
 * Replaces a file in one step: the bytes go to a hidden temporary file in the target's folder,
 * which a rename puts in place at the end. The constructor checks the target and creates the
 * temporary, Write appends to it as often as needed, and Commit finishes. An object destroyed
 * without a commit removes its temporary and leaves the target as it was. Failures throw
 * EOutputError.
 */
#include "cli/AtomicFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace voralin::cli {

namespace {

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// mkstemp creates files with mode 0600, so a new target needs its usual mode worked out: umask 022
// gives 0644.
mode_t NewFileMode() {
    // umask can only be read by setting it; single-threaded at this point of the program.
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

} // namespace

TAtomicFile::TAtomicFile(std::string target) : fTarget(std::move(target)) {
    const std::string name = NameOf(fTarget);
    // The name is empty for an empty path or one ending in a slash.
    if (name.empty() || name == "." || name == "..") Fail("not a file name");
    struct stat st {};
    if (stat(fTarget.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) Fail("it is a folder");
        // The rename would put a regular file in place of a device, pipe or socket.
        if (!S_ISREG(st.st_mode)) Fail("not a regular file");
        // The rename asks only the folder: a file made read-only is refused as a write would be.
        if (faccessat(AT_FDCWD, fTarget.c_str(), W_OK, AT_EACCESS) != 0) Fail(std::strerror(errno));
    }
    // The same folder, because rename cannot cross file systems.
    std::string pattern = FolderOf(fTarget) + "/." + name + ".XXXXXX";
    // mkstemp writes the chosen name over the X's, so it needs a writable, terminated buffer.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    fFd = mkstemp(buf.data());
    if (fFd < 0) Fail(std::strerror(errno));
    fTemp.assign(buf.data());
}

TAtomicFile::~TAtomicFile() {
    if (fFd >= 0) close(fFd);
    if (!fCommitted && !fTemp.empty()) unlink(fTemp.c_str());
}

void TAtomicFile::Fail(const std::string& what) const {
    throw EOutputError("cannot write " + fTarget + ": " + what);
}

void TAtomicFile::Write(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = write(fFd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            Fail(std::strerror(errno));
        }
        // write may take fewer bytes than asked; the loop goes on with the rest.
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

void TAtomicFile::Commit() {
    struct stat st {};
    const bool exists = stat(fTarget.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) Fail("not a regular file");
    // An existing target's permission bits carry over to its replacement.
    const mode_t mode = exists ? (st.st_mode & 07777) : NewFileMode();
    // Synced before the rename, so the name does not come to stand for data not yet on disk.
    if (fchmod(fFd, mode) != 0 || fsync(fFd) != 0) Fail(std::strerror(errno));
    const int fd = fFd;
    // Cleared first, so the destructor does not close the descriptor again if close fails.
    fFd = -1;
    if (close(fd) != 0) Fail(std::strerror(errno));
    if (rename(fTemp.c_str(), fTarget.c_str()) != 0) Fail(std::strerror(errno));
    fCommitted = true;
}

void TAtomicFile::CheckWritable(const std::string& target) {
    // Never committed, so its destructor deletes the temporary again.
    TAtomicFile probe(target);
}

bool TAtomicFile::SameTarget(const std::string& a, const std::string& b) {
    const auto same = [](const struct stat& x, const struct stat& y) {
        return x.st_dev == y.st_dev && x.st_ino == y.st_ino;
    };
    struct stat sa {
    }, sb{};
    const bool aExists = stat(a.c_str(), &sa) == 0, bExists = stat(b.c_str(), &sb) == 0;
    // Device and inode also match links and other spellings of one path.
    if (aExists || bExists) return aExists && bExists && same(sa, sb);
    // Neither exists yet: one name in one folder.
    return NameOf(a) == NameOf(b) && stat(FolderOf(a).c_str(), &sa) == 0 &&
           stat(FolderOf(b).c_str(), &sb) == 0 && same(sa, sb);
}

} // namespace voralin::cli

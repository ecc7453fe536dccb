#include "cli/OutputFile.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "cli/Interrupt.h"

namespace voralin::cli {

namespace {

// As many as the kernel follows in one path.
constexpr int cMaxLinkHops = 40;
constexpr const char* cTempSuffix = ".XXXXXX";
// While a FIFO has no reader: how long to wait before trying again (a stop ends the wait).
constexpr int cFifoRetryMs = 50;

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

mode_t NewFileMode() {
    // umask can only be read by setting it; single-threaded at this point of the program.
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

enum TTargetKind : uint8_t { tkNewFile, tkRegularFile, tkDevice, tkStream };

// Where the bytes of an output go once its links are followed.
struct TResolved {
    TTargetKind kind = tkNewFile;
    // The file or device reached; the open descriptor's path for a stream.
    std::string path;
    // tkStream: the descriptor of this process the output is written to.
    int streamFd = -1;
    // All kinds but tkNewFile.
    struct stat st {};
};

// 3 for "/proc/self/fd/3", "/dev/fd/3" and "/proc/<this process>/fd/3": such a path is one of
// the process's own open files. Following it as a link would reach the file the shell opened
// (a rename would replace the file under the shell's redirection) or a "pipe:[...]" that is no
// path at all.
std::optional<int> OwnStreamFd(const std::string& path) {
    const std::string self = "/proc/" + std::to_string(getpid()) + "/fd/";
    for (const std::string& prefix :
         {std::string("/proc/self/fd/"), std::string("/proc/thread-self/fd/"),
          std::string("/dev/fd/"), self}) {
        if (!path.starts_with(prefix)) continue;
        int fd = -1;
        const char* begin = path.data() + prefix.size();
        const char* end = path.data() + path.size();
        const auto [ptr, ec] = std::from_chars(begin, end, fd);
        if (ec == std::errc() && ptr == end && begin != end) return fd;
    }
    return std::nullopt;
}

bool Classify(const std::string& path, const struct stat& st, TResolved& r, std::string& error) {
    r.path = path;
    r.st = st;
    if (S_ISDIR(st.st_mode)) {
        error = "it is a folder";
        return false;
    }
    if (S_ISREG(st.st_mode)) {
        r.kind = tkRegularFile;
        return true;
    }
    if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) {
        r.kind = tkDevice;
        return true;
    }
    // A block device would be overwritten from its first byte; a socket cannot be opened.
    error = "not a regular file, character device or pipe";
    return false;
}

// Follows the links of the last component (the kernel resolves those of the folders).
bool Resolve(const std::string& target, TResolved& r, std::string& error) {
    std::string path = target;
    for (int hop = 0; hop <= cMaxLinkHops; ++hop) {
        if (const std::optional<int> fd = OwnStreamFd(path)) {
            r.kind = tkStream;
            r.path = path;
            r.streamFd = *fd;
            const int flags = fcntl(*fd, F_GETFL);
            if (flags < 0 || fstat(*fd, &r.st) != 0) {
                error = std::strerror(errno);
                return false;
            }
            if ((flags & O_ACCMODE) == O_RDONLY) {
                error = "the stream is open for reading only";
                return false;
            }
            return true;
        }
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0) {
            if (errno != ENOENT) {
                error = std::strerror(errno);
                return false;
            }
            r.kind = tkNewFile;
            r.path = path;
            return true;
        }
        if (!S_ISLNK(st.st_mode)) return Classify(path, st, r, error);
        std::vector<char> buf(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
        const ssize_t len = readlink(path.c_str(), buf.data(), buf.size());
        if (len < 0) {
            error = std::strerror(errno);
            return false;
        }
        const std::string link(buf.data(), static_cast<size_t>(len));
        path = link.starts_with('/') ? link : FolderOf(path) + "/" + link;
    }
    error = "too many levels of symbolic links";
    return false;
}

// Whether new files would be made in /dev itself, where only devices belong.
bool InDeviceFolder(const std::string& path) {
    char* real = realpath(FolderOf(path).c_str(), nullptr);
    if (real == nullptr) return false;
    const bool dev = std::strcmp(real, "/dev") == 0;
    std::free(real);
    return dev;
}

// ".<name>.XXXXXX" within the folder's name length limit: long names are shortened (at a
// character boundary), since the temporary name only has to be unique and recognisable.
std::string TempPattern(const std::string& resolved) {
    const std::string folder = FolderOf(resolved);
    const long limit = pathconf(folder.c_str(), _PC_NAME_MAX);
    const size_t nameMax = limit > 0 ? static_cast<size_t>(limit) : NAME_MAX;
    const size_t room = nameMax - 1 - std::strlen(cTempSuffix);
    std::string name = NameOf(resolved);
    if (name.size() > room) {
        size_t cut = room;
        // Not inside a UTF-8 sequence: continuation bytes are 10xxxxxx.
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
            --cut;
        name.resize(cut);
    }
    return folder + "/." + name + cTempSuffix;
}

} // namespace

TOutputFile::TOutputFile(std::string target) : fTarget(std::move(target)) {
    const std::string name = NameOf(fTarget);
    if (name.empty() || name == "." || name == "..") Fail("not a file name");
    TResolved r;
    std::string error;
    if (!Resolve(fTarget, r, error)) Fail(error);
    fResolved = r.path;
    // A rename asks only the folder: a file made read-only is refused as a write would be.
    if (r.kind != tkNewFile && r.kind != tkStream &&
        faccessat(AT_FDCWD, fResolved.c_str(), W_OK, AT_EACCESS) != 0)
        Fail(std::strerror(errno));
    if (r.kind == tkStream || r.kind == tkDevice) {
        fDirect = true;
        if (r.kind == tkStream) {
            fFd = fcntl(r.streamFd, F_DUPFD_CLOEXEC, 3);
            if (fFd < 0) Fail(std::strerror(errno));
        } else {
            OpenDirect(r.path);
        }
        return;
    }
    if (r.kind == tkNewFile && InDeviceFolder(fResolved))
        Fail("no such device (files are not made in /dev)");
    std::string pattern = TempPattern(fResolved);
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    fFd = mkstemp(buf.data());
    if (fFd < 0) {
        const int err = errno;
        // The file itself may well be writable: what is missing is the right to make its
        // replacement beside it.
        if (err == EACCES || err == EPERM)
            Fail("its folder " + FolderOf(fResolved) +
                 " is not writable (the new content is written beside the file and renamed "
                 "over it)");
        Fail(std::strerror(err));
    }
    fTemp.assign(buf.data());
}

void TOutputFile::OpenDirect(const std::string& path) {
    struct stat st {};
    const bool fifo = stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
    for (;;) {
        // A FIFO without a reader refuses a non-blocking open: wait for one, or for a stop.
        fFd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | (fifo ? O_NONBLOCK : 0));
        if (fFd >= 0) break;
        if (errno == EINTR) {
            ThrowIfInterrupted();
            continue;
        }
        if (!(fifo && errno == ENXIO)) Fail(std::strerror(errno));
        WaitForStop(cFifoRetryMs);
    }
    if (fifo) fcntl(fFd, F_SETFL, fcntl(fFd, F_GETFL) & ~O_NONBLOCK);
}

TOutputFile::~TOutputFile() {
    if (fFd >= 0) close(fFd);
    if (!fCommitted && !fTemp.empty()) unlink(fTemp.c_str());
}

void TOutputFile::Fail(const std::string& what) const {
    throw EOutputError("cannot write " + fTarget + ": " + what);
}

void TOutputFile::Write(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = write(fFd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                // A device or pipe that blocks gives way to a stop request.
                ThrowIfInterrupted();
                continue;
            }
            if (errno == EAGAIN) {
                // A stream left non-blocking by whoever opened it.
                WaitForWritable(fFd);
                continue;
            }
            Fail(std::strerror(errno));
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

void TOutputFile::Commit() {
    if (fDirect) {
        fCommitted = true;
        return;
    }
    struct stat st {};
    const bool exists = stat(fResolved.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) Fail("not a regular file");
    const mode_t mode = exists ? (st.st_mode & 07777) : NewFileMode();
    if (fchmod(fFd, mode) != 0 || fsync(fFd) != 0) Fail(std::strerror(errno));
    const int fd = fFd;
    fFd = -1;
    if (close(fd) != 0) Fail(std::strerror(errno));
    if (rename(fTemp.c_str(), fResolved.c_str()) != 0) Fail(std::strerror(errno));
    fCommitted = true;
}

void TOutputFile::CheckWritable(const std::string& target) {
    TResolved r;
    std::string error;
    // Opening a device or pipe now could take the one reader it will have.
    if (Resolve(target, r, error) && (r.kind == tkStream || r.kind == tkDevice)) {
        if (r.kind == tkDevice && faccessat(AT_FDCWD, r.path.c_str(), W_OK, AT_EACCESS) != 0)
            throw EOutputError("cannot write " + target + ": " + std::strerror(errno));
        return;
    }
    TOutputFile probe(target);
}

bool TOutputFile::SameTarget(const std::string& a, const std::string& b) {
    TResolved ra, rb;
    std::string error;
    if (!Resolve(a, ra, error) || !Resolve(b, rb, error)) return false;
    const auto same = [](const struct stat& x, const struct stat& y) {
        return x.st_dev == y.st_dev && x.st_ino == y.st_ino;
    };
    if (ra.kind == tkRegularFile && rb.kind == tkRegularFile) return same(ra.st, rb.st);
    if (ra.kind != tkNewFile || rb.kind != tkNewFile) return false;
    // Neither exists yet: one name in one folder.
    struct stat fa {
    }, fb{};
    return NameOf(ra.path) == NameOf(rb.path) && stat(FolderOf(ra.path).c_str(), &fa) == 0 &&
           stat(FolderOf(rb.path).c_str(), &fb) == 0 && same(fa, fb);
}

std::optional<TFileId> TOutputFile::ExistingFileOf(const std::string& target) {
    TResolved r;
    std::string error;
    if (!Resolve(target, r, error) || r.kind == tkNewFile || !S_ISREG(r.st.st_mode))
        return std::nullopt;
    return TFileId{r.st.st_dev, r.st.st_ino};
}

} // namespace voralin::cli

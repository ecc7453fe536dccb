#include "cli/OutputFile.h"

#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "cli/TempFolder.h"

namespace voralin::cli {
namespace {

using test::ReadFile;
using test::TTempFolder;
using test::WriteFile;

TEST(OutputFile, CommitReplacesTheTargetAndLeavesNoTemporary) {
    TTempFolder dir;
    const std::string target = dir / "out.csv";
    WriteFile(target, "old");
    chmod(target.c_str(), 0640);
    {
        TOutputFile f(target);
        f.Write("new ");
        f.Write("content");
        // Until the commit the target is untouched.
        EXPECT_EQ(ReadFile(target), "old");
        f.Commit();
    }
    EXPECT_EQ(ReadFile(target), "new content");
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"out.csv"});
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(OutputFile, WithoutCommitNothingChanges) {
    TTempFolder dir;
    const std::string kept = dir / "kept.csv";
    WriteFile(kept, "old");
    {
        TOutputFile f(kept);
        f.Write("half");
    }
    {
        TOutputFile f(dir / "new.png");
        f.Write("half");
    }
    EXPECT_EQ(ReadFile(kept), "old");
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"kept.csv"});
}

// Runs a test body with an ordinary user's rights when the tests run as root, who may write
// read-only files and folders; the folders the body uses must be open to that user.
class TAsOrdinaryUser {
public:
    static constexpr uid_t cNobody = 65534;
    TAsOrdinaryUser() {
        if (geteuid() == 0) fSwitched = setegid(cNobody) == 0 && seteuid(cNobody) == 0;
    }
    ~TAsOrdinaryUser() {
        if (fSwitched) {
            EXPECT_EQ(seteuid(0), 0);
            EXPECT_EQ(setegid(0), 0);
        }
    }
    TAsOrdinaryUser(const TAsOrdinaryUser&) = delete;
    TAsOrdinaryUser& operator=(const TAsOrdinaryUser&) = delete;
    // Whether permissions now apply: not root, or root no more.
    bool Restricted() const noexcept { return geteuid() != 0; }

private:
    bool fSwitched = false;
};

// A file made read-only is refused as a write would refuse it, although the rename needs only
// the folder; a writable file in a read-only folder is refused for its folder, where the new
// content has to be made.
TEST(OutputFile, ReadOnlyFileOrFolderIsRefusedAndKept) {
    TTempFolder dir;
    const std::string file = dir / "ro-file.csv";
    const std::string folder = dir / "ro-folder";
    const std::string inFolder = folder + "/out.csv";
    WriteFile(file, "old");
    std::filesystem::create_directory(folder);
    WriteFile(inFolder, "old");
    chmod(file.c_str(), 0444);
    chmod(inFolder.c_str(), 0666);
    chmod(folder.c_str(), 0555);
    chmod((dir / "").c_str(), 0755);
    const std::pair<std::string, std::string> cases[] = {
        {file, "cannot write " + file + ": Permission denied"},
        {inFolder, "cannot write " + inFolder + ": its folder " + folder +
                       " is not writable (the new content is written beside the file and "
                       "renamed over it)"},
    };
    {
        const TAsOrdinaryUser user;
        if (!user.Restricted()) GTEST_SKIP() << "cannot give up root's rights here";
        for (const auto& [target, message] : cases) {
            try {
                TOutputFile::CheckWritable(target);
                ADD_FAILURE() << target << " accepted";
            } catch (const EOutputError& e) {
                EXPECT_EQ(std::string(e.what()), message);
            }
        }
    }
    EXPECT_EQ(ReadFile(file), "old");
    EXPECT_EQ(ReadFile(inFolder), "old");
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"ro-file.csv", "ro-folder"}));
    chmod(folder.c_str(), 0755);
}

TEST(OutputFile, TargetsThatCannotBeWrittenAreNamedWithTheReason) {
    TTempFolder dir;
    std::filesystem::create_directory(dir / "sub");
    const std::string socketPath = dir / "socket";
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socketPath.c_str());
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    std::filesystem::create_symlink("loop-b", dir / "loop-a");
    std::filesystem::create_symlink("loop-a", dir / "loop-b");
    const std::pair<std::string, std::string> cases[] = {
        {socketPath, "not a regular file, character device or pipe"},
        {dir / "loop-a", "too many levels of symbolic links"},
        {"/dev/voralin-no-such-device", "no such device (files are not made in /dev)"},
        {dir / "missing/out.csv", "No such file or directory"},
        {dir / ".", "not a file name"},
        {dir / "sub", "it is a folder"},
    };
    for (const auto& [target, reason] : cases) {
        try {
            TOutputFile::CheckWritable(target);
            ADD_FAILURE() << target << " accepted";
        } catch (const EOutputError& e) {
            EXPECT_EQ(std::string(e.what()), "cannot write " + target + ": " + reason);
        }
    }
    close(sock);
    TOutputFile::CheckWritable(dir / "fine.csv");
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"loop-a", "loop-b", "socket", "sub"}));
}

// A symbolic link is followed to the file it names, however it names it, and that file is
// replaced: the link itself stays a link.
TEST(OutputFile, SymbolicLinksAreWrittenThrough) {
    TTempFolder dir;
    std::filesystem::create_directory(dir / "sub");
    WriteFile(dir / "target.csv", "old");
    chmod((dir / "target.csv").c_str(), 0640);
    const struct {
        const char* link;
        const char* linkText;
        const char* reached;
    } cases[] = {
        {"plain", "target.csv", "target.csv"},      {"sub/up", "../target.csv", "target.csv"},
        {"chain", "sub/up", "target.csv"},          {"absolute", "@dir/target.csv", "target.csv"},
        {"dangling", "sub/new.csv", "sub/new.csv"},
    };
    for (const auto& c : cases) {
        std::string text = c.linkText;
        if (text.starts_with("@dir/")) text = dir / text.substr(5);
        std::filesystem::create_symlink(text, dir / c.link);
        {
            TOutputFile f(dir / c.link);
            EXPECT_FALSE(f.Direct());
            f.Write(c.link);
            f.Commit();
        }
        EXPECT_TRUE(std::filesystem::is_symlink(dir / c.link)) << c.link;
        EXPECT_EQ(ReadFile(dir / c.reached), c.link);
    }
    struct stat st {};
    ASSERT_EQ(stat((dir / "target.csv").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"absolute", "chain", "dangling", "plain",
                                                       "sub", "target.csv"}));
    EXPECT_TRUE(TOutputFile::SameTarget(dir / "chain", dir / "target.csv"));
    EXPECT_EQ(TOutputFile::ExistingFileOf(dir / "chain"),
              TOutputFile::ExistingFileOf(dir / "plain"));
    EXPECT_FALSE(TOutputFile::ExistingFileOf(dir / "sub/none.csv"));
}

std::string ReadAll(int fd) {
    std::string s;
    char buf[256];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
        s.append(buf, static_cast<size_t>(n));
    return s;
}

// Devices, pipes and the process's own open files get their bytes directly: no temporary file
// beside them, and they stay what they were.
TEST(OutputFile, DevicesPipesAndOpenStreamsAreWrittenDirectly) {
    TTempFolder dir;
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_symlink(fifo, dir / "fifo-link");
    for (const std::string& target : {fifo, dir / "fifo-link"}) {
        std::string got;
        std::thread reader([&] {
            const int fd = open(fifo.c_str(), O_RDONLY);
            got = ReadAll(fd);
            close(fd);
        });
        {
            // Waits for the reader, then writes straight into the pipe.
            TOutputFile f(target);
            EXPECT_TRUE(f.Direct());
            f.Write("through the pipe");
            f.Commit();
        }
        reader.join();
        EXPECT_EQ(got, "through the pipe") << target;
    }

    int p[2];
    ASSERT_EQ(pipe(p), 0);
    const std::string redirected = dir / "redirected.csv";
    WriteFile(redirected, "");
    const int fileFd = open(redirected.c_str(), O_WRONLY | O_APPEND);
    struct stat before {};
    ASSERT_EQ(fstat(fileFd, &before), 0);
    for (const auto& [target, fd] : {std::pair{"/proc/self/fd/" + std::to_string(p[1]), p[1]},
                                     std::pair{"/dev/fd/" + std::to_string(fileFd), fileFd}}) {
        TOutputFile f(target);
        EXPECT_TRUE(f.Direct()) << target;
        f.Write("via " + std::to_string(fd));
        f.Commit();
    }
    close(p[1]);
    EXPECT_EQ(ReadAll(p[0]), "via " + std::to_string(p[1]));
    close(p[0]);
    // The file behind the descriptor got the bytes and is still the same file.
    EXPECT_EQ(ReadFile(redirected), "via " + std::to_string(fileFd));
    EXPECT_EQ(TOutputFile::ExistingFileOf("/dev/fd/" + std::to_string(fileFd)),
              (TFileId{before.st_dev, before.st_ino}));
    close(fileFd);

    {
        TOutputFile null("/dev/null");
        EXPECT_TRUE(null.Direct());
        null.Write("gone");
        null.Commit();
    }
    struct stat st {};
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_FALSE(TOutputFile::SameTarget("/dev/null", "/dev/null"));
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"fifo", "fifo-link", "redirected.csv"}));
}

// The temporary name adds characters to the file's own: at the folder's limit of 255 bytes it
// is shortened, not refused.
TEST(OutputFile, NamesAtTheLengthLimitAreWritten) {
    TTempFolder dir;
    for (const size_t length : {size_t{247}, size_t{248}, size_t{255}}) {
        const std::string name(length, 'n');
        {
            TOutputFile f(dir / name);
            f.Write("long");
            f.Commit();
        }
        EXPECT_EQ(ReadFile(dir / name), "long") << length;
        std::filesystem::remove(dir / name);
    }
    EXPECT_TRUE(dir.Entries().empty());
}

} // namespace
} // namespace voralin::cli

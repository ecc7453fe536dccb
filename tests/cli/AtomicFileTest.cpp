#include "cli/AtomicFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/TempFolder.h"

namespace voralin::cli {
namespace {

using test::ReadFile;
using test::TTempFolder;
using test::WriteFile;

TEST(AtomicFile, CommitReplacesTheTargetAndLeavesNoTemporary) {
    TTempFolder dir;
    const std::string target = dir / "out.csv";
    WriteFile(target, "old");
    chmod(target.c_str(), 0640);
    {
        TAtomicFile f(target);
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

TEST(AtomicFile, WithoutCommitNothingChanges) {
    TTempFolder dir;
    const std::string kept = dir / "kept.csv";
    WriteFile(kept, "old");
    {
        TAtomicFile f(kept);
        f.Write("half");
    }
    {
        TAtomicFile f(dir / "new.png");
        f.Write("half");
    }
    EXPECT_EQ(ReadFile(kept), "old");
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"kept.csv"});
}

TEST(AtomicFile, UnwritableTargetsAreNamedWithTheReason) {
    TTempFolder dir;
    const struct {
        std::string target;
        std::string message;
    } cases[] = {
        {dir / "missing/out.csv",
         "cannot write " + (dir / "missing/out.csv") + ": No such file or directory"},
        {dir / ".", "cannot write " + (dir / ".") + ": not a file name"},
    };
    for (const auto& c : cases) {
        try {
            TAtomicFile::CheckWritable(c.target);
            ADD_FAILURE() << c.target << " accepted";
        } catch (const EOutputError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    std::filesystem::create_directory(dir / "sub");
    EXPECT_THROW(TAtomicFile::CheckWritable(dir / "sub"), EOutputError);
    TAtomicFile::CheckWritable(dir / "fine.csv");
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"sub"});
}

// The rename needs only the folder's permission: without a check a file its owner made
// read-only would be replaced all the same. (Root may write anything: nothing to see there.)
TEST(AtomicFile, ReadOnlyTargetIsRefusedAndKept) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes read-only files";
    TTempFolder dir;
    const std::string target = dir / "out.csv";
    WriteFile(target, "old");
    chmod(target.c_str(), 0444);
    try {
        TAtomicFile::CheckWritable(target);
        ADD_FAILURE() << "accepted";
    } catch (const EOutputError& e) {
        EXPECT_EQ(std::string(e.what()), "cannot write " + target + ": Permission denied");
    }
    EXPECT_EQ(ReadFile(target), "old");
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"out.csv"});
}

// A rename over a device, a pipe or a socket would replace the node itself with a regular file
// (with root rights even /dev/null): such targets are refused and stay what they were, also
// when reached through a symbolic link.
TEST(AtomicFile, SpecialFilesAreRefusedAndKept) {
    TTempFolder dir;
    const std::string fifo = dir / "pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string link = dir / "link.csv";
    std::filesystem::create_symlink(fifo, link);
    for (const std::string& target : {fifo, link}) {
        try {
            TAtomicFile::CheckWritable(target);
            ADD_FAILURE() << target << " accepted";
        } catch (const EOutputError& e) {
            EXPECT_EQ(std::string(e.what()), "cannot write " + target + ": not a regular file");
        }
    }
    struct stat st {};
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"link.csv", "pipe"}));
}

} // namespace
} // namespace voralin::cli

// The classifier and model files colorclass writes over and reads: a failed
// save keeps the old file whole and leaves nothing beside it, and a FIFO
// given as a file is refused at once instead of blocking the run.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace
{

using namespace colorclass_test;

const std::string kPicture = std::string(COLORCLASS_DATA_DIR) + "/ihc.png";

// Twelve small classes: a box classifier file of about 2 KiB.
std::string ManyClasses()
{
    std::string teach;
    for (int i = 0; i < 12; ++i)
        teach += " --teach " + std::to_string(i * 20) + ",10,5,5:c" + std::to_string(i);
    return teach;
}

std::vector<std::string> FilesIn(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A save over a valid classifier that cannot finish (a file-size limit of
// one block, the signal ignored so that write fails with EFBIG) keeps the
// old file as it was, loadable, with nothing else in its folder.
TEST(SavedFiles, FailedSaveKeepsTheOldFile)
{
    struct tCase
    {
        const char* What;
        std::string Teach;  // options of a file well beyond 1 KiB
    };
    const std::vector<tCase> cases = {
        {"box classifier", ManyClasses()},
        {"knn model", " --model knn --teach 0,0,30,30:a --teach 300,300,20,20:b"},
    };
    const std::string exe = Quote(COLORCLASS_EXE);
    for (const tCase& saveCase : cases)
    {
        SCOPED_TRACE(saveCase.What);
        const fs::path dir = WorkDir();
        const fs::path files = dir / "files";
        fs::create_directories(files);
        const std::string old = (files / "old.cls").string();
        const tRun first = RunColorClass({kPicture, "--teach", "364,216,10,10:dab", "--out",
                                          (dir / "first").string(), "--save", old},
                                         dir);
        ASSERT_EQ(first.ExitCode, 0) << first.Err;
        const std::string before = ReadText(old);

        const tRun cut =
            RunShell("trap '' XFSZ; ulimit -f 1; timeout 60 " + exe + " " + Quote(kPicture) +
                         saveCase.Teach + " --out " + Quote((dir / "cut").string()) + " --save " +
                         Quote(old) + " > /dev/null",
                     dir);
        EXPECT_EQ(cut.ExitCode, 1);
        EXPECT_EQ(cut.Err, "colorclass: error: cannot write '" + old + "': File too large\n");
        EXPECT_EQ(ReadText(old), before);
        EXPECT_EQ(FilesIn(files), std::vector<std::string>{"old.cls"});
        const tRun load =
            RunColorClass({kPicture, "--load", old, "--out", (dir / "loaded").string()}, dir);
        EXPECT_EQ(load.ExitCode, 0) << load.Err;

        // Without the limit the same save replaces the file, mode kept.
        ASSERT_EQ(::chmod(old.c_str(), 0640), 0);
        const tRun whole =
            RunShell(exe + " " + Quote(kPicture) + saveCase.Teach + " --out " +
                         Quote((dir / "whole").string()) + " --save " + Quote(old) + " > /dev/null",
                     dir);
        EXPECT_EQ(whole.ExitCode, 0) << whole.Err;
        EXPECT_GT(ReadText(old).size(), 1024u);
        EXPECT_EQ(FilesIn(files), std::vector<std::string>{"old.cls"});
        struct stat status = {};
        ASSERT_EQ(::stat(old.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0640u);
    }
}

// Saved through a symbolic link, the file it names is replaced and the link
// stays a link.
TEST(SavedFiles, SaveThroughALinkReplacesItsTarget)
{
    const fs::path dir = WorkDir();
    const fs::path target = dir / "target.cls";
    const fs::path link = dir / "link.cls";
    WriteBytes(target, "old");
    fs::create_symlink(target, link);
    const tRun run = RunColorClass({kPicture, "--teach", "364,216,10,10:dab", "--out",
                                    (dir / "out").string(), "--save", link.string()},
                                   dir);
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(ReadText(target).rfind("ZIVIRCLF", 0), 0u);
}

// A FIFO without a writer, given where colorclass reads or writes a
// classifier, is refused in one line; before, each of these blocked for ever.
TEST(SavedFiles, FifoIsRefusedAtOnce)
{
    const fs::path dir = WorkDir();
    const std::string fifo = (dir / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string out = " --out " + Quote((dir / "out").string());
    const struct
    {
        const char* What;
        std::string Options;
        std::string Message;
    } cases[] = {
        {"load", Quote(kPicture) + " --load " + Quote(fifo) + out,
         "cannot read '" + fifo + "': it is a FIFO; only regular files are read"},
        {"batch", "--batch " + Quote(kPicture) + " --load " + Quote(fifo),
         "cannot read '" + fifo + "': it is a FIFO; only regular files are read"},
        {"load model", Quote(kPicture) + " --model knn --load " + Quote(fifo) + out,
         "cannot read '" + fifo + "': it is a FIFO; only regular files are read"},
        {"save", Quote(kPicture) + " --teach 364,216,10,10:dab --save " + Quote(fifo) + out,
         "cannot write '" + fifo + "': it is a FIFO; only regular files are written"},
    };
    for (const auto& fifoCase : cases)
    {
        SCOPED_TRACE(fifoCase.What);
        const tRun run =
            RunShell("timeout 20 " + Quote(COLORCLASS_EXE) + " " + fifoCase.Options, dir);
        EXPECT_EQ(run.ExitCode, 1);
        EXPECT_EQ(run.Err, "colorclass: error: " + fifoCase.Message + "\n");
    }
}

}  // namespace

// What a signal's handler removes: the temporary files of the saves still being written,
// however many, and nothing of a save that was committed or failed.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/file_save.h"
#include "support/directory_names.h"
#include "support/temporary_directory.h"

namespace Karsto {
namespace {

class FileSaveDirectory : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return (root_.path() / name).string(); }
    std::vector<std::string> names() const { return test::namesIn(root_.path()); }
    static std::string read(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    const test::TemporaryDirectory root_{"vdsave"};
};

// In a child, which ends as a signal's handler would let it: 300 saves of one file still
// open (more than any fixed small table would hold), one committed and one failed; the
// handler's call removes the 300 temporary files and leaves the committed file.
TEST_F(FileSaveDirectory, TheSignalsRemovalTakesEverySaveStillBeingWrittenAndNothingElse) {
    std::ofstream(path("a.txt")) << "earlier";
    ::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Reports through its exit code only: 0 when the files stood as expected.
        std::vector<std::unique_ptr<FileSaver>> open;
        for (int i = 0; i < 300; ++i) {
            open.push_back(std::make_unique<FileSaver>(path("a.txt"), path("a.txt.")));
            open.back()->sputn("half", 4);
            if (open.back()->failed()) ::_exit(1);
        }
        FileSaver committed(path("b.txt"), path("b.txt."));
        committed.sputn("whole", 5);
        if (!committed.commit()) ::_exit(2);
        FileSaver failed(path("c.txt"), path("c.txt."));
        failed.abandon(EIO);
        if (std::distance(std::filesystem::directory_iterator(root_.path()), std::filesystem::directory_iterator()) != 302)
            ::_exit(3);
        removeTemporaryFilesAtSignal();
        // As the process ends by the signal: no destructor runs.
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: a save did not open, 2: the commit failed, 3: not 302 files";
    EXPECT_EQ(names(), (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_EQ(read(path("a.txt")), "earlier");
    EXPECT_EQ(read(path("b.txt")), "whole");
}

// Saves of one file that overlap each put their own file in place, whole: the file is
// the one committed last, and a save given up in between changes nothing.
TEST_F(FileSaveDirectory, OverlappingSavesOfOneFileEachPutTheirOwnInPlace) {
    FileSaver first(path("a.txt"), path("a.txt."));
    FileSaver second(path("a.txt"), path("a.txt."));
    FileSaver third(path("a.txt"), path("a.txt."));
    EXPECT_NE(first.temporaryName(), second.temporaryName());
    EXPECT_EQ(names().size(), 3u);
    first.sputn("first", 5);
    second.sputn("second", 6);
    third.sputn("third", 5);
    ASSERT_TRUE(second.commit());
    EXPECT_EQ(read(path("a.txt")), "second");
    third.abandon(ENOSPC);
    EXPECT_EQ(names().size(), 2u) << "a save that failed has removed its file at once";
    ASSERT_TRUE(first.commit());
    EXPECT_FALSE(third.commit());
    EXPECT_EQ(third.failedError(), ENOSPC);
    EXPECT_EQ(read(path("a.txt")), "first");
    EXPECT_EQ(names(), std::vector<std::string>{"a.txt"});
}

} // namespace
} // namespace Karsto

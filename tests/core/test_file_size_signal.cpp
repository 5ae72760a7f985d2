// SIGXFSZ held ignored by the program for its whole run and by every saver for its own
// time: a saver that goes while the program holds leaves the signal ignored, and the last
// hold puts back the action that stood before the first.

#include <gtest/gtest.h>

#include <signal.h>

#include <string>

#include "core/file_save.h"
#include "support/temporary_directory.h"

namespace Karsto {
namespace {

extern "C" void onFileSizeSignal(int) {}

struct sigaction fileSizeAction() {
    struct sigaction now {};
    ::sigaction(SIGXFSZ, nullptr, &now);
    return now;
}

TEST(FileSizeSignal, HoldsNestAndTheLastPutsBackWhatStoodBefore) {
    struct sigaction handler {};
    handler.sa_handler = onFileSizeSignal;
    sigemptyset(&handler.sa_mask);
    struct sigaction saved {};
    ASSERT_EQ(::sigaction(SIGXFSZ, &handler, &saved), 0);
    const test::TemporaryDirectory directory;
    {
        const FileSizeSignalIgnored program;
        EXPECT_EQ(fileSizeAction().sa_handler, SIG_IGN);
        {
            FileSaver saver(directory.path().string() + "/a.txt", SaveOptions{.systemPath = true});
            saver.sputn("a", 1);
            EXPECT_TRUE(saver.commit());
            EXPECT_EQ(fileSizeAction().sa_handler, SIG_IGN);
        }
        EXPECT_EQ(fileSizeAction().sa_handler, SIG_IGN) << "a saver gone ends no other hold";
    }
    EXPECT_EQ(fileSizeAction().sa_handler, onFileSizeSignal);

    // One ignored before the first hold stays ignored after the last.
    ::signal(SIGXFSZ, SIG_IGN);
    { const FileSizeSignalIgnored program; }
    EXPECT_EQ(fileSizeAction().sa_handler, SIG_IGN);
    ::sigaction(SIGXFSZ, &saved, nullptr);
}

} // namespace
} // namespace Karsto

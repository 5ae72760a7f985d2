// Saving a file whole: what a save leaves in its directory at each moment and after each
// end (committed, failed at any step, cut short by a signal), the mode of the file it
// makes, and names up to the longest a directory takes. Most cases run twice: with the
// file written without a name, and with the named temporary file of file systems that
// cannot make one.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/exception.h"
#include "core/file_save.h"
#include "support/child_process.h"
#include "support/directory_names.h"
#include "support/forced_named_files.h"
#include "support/temporary_directory.h"

namespace Karsto {
namespace {

enum class Kind { unnamed, named };

void PrintTo(Kind kind, std::ostream* out) {
    switch (kind) {
    case Kind::unnamed: *out << "unnamed"; return;
    case Kind::named: *out << "named"; return;
    }
}

class FileSaveDirectory : public ::testing::TestWithParam<Kind> {
protected:

    std::string path(const std::string& name) const { return (root_.path() / name).string(); }
    std::vector<std::string> names() const { return test::namesIn(root_.path()); }
    static std::string read(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static void write(const std::string& file, const std::string& text) {
        std::ofstream(file, std::ios::binary) << text;
    }
    static mode_t modeOf(const std::string& file) {
        struct stat status {};
        return ::stat(file.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
    }
    // Saves "later" as a.txt under the umask; a named save's file is 0600 while written,
    // less what the umask takes of the owner's bits.
    void saveLaterUnder(mode_t umask) {
        const mode_t previous = ::umask(umask);
        mode_t whileWritten = 0;
        const bool saved = [&] {
            FileSaver saver(path("a.txt"));
            saver.sputn("later", 5);
            if (GetParam() == Kind::named) whileWritten = modeOf(saver.temporaryName());
            return saver.commit();
        }();
        ::umask(previous);
        ASSERT_TRUE(saved);
        if (GetParam() == Kind::named) {
            EXPECT_EQ(whileWritten, 0600u & ~umask);
        }
    }
    // Runs the body in a child that reports through its exit code only (0: as expected),
    // for what changes the process: a signal's handler, limits, namespaces.
    static int inChild(const std::function<int()>& body) { return test::exitCodeOfChild(body); }

    const test::TemporaryDirectory root_{"vdsave"};
    const test::ForcedNamedTemporaryFiles way_{GetParam() == Kind::named};
};

INSTANTIATE_TEST_SUITE_P(Kinds, FileSaveDirectory, ::testing::Values(Kind::unnamed, Kind::named),
                         [](const ::testing::TestParamInfo<Kind>& kind) { return ::testing::PrintToString(kind.param); });

// While it is written, an unnamed save has nothing in the directory; a named one has its
// temporary file, which the signal's removal takes (300 at once, more than any small
// table). A committed save and a failed one leave nothing for the removal.
TEST_P(FileSaveDirectory, WhileWrittenOnlyANamedSaveStandsInTheDirectoryAndTheSignalsRemovalTakesIt) {
    write(path("a.txt"), "earlier");
    const bool named = GetParam() == Kind::named;
    const int code = inChild([&] {
        std::vector<std::unique_ptr<FileSaver>> open;
        for (int i = 0; i < 300; ++i) {
            open.push_back(std::make_unique<FileSaver>(path("a.txt")));
            open.back()->sputn("half", 4);
            if (open.back()->failed() || open.back()->named() != named) return 1;
        }
        FileSaver committed(path("b.txt"));
        committed.sputn("whole", 5);
        if (!committed.commit()) return 2;
        FileSaver failed(path("c.txt"));
        failed.abandon(EIO);
        if (names().size() != (named ? 302u : 2u)) return 3;
        removeTemporaryFilesAtSignal();
        // As the process ends by the signal: no destructor runs.
        ::_exit(0);
    });
    EXPECT_EQ(code, 0) << "1: a save did not open as expected, 2: the commit failed, 3: the directory held more";
    EXPECT_EQ(names(), (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_EQ(read(path("a.txt")), "earlier");
    EXPECT_EQ(read(path("b.txt")), "whole");
}

// Saves of one file that overlap each put their own file in place, whole: the file is
// the one committed last, and a save given up in between changes nothing.
TEST_P(FileSaveDirectory, OverlappingSavesOfOneFileEachPutTheirOwnInPlace) {
    FileSaver first(path("a.txt"));
    FileSaver second(path("a.txt"));
    FileSaver third(path("a.txt"));
    if (GetParam() == Kind::named) {
        EXPECT_NE(first.temporaryName(), second.temporaryName());
        EXPECT_EQ(names().size(), 3u);
    } else {
        EXPECT_TRUE(names().empty());
    }
    first.sputn("first", 5);
    second.sputn("second", 6);
    third.sputn("third", 5);
    ASSERT_TRUE(second.commit());
    EXPECT_EQ(read(path("a.txt")), "second");
    third.abandon(ENOSPC);
    EXPECT_EQ(names().size(), GetParam() == Kind::named ? 2u : 1u) << "a save that failed has removed its file at once";
    ASSERT_TRUE(first.commit());
    EXPECT_FALSE(third.commit());
    EXPECT_EQ(third.failedError(), ENOSPC);
    EXPECT_EQ(read(path("a.txt")), "first");
    EXPECT_EQ(names(), std::vector<std::string>{"a.txt"});
}

// A failure at any step leaves the old file and nothing beside it, and says which step
// failed and why. The sync comes before the rename: a failed sync keeps the old file.
// Only the directory's sync comes after it: the new file stands, but the save is not
// done, since a power cut may yet take it.
TEST_P(FileSaveDirectory, AFailureAtAnyStepKeepsTheOldFileAndNamesTheStep) {
    struct Case {
        SaveStep step;
        bool replaced;
        std::string text; // the failure's text, but for the temporary file's own part
    };
    const bool named = GetParam() == Kind::named;
    std::vector<Case> cases = {
        {SaveStep::open, false, "open of "},    {SaveStep::write, false, "write of "},
        {SaveStep::mode, false, "mode of "},    {SaveStep::sync, false, "sync of "},
        {SaveStep::close, false, "close of "},  {SaveStep::rename, false, "rename of "},
        {SaveStep::directorySync, true, "directory sync of '" + root_.path().string() + "'"},
    };
    if (!named) cases.push_back({SaveStep::link, false, "link of "});
    for (const Case& c : cases) {
        SCOPED_TRACE(saveStepText(c.step));
        write(path("a.txt"), "earlier");
        failNextSave(c.step, ENOSPC);
        try {
            saveFileWhole(path("a.txt"), "later", SaveOptions{.durable = true});
            ADD_FAILURE() << "the save was reported done";
        } catch (const ExceptionRuntime& e) {
            const std::string prefix = "Can not save file '" + path("a.txt") + "': " + c.text;
            EXPECT_EQ(e.message().rfind(prefix, 0), 0u) << e.message();
            EXPECT_TRUE(e.message().ends_with(" failed: No space left on device")) << e.message();
        }
        EXPECT_EQ(read(path("a.txt")), c.replaced ? "later" : "earlier");
        EXPECT_EQ(names(), std::vector<std::string>{"a.txt"});
    }
    // An unnamed file failing before its link is named by its directory.
    failNextSave(SaveStep::write, EIO);
    FileSaver saver(path("a.txt"));
    EXPECT_FALSE(saver.commit());
    EXPECT_EQ(saver.failureText(), named ? "write of '" + saver.temporaryName() + "' failed: Input/output error"
                                         : "write of a temporary file in '" + root_.path().string() +
                                               "' failed: Input/output error");
}

// The saved file keeps the permission bits of a regular file it replaces. A link under the
// name is replaced, not what it leads to, which stays as it was: the file is then new, as
// where nothing stands, with 0666 less the umask, but no bit the link's target lacks. A
// file written under a temporary name is 0600 until the commit.
TEST_P(FileSaveDirectory, TheSavedFileKeepsTheModeOfARegularFileItReplaces) {
    enum class Stands { nothing, file, link };
    const struct {
        Stands stands;
        mode_t old; // of the file, or of the link's target
        mode_t umask;
        mode_t expected;
    } cases[] = {
        {Stands::file, 0600, 022, 0600},    {Stands::file, 0444, 022, 0444},    {Stands::file, 0640, 077, 0640},
        {Stands::nothing, 0, 002, 0664},    {Stands::nothing, 0, 022, 0644},    {Stands::nothing, 0, 077, 0600},
        {Stands::link, 0600, 022, 0600},    {Stands::link, 0644, 077, 0600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.stands) << " " << std::oct << c.old << " " << c.umask);
        for (const std::string& name : names()) std::filesystem::remove(path(name));
        if (c.stands != Stands::nothing) {
            const std::string file = c.stands == Stands::link ? "target.txt" : "a.txt";
            write(path(file), "earlier");
            ::chmod(path(file).c_str(), c.old);
        }
        if (c.stands == Stands::link) std::filesystem::create_symlink("target.txt", path("a.txt"));
        ASSERT_NO_FATAL_FAILURE(saveLaterUnder(c.umask));
        EXPECT_EQ(modeOf(path("a.txt")), c.expected);
        EXPECT_FALSE(std::filesystem::is_symlink(path("a.txt")));
        EXPECT_EQ(read(path("a.txt")), "later");
        if (c.stands == Stands::link) {
            EXPECT_EQ(read(path("target.txt")), "earlier");
            EXPECT_EQ(modeOf(path("target.txt")), c.old);
        }
    }
}

// A group other than the process's that its files may be given: any for root, else one
// of the user's other groups; none where the user has no other.
std::optional<gid_t> anotherGroup() {
    if (::geteuid() == 0) return ::getegid() + 1;
    std::vector<gid_t> groups(static_cast<size_t>(std::max(::getgroups(0, nullptr), 0)));
    groups.resize(static_cast<size_t>(std::max(::getgroups(static_cast<int>(groups.size()), groups.data()), 0)));
    for (const gid_t group : groups)
        if (group != ::getegid()) return group;
    return std::nullopt;
}

// A user other than the process's, for links and a directory of someone else's: only root
// may give them one.
constexpr uid_t kAnotherUser = 65534;

// A save that does not trust what stands under the name (a link, to a file in a private
// directory or to nothing; in a sticky directory, a second name of the process's own
// file; a FIFO) keeps neither its owner nor its group, and gives the file 0666 less the
// umask without any bit that what stood there lacked: the link's target, or the file or
// FIFO under the name. Where that has another group than the process's, the group gets no
// more than everyone had. What stood there is only looked at: the target and the other
// name keep their bytes, mode and group. The directory is sticky: a link there of neither
// the process's user nor the directory's owner is not looked through, and the file is
// 0600 at most whatever it leads to; a link of either narrows by its target as elsewhere.
TEST_P(FileSaveDirectory, WhatTheSaveDoesNotTrustLeavesTheNewFileNoWiderThanItWas) {
    enum class Stands { link, danglingLink, secondName, fifo };
    enum class Owner { process, another }; // another: kAnotherUser
    const struct {
        const char* name;
        Stands stands;
        mode_t old; // of the link's target, the file with two names, or the FIFO
        bool otherGroup; // that has a group other than the process's
        mode_t umask;
        mode_t expected;
        Owner link; // of the link, where one stands
        Owner directory;
    } cases[] = {
        {"a link to a private file", Stands::link, 0600, false, 022, 0600, Owner::process, Owner::process},
        {"a link to a file of another group that group may read", Stands::link, 0640, true, 022, 0600, Owner::process,
         Owner::process},
        {"a link to a file of another group everyone may read", Stands::link, 0644, true, 002, 0644, Owner::process,
         Owner::process},
        {"a link to a file of the process's group that group may write", Stands::link, 0660, false, 002, 0660,
         Owner::process, Owner::process},
        {"a link to a read-only file", Stands::link, 0444, false, 002, 0444, Owner::process, Owner::process},
        {"a link that leads nowhere", Stands::danglingLink, 0, false, 022, 0644, Owner::process, Owner::process},
        {"another user's link to a file everyone may write", Stands::link, 0666, false, 022, 0600, Owner::another,
         Owner::process},
        {"another user's link to a file everyone may write, under a umask without the owner's write",
         Stands::link, 0666, false, 0277, 0400, Owner::another, Owner::process},
        {"another user's link that leads nowhere", Stands::danglingLink, 0, false, 022, 0600, Owner::another,
         Owner::process},
        {"the process's link in another user's directory to a read-only file", Stands::link, 0444, false, 022, 0444,
         Owner::process, Owner::another},
        {"the directory owner's link to a file of the process's group that group may write", Stands::link, 0660,
         false, 002, 0660, Owner::another, Owner::another},
        {"a second name of a private file", Stands::secondName, 0600, false, 022, 0600, Owner::process,
         Owner::process},
        {"a second name of a file of another group that group may read", Stands::secondName, 0640, true, 002, 0600,
         Owner::process, Owner::process},
        {"a FIFO only its owner may use", Stands::fifo, 0600, false, 022, 0600, Owner::process, Owner::process},
    };
    const std::optional<gid_t> group = anotherGroup();
    const bool root = ::geteuid() == 0;
    const auto uidOf = [](Owner owner) { return owner == Owner::process ? ::geteuid() : kAnotherUser; };
    const std::string other = path("private/a.e");
    int needGroup = 0;
    int needRoot = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.otherGroup && !group) {
            ++needGroup;
            continue;
        }
        if ((c.link == Owner::another || c.directory == Owner::another) && !root) {
            ++needRoot;
            continue;
        }
        for (const std::string& name : names()) std::filesystem::remove_all(path(name));
        // Anyone may put a file here: a file with a second name is trusted by nobody, not
        // even where it and the directory are the process's user's.
        ASSERT_EQ(::chown(root_.path().c_str(), uidOf(c.directory), static_cast<gid_t>(-1)), 0);
        ASSERT_EQ(::chmod(root_.path().c_str(), 01700), 0);
        ASSERT_EQ(::mkdir(path("private").c_str(), 0700), 0);
        if (c.stands == Stands::link || c.stands == Stands::secondName) {
            write(other, "earlier");
            ASSERT_EQ(::chmod(other.c_str(), c.old), 0);
            if (c.otherGroup) {
                ASSERT_EQ(::chown(other.c_str(), static_cast<uid_t>(-1), *group), 0);
            }
        }
        if (c.stands == Stands::link) std::filesystem::create_symlink("private/a.e", path("a.txt"));
        if (c.stands == Stands::danglingLink) std::filesystem::create_symlink("private/gone", path("a.txt"));
        if (c.stands == Stands::link || c.stands == Stands::danglingLink) {
            ASSERT_EQ(::lchown(path("a.txt").c_str(), uidOf(c.link), static_cast<gid_t>(-1)), 0);
        }
        if (c.stands == Stands::secondName) std::filesystem::create_hard_link(other, path("a.txt"));
        if (c.stands == Stands::fifo) {
            ASSERT_EQ(::mkfifo(path("a.txt").c_str(), c.old), 0);
            ASSERT_EQ(::chmod(path("a.txt").c_str(), c.old), 0);
        }
        struct stat before {};
        ::stat(other.c_str(), &before);
        ASSERT_NO_FATAL_FAILURE(saveLaterUnder(c.umask));
        struct stat made {};
        ASSERT_EQ(::lstat(path("a.txt").c_str(), &made), 0);
        EXPECT_TRUE(S_ISREG(made.st_mode));
        EXPECT_EQ(made.st_mode & 07777, c.expected);
        EXPECT_EQ(made.st_uid, ::geteuid());
        EXPECT_EQ(made.st_nlink, 1u);
        EXPECT_EQ(read(path("a.txt")), "later");
        const bool leadsToAFile = c.stands == Stands::link || c.stands == Stands::secondName;
        if (leadsToAFile) {
            struct stat after {};
            ASSERT_EQ(::stat(other.c_str(), &after), 0);
            EXPECT_EQ(read(other), "earlier");
            EXPECT_EQ(after.st_mode & 07777, c.old);
            EXPECT_EQ(after.st_gid, before.st_gid);
            EXPECT_EQ(after.st_nlink, 1u);
        }
        EXPECT_EQ(test::namesIn(root_.path() / "private"),
                  leadsToAFile ? std::vector<std::string>{"a.e"} : std::vector<std::string>{});
    }
    if (needGroup > 0 || needRoot > 0)
        GTEST_SKIP() << needGroup << " cases need a group of the user's other than its own, " << needRoot
                     << " need root to give a link or the directory another owner";
}

// A durable save whose directory cannot be opened for its sync (no descriptor left)
// syncs the file system through the file instead; where no descriptor is left for that
// either, it fails before the rename and keeps the old file. Only a directory that may
// not be read passes without any sync.
TEST_P(FileSaveDirectory, ADurableSaveWithoutItsDirectorySyncsOtherwiseOrFailsBeforeTheRename) {
    const struct {
        int openError;
        bool descriptorLeft;
        bool saved;
    } cases[] = {{EMFILE, true, true}, {EACCES, true, true}, {EMFILE, false, false}, {EACCES, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::strerror(c.openError) << (c.descriptorLeft ? "" : ", none left"));
        write(path("a.txt"), "earlier");
        const int code = inChild([&] {
            FileSaver saver(path("a.txt"), SaveOptions{.durable = true});
            saver.sputn("later", 5);
            if (!c.descriptorLeft) {
                constexpr rlim_t kDescriptors = 256;
                const rlimit limit{kDescriptors, kDescriptors};
                if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 1;
                while (::open("/dev/null", O_RDONLY) >= 0) {
                }
                if (errno != EMFILE) return 1;
            }
            failNextDirectoryOpen(c.openError);
            if (saver.commit() != c.saved) return 2;
            const std::string failure = "directory sync of '" + root_.path().string() + "' failed: " +
                                        std::strerror(EMFILE);
            if (!c.saved && saver.failureText() != failure) return 3;
            return 0;
        });
        EXPECT_EQ(code, 0) << "1: descriptors not used up, 2: the commit's result, 3: the failure's text";
        EXPECT_EQ(read(path("a.txt")), c.saved ? "later" : "earlier");
        EXPECT_EQ(names(), std::vector<std::string>{"a.txt"});
    }
}

// A file of a name of 255 bytes, the most a directory takes, saves; its temporary name,
// where it has one, fits as well and does not end inside a character. 256 bytes are
// refused at once.
TEST_P(FileSaveDirectory, ANameOfTheLongestLengthSaves) {
    const std::string longest = std::string(250, 'p') + "\xC3\xA4" + "\xC3\xA4" + "x"; // 255 bytes
    ASSERT_EQ(longest.size(), 255u);
    for (const bool hidden : {false, true}) {
        FileSaver saver(path(longest), SaveOptions{.hidden = hidden});
        saver.sputn("whole", 5);
        if (GetParam() == Kind::named) {
            const std::string temporary = std::filesystem::path(saver.temporaryName()).filename().string();
            EXPECT_LE(temporary.size(), 255u);
            EXPECT_EQ(temporary.rfind(hidden ? ".ppp" : "ppp", 0), 0u) << temporary;
            // Cut before the two-byte characters or after one whole, never between its bytes.
            const size_t end = temporary.find('.', 5);
            ASSERT_NE(end, std::string::npos);
            EXPECT_TRUE(longest.starts_with(temporary.substr(hidden ? 1 : 0, end - (hidden ? 1 : 0))));
            EXPECT_NE(static_cast<unsigned char>(temporary[end - 1]), 0xC3u);
        }
        ASSERT_TRUE(saver.commit()) << saver.failureText();
        EXPECT_EQ(read(path(longest)), "whole");
    }
    FileSaver tooLong(path(longest + "y"));
    EXPECT_FALSE(tooLong.commit());
    EXPECT_EQ(tooLong.failedStep(), SaveStep::open);
    EXPECT_EQ(tooLong.failedError(), ENAMETOOLONG);
    EXPECT_EQ(names(), std::vector<std::string>{longest});
}

// A file made only where none stands: it appears whole, and one that stands is kept.
TEST_P(FileSaveDirectory, ACreateOnlySaveKeepsAFileThatStands) {
    const SaveOptions options{.durable = true, .hidden = true, .createOnly = true};
    saveFileWhole(path("record"), "first", options);
    EXPECT_EQ(read(path("record")), "first");
    FileSaver second(path("record"), options);
    second.sputn("second", 6);
    EXPECT_FALSE(second.commit());
    EXPECT_EQ(second.failedStep(), SaveStep::link);
    EXPECT_EQ(second.failedError(), EEXIST);
    EXPECT_EQ(read(path("record")), "first");
    EXPECT_EQ(names(), std::vector<std::string>{"record"});
}

// Past the file size limit a write fails with "File too large" instead of ending the
// process by SIGXFSZ; the old file stays, and the signal's action is the default again
// once no saver is left.
TEST_P(FileSaveDirectory, AFilePastTheSizeLimitFailsItsSaveAndTheProcessGoesOn) {
    write(path("a.txt"), "earlier");
    const int code = inChild([&] {
        const rlimit limit{4096, 4096};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 1;
        {
            FileSaver saver(path("a.txt"));
            const std::string big(3 * FileSaver::kBufferBytes, 'x');
            saver.sputn(big.data(), static_cast<std::streamsize>(big.size()));
            if (saver.commit() || saver.failedError() != EFBIG || saver.failedStep() != SaveStep::write) return 2;
        }
        struct sigaction now {};
        if (::sigaction(SIGXFSZ, nullptr, &now) != 0 || now.sa_handler != SIG_DFL) return 3;
        return 0;
    });
    EXPECT_EQ(code, 0) << "1: no limit, 2: the save did not fail with EFBIG at its write, 3: SIGXFSZ still ignored";
    EXPECT_EQ(read(path("a.txt")), "earlier");
    EXPECT_EQ(names(), std::vector<std::string>{"a.txt"});
}

// A scratch file is read and written through its descriptor and never stands in its
// directory once made: its fallback name is gone before it is returned. A name that cannot
// be removed, or a directory that is not there, makes no scratch file.
TEST_P(FileSaveDirectory, AScratchFileHasNoNameInItsDirectory) {
    const int fd = openScratchFile(root_.path().string(), ".scratch-");
    ASSERT_GE(fd, 0) << std::strerror(errno);
    EXPECT_TRUE(names().empty());
    EXPECT_TRUE(writeAllBytes(fd, "lines"));
    char back[5] = {};
    EXPECT_EQ(::pread(fd, back, sizeof back, 0), 5);
    EXPECT_EQ(std::string(back, sizeof back), "lines");
    ::close(fd);

    errno = 0;
    EXPECT_EQ(openScratchFile(path("none"), ".scratch-"), -1);
    EXPECT_EQ(errno, ENOENT);
    if (GetParam() == Kind::named) {
        failNextScratchRemoval(EACCES);
        errno = 0;
        EXPECT_EQ(openScratchFile(root_.path().string(), ".scratch-"), -1);
        EXPECT_EQ(errno, EACCES);
        const std::vector<std::string> left = names();
        ASSERT_EQ(left.size(), 1u) << "the name that could not be removed";
        EXPECT_TRUE(left[0].starts_with(".scratch-" + std::to_string(::getpid()) + "-")) << left[0];
    }
}

// Where /proc is not what it should be (here a file system mounted over it, in a mount
// namespace of the child's own), an unnamed file could not be linked: the save finds
// that when it starts and takes a named file, which saves as well, with the mode of a
// new file.
TEST(FileSaveFallback, WithoutProcTheSaveTakesANamedFileFromTheStart) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace of its own";
    const test::TemporaryDirectory root("vdsave");
    const std::string file = (root.path() / "a.txt").string();
    const int code = test::exitCodeOfChild([&] {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("none", "/proc", "tmpfs", 0, nullptr) != 0)
            return 10; // no namespace here: skipped
        ::umask(027);
        FileSaver saver(file);
        saver.sputn("whole", 5);
        if (!saver.named()) return 1;
        if (!saver.commit()) return 2;
        struct stat status {};
        // The umask is found without /proc as well.
        return ::stat(file.c_str(), &status) == 0 && (status.st_mode & 07777) == 0640 ? 0 : 3;
    });
    if (code == 10) GTEST_SKIP() << "no mount namespace of its own";
    EXPECT_EQ(code, 0) << "1: the save took no named file, 2: it failed, 3: not 0666 less the umask";
    std::ifstream in(file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "whole");
    EXPECT_EQ(test::namesIn(root.path()), std::vector<std::string>{"a.txt"});
}

} // namespace
} // namespace Karsto

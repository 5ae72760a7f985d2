#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/host_path.h"
#include "support/scoped_env.h"

namespace Karsto {
namespace {

struct HostPathCase {
    std::optional<std::string> driveRoot;
    std::string given;
    std::string opened;
};

TEST(HostPath, WindowsNamesBecomeNamesOfThisSystem) {
    const HostPathCase cases[] = {
        {std::nullopt, "C:\\jobs\\a.jyx", "/jobs/a.jyx"},
        {std::string(""), "c:\\jobs\\a.jyx", "/jobs/a.jyx"},
        {std::string("/srv/nc"), "C:\\jobs\\a.jyx", "/srv/nc/jobs/a.jyx"},
        {std::string("/srv/nc"), "D:/jobs/a.jyx", "/srv/nc/jobs/a.jyx"},
        {std::string("/srv/nc"), "C:a.jyx", "/srv/nca.jyx"}, // drive-relative: joined as written
        {std::string("/srv/nc"), "sub\\dir\\a.jyx", "sub/dir/a.jyx"},
        {std::string("/srv/nc"), "/abs/a.jyx", "/abs/a.jyx"},
        {std::string("/srv/nc"), "a:b", "/srv/ncb"},
        {std::string("/srv/nc"), "1:\\a", "1:/a"}, // no drive letter, no prefix
        {std::string("/srv/nc"), "\\\\server\\share\\a", "//server/share/a"},
        {std::string("/srv/nc"), "", ""},
        {std::string("/srv/nc"), "C", "C"},
    };
    for (const HostPathCase& c : cases) {
        test::ScopedEnv root(kDriveRootVariable, c.driveRoot ? c.driveRoot->c_str() : nullptr);
        EXPECT_EQ(hostPath(c.given), c.opened) << c.given;
    }
}

// A name someone else chose opens only what lies under the root: ".." and
// absolute names are judged as written (before any open), links by the file that opened.
TEST(ConfinedFile, OpensOnlyWhatLiesUnderTheRoot) {
    std::string pattern = (std::filesystem::temp_directory_path() / "vddriveXXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path base = pattern;
    const std::filesystem::path drive = base / "drive";
    std::filesystem::create_directories(drive / "jobs");
    std::filesystem::create_directories(base / "drive2");
    std::filesystem::create_directories(base / "elsewhere");
    for (const auto& file : {drive / "jobs/a.jyx", base / "secret.txt", base / "drive2/x", base / "elsewhere/s"})
        std::ofstream(file) << "text\n";
    std::filesystem::create_symlink(base / "secret.txt", drive / "jobs/out.jyx");
    std::filesystem::create_symlink(drive / "jobs/a.jyx", drive / "jobs/in.jyx");
    std::filesystem::create_symlink(base / "elsewhere", drive / "linked");
    std::filesystem::create_symlink("../../secret.txt", drive / "jobs/up.jyx");

    using Outcome = ConfinedFile::Outcome;
    const struct {
        std::optional<std::string> root;
        std::string name;
        Outcome outcome;
    } cases[] = {
        {drive.string(), (drive / "jobs/a.jyx").string(), Outcome::opened},
        {drive.string() + "/", (drive / "jobs/a.jyx").string(), Outcome::opened},
        {drive.string(), (drive / "jobs/../jobs/./a.jyx").string(), Outcome::opened},
        {drive.string(), (drive / "jobs/in.jyx").string(), Outcome::opened},
        {drive.string(), (drive / "jobs/none.jyx").string(), Outcome::missing},
        {drive.string(), (drive / "../secret.txt").string(), Outcome::outside},
        {drive.string(), (drive / "jobs/../../secret.txt").string(), Outcome::outside},
        {drive.string(), (drive / "../none.txt").string(), Outcome::outside},
        {drive.string(), (base / "secret.txt").string(), Outcome::outside},
        {drive.string(), (base / "drive2/x").string(), Outcome::outside}, // the root's name is only a prefix
        {drive.string(), (drive / "jobs/out.jyx").string(), Outcome::outside},
        {drive.string(), (drive / "jobs/up.jyx").string(), Outcome::outside},
        {drive.string(), (drive / "linked/s").string(), Outcome::outside},
        {drive.string(), "/proc/self/environ", Outcome::outside},
        {std::nullopt, (base / "secret.txt").string(), Outcome::opened}, // no root: the whole file system
        {std::nullopt, (drive / "jobs/out.jyx").string(), Outcome::opened},
    };
    for (const auto& c : cases) {
        const ConfinedFile file(c.name, c.root.value_or(""));
        EXPECT_EQ(file.outcome(), c.outcome) << c.name << " under " << c.root.value_or("(none)");
        EXPECT_EQ(file.fd() >= 0, c.outcome == Outcome::opened) << c.name;
        if (c.outcome != Outcome::opened) continue;
        char text[16] = {};
        EXPECT_EQ(::pread(file.fd(), text, sizeof text - 1, 0), 5) << c.name;
        EXPECT_STREQ(text, "text\n") << c.name;
    }
    std::filesystem::remove_all(base);
}

// A writer blocked in opening a FIFO, which goes on once anything opens the FIFO for
// reading, even for a moment and without blocking: it tells whether a FIFO was opened.
class FifoWriter {
public:
    explicit FifoWriter(std::string fifo) : fifo_(std::move(fifo)) {
        thread_ = std::thread([this] {
            tid_ = ::gettid();
            const int fd = ::open(fifo_.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
            opened_ = true;
        });
        // Until the writer sleeps in its open: an open for reading before it gets there
        // would go unseen. The bound only frees the test from a writer that never gets
        // there, minutes off however slow the run.
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(5);
        while (!sleeping() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Released by a reader that stays until the writer is through, whatever went before.
    ~FifoWriter() {
        const int reader = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        thread_.join();
        if (reader >= 0) ::close(reader);
    }
    FifoWriter(const FifoWriter&) = delete;
    FifoWriter& operator=(const FifoWriter&) = delete;

    // Whether the writer went on within the time: a reader opened the FIFO.
    bool wentOnWithin(std::chrono::milliseconds time) const {
        const auto until = std::chrono::steady_clock::now() + time;
        while (!opened_ && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return opened_;
    }

private:
    bool sleeping() const {
        if (tid_ == 0) return false;
        std::ifstream stat("/proc/self/task/" + std::to_string(tid_) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const size_t close = text.rfind(')');
        return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S';
    }

    std::string fifo_;
    std::atomic<pid_t> tid_{0};
    std::atomic<bool> opened_{false};
    std::thread thread_;
};

// Where a link leads is found without opening what it leads to: a FIFO outside the root
// is never opened (a waiting writer would go on), and one inside is found to be no
// regular file without being opened either.
TEST(ConfinedFile, AFifoIsNeverOpened) {
    std::string pattern = (std::filesystem::temp_directory_path() / "vddriveXXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path base = pattern;
    const std::filesystem::path drive = base / "drive";
    std::filesystem::create_directories(drive);
    ASSERT_EQ(::mkfifo((base / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((drive / "fifo").c_str(), 0600), 0);
    std::filesystem::create_symlink(base / "fifo", drive / "out.jyx");
    std::filesystem::create_symlink(drive / "fifo", drive / "in.jyx");
    {
        const FifoWriter writer((base / "fifo").string());
        EXPECT_EQ(ConfinedFile((drive / "out.jyx").string(), drive.string()).outcome(),
                  ConfinedFile::Outcome::outside);
        EXPECT_FALSE(writer.wentOnWithin(std::chrono::milliseconds(500))) << "the FIFO outside was opened";
    }
    {
        const FifoWriter writer((drive / "fifo").string());
        EXPECT_EQ(ConfinedFile((drive / "in.jyx").string(), drive.string()).outcome(),
                  ConfinedFile::Outcome::notRegular);
        EXPECT_FALSE(writer.wentOnWithin(std::chrono::milliseconds(500))) << "the FIFO inside was opened";
    }
    std::filesystem::remove_all(base);
}

} // namespace
} // namespace Karsto

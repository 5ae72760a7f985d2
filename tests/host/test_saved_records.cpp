// The stored options (registrySave) and the service record (serviceInstall) as the built
// vordash writes them over an existing set: on a full disk, cut short by a signal, and
// into a store its user may not write. The old set stays whole and readable until the
// new one takes its place, nothing is left beside it, and a failure says why and ends
// the run with 1.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/file_save.h"
#include "program_entry_test_support.h"
#include "support/directory_names.h"
#include "support/scoped_umask.h"

namespace Karsto::saved_records_test {
namespace {

using namespace entry_test;
using test::namesIn;

// The file of the program's options below the store's root, and the directory of the
// key's subkeys (where earlier versions kept its values too).
const fs::path kKeyFilePath = "HKLM/SOFTWARE/Morvanek/Pelorix3/Nc/Vordash.key";
const fs::path kKeyPath = "HKLM/SOFTWARE/Morvanek/Pelorix3/Nc/Vordash";
// The line the old options' file holds for "file".
constexpr const char* kOldFileLine = "\n\"file\" = \"old.jyx\"\n";
// A user of no privilege.
constexpr const char* kNobody = "65534";

// Every file below the directory with its bytes: a set compared whole.
std::map<std::string, std::string> filesBelow(const fs::path& directory) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(directory))
        files[fs::relative(entry.path(), directory).string()] = entry.is_regular_file() ? readFile(entry.path()) : "/";
    return files;
}

class SavedRecords : public ProgramEntry {
protected:
    fs::path store() const { return root / "registry"; }
    fs::path key() const { return store() / kKeyPath; }
    fs::path keyFile() const { return store() / kKeyFilePath; }
    fs::path services() const { return root / "services"; }
    std::string servicesVariable() const { return "VORDASH_SCM_DIR=" + services().string(); }

    // The old set: the options saved and the service installed, as root.
    void seedOldSets() {
        ASSERT_EQ(run({"registrySave", "nif=null", "file=old.jyx"}).exitCode, 0);
        const ChildRun installed = finish(spawn({"serviceInstall"}, "seed", {servicesVariable()}));
        ASSERT_EQ(installed.exitCode, 0) << installed.out;
        ASSERT_NE(readFile(keyFile()).find(kOldFileLine), std::string::npos) << readFile(keyFile());
        oldOptions_ = filesBelow(store());
        oldRecord_ = readFile(services() / "Vordash");
    }
    // The old sets, byte for byte, and nothing beside them.
    void expectOldSets() const {
        EXPECT_EQ(filesBelow(store()), oldOptions_);
        EXPECT_EQ(namesIn(services()), std::vector<std::string>{"Vordash"});
        EXPECT_EQ(readFile(services() / "Vordash"), oldRecord_);
    }
    // vordash with the words as the user of no privilege.
    Child asNobody(const std::vector<std::string>& words, const std::string& tag) {
        std::vector<std::string> all = {std::string("--reuid=") + kNobody, std::string("--regid=") + kNobody,
                                        "--clear-groups", vordashExecutable()};
        all.insert(all.end(), words.begin(), words.end());
        return spawnProgram("/usr/bin/setpriv", all, tag, {servicesVariable()});
    }

    std::map<std::string, std::string> oldOptions_;
    std::string oldRecord_;
};

// A signal that ends the process while a save is at its sync (the save stops itself there,
// a test seam), with the new file written without a name or under a temporary one: the
// process ends by the signal, and the old options and record are what they were, readable
// while the save was stopped too.
TEST_F(SavedRecords, ASignalInTheMiddleOfASaveLeavesTheOldOptionsAndRecord) {
    seedOldSets();
    for (const char* way : {"", "named,"}) {
        for (const std::vector<std::string>& words :
             {std::vector<std::string>{"registrySave", "nif=html", "file=new.jyx", "logStderr"},
              std::vector<std::string>{"serviceInstall"}}) {
            SCOPED_TRACE(way + words[0]);
            const Child program = spawn(words, "stopped",
                                        {std::string(kSaveFaultVariable) + "=" + way + "sync:stop", servicesVariable()});
            ASSERT_TRUE(waitForStopped(program.pid)) << readFile(program.err) << readFile(program.out);
            EXPECT_EQ(readFile(keyFile()), oldOptions_[kKeyFilePath.string()]);
            EXPECT_EQ(readFile(services() / "Vordash"), oldRecord_);
            ::kill(program.pid, SIGTERM);
            ::kill(program.pid, SIGCONT);
            const ChildRun r = finish(program);
            EXPECT_EQ(r.exitCode, 128 + SIGTERM) << r.err << r.out;
            expectOldSets();
        }
    }
}

// A full disk (a small file system mounted for the run, in a mount namespace of its own):
// the new options and the new record do not fit. Each run says why in one line and ends
// with 1; the old options and record stay whole and nothing else is left on the disk.
TEST_F(SavedRecords, AFullDiskLeavesTheOldOptionsAndRecordAndSaysWhy) {
    if (!canMountPrivately())
        GTEST_SKIP() << "needs root and a mount namespace of its own";
    fs::create_directories(work / "disk");
    fs::create_directories(work / "out");
    const std::string script =
        "set -e; mount -t tmpfs -o size=64k tmpfs disk; "
        "export VORDASH_REGISTRY_DIR=\"$PWD/disk/reg\" VORDASH_SCM_DIR=\"$PWD/disk/scm\"; "
        "\"$1\" registrySave nif=null file=old.jyx; \"$1\" serviceInstall > /dev/null; "
        "cp -a disk out/before; "
        "head -c 1048576 /dev/zero > disk/fill 2>/dev/null || true; "
        "long=$(head -c 1000 /dev/zero | tr '\\0' f); "
        "code=0; \"$1\" registrySave nif=html file=$long 2> out/registry.txt || code=$?; echo $code >> out/codes; "
        "code=0; \"$1\" serviceInstall > out/service.txt || code=$?; echo $code >> out/codes; "
        "rm disk/fill; cp -a disk out/after";
    const ChildRun r = mounted(script, "fulldisk");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(readFile(work / "out" / "codes"), "1\n1\n");
    const std::string line = readFile(work / "out" / "registry.txt");
    const std::string storeRoot = (work / "disk" / "reg").string();
    EXPECT_TRUE(line.starts_with("[error] Error setting registry value (31) in the registry store '" + storeRoot +
                                 "': write of "))
        << line;
    EXPECT_TRUE(line.ends_with(" failed: No space left on device\n")) << line;
    EXPECT_EQ(linesOf(line).size(), 1u) << line;
    EXPECT_EQ(readFile(work / "out" / "service.txt"), "ChangeServiceConfig failed (31): No space left on device\n");
    EXPECT_EQ(filesBelow(work / "out" / "after"), filesBelow(work / "out" / "before"));
    EXPECT_NE(readFile(work / "out" / "after" / "reg" / kKeyFilePath).find(kOldFileLine), std::string::npos);
}

// A user who may not write the store or the record directory: registrySave, serviceInstall
// and serviceUninstall fail with their reasons and 1, and leave what stands; in a sticky
// directory open to all, the user may write beside root's record but neither replace nor
// remove it. With no record, an uninstall has nothing to do and ends with 0.
TEST_F(SavedRecords, AUserWhoMayNotWriteGetsTheReasonAndOne) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
    seedOldSets();
    const fs::path parent = keyFile().parent_path();
    struct Case {
        std::vector<std::string> words;
        mode_t servicesMode;
        std::string err; // the start of the one line on standard error, or "" for none
        std::string out;
    };
    const Case cases[] = {
        {{"registrySave", "nif=html"}, 0755,
         "[error] Error creating registry key (5) in the registry store '" + store().string() +
             "': open of a temporary file in '" + parent.string() + "' failed: Permission denied\n",
         ""},
        {{"serviceInstall"}, 0755, "", "OpenSCManager failed (5): Permission denied\n"},
        {{"serviceUninstall"}, 0755, "", "OpenSCManager failed (5): Permission denied\n"},
        {{"serviceInstall"}, 01777, "", "ChangeServiceConfig failed (5): Operation not permitted\n"},
        {{"serviceUninstall"}, 01777, "", "DeleteService failed (5): Operation not permitted\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words[0] + " " + std::to_string(c.servicesMode));
        ASSERT_EQ(::chmod(services().c_str(), c.servicesMode), 0);
        const ChildRun r = finish(asNobody(c.words, "nobody"));
        EXPECT_EQ(r.exitCode, 1) << r.err << r.out;
        EXPECT_EQ(r.out, c.out);
        if (c.err.empty()) {
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_EQ(r.err, c.err);
        }
        expectOldSets();
    }
    // A store that has no key yet, below a root the user may not write.
    fs::remove_all(store());
    fs::create_directories(store());
    const ChildRun fresh = finish(asNobody({"registrySave"}, "fresh"));
    EXPECT_EQ(fresh.exitCode, 1);
    EXPECT_EQ(fresh.err, "[error] Error creating registry key (5) in the registry store '" + store().string() +
                             "': creating '" + parent.string() + "' failed: Permission denied\n");
    EXPECT_TRUE(fs::is_empty(store()));

    ASSERT_EQ(::chmod(services().c_str(), 0755), 0);
    const ChildRun removed = finish(spawn({"serviceUninstall"}, "removed", {servicesVariable()}));
    EXPECT_EQ(removed.exitCode, 0);
    EXPECT_EQ(removed.out, "Service has been removed\n");
    const ChildRun none = finish(spawn({"serviceUninstall"}, "none", {servicesVariable()}));
    EXPECT_EQ(none.exitCode, 0);
    EXPECT_EQ(none.out, "No service installed\n");
    EXPECT_TRUE(fs::is_empty(services()));
}

// A program whose path does not fit the record installs nothing: the line says why, the
// run ends with 1 and the old record stays.
TEST_F(SavedRecords, AProgramPathTooLongForTheRecordInstallsNothing) {
    seedOldSets();
    fs::path deep = root / "long";
    while (deep.string().size() < 300) deep /= std::string(60, 'd');
    fs::create_directories(deep);
    const fs::path program = deep / "vordash";
    // A link of the same file, where the build lies on the same file system; else a copy.
    std::error_code linked;
    fs::create_hard_link(vordashExecutable(), program, linked);
    if (linked) fs::copy_file(vordashExecutable(), program);
    const ChildRun r = finish(spawnProgram(program.string(), {"serviceInstall"}, "long", {servicesVariable()}));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "Cannot install service (122): the program's path is longer than 259 bytes\n");
    expectOldSets();
}

// ---- stored options as users who share a store meet them -------------------------------

// renameat2 refused as NFS and many FUSE file systems refuse any flag (EINVAL), and as
// sandboxes refuse the call (ENOSYS, EPERM): the program runs under a seccomp filter.
struct Refusal {
    const char* mode; // "flags": a call with flags; "all": every call
    int error;
};
constexpr Refusal kRefusals[] = {{"flags", EINVAL}, {"all", ENOSYS}, {"all", EPERM}};
constexpr Refusal kFlagsRefused = {"flags", EINVAL};
// The exit of refuse_renames where no filter can be had.
constexpr int kNoFilter = 77;

const std::vector<std::string> kOldWords = {"registrySave", "nif=null", "file=old.jyx"};
const std::vector<std::string> kNewWords = {"registrySave", "nif=html", "file=new.jyx", "searchpath=/n/"};
const std::vector<std::string> kAWords = {"registrySave", "nif=html", "file=a.jyx", "searchpath=/a/"};
const std::vector<std::string> kBWords = {"registrySave", "nif=null", "file=b.jyx"};
// What registryLoad reads of each set, in its words.
const std::vector<std::string> kOldLoaded = {"file='old.jyx'", "nif='null'", "registrySave=''"};
const std::vector<std::string> kNewLoaded = {"file='new.jyx'", "searchpath='/n/'", "nif='html'", "registrySave=''"};
const std::vector<std::string> kALoaded = {"file='a.jyx'", "searchpath='/a/'", "nif='html'", "registrySave=''"};
const std::vector<std::string> kBLoaded = {"file='b.jyx'", "nif='null'", "registrySave=''"};

// Whether a process may be started in a PID namespace of its own: root, where unshare is
// allowed. A save there sees none of the other's processes, as one in a second container
// on a shared volume, or on another machine, does.
bool canUnsharePid() {
    static const bool can = ::geteuid() == 0 && std::system("unshare -p -f --mount-proc true >/dev/null 2>&1") == 0;
    return can;
}

class StoredOptions : public SavedRecords {
protected:
    // vordash with the words, under refuse_renames where a refusal is given, in a PID
    // namespace of its own where asked.
    Child spawnAs(const Refusal* refusal, bool ownNamespace, const std::vector<std::string>& words,
                  const std::string& tag, const std::vector<std::string>& extra = {}) {
        std::vector<std::string> all;
        if (ownNamespace) all = {"-p", "-f", "--mount-proc"};
        if (refusal != nullptr)
            all.insert(all.end(), {builtProgram("refuse_renames"), refusal->mode, std::to_string(refusal->error)});
        all.push_back(vordashExecutable());
        all.insert(all.end(), words.begin(), words.end());
        if (ownNamespace) return spawnProgram("/usr/bin/unshare", all, tag, extra);
        const std::string program = all.front();
        all.erase(all.begin());
        return spawnProgram(program, all, tag, extra);
    }
    // vordash as the user and group given, in the groups given ("" none but its own).
    Child spawnAsUser(uid_t user, gid_t group, const std::string& groups, const std::vector<std::string>& words,
                      const std::string& tag, const std::vector<std::string>& extra = {}) {
        std::vector<std::string> all = {"--reuid=" + std::to_string(user), "--regid=" + std::to_string(group),
                                        groups.empty() ? "--clear-groups" : "--groups=" + groups, vordashExecutable()};
        all.insert(all.end(), words.begin(), words.end());
        return spawnProgram("/usr/bin/setpriv", all, tag, extra);
    }
    // Runs the child to its end, letting it go on each time it stops itself (a test seam);
    // at the guard's deadline it is ended and the test fails.
    ChildRun waitThroughStops(const Child& child) {
        const auto deadline = std::chrono::steady_clock::now() + kChildPatience;
        for (;;) {
            siginfo_t state{};
            // Looks at a stop or an end; an end is left for finish to collect.
            if (::waitid(P_PID, static_cast<id_t>(child.pid), &state, WEXITED | WSTOPPED | WNOHANG | WNOWAIT) != 0 ||
                (state.si_pid != 0 && state.si_code != CLD_STOPPED) || std::chrono::steady_clock::now() >= deadline)
                return finish(child, std::chrono::milliseconds(0));
            if (state.si_pid == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5)); // polling, bounded above
                continue;
            }
            // Takes the stop's report, then lets the child go on.
            ::waitid(P_PID, static_cast<id_t>(child.pid), &state, WSTOPPED);
            ::kill(child.pid, SIGCONT);
        }
    }
    // The options a registryLoad's log names, in its words ("file='a.jyx'").
    static std::vector<std::string> optionsLoaded(const std::string& log) {
        std::vector<std::string> options;
        constexpr std::string_view kLoading = "[info] Loading parameter ";
        constexpr std::string_view kFrom = " from registry";
        for (const std::string& line : linesOf(log))
            if (line.starts_with(kLoading) && line.ends_with(kFrom))
                options.push_back(line.substr(kLoading.size(), line.size() - kLoading.size() - kFrom.size()));
        return options;
    }
    // The options as registryLoad reads them.
    std::vector<std::string> loaded() { return optionsLoaded(run({"registryLoad", "logStderr"}).err); }
    // The old set, and a subkey of the key, which no save touches: its own file and a
    // directory of its own below, as this version and an earlier one keep them.
    void seedOldSetWithSubkey() {
        fs::remove_all(store());
        ASSERT_EQ(run(kOldWords).exitCode, 0);
        writeFile(key() / "Sub.key", kSubkeyFile);
        writeFile(key() / "Old" / "deep.val", kEarlierSubkeyValue);
    }
    // The key as an earlier version stored it: a directory of value files, with a subkey.
    void seedEarlierOldSet() {
        fs::remove_all(store());
        writeFile(key() / "file.val", std::string("\1\0\0\0old.jyx\0", 12));
        writeFile(key() / "nif.val", std::string("\1\0\0\0null\0", 9));
        writeFile(key() / "registrySave.val", std::string("\1\0\0\0\0", 5));
        writeFile(key() / "Old" / "deep.val", kEarlierSubkeyValue);
    }
    void seedOldSet(bool earlier) {
        if (earlier)
            seedEarlierOldSet();
        else
            seedOldSetWithSubkey();
    }
    void expectSubkeysUnchanged() const {
        EXPECT_EQ(readFile(key() / "Sub.key"), kSubkeyFile);
        EXPECT_EQ(readFile(key() / "Old" / "deep.val"), kEarlierSubkeyValue);
    }
    // Beside the key's file: the directory of its subkeys where it has some, and nothing else.
    void expectNothingBesideTheKey() const {
        EXPECT_EQ(namesIn(keyFile().parent_path()), (std::vector<std::string>{"Vordash", "Vordash.key"}));
    }
    // Every entry below the key's parent but the key's file, with its bytes, "/" for a
    // directory and "-> target" for a link.
    std::map<std::string, std::string> besideTheKeyFile() const {
        std::map<std::string, std::string> beside;
        const fs::path parent = keyFile().parent_path();
        for (auto it = fs::recursive_directory_iterator(parent); it != fs::recursive_directory_iterator(); ++it) {
            const std::string name = fs::relative(it->path(), parent).string();
            if (name == "Vordash.key") continue;
            if (it->is_symlink())
                beside[name] = "-> " + fs::read_symlink(it->path()).string();
            else
                beside[name] = it->is_directory() ? "/" : readFile(it->path());
        }
        return beside;
    }

    const std::string kSubkeyFile = "vordash registry key 1\n\"deep\" = \"d\"\n";
    const std::string kEarlierSubkeyValue = std::string("\1\0\0\0d\0", 6);
};

// Over an existing set (with subkeys) and into a new key, with rename flags refused as
// some file systems and sandboxes refuse them: the save ends with 0, the new set is read,
// the subkeys stay and nothing is left beside the key.
TEST_F(StoredOptions, RenameFlagsRefusedStillSaveTheSetWhole) {
    for (const Refusal& refusal : kRefusals) {
        for (const bool existing : {true, false}) {
            SCOPED_TRACE(std::string(refusal.mode) + " " + std::strerror(refusal.error) + (existing ? " over a set" : " new"));
            if (existing)
                seedOldSetWithSubkey();
            else
                fs::remove_all(store());
            const ChildRun r = finish(spawnAs(&refusal, false, kNewWords, "refused"));
            if (r.exitCode == kNoFilter) GTEST_SKIP() << r.err;
            EXPECT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(loaded(), kNewLoaded);
            if (existing) {
                expectSubkeysUnchanged();
                expectNothingBesideTheKey();
            } else {
                EXPECT_EQ(namesIn(keyFile().parent_path()), std::vector<std::string>{"Vordash.key"});
            }
        }
    }
}

// A save killed (SIGKILL, which nothing can handle) at each step it stops at on request
// (a test seam): before the key's file takes its name the old set stays, after it the new
// one is in force, each whole, and nothing of the killed save is left but in the instant
// between its file's link and rename (two system calls apart), where its own hidden
// temporary file, complete, may stay. The next save ends with 0 and leaves the subkeys.
TEST_F(StoredOptions, ASaveKilledAtAnyStepLeavesAWholeSet) {
    struct Point {
        const char* name;
        bool inPlace;       // the new file has taken the key's name
        bool leavesOwnFile; // the file has its temporary name at this point
    };
    const Point points[] = {
        {"open", false, false},  {"write", false, false},  {"mode", false, false},
        {"sync", false, false},  {"link", false, false},   {"key rename", false, false},
        {"close", false, true},  {"rename", false, true},  {"directory sync", true, false},
    };
    for (const bool existing : {true, false}) {
        for (const Point& point : points) {
            SCOPED_TRACE(std::string(point.name) + (existing ? " over a set" : " new"));
            if (existing)
                seedOldSetWithSubkey();
            else
                fs::remove_all(store());
            const Child save = spawn(kNewWords, "killed", {std::string(kSaveFaultVariable) + "=" + point.name + ":stop"});
            ASSERT_TRUE(waitForStopped(save.pid)) << readFile(save.err);
            ::kill(save.pid, SIGKILL);
            EXPECT_EQ(finish(save).exitCode, 128 + SIGKILL);
            const std::vector<std::string> before = existing ? kOldLoaded : std::vector<std::string>{};
            EXPECT_EQ(loaded(), point.inPlace ? kNewLoaded : before);
            std::vector<std::string> left = namesIn(keyFile().parent_path());
            std::vector<std::string> expected;
            if (existing) expected.push_back("Vordash");
            if (existing || point.inPlace) expected.push_back("Vordash.key");
            if (point.leavesOwnFile) {
                const std::string own = ".Vordash.key." + std::to_string(save.pid) + "-";
                const auto found = std::find_if(left.begin(), left.end(), [&](const std::string& name) {
                    return name.starts_with(own) && name.ends_with(".tmp");
                });
                ASSERT_NE(found, left.end()) << testing::PrintToString(left);
                EXPECT_NE(readFile(keyFile().parent_path() / *found).find("\"file\" = \"new.jyx\""), std::string::npos);
                left.erase(found);
            }
            EXPECT_EQ(left, expected);
            const ChildRun next = run(kNewWords);
            EXPECT_EQ(next.exitCode, 0) << next.err;
            EXPECT_EQ(loaded(), kNewLoaded);
            if (existing) expectSubkeysUnchanged();
        }
    }
}

// overlayfs with the stored options in its lower layer, as an image ships them, stored
// as an earlier version did (a directory of value files, with a subkey): two saves in a
// row end with 0, the second set is read, the subkey stays, the value files are gone from
// the merged view and nothing is left beside the key.
TEST_F(StoredOptions, OnOverlayfsWithTheKeyInTheLowerLayerTwoSavesSucceed) {
    if (!canMountPrivately()) GTEST_SKIP() << "needs root and a mount namespace of its own";
    fs::create_directories(work / "disk");
    fs::create_directories(work / "out");
    const std::string keyRelative = kKeyPath.string();
    const std::string script =
        "set -e; mount -t tmpfs tmpfs disk; mkdir disk/lower disk/upper disk/ovl disk/merged; "
        "mkdir -p disk/lower/reg/" + keyRelative + "/Sub; "
        "printf '\\001\\000\\000\\000old.jyx\\000' > disk/lower/reg/" + keyRelative + "/file.val; "
        "printf '\\001\\000\\000\\000null\\000' > disk/lower/reg/" + keyRelative + "/nif.val; "
        "printf '\\001\\000\\000\\000d\\000' > disk/lower/reg/" + keyRelative + "/Sub/deep.val; "
        "mount -t overlay overlay -o lowerdir=disk/lower,upperdir=disk/upper,workdir=disk/ovl disk/merged "
        "2> out/mount.txt || exit 10; "
        "export VORDASH_REGISTRY_DIR=\"$PWD/disk/merged/reg\"; "
        "\"$1\" registryLoad logStderr 2> out/before.txt || true; "
        "code=0; \"$1\" registrySave nif=html file=first.jyx 2>> out/save.txt || code=$?; echo $code >> out/codes; "
        "code=0; \"$1\" registrySave nif=html file=new.jyx searchpath=/n/ 2>> out/save.txt || code=$?; "
        "echo $code >> out/codes; "
        "\"$1\" registryLoad logStderr 2> out/load.txt || true; "
        "ls -A disk/merged/reg/" + keyRelative + "/.. > out/beside.txt; "
        "ls -A disk/merged/reg/" + keyRelative + " > out/key.txt; "
        "cp disk/merged/reg/" + keyRelative + "/Sub/deep.val out/deep.val";
    const ChildRun r = mounted(script, "overlay");
    if (r.exitCode == 10)
        GTEST_SKIP() << "overlayfs cannot be mounted here: " << readFile(work / "out" / "mount.txt");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(optionsLoaded(readFile(work / "out" / "before.txt")),
              (std::vector<std::string>{"file='old.jyx'", "nif='null'"}));
    EXPECT_EQ(readFile(work / "out" / "codes"), "0\n0\n") << readFile(work / "out" / "save.txt");
    EXPECT_EQ(readFile(work / "out" / "save.txt"), "");
    EXPECT_EQ(optionsLoaded(readFile(work / "out" / "load.txt")), kNewLoaded);
    EXPECT_EQ(readFile(work / "out" / "beside.txt"), "Vordash\nVordash.key\n");
    EXPECT_EQ(readFile(work / "out" / "key.txt"), "Sub\n");
    EXPECT_EQ(readFile(work / "out" / "deep.val"), kEarlierSubkeyValue);
}

// Two saves started together, round after round: one of them in a PID namespace of its
// own (where its process number may be any, the other's among them), on a file system
// that takes rename flags and where they are refused; and two in one namespace with rename
// flags refused. Every save ends with 0, a load then reads one whole set of the two, the
// subkeys stay and nothing is left beside the key.
TEST_F(StoredOptions, TwoSavesAtOnceBothSucceedAndOneWholeSetStays) {
    struct Way {
        const char* name;
        const Refusal* refusal;
        bool ownNamespace;
    };
    const Way ways[] = {
        {"one in a PID namespace of its own", nullptr, true},
        {"one in a PID namespace of its own, rename flags refused", &kFlagsRefused, true},
        {"one namespace, rename flags refused", &kFlagsRefused, false},
    };
    constexpr int kRounds = 25;
    int waysRun = 0;
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        if (way.ownNamespace && !canUnsharePid()) continue;
        ++waysRun;
        seedOldSetWithSubkey();
        for (int round = 0; round < kRounds; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            const Child a = spawnAs(way.refusal, false, kAWords, "a");
            const Child b = spawnAs(way.refusal, way.ownNamespace, kBWords, "b");
            const ChildRun ra = finish(a);
            const ChildRun rb = finish(b);
            if (ra.exitCode == kNoFilter) GTEST_SKIP() << ra.err;
            ASSERT_EQ(ra.exitCode, 0) << ra.err;
            ASSERT_EQ(rb.exitCode, 0) << rb.err;
            const std::vector<std::string> options = loaded();
            ASSERT_TRUE(options == kALoaded || options == kBLoaded) << testing::PrintToString(options);
            expectSubkeysUnchanged();
            expectNothingBesideTheKey();
            if (HasFailure()) return;
        }
    }
    if (waysRun == 1) std::cout << "[ NOTE     ] the ways in a PID namespace of its own need root and unshare\n";
}

// A load held once it has the key open and before it reads it (a test seam), by a user
// who may read the store but not write it, while three saves run to their ends: the load
// reads one whole set. Of a key's file it reads the set it opened; of a key an earlier
// version stored, whose value files the first save removes, the set saved last.
TEST_F(StoredOptions, ALoadHeldBeforeItReadsReadsOneWholeSet) {
    const bool asOther = ::geteuid() == 0;
    for (const bool earlier : {false, true}) {
        SCOPED_TRACE(earlier ? "value files of an earlier version" : "the key's file");
        seedOldSet(earlier);
        const std::vector<std::string> words = {"registryLoad", "logStderr"};
        const std::vector<std::string> stop = {std::string(kSaveFaultVariable) + "=key read:stop"};
        const Child load = asOther ? spawnAsUser(kOtherUser, kOtherGroup, "", words, "load", stop)
                                   : spawn(words, "load", stop);
        ASSERT_TRUE(waitForStopped(load.pid)) << readFile(load.err);
        for (const std::vector<std::string>& saveWords : {kAWords, kBWords, kNewWords}) {
            const ChildRun saved = run(saveWords);
            EXPECT_EQ(saved.exitCode, 0) << saved.err;
        }
        ::kill(load.pid, SIGCONT);
        EXPECT_EQ(waitThroughStops(load).exitCode, 1) << readFile(load.err); // the run goes on to a file that is not there
        EXPECT_EQ(optionsLoaded(readFile(load.err)), earlier ? kNewLoaded : kOldLoaded) << readFile(load.err);
        EXPECT_EQ(readFile(key() / "Old" / "deep.val"), kEarlierSubkeyValue);
    }
    if (!asOther) std::cout << "[ NOTE     ] the load runs as the test's user: another needs root\n";
}

// A store shared by a group (its directories set-group-ID and writable by the group, each
// member's umask 022), two members saving in turn: every save ends with 0 and stores its
// set, whoever saved before. A user's store that root loaded first: the user's saves end
// with 0, as root's load made nothing in it.
TEST_F(StoredOptions, MembersOfAGroupAndTheStoresUserSaveWhoeverCameBefore) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as other users";
    const test::ScopedUmask umask(022);
    constexpr gid_t kShared = 2345;
    constexpr uid_t kSecondUser = 2346;
    const fs::path parent = keyFile().parent_path();
    fs::create_directories(parent);
    for (fs::path directory = parent; directory != root; directory = directory.parent_path()) {
        ASSERT_EQ(::chown(directory.c_str(), 0, kShared), 0);
        ASSERT_EQ(::chmod(directory.c_str(), 02775), 0);
    }
    const struct {
        uid_t user;
        const std::vector<std::string>& words;
        const std::vector<std::string>& options;
    } turns[] = {{kOtherUser, kAWords, kALoaded}, {kSecondUser, kBWords, kBLoaded},
                 {kOtherUser, kNewWords, kNewLoaded}, {kSecondUser, kAWords, kALoaded}};
    for (const auto& turn : turns) {
        SCOPED_TRACE(turn.user);
        const ChildRun r = finish(spawnAsUser(turn.user, turn.user, std::to_string(kShared), turn.words, "member"));
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(loaded(), turn.options);
    }

    // The user's own store, as an earlier version left it and with this version's file.
    for (const bool earlier : {true, false}) {
        SCOPED_TRACE(earlier ? "value files of an earlier version" : "the key's file");
        seedOldSet(earlier);
        for (const auto& entry : fs::recursive_directory_iterator(store()))
            ASSERT_EQ(::lchown(entry.path().c_str(), kOtherUser, kOtherGroup), 0);
        ASSERT_EQ(::chown(store().c_str(), kOtherUser, kOtherGroup), 0);
        const std::map<std::string, std::string> before = filesBelow(store());
        EXPECT_EQ(loaded(), kOldLoaded);
        EXPECT_EQ(filesBelow(store()), before);
        for (const std::vector<std::string>& words : {kAWords, kBWords}) {
            const ChildRun r = finish(spawnAsUser(kOtherUser, kOtherGroup, "", words, "user"));
            EXPECT_EQ(r.exitCode, 0) << r.err;
        }
        EXPECT_EQ(loaded(), kBLoaded);
    }
}

// Where others may rename in the key's parent (writable by all or by a group, not sticky),
// any of them may give any directory the name earlier versions kept a key's values under:
// one of root's own moved there from beside it, with values, other files and a subkey. A
// save leaves it whole and ends with 0, the key's file in force. In a sticky parent a
// directory of another user at that name is left alike, and a link there is not followed.
TEST_F(StoredOptions, InAStoreOthersMayWriteNothingOfTheirsIsTakenApart) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make another user's directory";
    const fs::path parent = keyFile().parent_path();
    const fs::path victim = root / "victim";
    fs::create_directories(victim / "projects");
    writeFile(victim / "projects" / "plan.val", "plan");
    ASSERT_EQ(::chmod(victim.c_str(), 0700), 0);
    const auto plant = [&](const fs::path& directory, bool othersOwn) {
        fs::create_directories(directory / "Deep");
        writeFile(directory / "a.val", std::string("\1\0\0\0planted\0", 12));
        writeFile(directory / "notes.txt", "notes");
        writeFile(directory / "Deep" / "x.val", kEarlierSubkeyValue);
        if (!othersOwn) return;
        for (const auto& entry : fs::recursive_directory_iterator(directory))
            ASSERT_EQ(::lchown(entry.path().c_str(), kOtherUser, kOtherGroup), 0);
        ASSERT_EQ(::lchown(directory.c_str(), kOtherUser, kOtherGroup), 0);
    };
    const struct {
        const char* name;
        mode_t mode;
        std::function<void()> make;
    } cases[] = {
        {"root's own directory, parent writable by all", 0777, [&] {
             plant(parent / "Other", false);
             fs::rename(parent / "Other", key());
         }},
        {"root's own directory, parent writable by its group", 0775, [&] {
             plant(parent / "Other", false);
             fs::rename(parent / "Other", key());
         }},
        {"another user's directory, sticky parent", 01777, [&] { plant(key(), true); }},
        {"a link into a private directory, sticky parent", 01777,
         [&] { fs::create_directory_symlink(victim / "projects", key()); }},
        {"a link into a private directory, parent writable by all", 0777,
         [&] { fs::create_directory_symlink(victim / "projects", key()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(store());
        fs::create_directories(parent);
        ASSERT_EQ(::chmod(parent.c_str(), c.mode), 0);
        c.make();
        const std::map<std::string, std::string> planted = besideTheKeyFile();
        const ChildRun r = run(kNewWords);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(loaded(), kNewLoaded);
        EXPECT_EQ(besideTheKeyFile(), planted);
        EXPECT_EQ(namesIn(victim / "projects"), std::vector<std::string>{"plan.val"});
    }
}

} // namespace
} // namespace Karsto::saved_records_test

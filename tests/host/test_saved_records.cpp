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

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/file_save.h"
#include "program_entry_test_support.h"
#include "support/directory_names.h"

namespace Karsto::saved_records_test {
namespace {

using namespace entry_test;
using test::namesIn;

// The key of the program's options below the store's root.
const fs::path kKeyPath = "HKLM/SOFTWARE/Morvanek/Pelorix3/Nc/Vordash";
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
    fs::path services() const { return root / "services"; }
    std::string servicesVariable() const { return "VORDASH_SCM_DIR=" + services().string(); }

    // The old set: the options saved and the service installed, as root.
    void seedOldSets() {
        ASSERT_EQ(run({"registrySave", "nif=null", "file=old.jyx"}).exitCode, 0);
        const ChildRun installed = finish(spawn({"serviceInstall"}, "seed", {servicesVariable()}));
        ASSERT_EQ(installed.exitCode, 0) << installed.out;
        ASSERT_EQ(readFile(key() / "file.val"), std::string("\1\0\0\0old.jyx\0", 12));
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
            EXPECT_EQ(readFile(key() / "file.val"), std::string("\1\0\0\0old.jyx\0", 12));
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
        "long=$(head -c 3000 /dev/zero | tr '\\0' f); "
        "code=0; \"$1\" registrySave nif=html file=$long 2> out/registry.txt || code=$?; echo $code >> out/codes; "
        "code=0; \"$1\" serviceInstall > out/service.txt || code=$?; echo $code >> out/codes; "
        "rm disk/fill; cp -a disk out/after";
    const ChildRun r = mounted(script, "fulldisk");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(readFile(work / "out" / "codes"), "1\n1\n");
    const std::string line = readFile(work / "out" / "registry.txt");
    const std::string storeRoot = (work / "disk" / "reg").string();
    EXPECT_TRUE(line.starts_with("[error] Error setting registry value (31) in the registry store '" + storeRoot +
                                 "': value 'file': write of "))
        << line;
    EXPECT_TRUE(line.ends_with(" failed: No space left on device\n")) << line;
    EXPECT_EQ(linesOf(line).size(), 1u) << line;
    EXPECT_EQ(readFile(work / "out" / "service.txt"), "ChangeServiceConfig failed (31): No space left on device\n");
    EXPECT_EQ(filesBelow(work / "out" / "after"), filesBelow(work / "out" / "before"));
    EXPECT_EQ(readFile(work / "out" / "after" / "reg" / kKeyPath / "file.val"), std::string("\1\0\0\0old.jyx\0", 12));
}

// A user who may not write the store or the record directory: registrySave, serviceInstall
// and serviceUninstall fail with their reasons and 1, and leave what stands; in a sticky
// directory open to all, the user may write beside root's record but neither replace nor
// remove it. With no record, an uninstall has nothing to do and ends with 0.
TEST_F(SavedRecords, AUserWhoMayNotWriteGetsTheReasonAndOne) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
    seedOldSets();
    const fs::path parent = key().parent_path();
    struct Case {
        std::vector<std::string> words;
        mode_t servicesMode;
        std::string err; // the start of the one line on standard error, or "" for none
        std::string out;
    };
    const Case cases[] = {
        {{"registrySave", "nif=html"}, 0755,
         "[error] Error creating registry key (5) in the registry store '" + store().string() +
             "': opening the lock '" + (parent / ".Vordash.lock").string() + "' failed: Permission denied\n",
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

// ---- stored options where the file system renames otherwise ---------------------------

// renameat2 refused as NFS and many FUSE file systems refuse any flag (EINVAL), and as
// sandboxes refuse the call (ENOSYS, EPERM): the program runs under a seccomp filter.
struct Refusal {
    const char* mode; // "flags": a call with flags; "all": every call
    int error;
};
constexpr Refusal kRefusals[] = {{"flags", EINVAL}, {"all", ENOSYS}, {"all", EPERM}};
// The exit of refuse_renames where no filter can be had.
constexpr int kNoFilter = 77;

const std::vector<std::string> kOldWords = {"registrySave", "nif=null", "file=old.jyx"};
const std::vector<std::string> kNewWords = {"registrySave", "nif=html", "file=new.jyx", "searchpath=/n/"};
// What registryLoad reads of each set, in its words.
const std::vector<std::string> kOldLoaded = {"file='old.jyx'", "nif='null'", "registrySave=''"};
const std::vector<std::string> kNewLoaded = {"file='new.jyx'", "searchpath='/n/'", "nif='html'", "registrySave=''"};

class SavedOptionsElsewhere : public SavedRecords {
protected:
    Child spawnRefused(const Refusal& refusal, const std::vector<std::string>& words, const std::string& tag,
                       const std::vector<std::string>& extra = {}) {
        std::vector<std::string> all = {refusal.mode, std::to_string(refusal.error), vordashExecutable()};
        all.insert(all.end(), words.begin(), words.end());
        return spawnProgram(builtProgram("refuse_renames"), all, tag, extra);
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
    // The old set and a subkey of the key, which every save keeps.
    void seedOldSetWithSubkey() {
        fs::remove_all(store());
        ASSERT_EQ(run(kOldWords).exitCode, 0);
        writeFile(key() / "Sub" / "deep.val", kSubkeyValue);
    }
    void expectNothingBesideTheKey() const {
        EXPECT_EQ(namesIn(key().parent_path()), (std::vector<std::string>{".Vordash.lock", "Vordash"}));
    }

    const std::string kSubkeyValue = std::string("\1\0\0\0d\0", 6);
};

// Over an existing set (with a subkey) and into a new key: the save ends with 0, the new
// set is read, the subkey stays and nothing is left beside the key.
TEST_F(SavedOptionsElsewhere, RenameFlagsRefusedStillSaveTheSetWhole) {
    for (const Refusal& refusal : kRefusals) {
        for (const bool existing : {true, false}) {
            SCOPED_TRACE(std::string(refusal.mode) + " " + std::strerror(refusal.error) + (existing ? " over a set" : " new"));
            if (existing)
                seedOldSetWithSubkey();
            else
                fs::remove_all(store());
            const ChildRun r = finish(spawnRefused(refusal, kNewWords, "refused"));
            if (r.exitCode == kNoFilter) GTEST_SKIP() << r.err;
            EXPECT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(loaded(), kNewLoaded);
            expectNothingBesideTheKey();
            if (existing) {
                EXPECT_EQ(readFile(key() / "Sub" / "deep.val"), kSubkeyValue);
            }
        }
    }
}

// The save stops itself before each rename of a set (a test seam) and is killed at one of
// them in turn: registryLoad then reads the whole old set or the whole new one, never none
// of an existing one and never a mix; the next save ends with 0, leaves the subkey in the
// key and nothing beside it.
TEST_F(SavedOptionsElsewhere, ASaveKilledAtAnyRenameLeavesAWholeSet) {
    const std::string stopAtRenames = std::string(kSaveFaultVariable) + "=key rename:stop";
    for (const Refusal& refusal : kRefusals) {
        for (const bool existing : {true, false}) {
            for (int killedAt = 1;; ++killedAt) {
                SCOPED_TRACE(std::string(refusal.mode) + " " + std::strerror(refusal.error) +
                             (existing ? " over a set" : " new") + ", killed at rename " + std::to_string(killedAt));
                ASSERT_LT(killedAt, 10) << "the save never ends";
                if (existing)
                    seedOldSetWithSubkey();
                else
                    fs::remove_all(store());
                const Child save = spawnRefused(refusal, kNewWords, "killed", {stopAtRenames});
                int stops = 0;
                int status = 0;
                const auto deadline = std::chrono::steady_clock::now() + kChildPatience;
                for (;;) {
                    const pid_t changed = ::waitpid(save.pid, &status, WUNTRACED | WNOHANG);
                    ASSERT_GE(changed, 0);
                    if (changed == 0) {
                        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the save neither stops nor ends";
                        std::this_thread::sleep_for(std::chrono::milliseconds(2)); // polling, bounded above
                        continue;
                    }
                    if (!WIFSTOPPED(status)) break;
                    ::kill(save.pid, ++stops == killedAt ? SIGKILL : SIGCONT);
                }
                if (WIFEXITED(status) && WEXITSTATUS(status) == kNoFilter) GTEST_SKIP() << "no seccomp filter here";
                if (stops < killedAt) { // every rename had its turn: this save ran to its end
                    EXPECT_GE(stops, 1) << "the save never stopped before a rename";
                    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readFile(save.err);
                    EXPECT_EQ(loaded(), kNewLoaded);
                    break;
                }
                ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
                const std::vector<std::string> options = loaded();
                const std::vector<std::string> before = existing ? kOldLoaded : std::vector<std::string>{};
                EXPECT_TRUE(options == before || options == kNewLoaded) << testing::PrintToString(options);

                const ChildRun next = finish(spawnRefused(refusal, kNewWords, "next"));
                EXPECT_EQ(next.exitCode, 0) << next.err;
                EXPECT_EQ(loaded(), kNewLoaded);
                expectNothingBesideTheKey();
                if (existing) {
                EXPECT_EQ(readFile(key() / "Sub" / "deep.val"), kSubkeyValue);
            }
            }
        }
    }
}

// overlayfs with the stored options in its lower layer, as an image ships them: no
// directory of the lower layer can be renamed there (EXDEV). Two saves in a row end with
// 0, the second set is read, the subkey of the lower layer stays and nothing is left
// beside the key.
TEST_F(SavedOptionsElsewhere, OnOverlayfsWithTheKeyInTheLowerLayerTwoSavesSucceed) {
    if (!canMountPrivately()) GTEST_SKIP() << "needs root and a mount namespace of its own";
    fs::create_directories(work / "disk");
    fs::create_directories(work / "out");
    const std::string keyRelative = kKeyPath.string();
    const std::string script =
        "set -e; mount -t tmpfs tmpfs disk; mkdir disk/lower disk/upper disk/ovl disk/merged; "
        "VORDASH_REGISTRY_DIR=\"$PWD/disk/lower/reg\" \"$1\" registrySave nif=null file=old.jyx; "
        "mkdir disk/lower/reg/" + keyRelative + "/Sub; printf '\\001\\000\\000\\000d\\000' > disk/lower/reg/" +
        keyRelative + "/Sub/deep.val; "
        "mount -t overlay overlay -o lowerdir=disk/lower,upperdir=disk/upper,workdir=disk/ovl disk/merged "
        "2> out/mount.txt || exit 10; "
        "export VORDASH_REGISTRY_DIR=\"$PWD/disk/merged/reg\"; "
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
    EXPECT_EQ(readFile(work / "out" / "codes"), "0\n0\n") << readFile(work / "out" / "save.txt");
    EXPECT_EQ(readFile(work / "out" / "save.txt"), "");
    EXPECT_EQ(optionsLoaded(readFile(work / "out" / "load.txt")), kNewLoaded);
    EXPECT_EQ(readFile(work / "out" / "beside.txt"), ".Vordash.lock\nVordash\n");
    EXPECT_EQ(readFile(work / "out" / "key.txt"), "Sub\nfile.val\nnif.val\nregistrySave.val\nsearchpath.val\n");
    EXPECT_EQ(readFile(work / "out" / "deep.val"), kSubkeyValue);
}


// ---- saves and loads at once ------------------------------------------------------------

// Whether a process may be started in a PID namespace of its own: root, where unshare is
// allowed. A save there sees none of the other's processes, as one in a second container
// on a shared volume, or on another machine, does.
bool canUnsharePid() {
    static const bool can = ::geteuid() == 0 && std::system("unshare -p -f --mount-proc true >/dev/null 2>&1") == 0;
    return can;
}

const std::vector<std::string> kAWords = {"registrySave", "nif=html", "file=a.jyx", "searchpath=/a/"};
const std::vector<std::string> kBWords = {"registrySave", "nif=null", "file=b.jyx"};
const std::vector<std::string> kALoaded = {"file='a.jyx'", "searchpath='/a/'", "nif='html'", "registrySave=''"};
const std::vector<std::string> kBLoaded = {"file='b.jyx'", "nif='null'", "registrySave=''"};
constexpr Refusal kFlagsRefused = {"flags", EINVAL};

class SavesAtOnce : public SavedOptionsElsewhere {
protected:
    // vordash with the words, under refuse_renames where a refusal is given, in a PID
    // namespace of its own where asked.
    Child spawnAs(const Refusal* refusal, bool ownNamespace, const std::vector<std::string>& words,
                  const std::string& tag, const std::vector<std::string>& extra = {}) {
        std::vector<std::string> all;
        if (ownNamespace) all = {"-p", "-f", "--mount-proc"};
        if (refusal != nullptr) all.insert(all.end(), {builtProgram("refuse_renames"), refusal->mode, std::to_string(refusal->error)});
        all.push_back(vordashExecutable());
        all.insert(all.end(), words.begin(), words.end());
        if (ownNamespace) return spawnProgram("/usr/bin/unshare", all, tag, extra);
        const std::string program = all.front();
        all.erase(all.begin());
        return spawnProgram(program, all, tag, extra);
    }
    // Runs the child to its end, letting it go on each time it stops itself (a test seam).
    static int waitThroughStops(const Child& child) {
        int status = 0;
        for (;;) {
            if (::waitpid(child.pid, &status, WUNTRACED) < 0) return -1;
            if (!WIFSTOPPED(status)) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            ::kill(child.pid, SIGCONT);
        }
    }
    // The entries beside the key (the lock and the key left out), each with its files and
    // their bytes, and where a link stands, its target.
    std::map<std::string, std::string> besideTheKey() const {
        std::map<std::string, std::string> beside;
        for (const auto& entry : fs::directory_iterator(key().parent_path())) {
            const std::string name = entry.path().filename().string();
            if (name == "Vordash" || name == ".Vordash.lock") continue;
            if (entry.is_symlink()) {
                beside[name] = "-> " + fs::read_symlink(entry.path()).string();
            } else if (entry.is_directory()) {
                for (const auto& [file, bytes] : filesBelow(entry.path())) beside[name + "/" + file] = bytes;
                beside[name] = "/";
            } else {
                beside[name] = readFile(entry.path());
            }
        }
        return beside;
    }
};

// Two saves started together, round after round: one of them in a PID namespace of its
// own (where its process number may be any, the other's among them), on a file system
// that exchanges and with rename flags refused; and two in one namespace with rename flags
// refused. Every save ends with 0, a load then reads one whole set of the two, the subkey
// stays and nothing but the lock is left beside the key.
TEST_F(SavesAtOnce, TwoSavesAtOnceBothSucceedAndOneWholeSetStays) {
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
            ASSERT_EQ(readFile(key() / "Sub" / "deep.val"), kSubkeyValue);
            expectNothingBesideTheKey();
            if (HasFailure()) return;
        }
    }
    if (waysRun == 1) std::cout << "[ NOTE     ] the ways in a PID namespace of its own need root and unshare\n";
}

// A load held in the middle of its reads (it stops itself before each value, a test seam,
// and is held at the second) while a save of a new set runs: the load reads the whole old
// set or the whole new one, and the save, which waits for it, still ends with 0.
TEST_F(SavesAtOnce, ALoadHeldInTheMiddleOfItsReadsReadsOneWholeSet) {
    for (const Refusal* refusal : {static_cast<const Refusal*>(nullptr), &kFlagsRefused}) {
        SCOPED_TRACE(refusal != nullptr ? "rename flags refused" : "exchange");
        seedOldSetWithSubkey();
        const Child load = spawn({"registryLoad", "logStderr"}, "load", {std::string(kSaveFaultVariable) + "=key read:stop"});
        ASSERT_TRUE(waitForStopped(load.pid)) << readFile(load.err);
        ::kill(load.pid, SIGCONT);
        ASSERT_TRUE(waitForStopped(load.pid)) << readFile(load.err);
        const Child save = spawnAs(refusal, false, kNewWords, "save");
        // Time for a save that did not wait to get through while the load is held; the
        // verdict below holds however long this takes.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ::kill(load.pid, SIGCONT);
        const int loadExit = waitThroughStops(load);
        const ChildRun saved = finish(save);
        if (saved.exitCode == kNoFilter) GTEST_SKIP() << saved.err;
        EXPECT_EQ(saved.exitCode, 0) << saved.err;
        EXPECT_EQ(loadExit, 1) << readFile(load.err); // the run goes on to a file that is not there
        const std::vector<std::string> options = optionsLoaded(readFile(load.err));
        EXPECT_TRUE(options == kOldLoaded || options == kNewLoaded) << testing::PrintToString(options);
        EXPECT_EQ(loaded(), kNewLoaded);
        expectNothingBesideTheKey();
    }
}

// Where the file system has no locks (every lock refused, as ENOLCK or EINVAL), a save
// goes on without one. Where another holds the lock longer than the bound, a save and a
// load each stop with one line that names the store, and nothing is changed.
TEST_F(SavesAtOnce, LocksRefusedOrHeldTooLong) {
    for (const Refusal refusal : {Refusal{"locks", ENOLCK}, Refusal{"locks", EINVAL}}) {
        SCOPED_TRACE(std::strerror(refusal.error));
        seedOldSetWithSubkey();
        const ChildRun r = finish(spawnAs(&refusal, false, kNewWords, "unlocked"));
        if (r.exitCode == kNoFilter) GTEST_SKIP() << r.err;
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(loaded(), kNewLoaded);
        EXPECT_EQ(readFile(key() / "Sub" / "deep.val"), kSubkeyValue);
        expectNothingBesideTheKey();
    }

    seedOldSetWithSubkey();
    const std::map<std::string, std::string> before = filesBelow(store());
    const fs::path lock = key().parent_path() / ".Vordash.lock";
    const int held = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    struct flock range{};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(held, F_OFD_SETLK, &range), 0);
    const Child save = spawn(kNewWords, "save");
    const Child load = spawn({"registryLoad", "file=line.jyx"}, "load");
    // Each waits out its bound first: the patience only frees a run that hangs.
    const ChildRun saved = finish(save, std::chrono::minutes(2));
    const ChildRun read = finish(load, std::chrono::minutes(2));
    ::close(held);
    EXPECT_EQ(saved.exitCode, 1);
    EXPECT_EQ(saved.err, "[error] Error replacing registry key (31) in the registry store '" + store().string() +
                             "': waiting for the lock '" + lock.string() +
                             "' failed: another save held it for more than 10 s; nothing was changed\n");
    EXPECT_EQ(read.exitCode, 1);
    EXPECT_EQ(read.err, "[error] Error opening registry key (1460) in the registry store '" + store().string() +
                            "': another save held it for more than 10 s; no option was loaded\n");
    EXPECT_EQ(filesBelow(store()), before);
}

// In a store whose key's parent others may write without the sticky bit (shared on
// purpose), anyone may give any directory there a hidden set's name: another user's, or
// one of root's moved there from beside it. A save leaves each with all its files, and a
// link at a set's name is not followed. In a sticky parent another user's directory is
// left alike and the link only removed.
TEST_F(SavesAtOnce, InAStoreOthersMayWriteNoHiddenSetIsTakenApart) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make another user's directory";
    const fs::path parent = key().parent_path();
    const fs::path victim = root / "victim";
    fs::create_directories(victim / "projects");
    writeFile(victim / "projects" / "plan.val", "plan");
    ASSERT_EQ(::chmod(victim.c_str(), 0700), 0);
    const auto plant = [&](const std::string& name, bool othersOwn) {
        fs::create_directories(parent / name / "Deep");
        writeFile(parent / name / "a.val", std::string("\1\0\0\0planted\0", 12));
        writeFile(parent / name / "notes.txt", "notes");
        writeFile(parent / name / "Deep" / "x.val", kSubkeyValue);
        if (!othersOwn) return;
        for (const auto& entry : fs::recursive_directory_iterator(parent / name)) {
            ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0);
        }
        ASSERT_EQ(::lchown((parent / name).c_str(), 65534, 65534), 0);
    };
    for (const mode_t mode : {mode_t{0777}, mode_t{01777}}) {
        SCOPED_TRACE(mode == 0777 ? "writable by all" : "sticky");
        seedOldSetWithSubkey();
        ASSERT_EQ(::chmod(parent.c_str(), mode), 0);
        plant(".Vordash.3999999-0.tmp", true);
        if (mode == 0777) plant(".Vordash.3999999-1.old", false);
        fs::create_directory_symlink(victim / "projects", parent / ".Vordash.3999999-2.tmp");
        std::map<std::string, std::string> planted = besideTheKey();
        const ChildRun r = run(kNewWords);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(loaded(), kNewLoaded);
        EXPECT_EQ(readFile(key() / "Sub" / "deep.val"), kSubkeyValue);
        EXPECT_EQ(namesIn(key()), (std::vector<std::string>{"Sub", "file.val", "nif.val", "registrySave.val", "searchpath.val"}));
        if (mode != 0777) planted.erase(".Vordash.3999999-2.tmp"); // a link of a parent others may not rename in
        EXPECT_EQ(besideTheKey(), planted);
        EXPECT_EQ(namesIn(victim / "projects"), std::vector<std::string>{"plan.val"});
        ASSERT_EQ(::chmod(parent.c_str(), 0755), 0);
    }
}

} // namespace
} // namespace Karsto::saved_records_test

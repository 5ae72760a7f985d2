/*
 * Carries out one parsed block of G-code words against the processor p_ and, where present, its
 * stack machine. execute drops a block whose skip level is switched off, gathers the words into
 * words_ (aliases resolved, repeats and unknown letters refused), refuses two G codes of one
 * exclusive set, then runs fixed steps in order: tool select, tool direction, two passes over the
 * G codes, feed, H/S/T and M functions, q-axis moves, the block-search position report, the path
 * move, stops, delete distance to go, dwell and the step to the next block. While recording for
 * blocks, each step writes its modal word into p_.records, and a block that changed one appends a
 * modal state or zero offset record.
 */
#include "gcode/block_executor.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>

#include "core/exception.h"
#include "core/gprocessor.h"
#include "core/log.h"
#include "core/stackmachine.h"
#include "gcode/gprocessor_nc2.h"
#include "gcode/little_endian.h"
#include "gcode/modal_records.h"
#include "gcode/units.h"
#include "gcode/wait_counter.h"
#include "geometry/canvas6d.h"
#include "geometry/geo_line.h"
#include "geometry/ncmd.h"
#include "geometry/ncmd_queue.h"
#include "geometry/trans_matrix.h"

namespace Karsto {

namespace {

// Skip levels are bits of the 64-bit disable mask; higher levels never match.
constexpr int32_t kSkipLevels = 64;

// G and M numbers must lie this close to an integer, tool numbers (D) closer.
constexpr double kCodeTolerance = 0.001;
// Example: D2.995 passes as tool 3 (off by 0.005, under 0.01), while G1.005 fails, being off by
// 0.005 and not under 0.001.
constexpr double kToolTolerance = 0.01;

// The kernel function that reports the position while a block search holds.
constexpr int32_t kPositionReportCode = 44;

// G numbers of which a block may hold at most one, set by set.
constexpr int32_t kMotionSet[] = {0, 1, 2, 3, 4, 58, 59};
// G700 and G710 share the set with G70 and G71 because all four set the length unit, so G71 with
// G700 is refused as well.
constexpr int32_t kUnitSet[] = {70, 71, 700, 710};
constexpr int32_t kReferenceSet[] = {90, 91};
constexpr int32_t kZeroOffsetSet[] = {53, 54, 55, 56, 57};
constexpr int32_t kRadiusCompensationSet[] = {40, 41, 42};
constexpr int32_t kPlaneSet[] = {17, 18, 19};
// Order matters: the first pair found is the one reported.
constexpr std::span<const int32_t> kExclusiveSets[] = {kMotionSet,    kUnitSet,
                                                       kReferenceSet, kZeroOffsetSet,
                                                       kRadiusCompensationSet, kPlaneSet};

// Whether value lies closer than tolerance to its nearest integer (halves away from
// zero), which is then in nearest. NaN and the infinities are no whole numbers.
bool nearWhole(double value, double tolerance, double& nearest) {
    // A non-finite value returns before nearest is written, leaving the caller's variable as it
    // was; std::round sends 2.5 to 3, whose distance 0.5 fails any tolerance used here, while
    // 2.9995 gives 3 at distance 0.0005 and passes 0.001.
    if (!std::isfinite(value)) return false;
    nearest = std::round(value);
    return std::fabs(value - nearest) < tolerance;
}

// Converting a whole number outside this range to int32_t would be undefined: such a
// number gets its word's range message instead.
bool fitsInt32(double whole) {
    // Both bounds are exact doubles, so the test is exact: 2147483647.0 passes, 2147483648.0
    // fails.
    return whole >= static_cast<double>(INT32_MIN) && whole <= static_cast<double>(INT32_MAX);
}

// A linear search; each set holds at most seven numbers.
bool contains(std::span<const int32_t> set, int32_t number) {
    return std::find(set.begin(), set.end(), number) != set.end();
}

// Called once after each emitted sync and after each inserted delete-distance-to-go command,
// lowering the matching counter of the machine by one.
void takeWaitCounter(Stackmachine* machine, WaitCounter counter) {
    // Without a machine (a processor driven directly) nothing paces the run.
    if (machine != nullptr) machine->decWaitCounter(waitCounterIndex(counter));
}

} // namespace

// Only for the debug log of G90/G91: path.reference 0 is absolute, 1 relative, and any other value
// names as empty.
std::string referenceName(int32_t reference) {
    switch (reference) {
    case 0: return "absolute";
    case 1: return "relative";
    default: return "";
    }
}

// Keeps numbers ascending without repeats: lower_bound gives the insert point, and an equal value
// there returns false so the caller can report the repeat. Example: {1, 17} takes 90 as {1, 17,
// 90}, while 17 again returns false.
bool BlockWords::addNumber(std::vector<int32_t>& numbers, int32_t number) {
    const auto at = std::lower_bound(numbers.begin(), numbers.end(), number);
    if (at != numbers.end() && *at == number) return false;
    numbers.insert(at, number);
    return true;
}

// binary_search is correct only because addNumber keeps g sorted.
bool BlockWords::hasG(int32_t number) const { return std::binary_search(g.begin(), g.end(), number); }

void BlockExecutor::execute(int32_t skipLevel, const std::vector<GCodeWord>& words,
                            const SourceSpan& span) {
    // Levels outside 0..63 never suppress, and the bound also keeps the shift within the 64-bit
    // mask. Example: level 3 with mask 0b1000 drops the block before any word is read.
    if (skipLevel >= 0 && skipLevel < kSkipLevels && ((p_.disableMask >> skipLevel) & 1u)) {
        globalLog.debugGCode("Execution supressed by disablebit");
        return;
    }
    // Dwell and exact stop hold for one block only: reset here, they are set again only by a G4 or
    // G9 in this block, so later records show them just for such blocks.
    const bool recording = p_.recordingForBlocks();
    if (recording) {
        p_.records.modalState[ModalWord::dwell] = 0;
        p_.records.modalState[ModalWord::exactStop] = 0;
    }
    // Read before the block's steps run; the automatic stop after the move uses this value.
    const bool autoAccurateStop = p_.accurateStop.autoEnabled;

    readWords(words);
    checkExclusiveSets();

    // Set before anything is emitted so that every command of the block carries its span and
    // caller offset; a block without N keeps the block number of the block before.
    p_.origin.span = span;
    p_.origin.callerInputOffset = p_.runfileCallerOffset;
    if (words_.has(WordSlot::n)) p_.origin.blockNumber = words_.value(WordSlot::n);

    Flags flags;
    // The tool is chosen before the passes so that G41/G42 in secondPass see the new index.
    // Example: D2.995 selects tool 3.
    if (words_.has(WordSlot::d)) {
        const double d = words_.value(WordSlot::d);
        double tool = 0.0;
        checkRuntime(nearWhole(d, kToolTolerance, tool), "Tool-Number D%.3f is not an integer.", d);
        // selectTool's range message, for the numbers its int cannot hold.
        if (!fitsInt32(tool)) failRuntime("Tool Number D%.0f does not lie in range D0..D255.", tool);
        p_.selectTool(static_cast<int32_t>(tool));
    }
    selectToolDirection(flags);
    firstPass(flags);
    secondPass(flags);
    setFeed();
    emitFunctions();
    moveQAxes(flags);
    reportPosition();
    move(flags);
    if (flags.accurateStop) p_.emitAccurateStop();
    if (autoAccurateStop && flags.moved) p_.emitAutoAccurateStop(p_.accurateStop.autoAngle);
    deleteDistanceToGo(flags);
    dwell(flags);
    p_.nextBlock();
    holdForBlockSearch();

    // Records are appended after every step so they hold the block's final state; modalChanged
    // comes from G60 or the motion word, flags.changed from the other recorded words.
    if (recording) {
        if (p_.records.modalChanged || flags.changed) p_.records.appendModalState(span);
        if (flags.zeroOffsetsChanged) p_.records.appendZeroOffsetRecord(span);
    }
}

// words_ is emptied for each block. An alias replaces the name once and its result is not looked
// up again; with no aliases the lookup is skipped for every word.
void BlockExecutor::readWords(const std::vector<GCodeWord>& words) {
    words_.clear();
    const bool aliases = !p_.addressAliases.empty();
    for (const GCodeWord& word : words) {
        const std::string* name = &word.name;
        if (aliases) {
            const auto alias = p_.addressAliases.find(word.name);
            if (alias != p_.addressAliases.end()) name = &alias->second;
        }
        readWord(*name, word.value);
    }
}

void BlockExecutor::readWord(const std::string& name, double value) {
    // q1 to q5 go to q slots 0 to 4, with no repeat check; only lowercase letters are matched
    // below, so any other name falls through to the invalid-address failure.
    if (name.size() == 2 && name[0] == 'q' && name[1] >= '1' && name[1] <= '5') {
        words_.set(BlockWords::qSlot(static_cast<size_t>(name[1] - '1')), value);
        return;
    }
    if (name.size() == 1) {
        // Addresses that may repeat keep their last value; the others fail on the second.
        // The checks test inline and format only on failure: every word of a run passes here.
        const auto unique = [&](WordSlot slot) {
            return !words_.has(slot);
        };
        double whole = 0.0;
        int32_t number = 0;
        switch (name[0]) {
        case 'a': words_.set(WordSlot::a, value); return;
        case 'b': words_.set(WordSlot::b, value); return;
        case 'c': words_.set(WordSlot::c, value); return;
        case 'p': words_.set(WordSlot::p, value); return;
        case 'u': words_.set(WordSlot::u, value); return;
        case 'x': words_.set(WordSlot::x, value); return;
        case 'y': words_.set(WordSlot::y, value); return;
        case 'z': words_.set(WordSlot::z, value); return;
        case 'd':
            if (!unique(WordSlot::d)) failRuntime("Parameter d defined twice.");
            words_.set(WordSlot::d, value);
            return;
        case 'f':
            if (!unique(WordSlot::f)) failRuntime("Parameter f defined twice.");
            words_.set(WordSlot::f, value);
            return;
        case 'i':
            if (!unique(WordSlot::i)) failRuntime("Parameter i defined twice.");
            words_.set(WordSlot::i, value);
            return;
        case 'j':
            if (!unique(WordSlot::j)) failRuntime("Parameter j defined twice.");
            words_.set(WordSlot::j, value);
            return;
        case 'k':
            if (!unique(WordSlot::k)) failRuntime("Parameter k defined twice.");
            words_.set(WordSlot::k, value);
            return;
        case 'n':
            if (!unique(WordSlot::n)) failRuntime("Parameter n defined twice.");
            words_.set(WordSlot::n, value);
            return;
        case 'h':
            if (!unique(WordSlot::h)) failRuntime("H-Parameter defined twice");
            words_.set(WordSlot::h, value);
            return;
        case 's':
            if (!unique(WordSlot::s)) failRuntime("S-Parameter defined twice");
            words_.set(WordSlot::s, value);
            return;
        case 't':
            if (!unique(WordSlot::t)) failRuntime("T-Parameter defined twice");
            words_.set(WordSlot::t, value);
            return;
        case 'g':
            // G1.0004 becomes G1, G1.5 fails as no integer, and G1e10 is whole but fails the int32
            // check with the invalid-code message; because addNumber sorts, words_.g is ascending
            // whatever the written order.
            if (!nearWhole(value, kCodeTolerance, whole)) failRuntime("G-Code %.3f is not an integer.", value);
            // The message of a number that is no G code, for the numbers an int cannot hold.
            if (!fitsInt32(whole)) failRuntime("Invalid G-Code 'G%.0f'.", whole);
            number = static_cast<int32_t>(whole);
            if (!BlockWords::addNumber(words_.g, number)) failRuntime("G-Code G%d defined twice.", number);
            return;
        case 'm':
            // The same checks as for G; a repeated M fails, and words_.m ends up ascending.
            if (!nearWhole(value, kCodeTolerance, whole)) failRuntime("M-Code %.3f is not an integer.", value);
            if (!fitsInt32(whole))
                failRuntime("M-Code M%.0f does not lie in range M%d..M%d.", whole, INT32_MIN, INT32_MAX);
            number = static_cast<int32_t>(whole);
            if (!BlockWords::addNumber(words_.m, number)) failRuntime("M-Code M%d defined twice.", number);
            return;
        default: break;
        }
    }
    // Reached by an empty name, a name of two or more characters other than q1..q5, and every
    // unmatched letter.
    failRuntime("Invalid address letter '%s'", name.c_str());
}

// Works on the sorted list, so pairs are found in ascending order within each set. Example: G0 G1
// G2 reports "G1 and G0", and G91 G90 reports "G91 and G90".
void BlockExecutor::checkExclusiveSets() const {
    if (words_.g.size() < 2) return; // the usual block: no pair to refuse
    for (std::span<const int32_t> set : kExclusiveSets) {
        const int32_t* previous = nullptr;
        for (const int32_t& g : words_.g) {
            if (!contains(set, g)) continue;
            if (previous != nullptr) failRuntime("G%d and G%d are mutually exclusive", g, *previous);
            previous = &g;
        }
    }
}

void BlockExecutor::selectToolDirection(Flags& flags) {
    if (!words_.has(WordSlot::p)) return;
    const double direction = words_.value(WordSlot::p);
    checkRuntime(direction == -1.0 || direction == 1.0,
                 "Invalid G-Code P%f. Must be either P-1 or P+1.", direction);
    p_.tool.directionPositive = direction > 0.0;
    p_.updateToolCompensation();
    record(ModalWord::toolDirection, p_.tool.directionPositive ? modalModeCode(2) : modalModeCode(3),
           flags);
}

// Sets the processor's modal state before secondPass reads it. flags.accurateStop starts from the
// modal G60 state; since words run ascending, G0 G60 leaves the modal stop on, and G0 G9 stops
// this block though G0 has cleared the modal stop.
void BlockExecutor::firstPass(Flags& flags) {
    flags.accurateStop = p_.accurateStop.modal;
    for (const int32_t g : words_.g) {
        switch (g) {
        case 0:
            globalLog.debugGProcessor("ACCURATESTOP=%d", 0);
            p_.accurateStop.modal = false;
            flags.accurateStop = false;
            p_.path.motionMode = 0;
            break;
        case 1:
        case 2:
        case 3: p_.path.motionMode = g; break;
        case 4:
        case 58:
        // G4, G58 and G59 leave motionMode as it was but block the path move of this block.
        case 59: flags.noMove = true; break;
        case 9: flags.accurateStop = true; break;
        case 17: p_.setWorkingPlane(0.0, 0.0, 1.0); break;
        case 18: p_.setWorkingPlane(0.0, 1.0, 0.0); break;
        case 19: p_.setWorkingPlane(1.0, 0.0, 0.0); break;
        case 31:
            globalLog.debugGProcessor("DELDTG");
            p_.path.deleteDistanceToGo = true;
            break;
        case 60:
            globalLog.debugGProcessor("ACCURATESTOP=%d", 1);
            p_.accurateStop.modal = true;
            flags.accurateStop = true;
            break;
        case 70:
        case 700:
        case 71:
        case 710:
            // G70/G700 set inch and G71/G710 millimetre for lengths; only G700/G710 also set the
            // feed unit to that length per minute.
            p_.units.length = static_cast<int32_t>(g == 70 || g == 700 ? UnitLength::inch
                                                                        : UnitLength::millimeter);
            if (globalLog.enabled(LogLevel::debugGProcessor))
                globalLog.debugGProcessor("UNITLENGTH=%s", unitLengthName(p_.units.length).c_str());
            if (g == 700) p_.setVelocityUnit(static_cast<int32_t>(UnitLength::inch),
                                              static_cast<int32_t>(UnitTime::minute));
            if (g == 710) p_.setVelocityUnit(static_cast<int32_t>(UnitLength::millimeter),
                                              static_cast<int32_t>(UnitTime::minute));
            break;
        case 90:
        case 91:
            // G90 gives reference 0 (absolute), G91 gives 1 (relative).
            p_.path.reference = g - 90;
            if (globalLog.enabled(LogLevel::debugGProcessor))
                globalLog.debugGProcessor("REFERENCE=%s", referenceName(p_.path.reference).c_str());
            break;
        case 40:
        case 41:
        case 42:
        case 53:
        case 54:
        case 55:
        case 56:
        case 57:
        // Accepted here and carried out in secondPass; G74 is accepted and does nothing in either
        // pass.
        case 74: break;
        default: failRuntime("Invalid G-Code 'G%d'.", g);
        }
    }
}

// Runs after every G code of the block has passed firstPass, so an invalid code fails before
// compensation, zero offsets or records are touched.
void BlockExecutor::secondPass(Flags& flags) {
    for (const int32_t g : words_.g) {
        switch (g) {
        case 9: record(ModalWord::exactStop, modalGCode(9), flags); break;
        case 17:
        case 18:
        case 19: record(ModalWord::plane, modalGCode(g), flags); break;
        case 40:
            p_.setRadiusCompensation(0, 0.0);
            record(ModalWord::radiusCompensation, modalGCode(g), flags);
            break;
        case 41:
        case 42: {
            // Tool index 0 counts as no tool. The radius is the tool's radius plus its radius
            // addition, e.g. 5 + 0.2 gives 5.2; G41 selects side 1 and G42 side 2.
            const int index = p_.tool.index;
            checkRuntime(index != 0, "Radius correction turned on, but no tool selected.");
            const int32_t type = p_.tools.toolType(index);
            const auto mill = static_cast<int32_t>(ToolType::mill);
            checkRuntime(type == mill, "Selected tool has invalid type %d. Should be %d.", type, mill);
            const double radius =
                p_.tools.param(index, ToolParam::radius) + p_.tools.param(index, ToolParam::radiusAdd);
            p_.setRadiusCompensation(g == 41 ? 1 : 2, radius);
            record(ModalWord::radiusCompensation, modalGCode(g), flags);
            break;
        }
        case 53:
            p_.selectZeroOffset(ZeroOffsets::kNone);
            record(ModalWord::zeroOffset, modalGCode(g), flags);
            break;
        case 54:
        case 55:
        case 56:
        case 57: {
            // G54, G55, G56 and G57 select zero offset entries 0, 2, 4 and 6, and modal
            // zero-offset words 0 to 3.
            const int32_t index = 2 * g - 108;
            p_.selectZeroOffset(index);
            if (p_.recordingForBlocks()) {
                if (p_.records.setModalZeroOffsetWord(g - 54)) flags.changed = true;
                p_.records.zeroOffsetRecord.selected = p_.zeroOffsets().entry(index).position();
                flags.zeroOffsetsChanged = true;
            }
            break;
        }
        case 58:
        case 59: programZeroOffset(g, flags); break;
        case 60:
            // The modal stop does not mark the block: from now on every block records.
            if (p_.recordingForBlocks() && p_.records.setWord(ModalWord::accurateStop, modalGCode(g)))
                p_.records.modalChanged = true;
            break;
        case 70:
        case 71:
        case 700:
        case 710:
        case 90:
        case 91:
            // G90/G91 record under reference, the unit codes under units.
            record(g >= 90 ? ModalWord::reference : ModalWord::units, modalGCode(g), flags);
            break;
        default: break; // motion words record with the move, G4 with the dwell
        }
    }
}

// Needs all of x, y and z; they are scaled by the length unit factor, q values are stored as
// written. G58 programs offset 0, G59 offset 1.
void BlockExecutor::programZeroOffset(int32_t g, Flags& flags) {
    checkRuntime(words_.has(WordSlot::x) && words_.has(WordSlot::y) && words_.has(WordSlot::z),
                 "Expected parameters 'x' 'y' and 'z'.");
    const double factor = unitLengthFactor(p_.units.length);
    ZeroOffset zos;
    zos.x = words_.value(WordSlot::x) * factor;
    zos.y = words_.value(WordSlot::y) * factor;
    zos.z = words_.value(WordSlot::z) * factor;
    for (size_t i = 0; i < kQWords; ++i) {
        const WordSlot slot = BlockWords::qSlot(i);
        if (words_.has(slot)) zos.q[i] = words_.value(slot);
    }
    const int32_t index = g - 58;
    p_.setProgrammableZeroOffset(index, zos);
    // The position words were the offset, not a target; q words still move their axes.
    words_.forget(WordSlot::x);
    // Dropping them also keeps moveQAxes from counting this block as path motion in a block
    // search.
    words_.forget(WordSlot::y);
    words_.forget(WordSlot::z);
    if (p_.recordingForBlocks()) {
        const Point3 programmed = p_.zeroOffsets().programmable(index).position();
        (g == 58 ? p_.records.zeroOffsetRecord.g58 : p_.records.zeroOffsetRecord.g59) = programmed;
        flags.zeroOffsetsChanged = true;
    }
}

void BlockExecutor::setFeed() {
    if (!words_.has(WordSlot::f) || words_.hasG(4)) return; // with G4, F is the dwell time
    const double v = words_.value(WordSlot::f) * unitLengthFactor(p_.units.velocityLength) /
                     unitTimeFactor(p_.units.velocityTime);
    p_.canvas().setVelocity(v);
    p_.velocity = v;
}

// H, S and T go out in that order before any M function, and M functions in ascending order, so
// M30 M3 emits M3 first.
void BlockExecutor::emitFunctions() {
    if (words_.has(WordSlot::h)) p_.emitHst('h', words_.value(WordSlot::h));
    if (words_.has(WordSlot::s)) p_.emitHst('s', words_.value(WordSlot::s));
    if (words_.has(WordSlot::t)) p_.emitHst('t', words_.value(WordSlot::t));
    for (const int32_t m : words_.m) {
        p_.emitMFunc(static_cast<double>(m));
        if (m != 2 && m != 30) continue;
        // The program ends here; the rest of the block is still carried out.
        p_.emitSync();
        takeWaitCounter(p_.machine, WaitCounter::sync);
        p_.requestProgramEnd();
        if (p_.machine != nullptr) p_.machine->jumpToEnd();
    }
}

// Targets start from the current value of every interpolation axis; only axes with a q word
// change. Example: under G90 q1=10 with q offset 2 gives 12; under G91 q1=10 at 5 gives 15. q
// values are not unit-scaled.
void BlockExecutor::moveQAxes(Flags& flags) {
    if (!words_.anyQ()) return;
    Interpolation& interpolation = p_.interpolation();
    const std::vector<double>& current = interpolation.current();
    qTargets_.assign(current.begin(), current.end());
    const bool relative = p_.path.reference == 1;
    for (size_t i = 0; i < kQWords && i < qTargets_.size(); ++i) {
        const WordSlot slot = BlockWords::qSlot(i);
        if (!words_.has(slot)) continue;
        qTargets_[i] = (relative ? current[i] : p_.qOffsets()[i]) + words_.value(slot);
    }
    // Rapid mode moves the q axes at an unbounded speed (DBL_MAX), the other modes at the
    // programmed feed.
    const double speed = p_.path.motionMode == 0 ? DBL_MAX : p_.velocity;
    const bool withPathMotion =
        p_.blockSearch.active && p_.blockSearch.target != 0 &&
        (words_.has(WordSlot::x) || words_.has(WordSlot::y) || words_.has(WordSlot::z));
    interpolation.moveTo(qTargets_, withPathMotion, p_.origin, p_.key(), speed);
    flags.qMoved = true;
}

void BlockExecutor::reportPosition() {
    // Only during an active block search in the targetReached mode.
    if (!p_.blockSearch.active || p_.queue().search().searchMode != SearchMode::targetReached)
        return;
    const Pose position = p_.programPose();
    Nc2FuncData data(kPositionReportCode);
    // Payload offsets: the block's bytes from 8 on.
    uint8_t* payload = data.payload().data();
    // Payload layout: x, y and z as doubles at 0, 8 and 16, up to five q values at 24 to 56, and
    // the radius compensation flag as an int32 at 64.
    putDouble(payload + 0, position.x);
    putDouble(payload + 8, position.y);
    putDouble(payload + 16, position.z);
    const std::vector<double>& q = p_.interpolation().current(); // the targets of a q move
    for (size_t i = 0; i < kQWords && i < q.size(); ++i) putDouble(payload + 24 + 8 * i, q[i]);
    putInt32(payload + 64, p_.canvas().radiusCompensation().active ? 1 : 0);
    p_.emitNc2Func(data);
    p_.nextBlock();
}

void BlockExecutor::move(Flags& flags) {
    const int32_t mode = p_.path.motionMode;
    const bool position = words_.has(WordSlot::x) || words_.has(WordSlot::y) || words_.has(WordSlot::z);
    const bool circle = (mode == 2 || mode == 3) &&
                        (words_.has(WordSlot::i) || words_.has(WordSlot::j) ||
                         words_.has(WordSlot::k) || words_.has(WordSlot::u));
    if (flags.noMove || !(position || circle)) return;

    const Pose start = p_.programPose();
    Pose target = start;
    const double length = unitLengthFactor(p_.units.length);
    const double angle = unitAngleFactor(p_.units.angle);
    const bool relative = p_.path.reference == 1;
    // Under G91 only x, y and z are relative; a, b and c stay absolute.
    const auto linear = [&](WordSlot slot, double& coordinate) {
        // Under G91 the word adds to the current coordinate, else it replaces it: at x = 10, G91
        // X5 gives 15 and G90 X5 gives 5, each word times the length factor.
        if (words_.has(slot)) coordinate = (relative ? coordinate : 0.0) + words_.value(slot) * length;
    };
    const auto rotary = [&](WordSlot slot, double& coordinate) {
        if (words_.has(slot)) coordinate = words_.value(slot) * angle;
    };
    linear(WordSlot::x, target.x);
    linear(WordSlot::y, target.y);
    linear(WordSlot::z, target.z);
    rotary(WordSlot::a, target.a);
    rotary(WordSlot::b, target.b);
    rotary(WordSlot::c, target.c);

    Canvas6d& canvas = p_.canvas();
    switch (mode) {
    case 0: {
        if (globalLog.enabled(LogLevel::debugGProcessor))
            globalLog.debugGProcessor("MOVE LINE to=%s speed=rapid", target.toString().c_str());
        // The rapid move maps the target through the canvas transformation itself, adds a rapid
        // line from the current pose and makes the mapped pose current.
        const Pose mapped = canvas.transformations().matrix().applyPose(target);
        canvas.addGeo(std::make_unique<GeoLine>(canvas.current(), mapped, FeedParams::rapid(),
                                                p_.origin, p_.key()));
        canvas.setCurrent(mapped);
        break;
    }
    case 1:
        if (globalLog.enabled(LogLevel::debugGProcessor))
            globalLog.debugGProcessor("MOVE LINE to=%s", target.toString().c_str());
        canvas.lineTo(target, canvas.feed(), p_.origin, p_.key());
        break;
    default: moveCircle(target, start); break;
    }
    flags.moved = true;
    // Marks modalChanged rather than flags.changed; either one appends the modal state record.
    if (p_.recordingForBlocks() && p_.records.setWord(ModalWord::motion, modalGCode(mode)))
        p_.records.modalChanged = true;
}

void BlockExecutor::moveCircle(const Pose& target, const Pose& start) {
    const std::array<double, 3>& scale = p_.path.axisScale;
    const Point3& normal = p_.path.planeNormal;
    // Only the plane's own two axes matter, and only for the three main planes.
    const char* const planar = "Scaling with different factors is not permitted in combination with 2d circles";
    // Each check tests only the two axes of a main plane, found by an exact unit normal. Example:
    // scale {2, 2, 1} passes under G17 and fails under G18.
    if (normal.z == 1.0) checkRuntime(scale[0] == scale[1], "%s", planar);
    if (normal.y == 1.0) checkRuntime(scale[0] == scale[2], "%s", planar);
    if (normal.x == 1.0) checkRuntime(scale[1] == scale[2], "%s", planar);
    if (p_.path.rotation3dUsed)
        checkRuntime(scale[0] == scale[1] && scale[1] == scale[2],
                     "Scaling with different factors is not permitted in combination with 3d rotation");

    const bool clockwise = p_.path.motionMode == 2;
    const double length = unitLengthFactor(p_.units.length);
    if (words_.has(WordSlot::u)) {
        const double u = words_.value(WordSlot::u);
        // The radius is |U| times the length factor; the sign of U is passed on as its own flag.
        p_.circleByRadius(target, std::fabs(u) * length, u < 0.0, clockwise);
        return;
    }
    const auto offset = [&](WordSlot slot) {
        return words_.has(slot) ? words_.value(slot) * length : 0.0;
    };
    Point3 centre;
    // With centerReference 1 the centre is the start plus I, J and K, missing words adding 0; else
    // I, J and K are absolute and a missing one takes the start's coordinate. Example: start x 10
    // with I5 gives 15 or 5.
    if (p_.circles.centerReference == 1) {
        centre = {start.x + offset(WordSlot::i), start.y + offset(WordSlot::j),
                  start.z + offset(WordSlot::k)};
    } else {
        centre = {words_.has(WordSlot::i) ? offset(WordSlot::i) : start.x,
                  words_.has(WordSlot::j) ? offset(WordSlot::j) : start.y,
                  words_.has(WordSlot::k) ? offset(WordSlot::k) : start.z};
    }
    p_.circleByCenter(target, centre, clockwise, p_.circles.centerPointCorrection);
}

void BlockExecutor::deleteDistanceToGo(const Flags& flags) {
    // Only when G31 is in this block and something moved; the sync goes before the command, and
    // each takes its own wait counter.
    if (p_.path.deleteDistanceToGo && (flags.moved || flags.qMoved)) {
        p_.emitSync();
        takeWaitCounter(p_.machine, WaitCounter::sync);
        p_.queue().insert(std::make_unique<NCmdDelDtg>(p_.origin, p_.key()));
        takeWaitCounter(p_.machine, WaitCounter::deleteDistanceToGo);
    }
    // Cleared in every block, so G31 holds for its own block only.
    p_.path.deleteDistanceToGo = false;
}

void BlockExecutor::dwell(Flags& flags) {
    if (!words_.hasG(4)) return;
    const bool f = words_.has(WordSlot::f);
    const bool x = words_.has(WordSlot::x);
    // Exactly one of F and X must be given; with both or neither the block fails. Example: G4 F2
    // waits 2 times the time unit factor.
    checkRuntime(f != x, "Either 'f' or 'x' must be defined.");
    const double seconds = words_.value(x ? WordSlot::x : WordSlot::f) * unitTimeFactor(p_.units.time);
    p_.emitWait(seconds);
    record(ModalWord::dwell, modalGCode(4), flags);
}

void BlockExecutor::holdForBlockSearch() {
    if (!p_.blockSearch.active || p_.queue().search().searchMode != SearchMode::targetReached ||
        p_.machine == nullptr)
        return;
    const int32_t counter = waitCounterIndex(WaitCounter::blockSearch);
    // The machine waits until the kernel steps on after the search.
    if (p_.machine->getWaitCounter(counter) == 1) p_.machine->decWaitCounter(counter);
}

// Marks the block as changed only when setWord reports a new value; does nothing while not
// recording.
void BlockExecutor::record(ModalWord word, int32_t value, Flags& flags) {
    if (p_.recordingForBlocks() && p_.records.setWord(word, value)) flags.changed = true;
}

} // namespace Karsto

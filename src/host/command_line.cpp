/*
 * Parses and stores the program's options. A fixed table of 24 rows gives each option's name, help
 * text and kind, and a CommandLine keeps one value per row in that same order. parse splits each
 * argument word at its first '=' and passes name and value to optionSet, which finds the row
 * through a name-to-row map and lets apply convert the value by the row's kind. registryLoad feeds
 * stored string values through the same apply, and registrySave writes every set row back as text,
 * so a successful save followed by a load sets the same rows again. The getters look the name up
 * on each call and return a default when the row is unset or unknown.
 */
#include "host/command_line.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <string>

#include "core/log.h"
#include "host/platform/registry_store.h"

namespace Karsto {

namespace {

// Help texts byte for byte, trailing blanks included. Order matters: it is the order of
// the usage text and of the registry save and load.
constexpr std::array<OptionDef, 24> kOptions = {{
    {"file", "Path of JYX file to be executed.", OptionKind::string},
    {"searchpath", "Search paths for include, separated by ';'. Each path must end on ''.", OptionKind::string},
    {"nif", "Selects the NC-interface. This is currently 'html', 'null', 'nc2l', 'nc2' or 'service' (default). ", OptionKind::string},
    {"group", "NC group to be used for nif=nc2l. ", OptionKind::string},
    {"disablemask", "Bitmask to controll '/'-suppression of gcodes (default=0). Used only for nif='null'/'html'.", OptionKind::integer},
    {"lang", "Selects the input language. This is currently 'jyx' (default) or'jyxmb'. ", OptionKind::string},
    {"logFile", "Write log to the given file.", OptionKind::string},
    {"logFileAppend", "Append, if file is existing.", OptionKind::flag},
    {"logWin", "Write log to windows event-log.", OptionKind::flag},
    {"logStderr", "Write log to standard error.", OptionKind::flag},
    {"debugGCode", "Log executed G-codes.", OptionKind::flag},
    {"debugGProcessor", "Log operations of GProcessor.", OptionKind::flag},
    {"debugKiState", "Log state of kernel interface.", OptionKind::flag},
    {"debugKiIO", "Log IO of kernel interface.", OptionKind::flag},
    {"debugKiGeo", "Log geometric and related commands that are send to NC kernel.", OptionKind::flag},
    {"debugController", "Log controller of interpreter.", OptionKind::flag},
    {"debugNCmdQueue", "Log NC queue.", OptionKind::flag},
    {"registryLoad", "Load parameters from registry. If no parameters are supplied, this option is implied.", OptionKind::flag},
    {"registrySave", "Save parameters to registry and exit.", OptionKind::flag},
    {"serviceInstall", "Install windows service. An existing service is replaced.", OptionKind::flag},
    {"serviceUninstall", "Uninstall windows service and restore previous service", OptionKind::flag},
    {"secEncrypt", "Encrypt given file. ", OptionKind::string},
    {"debuggerWait", "Wait for debugger to attach. ", OptionKind::flag},
    {"help", "Print this information", OptionKind::flag},
}};
// The count is stated in the array type, here and in the header's comment on optionTable, so
// adding or removing an option means changing all three together.
static_assert(kOptions.size() == 24, "the program has 24 options");

// A registry value longer than this, its NUL included, is refused by the read (error 234)
// and skipped; a save refuses it for that reason.
constexpr size_t kMaxValueBytes = 1024;

// Gives the placeholder that usageText prints after an option's name; a flag takes no value and
// gets none.
const char* valueSuffix(OptionKind kind) {
    switch (kind) {
    case OptionKind::flag:
        return "";
    case OptionKind::string:
        return "=<string>";
    case OptionKind::integer:
        return "=<int>";
    case OptionKind::real:
        return "=<float>";
    }
    // Reached only for a value outside the four enumerators, such as one made by a cast.
    return "";
}

// The value converted, or InvalidOptionValue naming the option and why the conversion failed.
template <class Convert>
auto converted(const char* name, const std::string& value, Convert convert, const std::string& notANumber,
               const std::string& outOfRange) {
    // The message quotes the raw value, e.g. "Invalid value 'x' for option 'disablemask': not an
    // integer."
    const auto invalid = [&](const std::string& reason) {
        return InvalidOptionValue("Invalid value '" + value + "' for option '" + name + "': " + reason + ".");
    };
    // std::stoll and std::stod throw invalid_argument for a start that is not a number and
    // out_of_range for one that overflows. Both become InvalidOptionValue, so callers catch a
    // single type. Text after the number is ignored, so "12abc" converts to 12.
    try {
        return convert(value);
    } catch (const std::invalid_argument&) {
        throw invalid(notANumber);
    } catch (const std::out_of_range&) {
        throw invalid(outOfRange);
    }
}

// fwrite copies the bytes as they are, so a '%' in a name or help text is not read as a format;
// the flush pushes the text out at once.
void writeStderr(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

} // namespace

// The span views the static array, which lives for the whole run, so a CommandLine can keep it
// without copying.
std::span<const OptionDef> optionTable() { return kOptions; }

CommandLine::CommandLine(std::span<const OptionDef> table)
    : table_(table), values_(table.size()) {
    // emplace keeps the first row of a duplicated name: by name only that row is reached, while
    // both rows still appear in the usage text and the registry loops.
    for (size_t row = 0; row < table_.size(); ++row)
        nameIndex_.emplace(table_[row].name, static_cast<int32_t>(row));
}

void CommandLine::parse(int argc, const char* const* argv) {
    // Every row is reset, so values applied before this parse, including those from a
    // registryLoad, are dropped.
    values_.assign(table_.size(), OptionValue());
    // argv[0], the program path, is skipped.
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        // Only the first '=' splits, so "searchpath=a=b" gives the value "a=b". A bare word such
        // as "help" gets an empty value: this sets a flag or a string option, but for an integer
        // option it raises "not an integer".
        const size_t equals = word.find('=');
        if (equals == std::string::npos)
            optionSet(word, "");
        else
            optionSet(word.substr(0, equals), word.substr(equals + 1));
    }
}

int32_t CommandLine::rowOf(const std::string& name) const {
    const auto found = nameIndex_.find(name);
    // -1 marks an unknown name, and every caller tests row >= 0 before indexing.
    return found == nameIndex_.end() ? -1 : found->second;
}

void CommandLine::apply(int32_t row, const std::string& value) {
    OptionValue& option = values_[static_cast<size_t>(row)];
    // A conversion that throws leaves the row as it was.
    const OptionDef& def = table_[static_cast<size_t>(row)];
    // A flag stores nothing, so "logStderr=0" sets it exactly as "logStderr" does.
    switch (def.kind) {
    case OptionKind::flag:
        break;
    case OptionKind::string:
        option.text = value;
        break;
    case OptionKind::integer:
        // With base 10, "0x10" reads as 0 because parsing stops at the 'x'.
        option.integer = converted(
            def.name, value, [](const std::string& text) { return std::stoll(text, nullptr, 10); },
            "not an integer",
            "not in range " + std::to_string(std::numeric_limits<int64_t>::min()) + ".." +
                std::to_string(std::numeric_limits<int64_t>::max()));
        break;
    case OptionKind::real:
        option.real = converted(
            def.name, value, [](const std::string& text) { return std::stod(text); }, "not a float",
            "out of the range of a float");
        break;
    }
    // Reached only after the conversion has returned, so a throw leaves set unchanged.
    option.set = true;
}

void CommandLine::optionSet(const std::string& name, const std::string& value) {
    const int32_t row = rowOf(name);
    if (row >= 0) {
        apply(row, value);
        return;
    }
    // An unknown name is reported and nothing is thrown, so parse continues with the next word.
    const std::string dashes(80, '-');
    writeStderr(dashes + "\n" + usageText() + dashes + "\n\nERROR: Invalid command line option '" +
                name + "'. Valid options are shown above.\n");
}

// Per row: name and suffix, a newline, eight blanks, the help text and an empty line; the "nif"
// row begins "nif=<string>\n        Selects".
std::string CommandLine::usageText() const {
    std::string text;
    for (const OptionDef& option : table_) {
        text += option.name;
        text += valueSuffix(option.kind);
        text += "\n        ";
        text += option.help;
        text += "\n\n";
    }
    return text;
}

void CommandLine::usagePrint() const { writeStderr(usageText()); }

// String and int options count as set here too, so this tells whether an option of any kind was
// given.
bool CommandLine::flagGet(const std::string& name) const {
    const int32_t row = rowOf(name);
    return row >= 0 && values_[static_cast<size_t>(row)].set;
}

// An option given with an empty value returns "", not the default.
std::string CommandLine::stringGet(const std::string& name, const std::string& defaultValue) const {
    const int32_t row = rowOf(name);
    return row >= 0 && values_[static_cast<size_t>(row)].set ? values_[static_cast<size_t>(row)].text
                                                             : defaultValue;
}

int64_t CommandLine::intGet(const std::string& name, int64_t defaultValue) const {
    const int32_t row = rowOf(name);
    return row >= 0 && values_[static_cast<size_t>(row)].set
               ? values_[static_cast<size_t>(row)].integer
               : defaultValue;
}

bool CommandLine::registryLoad(const std::string& keyPath) {
    const RegistryStore store = RegistryStore::fromEnvironment();
    RegistryKey key;
    std::string why;
    RegistryStatus status = store.openKey(keyPath, key, why);
    // Only a corrupt store aborts with false; any other non-success status logs a warning and
    // returns true, so the program runs on the options already given.
    if (status == RegistryStatus::corrupt) {
        globalLog.error("Error opening registry key (%d) in the registry store '%s': %s; no option was loaded",
                        static_cast<int>(status), store.root().c_str(), why.c_str());
        return false;
    }
    if (status != RegistryStatus::success) {
        globalLog.warning("Error opening registry key (%d)", static_cast<int>(status));
        return true;
    }
    for (size_t row = 0; row < table_.size(); ++row) {
        const char* name = table_[row].name;
        // One byte more than the read may fill, for the terminating NUL.
        std::array<unsigned char, kMaxValueBytes + 1> buffer;
        uint32_t type = 0;
        uint32_t size = 0;
        // The read is offered kMaxValueBytes, one less than the buffer, which leaves the last byte
        // for the terminator written below.
        status = key.queryValue(name, type, std::span(buffer.data(), kMaxValueBytes), size);
        // An option absent from the key is skipped silently and keeps whatever parse gave it.
        if (status == RegistryStatus::notFound) continue;
        if (status != RegistryStatus::success) {
            globalLog.warning("Error getting registry value (%d)", static_cast<int>(status));
            continue;
        }
        buffer[size] = 0;
        // The text ends at the first NUL, so the stored terminator is dropped.
        const std::string text(reinterpret_cast<const char*>(buffer.data())); // up to a NUL
        globalLog.info("Loading parameter %s='%s' from registry", name, text.c_str());
        // apply is called directly, so an int value that does not convert leaves through
        // InvalidOptionValue and the rows after it are not applied.
        apply(static_cast<int32_t>(row), text);
    }
    // A failed close is logged but the load still returns true, since its values were already
    // applied.
    status = key.close();
    if (status != RegistryStatus::success)
        globalLog.error("Error closing registry key (%d)", static_cast<int>(status));
    return true;
}

bool CommandLine::registrySave(const std::string& keyPath) const {
    const RegistryStore store = RegistryStore::fromEnvironment();
    // Every value is collected first, and nothing reaches the store until the loop has finished.
    std::vector<RegistryValue> values;
    for (size_t row = 0; row < table_.size(); ++row) {
        const OptionValue& option = values_[row];
        // Unset rows are left out, so they load back as unset.
        if (!option.set) continue;
        std::string text;
        switch (table_[row].kind) {
        case OptionKind::flag:
            break;
        case OptionKind::string:
            text = option.text;
            break;
        case OptionKind::integer:
            // The plain decimal from to_string is read back exactly by stoll.
            text = std::to_string(option.integer);
            break;
        case OptionKind::real: {
            std::ostringstream out; // the default form: six significant digits
            // The classic locale keeps out any separators from the global locale; e.g. 0.1234567
            // is stored as "0.123457".
            out.imbue(std::locale::classic());
            out << option.real;
            text = out.str();
            break;
        }
        }
        // The stored length includes the terminating NUL.
        text.push_back('\0');
        // A value no load would read is not stored: the whole save fails before anything
        // is written, so the set stored before stays in force.
        if (text.size() > kMaxValueBytes) {
            // The logged figures exclude the NUL: a 1024-character string has size 1025 and is
            // reported as 1024 bytes against 1023.
            globalLog.error("Error setting registry value (%d) in the registry store '%s': the value of '%s' is %zu "
                            "bytes long, more than the %zu a load reads; the stored options are unchanged",
                            static_cast<int>(RegistryStatus::moreData), store.root().c_str(), table_[row].name,
                            text.size() - 1, kMaxValueBytes - 1);
            return false;
        }
        // Every value is stored with the string type, numbers included; a flag is stored as a lone
        // NUL.
        values.push_back({table_[row].name, static_cast<uint32_t>(RegistryType::string), std::move(text)});
    }
    // The whole set replaces the old one, or the old one stays.
    RegistryReplaceFailure failure;
    // On failure, failure.step names the stage that failed and failure.text gives the reason
    // logged below.
    const RegistryStatus status = store.replaceKey(keyPath, values, failure);
    if (status == RegistryStatus::success) return true;
    // Stays the message for the replaceKey step and for any other step value.
    const char* what = "Error replacing registry key";
    switch (failure.step) {
    case RegistryReplaceStep::createKey:
        what = "Error creating registry key";
        break;
    case RegistryReplaceStep::setValue:
        what = "Error setting registry value";
        break;
    case RegistryReplaceStep::replaceKey:
        break;
    }
    globalLog.error("%s (%d) in the registry store '%s': %s", what, static_cast<int>(status),
                    store.root().c_str(), failure.text.c_str());
    return false;
}

} // namespace Karsto

#include "frontend/scanner_input.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <utility>

#include "core/aligned_block.h"
#include "core/exception.h"
#include "core/host_path.h"
#include "frontend/scrambled_source.h"

namespace Karsto {

std::vector<std::string> includeSearchPaths;
std::string defaultDataPath;

namespace {

constexpr std::string_view kDirective = "#include";

// Offsets, lines and columns are int32 throughout the front end. A column counts from 1,
// so a text (or a stream position) may reach this offset and no further.
constexpr int32_t kMaxInputBytes = INT32_MAX - 1;

int32_t toOffset(size_t value) { return static_cast<int32_t>(value); }

// Errors about one file carry the place of the "#include" that named it; those of the
// main file have none (the message names the file).
template <class Error = ExceptionSyntax>
[[gnu::format(printf, 3, 4)]] void checkInput(bool condition, const SourceSpan& at, const char* format, ...) {
    if (condition) return;
    char buffer[1024];
    va_list args;
    va_start(args, format);
    if (vsnprintf(buffer, sizeof buffer, format, args) < 0) buffer[0] = '\0';
    va_end(args);
    throw Error(buffer, at);
}

// What a name gave: a source open for reading (opened), nothing (missing), or something
// that is no source (notRegular): a source is read to its end, so it must be a regular
// file. A name outside where it may lie is refused before, so never comes back.
using Opened = ConfinedFile::Outcome;

// Opens the file once (ConfinedFile: never waiting on a FIFO) and keeps that very
// descriptor: what is read is what was checked, and no second open by name can block or
// meet another file. A confined name must not leave the drive root,
// nor the search directory it was found in or its including file lies in
// (searchDirectory, not empty then). A refusal is raised at the place of the directive
// that named the file (none for the main file).
Opened openFile(OwnedDescriptor& in, const std::string& path, FileConfinement confinement = FileConfinement::anywhere,
                const std::string& searchDirectory = {}, const SourceSpan& directive = SourceSpan()) {
    const bool searched = !searchDirectory.empty();
    std::string root;
    if (confinement != FileConfinement::anywhere) root = searched ? hostPath(searchDirectory) : driveRoot();
    ConfinedFile file(hostPath(path), root);
    if (file.outcome() == ConfinedFile::Outcome::outside) {
        checkInput(searched, directive, "File '%s' lies outside the drive root", path.c_str());
        checkInput(false, directive, "File '%s' lies outside its search directory", path.c_str());
    }
    if (file.outcome() == Opened::opened) in.reset(file.release());
    return file.outcome();
}

// The first entry under which name opens a regular file wins; opened receives entry +
// name, and foundIn (when given) the entry. When none does but something else stands
// under the name, the first such entry + name is left in opened. An empty name names no
// file (entry + name would be the entry itself).
Opened openThroughSearchPaths(OwnedDescriptor& in, const std::string& name, std::string& opened,
                              FileConfinement confinement = FileConfinement::anywhere,
                              const SourceSpan& directive = SourceSpan(), std::string* foundIn = nullptr) {
    if (name.empty()) return Opened::missing;
    Opened found = Opened::missing;
    for (const std::string& entry : includeSearchPaths) {
        std::string candidate = entry + name;
        const Opened outcome = openFile(in, candidate, confinement, entry, directive);
        if (outcome == Opened::opened) {
            opened = std::move(candidate);
            if (foundIn != nullptr) *foundIn = entry;
            return outcome;
        }
        if (outcome == Opened::notRegular && found == Opened::missing) {
            found = outcome;
            opened = std::move(candidate);
        }
    }
    return found;
}

// A name that gave no source is refused: "not a regular file" names it as opened (in its
// search directory), "Can not open" as written.
void checkOpened(Opened outcome, const std::string& opened, const std::string& written, const SourceSpan& at) {
    checkInput(outcome != Opened::notRegular, at, "File '%s' is not a regular file", opened.c_str());
    checkInput(outcome != Opened::missing, at, "Can not open file '%s'", written.c_str());
}

// A read that fails midway must not pass for a shorter source. At most limit bytes are
// read: a larger file is refused by its size before reading, and one that grows while it
// is read (or reports no size, as /proc files do) once it passes the limit.
std::string readWhole(int fd, const std::string& path, size_t limit, const SourceSpan& at) {
    struct stat status{};
    const uintmax_t size = ::fstat(fd, &status) == 0 && status.st_size > 0 ? static_cast<uintmax_t>(status.st_size) : 0;
    checkInput(size <= limit, at, "Expanded source exceeds limit of %d bytes in file '%s'", kMaxInputBytes,
               path.c_str());
    std::string content;
    // And the line feed that ends a file's part of the expanded text, which a main file
    // without includes becomes.
    content.reserve(static_cast<size_t>(size) + 1);
    fillPagesAhead(content.data(), content.capacity());
    char buffer[1 << 16];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        checkSyntax(count >= 0, "Error reading from file '%s'", path.c_str());
        if (count == 0) break;
        checkInput(static_cast<size_t>(count) <= limit - content.size(), at,
                   "Expanded source exceeds limit of %d bytes in file '%s'", kMaxInputBytes, path.c_str());
        content.append(buffer, static_cast<size_t>(count));
    }
    return content;
}

// Where the line that holds offset at begins: just after the nearest line feed before it.
size_t lineBeginOf(std::string_view content, size_t at) {
    size_t lineFeed = at == 0 ? std::string::npos : content.rfind('\n', at - 1);
    return lineFeed == std::string::npos ? 0 : lineFeed + 1;
}

// A directive begins a line: at offset 0, after a line feed, or after a line feed and one
// carriage return. Anywhere else "#include" is ordinary text.
size_t findDirective(const std::string& content, size_t from) {
    for (size_t at = content.find(kDirective, from); at != std::string::npos;
         at = content.find(kDirective, at + 1)) {
        if (at == 0 || content[at - 1] == '\n' ||
            (content[at - 1] == '\r' && at >= 2 && content[at - 2] == '\n'))
            return at;
    }
    return std::string::npos;
}

} // namespace

PathParts splitPath(std::string_view path) {
    PathParts parts;
    parts.absolute = path.find(":\\") != std::string_view::npos ||
                     path.find(":/") != std::string_view::npos || path.starts_with("\\\\") ||
                     path.starts_with('/');
    size_t split = path.find_last_of("\\/");
    if (split == std::string_view::npos) {
        parts.name = path;
    } else {
        parts.directory = path.substr(0, split + 1);
        parts.name = path.substr(split + 1);
    }
    return parts;
}

namespace {

// An environment variable's value; unset and empty alike give nothing.
std::optional<std::string> environmentValue(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

// Separators at the end go: file names are appended behind one '/'. The root stays.
std::string withoutTrailingSeparators(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

} // namespace

const std::string& setDefaultDataPathFromEnvironment() {
    std::string path;
    if (auto own = environmentValue("VORDASH_DATA_DIR")) {
        path = *own;
    } else {
        // A relative XDG_DATA_HOME is invalid and ignored, as for every XDG variable.
        std::optional<std::string> base = environmentValue("XDG_DATA_HOME");
        if (!base || base->front() != '/') base = environmentValue("HOME").value_or(".") + "/.local/share";
        path = withoutTrailingSeparators(*base) + "/vordash/data";
    }
    defaultDataPath = withoutTrailingSeparators(path);
    std::error_code ignored; // whoever opens a file in it reports a failure with that file's name
    std::filesystem::create_directories(defaultDataPath, ignored);
    return defaultDataPath;
}

// ---------------------------------------------------------------------------------------
// ScannerInputFile

struct ScannerInputFile::FilePart {
    SharedString path;     // as requested: names the file in positions and in the recursion set
    std::string directory; // base of the file's quoted includes
    // Where the files it includes may lie under the load's confinement: its quoted
    // relative includes stay in the search directory it lies in (searchDirectory), or
    // under the drive root when it was not found through the search paths (empty).
    std::string searchDirectory;
    std::string content;   // plain text
    bool scrambled = false;
    size_t start = 0;      // where the next expansion step begins
    int32_t line = 1;      // line of start
    // The content was moved to be the whole expanded text (a main file that includes
    // nothing: most programs), instead of copied: its bytes are read there.
    bool inText = false;
};

std::string_view ScannerInputFile::bytesOf(const FilePart& part) const {
    return part.inText ? std::string_view(text_) : std::string_view(part.content);
}

struct ScannerInputFile::Inclusion {
    std::string path; // as opened: a relative quoted name behind its includer's directory
    bool searchPaths = false;
    bool besideIncluder = false; // a relative quoted name: it stays where its includer lies
    SourceSpan directive; // the "#include" up to its closing character
};

ScannerInputFile::ScannerInputFile() : lines_(SourceLines::make()) {}

// The cached iterator must not point into the other object's map.
ScannerInputFile::ScannerInputFile(const ScannerInputFile& other)
    : text_(other.text_),
      listing_(other.listing_),
      starred_(other.starred_),
      current_(other.current_),
      lines_(other.lines_),
      lineFileIndex_(other.lineFileIndex_),
      filesInExpansion_(other.filesInExpansion_) {
    SourceLines::retain(lines_->number());
}

ScannerInputFile::~ScannerInputFile() { SourceLines::release(lines_->number()); }

SourceLines& ScannerInputFile::writableLines() {
    if (lines_->holders() > 1) {
        SourceLines* own = lines_->copy();
        SourceLines::release(lines_->number());
        lines_ = own;
    }
    return *lines_;
}

ScannerInputFile& ScannerInputFile::operator=(const ScannerInputFile& other) {
    if (this == &other) return *this;
    text_ = other.text_;
    listing_ = other.listing_;
    starred_ = other.starred_;
    current_ = other.current_;
    SourceLines::retain(other.lines_->number());
    SourceLines::release(lines_->number());
    lines_ = other.lines_;
    lineFileIndex_ = other.lineFileIndex_;
    lastLineStart_ = 0;
    filesInExpansion_ = other.filesInExpansion_;
    return *this;
}

void ScannerInputFile::load(const std::string& path, FileConfinement confinement) {
    text_.clear();
    listing_.clear();
    starred_ = false;
    if (lines_->holders() > 1) {
        // Spans of the text read before keep its table; this text gets a new one.
        SourceLines* fresh = SourceLines::make();
        SourceLines::release(lines_->number());
        lines_ = fresh;
    }
    lines_->clear();
    lineFileIndex_.clear();
    lastLineStart_ = 0;
    filesInExpansion_.clear();
    current_ = 0;
    readFile(path, !splitPath(path).absolute, confinement);
}

// Include chains can be as long as the files allow: the expansion keeps its own stack of
// open file parts instead of recursing.
void ScannerInputFile::readFile(const std::string& path, bool searchPaths, FileConfinement confinement) {
    std::vector<FilePart> open;
    open.push_back(openPart(path, searchPaths, SourceSpan(), confinement, {}));
    Inclusion inclusion;
    while (!open.empty()) {
        FilePart& part = open.back();
        if (part.start < bytesOf(part).size()) {
            if (expandStep(part, inclusion)) {
                // A quoted name that is relative stays where its including file lies; an
                // absolute one goes under the drive root, an angle one through the search
                // paths, each confined to its own entry.
                open.push_back(openPart(inclusion.path, inclusion.searchPaths, inclusion.directive, confinement,
                                        inclusion.besideIncluder ? part.searchDirectory : std::string()));
            }
            continue;
        }
        checkRoom(1, part.path);
        enterPartEnd(part);
        text_ += '\n';
        if (starred_) listing_ += '\n';
        filesInExpansion_.erase(part.path);
        open.pop_back();
    }
}

ScannerInputFile::FilePart ScannerInputFile::openPart(const std::string& path, bool searchPaths,
                                                      const SourceSpan& directive, FileConfinement confinement,
                                                      const std::string& searchDirectory) {
    FilePart part;
    part.path = path;
    PathParts parts = splitPath(path);
    part.directory = parts.directory;
    part.searchDirectory = searchDirectory;
    // Names are compared as strings, before the file is opened.
    checkSyntax(!filesInExpansion_.contains(path), "Detected recursive inclusion in file '%s'.",
                path.c_str());
    OwnedDescriptor in;
    std::string opened = path;
    if (searchPaths) {
        checkInput<ExceptionSemantic>(!parts.absolute, directive,
                                      "Absolute path can not be combines with search path");
        checkOpened(openThroughSearchPaths(in, path, opened, confinement, directive, &part.searchDirectory), opened,
                    path, directive);
        part.directory = splitPath(opened).directory;
    } else {
        checkOpened(openFile(in, path, confinement, searchDirectory, directive), path, path, directive);
    }
    filesInExpansion_.insert(path);
    // Nothing that cannot fit the expanded text is read; a scrambled file is never shorter
    // than its text, so one that would not fit is refused here as well.
    part.content = readWhole(in.get(), path, size_t{kMaxInputBytes} - text_.size(), directive);
    if (isScrambledSource(part.content)) {
        checkInput(scrambledBodyHoldsText(part.content), directive,
                   "Corrupt scrambled file '%s': its header claims more text than it holds", path.c_str());
        // The header decides the text's length: refuse one that cannot fit before the
        // text is made.
        checkRoom(unscrambledLength(part.content), path);
        part.content = unscrambleSource(part.content);
        part.scrambled = true;
    }
    // Assigned, not inserted: a file included at the very start of its parent begins at the
    // same offset, and the position there is the included file's.
    int32_t key = toOffset(text_.size());
    setLineStart(key, SourcePosition{part.path, 1, 1, 0, key, part.scrambled});
    return part;
}

namespace {

// Room for extra more elements: at least doubled when it grows, so that a file of many
// includes, which enters its parts piece by piece, is not copied once per piece.
template <class Container>
void reserveFor(Container& container, size_t extra) {
    const size_t needed = container.size() + extra;
    if (needed > container.capacity()) container.reserve(std::max(needed, 2 * container.capacity()));
}

} // namespace

void ScannerInputFile::enterLineStarts(FilePart& part, size_t end) {
    size_t base = text_.size();
    size_t lineStart = part.start;
    if (lineStart >= end) return;
    int32_t key = toOffset(base);
    // The first may replace an entry at its key; the others come after every entry, in
    // the same file: a CAM program has millions of them.
    setLineStart(key, SourcePosition{part.path, part.line, 1, toOffset(lineStart), key, part.scrambled});
    SourceLines& lines = writableLines();
    const uint32_t file = lines.startAt(lines.size() - 1).file;
    const std::string_view content(part.content);
    // Counted a line at a time: the search for a line feed reads many bytes per step.
    size_t lineFeeds = 0;
    for (size_t at = content.find('\n', lineStart); at < end; at = content.find('\n', at + 1)) ++lineFeeds;
    lines.reserve(lineFeeds);
    while (true) {
        const size_t lineFeed = content.find('\n', lineStart);
        if (lineFeed == std::string_view::npos || lineFeed >= end) break;
        ++part.line;
        lineStart = lineFeed + 1;
        if (lineStart >= end) break;
        key = toOffset(base + (lineStart - part.start));
        lines.enter(LineStart{key, part.line, 1, toOffset(lineStart), file});
    }
}

// The appended line feed, and <end> after the main file's, lie just after the part's last
// byte: in its file and on that byte's line, even when the part ended in an "#include"
// whose file's positions would otherwise cover them.
void ScannerInputFile::enterPartEnd(const FilePart& part) {
    const std::string_view content = bytesOf(part);
    int32_t key = toOffset(text_.size());
    SourcePosition after{part.path, 1, 1, 0, key, part.scrambled};
    if (!content.empty()) {
        // part.line is the line of part.start, which has reached the end of the content.
        size_t last = content.size() - 1;
        bool endsLine = content[last] == '\n';
        after.line = part.line - (endsLine ? 1 : 0);
        after.column = toOffset(last - lineBeginOf(content, last)) + 2;
        after.offset = toOffset(content.size());
    }
    setLineStart(key, after);
}

void ScannerInputFile::checkRoom(size_t extra, const std::string& path) const {
    checkSyntax(extra <= size_t{kMaxInputBytes} - text_.size(),
                "Expanded source exceeds limit of %d bytes in file '%s'", kMaxInputBytes, path.c_str());
}

void ScannerInputFile::appendText(FilePart& part, size_t end) {
    checkRoom(end - part.start, part.path);
    // A whole main file without includes becomes the text as it is.
    if (text_.empty() && part.start == 0 && end == part.content.size() && !part.scrambled && !starred_) {
        text_.swap(part.content);
        part.inText = true;
        return;
    }
    std::string_view piece(part.content.data() + part.start, end - part.start);
    const size_t from = text_.size();
    reserveFor(text_, piece.size() + 1); // and the line feed after the part
    text_ += piece;
    if (!part.scrambled && !starred_) return;
    // The first scrambled part starts a listing of its own: the text so far, then every
    // part as it comes, scrambled ones starred.
    if (!starred_) {
        listing_.assign(text_, 0, from);
        starred_ = true;
    }
    const size_t listed = listing_.size();
    listing_ += piece;
    if (!part.scrambled) return;
    std::replace_if(
        listing_.begin() + static_cast<std::ptrdiff_t>(listed), listing_.end(),
        [](char c) { return c != '\r' && c != '\n'; }, '*');
}

bool ScannerInputFile::expandStep(FilePart& part, Inclusion& inclusion) {
    const std::string& content = part.content;
    size_t directive = findDirective(content, part.start);
    size_t end = directive == std::string::npos ? content.size() : directive;
    enterLineStarts(part, end);
    appendText(part, end); // may move the content away
    if (directive == std::string::npos) {
        part.start = end;
        return false;
    }

    size_t at = directive + kDirective.size();
    while (at < content.size() && content[at] == ' ') ++at;
    char opener = at < content.size() ? content[at] : '\0';
    checkSyntax(opener == '"' || opener == '<', "Missing '\"' or '<' after #include.");
    size_t nameBegin = at + 1;
    size_t closer = content.find_first_of("\">\n", nameBegin);
    char closing = closer == std::string::npos ? '\0' : content[closer];
    if (opener == '"')
        checkSyntax(closing == '"', "Missing '\"' at end of #include.");
    else
        checkSyntax(closing == '>', "Missing '>' at end of #include.");
    std::string name = content.substr(nameBegin, closer - nameBegin);
    inclusion.directive = directiveSpan(part, directive, closer + 1);
    // File names end at a NUL byte: a name cut there would open another file than the
    // one written, and be checked for recursion under a name it is not opened by.
    checkInput(name.find('\0') == std::string::npos, inclusion.directive,
               "Invalid character in file name in '#include'");

    at = content.find_first_not_of(" \t\r", closer + 1);
    if (at == std::string::npos) {
        at = content.size();
    } else {
        checkSyntax(content[at] == '\n', "Invalid characters after #include directive.");
        ++at;
        ++part.line;
    }
    part.start = at;

    // An angle include goes through the search paths and keeps its name as written; a
    // quoted one resolves against the including file's directory.
    inclusion.searchPaths = opener == '<';
    inclusion.besideIncluder = !inclusion.searchPaths && !splitPath(name).absolute;
    inclusion.path = inclusion.besideIncluder ? part.directory + name : std::move(name);
    return true;
}

// The directive's stretch in its own file: from "#" to just after the closing character,
// on the line of part.start, which the text before the directive has reached.
SourceSpan ScannerInputFile::directiveSpan(const FilePart& part, size_t directive, size_t end) const {
    size_t lineBegin = lineBeginOf(part.content, directive);
    auto at = [&](size_t offset) {
        return SourcePosition{part.path, part.line, toOffset(offset - lineBegin) + 1, toOffset(offset),
                              toOffset(text_.size()), part.scrambled};
    };
    return SourceSpan(at(directive), at(end));
}

int16_t ScannerInputFile::peek(int32_t n) {
    int64_t at = int64_t(current_) + n;
    if (at < 0 || at >= int64_t(text_.size())) return -1;
    return static_cast<unsigned char>(text_[static_cast<size_t>(at)]);
}

namespace {

std::string substringAt(const std::string& text, int32_t current, int32_t n) {
    if (current < 0 || n <= 0 || static_cast<size_t>(current) >= text.size()) return {};
    return text.substr(static_cast<size_t>(current), static_cast<size_t>(n));
}

} // namespace

std::string ScannerInputFile::text(int32_t n) { return substringAt(text_, current_, n); }

std::string ScannerInputFile::listingText(int32_t n) { return substringAt(listing(), current_, n); }

void ScannerInputFile::advance(int32_t n) { current_ += n; }

std::string_view ScannerInputFile::ahead() {
    if (current_ < 0 || static_cast<size_t>(current_) >= text_.size()) return {};
    return std::string_view(text_).substr(static_cast<size_t>(current_));
}

SourcePosition ScannerInputFile::location(int32_t n) { return locationAt(current_ + n); }

// The line of a point is that of the nearest line start at or before it, so the line
// feed appended after a file part reports the part's last line.
void ScannerInputFile::setLineStart(int32_t key, const SourcePosition& position) {
    SourceLines& lines = writableLines();
    // One name per file part, which carries the part's shift into the input and the
    // table's number: a span of its text finds its positions in the table (see
    // CompactSpan).
    const int64_t shift = int64_t{key} - position.offset; // an input offset less the file's offset there
    auto [named, isNew] = lineFileIndex_.try_emplace({shift, position.file.str(), position.scrambled},
                                                     static_cast<uint32_t>(lines.files.size()));
    if (isNew) {
        if (lines.files.size() >= kMostLineFiles) {
            lineFileIndex_.erase(named);
            throw std::length_error("scanner input: too many source files");
        }
        lines.files.push_back(LineFile{lines.partName(position.file.str(), static_cast<int32_t>(shift)),
                                       position.scrambled});
    }
    // Entered in ascending order as the text grows; a part that starts where another
    // ended replaces its entry.
    lines.enter(LineStart{key, position.line, position.column, position.offset, named->second});
}

SourcePosition ScannerInputFile::locationAt(int32_t offset) { return positionAt(offset, lastLineStart_); }

SourceSpan LineSpans::span(int32_t begin, int32_t end) const {
    SourceSpan span; // filled in place: no position is copied on the way
    span.valid = true;
    span.begin.file = *file_;
    span.begin.line = line_;
    span.begin.column = column_ + (begin - from_);
    span.begin.offset = offset_ + (begin - from_);
    span.begin.inputOffset = begin;
    span.begin.scrambled = scrambled_;
    span.end.file = *file_;
    span.end.line = line_;
    span.end.column = span.begin.column + (end - begin);
    span.end.offset = span.begin.offset + (end - begin);
    span.end.inputOffset = end;
    span.end.scrambled = scrambled_;
    return span;
}

bool ScannerInputFile::lastEntryHolds(int32_t begin, int32_t end) const {
    const SourceLines& lines = *lines_;
    const size_t count = lines.size();
    const size_t last = lastLineStart_;
    return begin <= end && last < count && lines.keyAt(last) <= begin &&
           (last + 1 == count || lines.keyAt(last + 1) > end);
}

LineSpans ScannerInputFile::spansOf(size_t index) const {
    const SourceLines& lines = *lines_;
    const LineStart start = lines.startAt(index);
    const LineFile& file = lines.files[start.file];
    LineSpans spans;
    spans.from_ = start.key;
    spans.to_ = index + 1 < lines.size() ? lines.keyAt(index + 1) - 1 : INT32_MAX;
    spans.file_ = &file.name;
    spans.line_ = start.line;
    spans.column_ = start.column;
    spans.offset_ = start.offset;
    spans.scrambled_ = file.scrambled;
    return spans;
}

LineSpans ScannerInputFile::lineSpans(int32_t begin, int32_t end) {
    if (!lastEntryHolds(begin, end)) {
        SourcePosition position; // moves the entry found last to begin's
        fillPosition(position, begin, lastLineStart_);
    }
    if (!lastEntryHolds(begin, end)) return LineSpans();
    return spansOf(lastLineStart_);
}

CompactSpan ScannerInputFile::compactSpanAt(int32_t begin, int32_t end) {
    if (lastEntryHolds(begin, end)) return spansOf(lastLineStart_).compact(begin, end);
    return CompactSpan(spanAt(begin, end));
}

SourceSpan ScannerInputFile::spanAt(int32_t begin, int32_t end) {
    // Mostly both ends lie on the line entry of the span before.
    if (lastEntryHolds(begin, end)) return spansOf(lastLineStart_).span(begin, end);
    SourceSpan span; // filled in place: no position is copied on the way
    span.valid = true;
    fillPosition(span.begin, begin, lastLineStart_);
    fillPosition(span.end, end, lastLineStart_);
    return span;
}

SourcePosition ScannerInputFile::positionAt(int32_t offset, size_t& hint) const {
    SourcePosition position;
    fillPosition(position, offset, hint);
    return position;
}

void ScannerInputFile::fillPosition(SourcePosition& position, int32_t offset, size_t& hint) const {
    lines_->fill(position, offset, hint);
}

// ---------------------------------------------------------------------------------------
// ScannerInputFileStream

ScannerInputFileStream::ScannerInputFileStream()
    : window_(std::make_unique_for_overwrite<char[]>(windowSize)) {}

ScannerInputFileStream::~ScannerInputFileStream() = default;

void ScannerInputFileStream::open(const std::string& name, FileConfinement confinement) {
    file_.reset();
    std::string opened = name;
    const Opened outcome = splitPath(name).absolute ? openFile(file_, name, confinement)
                                                    : openThroughSearchPaths(file_, name, opened, confinement);
    checkOpened(outcome, opened, name, SourceSpan());
    fileName_ = name;
    line_ = 1;
    column_ = 1;
    position_ = 0;
    offset_ = 0;
    inputOffset_ = 0;
    windowStart_ = 0;
    windowCount_ = 0;
    scrambled_ = false;
    fileEnded_ = false;
}

// Reads the file strictly in sequence: the bytes before position_ are never needed again,
// and a read fills the whole free tail of the window, so a token growing one byte per peek
// costs no read per byte.
void ScannerInputFileStream::fill(int32_t n) {
    if (n <= 0 || available() >= n) return; // the common case: no call, no formatting
    if (n > windowSize)
        failSyntax("Local access on file '%s' of size %d exceeds limit of %d bytes at offset %d",
                   fileName_.c_str(), n, windowSize, position_);
    if (available() <= 0) {
        // Consumed past everything read, which only happens at the end of the file.
        windowStart_ = position_;
        windowCount_ = 0;
    } else if (int64_t(position_) - windowStart_ + n > windowSize) {
        auto unread = static_cast<size_t>(available());
        std::memmove(window_.get(), at(position_), unread);
        windowStart_ = position_;
        windowCount_ = static_cast<int32_t>(unread);
    }
    // Until the window is full or the file ends: a read may return fewer bytes than asked.
    while (!fileEnded_ && file_.get() >= 0 && windowCount_ < windowSize) {
        const ssize_t count = ::read(file_.get(), window_.get() + windowCount_,
                                     static_cast<size_t>(windowSize - windowCount_));
        if (count < 0 && errno == EINTR) continue;
        checkSyntax(count >= 0, "Error reading from file '%s'", fileName_.c_str());
        if (count == 0) fileEnded_ = true;
        windowCount_ += static_cast<int32_t>(count);
    }
}

int16_t ScannerInputFileStream::peek(int32_t n) {
    if (n < 0) return -1;
    if (available() > n) return static_cast<unsigned char>(*at(int64_t(position_) + n));
    fill(n + 1);
    if (available() < int64_t(n) + 1) return -1;
    return static_cast<unsigned char>(*at(int64_t(position_) + n));
}

std::string_view ScannerInputFileStream::ahead() {
    const int64_t count = available();
    if (count <= 0) return {};
    return std::string_view(at(position_), static_cast<size_t>(count));
}

std::string ScannerInputFileStream::text(int32_t n) {
    fill(n);
    int64_t count = std::min<int64_t>(n, available());
    if (count <= 0) return {};
    return std::string(at(position_), static_cast<size_t>(count));
}

namespace {

// Only a line feed counts a line; every other byte, carriage return included, a column.
// memchr finds the line feeds: a window of megabytes is passed in one go.
void countLines(const char* bytes, int64_t count, int32_t& line, int32_t& column) {
    const char* rest = bytes;
    const char* const end = bytes + count;
    while (const void* feed = std::memchr(rest, '\n', static_cast<size_t>(end - rest))) {
        ++line;
        column = 1;
        rest = static_cast<const char*>(feed) + 1;
    }
    column += static_cast<int32_t>(end - rest);
}

} // namespace

void ScannerInputFileStream::checkOffset(int64_t end) const {
    checkSyntax(end <= kMaxInputBytes, "Offset in file '%s' exceeds limit of %d bytes", fileName_.c_str(),
                kMaxInputBytes);
}

void ScannerInputFileStream::advance(int32_t n) {
    if (n <= 0) return;
    checkOffset(int64_t(position_) + n);
    fill(n);
    int64_t count = std::min<int64_t>(n, available());
    if (count > 0) countLines(at(position_), count, line_, column_);
    position_ += n;
    offset_ += n;
    inputOffset_ += n;
}

SourcePosition ScannerInputFileStream::location(int32_t n) {
    SourcePosition position{fileName_, line_, column_, offset_, inputOffset_, scrambled_};
    if (n <= 0) return position;
    fill(n);
    int64_t count = std::min<int64_t>(n, available());
    if (count <= 0) return position;
    checkOffset(offset_ + count);
    countLines(at(position_), count, position.line, position.column);
    position.offset += static_cast<int32_t>(count);
    position.inputOffset += static_cast<int32_t>(count);
    return position;
}

} // namespace Karsto

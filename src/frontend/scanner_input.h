#pragma once
// Where the scanner reads its bytes from: the whole include-expanded source of a compile
// (ScannerInputFile), or one plain file through a sliding window (ScannerInputFileStream).
//
// Files are read in binary mode: a carriage return stays in the text and only a line
// feed ends a line. File names are compared byte for byte; on Linux they are also opened
// case-sensitively, so "Inc.jyx" and "inc.jyx" are two files.

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/host_path.h"
#include "core/source_lines.h"
#include "core/source_span.h"
#include "core/source_text.h"
#include "frontend/file_confinement.h"

namespace Karsto {

// Directories searched for relative main files, angle-bracket includes and run files, in
// order. Each entry ends in a separator: a file name is appended to it directly. Empty at
// program start; the host fills it before anything is compiled.
extern std::vector<std::string> includeSearchPaths;

// The data directory of tool-data files and the snapshot file, without a trailing
// separator. Empty until the program entry calls setDefaultDataPathFromEnvironment.
extern std::string defaultDataPath;

// Sets defaultDataPath from the environment: VORDASH_DATA_DIR when set, else
// $XDG_DATA_HOME/vordash/data, else ~/.local/share/vordash/data; a user directory, so
// every mode runs without root rights. Creates the directory when it is missing; a
// directory that cannot be created is left to fail where it is used, with that file's
// own message. Returns the path set.
const std::string& setDefaultDataPathFromEnvironment();

struct PathParts {
    std::string directory; // up to and including the last '\' or '/'; empty without one
    std::string name;      // the rest
    bool absolute = false; // ":\" or ":/" anywhere, a leading "\\", or a leading '/'
};

PathParts splitPath(std::string_view path);

class ScannerInput {
public:
    virtual ~ScannerInput() = default;
    // The byte n positions ahead as 0 to 255; -1 at or past the end of the input.
    virtual int16_t peek(int32_t n) = 0;
    // The next n bytes (fewer at the end), not consumed.
    virtual std::string text(int32_t n) = 0;
    virtual void advance(int32_t n) = 0;
    // The position of the point n bytes ahead.
    virtual SourcePosition location(int32_t n) = 0;
    // The input offset of the current point, location(0).inputOffset at less cost.
    virtual int32_t inputOffset() { return location(0).inputOffset; }
    // The bytes from the current point that are in memory now, byte i being peek(i), for
    // a reader that scans them without a call per byte. May end before the input does
    // (empty: none at hand); valid until the next call on the input.
    virtual std::string_view ahead() { return {}; }
};

// The spans within a stretch of the input that one line entry holds (a line of one file
// part), each made from the entry without a search: for the many spans of one line. It
// reads the input's file names: valid while the input lives and reads no more files.
class LineSpans {
public:
    // Whether the stretch holds the span from begin to end; none does for the default.
    bool holds(int32_t begin, int32_t end) const {
        return file_ != nullptr && from_ <= begin && begin <= end && end <= to_;
    }
    // The span, as the input gives it; only for a span the stretch holds.
    SourceSpan span(int32_t begin, int32_t end) const;
    CompactSpan compact(int32_t begin, int32_t end) const {
        return CompactSpan::onLine(*file_, line_, column_ + (begin - from_), offset_ + (begin - from_), begin,
                                   end - begin, scrambled_);
    }

private:
    friend class ScannerInputFile;
    const SharedString* file_ = nullptr; // null: holds nothing
    int32_t from_ = 0; // the entry's first offset
    int32_t to_ = 0;   // the last offset before the next entry
    int32_t line_ = 0;
    int32_t column_ = 0; // at from_
    int32_t offset_ = 0; // at from_
    bool scrambled_ = false;
};

// The source of one compile: the main file with every "#include" line replaced by the
// included file's expanded text, each file's part closed by one extra line feed.
class ScannerInputFile : public ScannerInput, public SourceText {
public:
    ScannerInputFile();
    // A copy shares the line table until either side changes it.
    ScannerInputFile(const ScannerInputFile& other);
    ScannerInputFile& operator=(const ScannerInputFile& other);
    ~ScannerInputFile() override;

    // Starts afresh and reads the main file; a relative name is looked up only through
    // includeSearchPaths. On an error the partly built text stays; discard the input.
    void load(const std::string& path, FileConfinement confinement = FileConfinement::anywhere);
    // Appends one file, expanded. With searchPaths the name is looked up through
    // includeSearchPaths and must be relative; else it is opened as given. The
    // confinement holds for that file and the files it includes.
    void readFile(const std::string& path, bool searchPaths,
                  FileConfinement confinement = FileConfinement::anywhere);

    int16_t peek(int32_t n) override;
    std::string text(int32_t n) override;
    void advance(int32_t n) override;
    SourcePosition location(int32_t n) override;
    int32_t inputOffset() override { return current_; }
    std::string_view ahead() override;

    // The next n bytes of the listing copy, in which scrambled files show only stars
    // and their line ends.
    virtual std::string listingText(int32_t n);
    // The position of an offset in the expanded text.
    virtual SourcePosition locationAt(int32_t offset);
    // The span between two offsets, as locationAt gives their positions.
    SourceSpan spanAt(int32_t begin, int32_t end);
    // The compact form of spanAt(begin, end), made directly where both ends lie on the
    // line entry of the span before.
    CompactSpan compactSpanAt(int32_t begin, int32_t end);
    // The spans of the line entry that holds begin and end (begin first); one that holds
    // nothing where no entry holds both.
    LineSpans lineSpans(int32_t begin, int32_t end);
    // The same without touching the input, for readers of a finished input that may share
    // it: hint is the caller's own memory of the line entry found last (start at 0).
    SourcePosition positionAt(int32_t offset, size_t& hint) const final;

    const std::string& expandedText() const final { return text_; }
    // The whole listing copy; the text itself while no scrambled file was read.
    const std::string& listing() const { return starred_ ? listing_ : text_; }

private:
    struct FilePart;
    struct Inclusion;
    // directive: the "#include" that names the file, for the place of errors about it
    // (none for the main file).
    // searchDirectory: for a confined name opened as given, the search directory it must
    // lie in (empty: under the drive root).
    FilePart openPart(const std::string& path, bool searchPaths, const SourceSpan& directive,
                      FileConfinement confinement, const std::string& searchDirectory);
    // Appends the part's text up to its next directive (or its end) and reads that
    // directive; false when the part had no directive left.
    bool expandStep(FilePart& part, Inclusion& inclusion);
    void enterLineStarts(FilePart& part, size_t end);
    void appendText(FilePart& part, size_t end);
    void enterPartEnd(const FilePart& part);
    // The part's bytes: its content, or the text it was moved to.
    std::string_view bytesOf(const FilePart& part) const;
    SourceSpan directiveSpan(const FilePart& part, size_t directive, size_t end) const;
    // Refuses to grow the expanded text past what int32 offsets and columns can address.
    void checkRoom(size_t extra, const std::string& path) const;

    std::string text_;
    std::string listing_; // kept apart only once a scrambled file was read (starred_)
    bool starred_ = false;
    int32_t current_ = 0;
    using LineStart = SourceLines::Start;
    using LineFile = SourceLines::File;
    static constexpr size_t kMostLineFiles = UINT32_MAX;
    // The line table, made this input's own first where spans or a copy hold it too.
    SourceLines& writableLines();
    // Writes the position of offset into position, the line entry found through hint.
    void fillPosition(SourcePosition& position, int32_t offset, size_t& hint) const;
    // Whether the line entry of the span before holds both offsets, begin first.
    bool lastEntryHolds(int32_t begin, int32_t end) const;
    // The spans of the entry at index.
    LineSpans spansOf(size_t index) const;
    // Sets the position at key, replacing one already there.
    void setLineStart(int32_t key, const SourcePosition& position);
    // The position at the start of each line of each file part; held once by the input,
    // and by every compact span of its text.
    SourceLines* lines_;
    std::map<std::tuple<int64_t, std::string, bool>, uint32_t> lineFileIndex_; // by shift, name, scrambled
    // The entry found last: the scanner asks for positions in ascending order, so the
    // next question is almost always answered by it or the entry after it.
    size_t lastLineStart_ = 0;
    std::set<std::string> filesInExpansion_;
};

// One plain file read through a 1 MiB window, counting lines and columns as it goes; the
// run-file reader's input. Expands nothing and never unscrambles.
class ScannerInputFileStream : public ScannerInput {
public:
    static constexpr int32_t windowSize = 0x100000;

    ScannerInputFileStream();
    ~ScannerInputFileStream() override;
    ScannerInputFileStream(const ScannerInputFileStream&) = delete;
    ScannerInputFileStream& operator=(const ScannerInputFileStream&) = delete;

    // An absolute name is opened directly, a relative one under each search path in turn,
    // as the file input opens an include: without blocking, and only a regular file (a
    // device, FIFO or directory is refused as "not a regular file"). Confined, the file
    // must lie where an include of a confined file may: an absolute name under the drive
    // root, a relative one in the search directory it is found in; a refusal
    // (ExceptionSyntax, without a place) names the file as opened.
    void open(const std::string& name, FileConfinement confinement = FileConfinement::anywhere);

    // Each look-ahead must fit the window: peek(n) needs n + 1 bytes, so it works up to
    // n = windowSize - 1.
    int16_t peek(int32_t n) override;
    std::string text(int32_t n) override;
    void advance(int32_t n) override;
    SourcePosition location(int32_t n) override;
    std::string_view ahead() override;

private:
    // Makes n bytes from position_ available (fewer at the end of the file).
    void fill(int32_t n);
    // Offsets and columns are int32: reading on past 2 GiB is refused instead of wrapping.
    void checkOffset(int64_t end) const;
    int64_t available() const { return int64_t(windowStart_) + windowCount_ - position_; }
    const char* at(int64_t position) const { return window_.get() + (position - windowStart_); }

    int32_t position_ = 0;
    SharedString fileName_; // shared by every position made
    int32_t line_ = 0;
    int32_t column_ = 0;
    int32_t offset_ = 0;
    int32_t inputOffset_ = 0;
    bool scrambled_ = false;
    OwnedDescriptor file_;
    std::unique_ptr<char[]> window_;
    int32_t windowStart_ = 0;
    int32_t windowCount_ = 0;
    bool fileEnded_ = false;
};

} // namespace Karsto

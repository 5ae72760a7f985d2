#pragma once
// The NC output of an offline channel. Without the preview it deletes every command it
// is given. With the preview on it samples every path element into vertex and line-info
// text, written to the page as it is made, and, when the program ends, completes one
// self-contained HTML page that draws the tool path beside the listing of the source and
// highlights the line being drawn.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "geometry/ninterface.h"

namespace Karsto {

class Geo;
class PreviewPage;
class ScannerInputFile;

class NInterfaceNull final : public NInterface {
public:
    // No element gets more samples than this, however long it is.
    static constexpr int32_t kMaxSamplesPerElement = 1000000;
    // The line index of a sample whose element has no valid origin span.
    static constexpr int32_t kNoLine = -2;
    // No page gets more vertices than this (some 330 MB of page, more than a browser
    // opens): a path that needs more is drawn up to the vertex that reaches the limit,
    // with one warning that names the block whose samples stop there.
    static constexpr int64_t kVertexLimit = 10'000'000;

    NInterfaceNull();
    ~NInterfaceNull() override;

    // Nothing: what was sampled stays for the page, and so does a failure to write it.
    void reset() override {}
    void keyReset() override {}
    // Samples a path element with the preview on; deletes every command. The first
    // sample starts the page in a temporary file of its own beside outputFile (which
    // must be set by then).
    void cmdAdd(std::unique_ptr<NCmd> cmd) override;
    void ipolRulesSend() override {}
    // Completes the page with the preview on and renames its temporary file over
    // outputFile. A page that cannot be opened, written completely, closed or renamed
    // leaves no file behind (an earlier page stays as it was), logs the error line "Can
    // not write preview page '<outputFile>': <the system's reason>" (or, when its line-info
    // scratch file in TMPDIR failed, "...: scratch file in '<TMPDIR>' failed: <reason>")
    // once both files are gone, and sets pageFailed. A later
    // sample starts a new page. A page never finished (the run failed) leaves no file.
    void finish() override;
    // Whether the last page written failed; false without a page.
    bool pageFailed() const { return pageFailed_; }
    void keySet(const BlockKey&) override {}

    // The loaded input of the channel's compile, not owned: its listing becomes the
    // page's listing and its line starts give each sample's line. Must stay alive and
    // unchanged while it is set; null removes it.
    void setSource(const ScannerInputFile* source);
    const ScannerInputFile* source() const { return source_; }

    // The listing line (from 0) of a source position: the number of line feeds before
    // it in the include-expanded text. Without a source, its line minus 1.
    int32_t lineIndex(const SourcePosition& position) const;
    // The same for an offset in the include-expanded text; needs the source.
    int32_t lineIndexAt(int32_t inputOffset) const;

    // How many samples an element of this length gets: trunc(length * 10 + 1), none
    // for a length that is NaN or infinite, at most kMaxSamplesPerElement.
    static int32_t sampleCount(double length);

    // Appends value as the default stream format writes it (printf's "%g": six
    // significant digits, the shorter notation) and returns the end; room for 13
    // characters is needed. Samples are written by the million, so the common fixed
    // notation is written directly, the rest through to_chars.
    static char* appendNumber(char* at, char* end, double value);

    // The samples of the page being written; kept by the page from the first one on.
    int64_t vertexCount() const { return vertexCount_; }

    bool previewOn = false;
    std::string outputFile;
    // The page's vertex limit: kVertexLimit, smaller in tests.
    int64_t vertexLimit = kVertexLimit;

private:
    void sample(const Geo& geo);
    // The samples of an element of count samples that the page still takes: all of them
    // within the limit, else those up to it, after one warning that names the block.
    int32_t samplesWithinLimit(int32_t count, const SourceSpan& block);
    void startPage();

    const ScannerInputFile* source_ = nullptr;
    // The page being written: each sample's vertex line ("\t\t<x>,  <y>,  <z>,\n") and
    // line-info line ("\t\t<listing line>,\n") go to it at once.
    std::unique_ptr<PreviewPage> page_;
    int64_t vertexCount_ = 0;
    bool limitReached_ = false; // and warned about
    bool pageFailed_ = false;
    // Offsets of every line feed of the source's expanded text, ascending: built at the
    // first sample of a source (a run without preview needs none), so a sample's line
    // costs one binary search.
    mutable std::vector<int32_t> lineFeeds_;
    mutable bool lineFeedsRead_ = false;
};

} // namespace Karsto

#pragma once
// The NC output of an offline channel. Without the preview it deletes every command it
// is given. With the preview on it samples every path element into vertex and line-info
// text, written to the page as it is made, and, when the program ends, completes one
// self-contained HTML page that draws the tool path beside the listing of the source and
// highlights the line being drawn. An element is sampled from its start up to, not
// including, its end; its end is drawn too where the path does not go on from there (the
// next element starts elsewhere, or none follows), so the drawn path ends where the
// program's path ends and has no gap.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/source_span.h"
#include "geometry/ninterface.h"
#include "geometry/point3.h"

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
    // with one warning that names the block of the first vertex left out (an end vertex
    // belongs to the element it ends).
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
    // Completes the page with the preview on, after the end of its last element, and
    // renames its temporary file over outputFile. A page that cannot be opened, written
    // completely, closed or renamed leaves no file behind (an earlier page stays as it
    // was), logs the error line "Can not write preview page '<outputFile>': <the system's
    // reason>" (or, when its line-info scratch file in TMPDIR failed, "...: scratch file
    // in '<TMPDIR>' failed: <reason>") once both files are gone, and sets pageFailed. A
    // later sample starts a new page. A page never finished (the run failed) leaves no file.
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

    // The vertices of the page being written, end vertices among them; kept by the page
    // from the first one on.
    int64_t vertexCount() const { return vertexCount_; }

    bool previewOn = false;
    std::string outputFile;
    // The page's vertex limit: kVertexLimit, smaller in tests.
    int64_t vertexLimit = kVertexLimit;

private:
    // Writes the element's samples, after the pending end if the element starts
    // elsewhere; an element drawn whole leaves its end pending.
    void sample(const Geo& geo);
    // The count vertices of a block that the page still takes: all of them within the
    // limit, else those up to it, after one warning that names the block.
    int32_t samplesWithinLimit(int32_t count, const SourceSpan& block);
    // Writes the pending end as a vertex of its element, if the page still takes one.
    void writeEnd();
    void startPage();

    const ScannerInputFile* source_ = nullptr;
    // The page being written: each sample's vertex line ("\t\t<x>,  <y>,  <z>,\n") and
    // line-info line ("\t\t<listing line>,\n") go to it at once.
    std::unique_ptr<PreviewPage> page_;
    int64_t vertexCount_ = 0;
    bool limitReached_ = false; // and warned about
    // The exact end position of the last element drawn, when it was drawn whole: written
    // with its element's listing line before an element that starts elsewhere, and when
    // the page is finished. a, b and c are not drawn, so they do not part two elements.
    bool endPending_ = false;
    Point3 end_;
    int32_t endLine_ = kNoLine;
    // The block of the pending end when its element filled the page: the warning names it
    // if the end is written after all. Set at most once a page.
    SourceSpan endBlock_;
    bool pageFailed_ = false;
    // Offsets of every line feed of the source's expanded text, ascending: built at the
    // first sample of a source (a run without preview needs none), so a sample's line
    // costs one binary search.
    mutable std::vector<int32_t> lineFeeds_;
    mutable bool lineFeedsRead_ = false;
};

} // namespace Karsto

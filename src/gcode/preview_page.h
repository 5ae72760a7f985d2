#pragma once
// The HTML preview page: fixed text around the parts an offline run generates. In order:
// the head (style and script, up to the opening of the vertex array), the vertex lines,
// the text between the two arrays, the line-info lines, the middle (the rest of the
// script and the body up to the opening of the listing panel), the listing, the end.

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "core/file_save.h"
#include "core/host_path.h"

namespace Karsto {

std::string_view previewPageHead();
inline constexpr std::string_view kPreviewBetweenArrays = "\t]; /* VERTICES_END */\n\t\n\n\tlineinfo = [\n";
std::string_view previewPageMiddle();
inline constexpr std::string_view kPreviewPageEnd = "</div>\n</body>\n</html>\n";

// The listing as lines of markup, line n with the id "jyxline_<n>": letters and digits
// as they are, a blank as "&nbsp;", a tab as four of them, a carriage return dropped,
// every other byte as a character reference with its unsigned value. Any bytes are
// safe: nothing of the text reaches the page as markup.
void writeListing(std::ostream& out, std::string_view text);

// Why a page could not be written: the system's error number (0 when there is none to
// tell), and for a failure of a line-info scratch file made in TMPDIR that directory.
struct PreviewPageFailure {
    int error = 0;
    std::string scratchDirectory; // empty: the page failed in its own place
};

// One page written as it is made, so that it needs no more memory however large it grows:
// the head and the vertex lines go to the page's temporary file at once (a file of this
// page's own beside it, see FileSaver), the line-info lines (which the page needs after
// the last vertex) to a scratch file without a name, in TMPDIR when that is set and else
// beside the page; finish adds the rest of the page with the line info and renames the
// temporary file over the page. The first failure of either file ends the page: both
// files are given up at once, so their room is free before the failure is told, and
// every later write does nothing. A page that is not finished, or fails, leaves no file:
// an earlier page stays as it was.
class PreviewPage {
public:
    // Opens the temporary and the scratch file and writes the head.
    explicit PreviewPage(const std::string& page);
    PreviewPage(const PreviewPage&) = delete;
    PreviewPage& operator=(const PreviewPage&) = delete;

    // One vertex line and its line-info line.
    void addSample(const char* vertex, size_t vertexBytes, const char* line, size_t lineBytes) {
        // Written piece by piece by the million: no stream sentry, one buffer copy each.
        page_.sputn(vertex, static_cast<std::streamsize>(vertexBytes));
        if (lineUsed_ + lineBytes > kLineBufferBytes) flushLines();
        std::char_traits<char>::copy(lineBuffer_.get() + lineUsed_, line, lineBytes);
        lineUsed_ += lineBytes;
    }

    // Writes the rest of the page with the listing and puts the page in place. Returns
    // nothing when it stands, else the first failure of the page or of its scratch file.
    std::optional<PreviewPageFailure> finish(std::string_view listing);

private:
    static constexpr size_t kLineBufferBytes = size_t{1} << 16;

    void flushLines();
    void failLines(int error);
    // Copies the scratch file's lines into the page.
    void copyLines(std::ostream& out);

    FileSaver page_;
    std::string linesTmpdir_; // where the scratch file is made; empty: beside the page
    OwnedDescriptor lines_; // the scratch file; it has no name, so it goes with the descriptor
    std::unique_ptr<char[]> lineBuffer_;
    size_t lineUsed_ = 0;
    std::optional<int> linesFailure_;
};

} // namespace Karsto

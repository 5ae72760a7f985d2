#include "gcode/ninterface_null.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

#include "core/log.h"
#include "frontend/scanner_input.h"
#include "gcode/preview_page.h"
#include "geometry/geo.h"
#include "geometry/ncmd.h"

namespace Karsto {

namespace {

// 10^0 to 10^9, all exact in a double.
constexpr double kScales[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
// 10^-4 to 10^5, the decades that the format writes in fixed notation.
constexpr double kDecades[] = {1e-4, 1e-3, 1e-2, 1e-1, 1e0, 1e1, 1e2, 1e3, 1e4, 1e5};
constexpr int32_t kLowestDecade = -4;
constexpr int32_t kSignificantDigits = 6;

// The longest fixed form: "-0.000123456".
constexpr ptrdiff_t kFixedSixRoom = 12;
// "00" to "99".
constexpr auto kDigitPairs = [] {
    std::array<char, 200> pairs{};
    for (size_t i = 0; i < 100; ++i) {
        pairs[2 * i] = static_cast<char>('0' + i / 10);
        pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return pairs;
}();

bool isFixedSix(double magnitude) { return magnitude >= 1e-4 && magnitude < 1e6; } // NaN: false

} // namespace

char* NInterfaceNull::appendNumber(char* at, char* end, double value) {
    const double magnitude = std::fabs(value);
    if (isFixedSix(magnitude) && end - at >= kFixedSixRoom) {
        // The decade of the leading digit: magnitude lies in [10^decade, 10^(decade + 1)).
        const int32_t highest = kLowestDecade + static_cast<int32_t>(std::size(kDecades)) - 1;
        int32_t decade = magnitude >= 1.0 ? 0 : kLowestDecade;
        while (decade < highest && magnitude >= kDecades[decade + 1 - kLowestDecade]) ++decade;
        // Six digits from 100000 to 999999 when the decade is right; a rounding up to the
        // next decade goes the exact way below. The product is rounded once, and both an
        // integer n and n + 0.5 are doubles here: it lies on the side of them that the
        // exact product lies on, or on them. So its floor and its fraction's side of one
        // half are the exact ones, except on n + 0.5 itself, which may hide either side
        // of a tie and goes the exact way too.
        const double scaled = magnitude * kScales[kSignificantDigits - 1 - decade];
        auto digits = static_cast<int32_t>(scaled); // below 10^6: the floor
        const double fraction = scaled - static_cast<double>(digits);
        if (fraction != 0.5) {
            if (fraction > 0.5) ++digits;
            if (digits >= 100000 && digits < 1000000) {
                char text[2 * kSignificantDigits]; // the digits, then room for full-width reads
                std::memcpy(text, &kDigitPairs[2 * (digits / 10000)], 2);
                std::memcpy(text + 2, &kDigitPairs[2 * (digits / 100 % 100)], 2);
                std::memcpy(text + 4, &kDigitPairs[2 * (digits % 100)], 2);
                int32_t used = kSignificantDigits; // without the trailing zeros of the fraction
                const int32_t whole = decade >= 0 ? decade + 1 : 0;
                while (used > whole && text[used - 1] == '0') --used;
                // Put together in full-width pieces, then handed out at its length.
                char out[kFixedSixRoom + 4];
                int32_t length = 0;
                if (value < 0.0) out[length++] = '-';
                if (whole == 0) {
                    std::memcpy(out + length, "0.000", 1 - decade); // "0." and the zeros after it
                    length += 1 - decade;
                    std::memcpy(out + length, text, kSignificantDigits);
                    length += used;
                } else {
                    std::memcpy(out + length, text, kSignificantDigits);
                    if (used > whole) {
                        out[length + whole] = '.';
                        std::memcpy(out + length + whole + 1, text + whole, kSignificantDigits);
                        ++used;
                    }
                    length += used;
                }
                std::memcpy(at, out, kFixedSixRoom);
                return at + length;
            }
        }
    }
    return std::to_chars(at, end, value, std::chars_format::general, kSignificantDigits).ptr;
}

namespace {

char* appendText(char* at, std::string_view text) {
    std::memcpy(at, text.data(), text.size());
    return at + text.size();
}

} // namespace

NInterfaceNull::NInterfaceNull() = default;

// A page still being written goes with its temporary file: the run that made it failed.
NInterfaceNull::~NInterfaceNull() = default;

void NInterfaceNull::cmdAdd(std::unique_ptr<NCmd> cmd) {
    // The command is deleted on return in every case.
    if (previewOn && cmd->kind() == NCmdKind::geo) sample(static_cast<const NCmdGeo&>(*cmd).geo());
}

int32_t NInterfaceNull::sampleCount(double length) {
    // Converting NaN or a count beyond int32 to an integer would be undefined.
    if (!std::isfinite(length)) return 0;
    const double count = std::trunc(length * 10.0 + 1.0);
    if (!(count >= 1.0)) return 0;
    return count > kMaxSamplesPerElement ? kMaxSamplesPerElement : static_cast<int32_t>(count);
}

int32_t NInterfaceNull::samplesWithinLimit(int32_t count, const SourceSpan& block) {
    const int64_t room = std::max<int64_t>(vertexLimit - vertexCount_, 0);
    if (count <= room) return count;
    if (!limitReached_) {
        globalLog.warning("%s: Preview page '%s' stops drawing here, at its limit of %" PRId64 " vertices",
                          block.toString().c_str(), outputFile.c_str(), vertexLimit);
        limitReached_ = true;
    }
    return static_cast<int32_t>(room);
}

void NInterfaceNull::startPage() {
    if (!page_) page_ = std::make_unique<PreviewPage>(outputFile);
}

namespace {

// A line-info line, "\t\t<listing line>,\n"; room for 16 characters is needed.
char* appendLineInfo(char* at, int32_t index) {
    at = appendText(at, "\t\t");
    at = std::to_chars(at, at + 11, index).ptr; // "-2147483648" at most
    return appendText(at, ",\n");
}

// Writes one vertex and its line-info line to the page, the vertex put together here
// and written whole. Inline: the page is written a vertex at a time, by the million.
inline void writeVertex(PreviewPage& page, const Point3& p, const char* line, size_t lineBytes) {
    // Three numbers of at most 13 characters ("-1.23457e+308"), their separators.
    char vertex[80];
    char* at = appendText(vertex, "\t\t");
    at = NInterfaceNull::appendNumber(at, vertex + sizeof vertex, p.x);
    at = appendText(at, ",  ");
    at = NInterfaceNull::appendNumber(at, vertex + sizeof vertex, p.y);
    at = appendText(at, ",  ");
    at = NInterfaceNull::appendNumber(at, vertex + sizeof vertex, p.z);
    at = appendText(at, ",\n");
    page.addSample(vertex, static_cast<size_t>(at - vertex), line, lineBytes);
}

} // namespace

void NInterfaceNull::sample(const Geo& geo) {
    const int32_t total = sampleCount(geo.length());
    // An element that is not drawn leaves the path where it was.
    if (total == 0) return;
    if (endPending_) {
        endPending_ = false;
        // Elements that meet share the point: it is drawn once, as the next one's start.
        const Pose& start = geo.start();
        if (start.x != end_.x || start.y != end_.y || start.z != end_.z) writeEnd();
    }
    const BlockOrigin& origin = geo.origin();
    // An element cut by the limit keeps the samples it had without it, as far as they go.
    const int32_t count = samplesWithinLimit(total, origin.span);
    if (count == 0) return;
    // An element cut by the limit leaves no end: the page takes nothing after it.
    endPending_ = count == total;
    startPage();
    vertexCount_ += count;
    // The listing shows the program: a block of a run file stands at the call that ran it.
    int32_t index = kNoLine;
    if (origin.callerInputOffset >= 0 && source_ != nullptr)
        index = lineIndexAt(origin.callerInputOffset);
    else if (origin.span.valid)
        index = lineIndex(origin.span.begin);
    // The same line-info line for every sample of the element.
    char line[16];
    const auto lineBytes = static_cast<size_t>(appendLineInfo(line, index) - line);
    PreviewPage& page = *page_;
    for (int32_t i = 0; i < count; ++i) {
        // i / total, not i / (total - 1): the end point is left to the next element's
        // start, or drawn as the pending end.
        writeVertex(page, geo.pointAt(static_cast<double>(i) / total), line, lineBytes);
    }
    if (!endPending_) return;
    // The exact end, not pointAt(1): the next start is compared with it.
    end_ = geo.end().position();
    endLine_ = index;
    // Once a page, at most: the warning for the end, should it be needed after all.
    if (vertexCount_ >= vertexLimit) endBlock_ = origin.span;
}

void NInterfaceNull::writeEnd() {
    // The page had room for it when its element was drawn, unless that element filled it.
    if (samplesWithinLimit(1, endBlock_) == 0) return;
    ++vertexCount_;
    char line[16];
    writeVertex(*page_, end_, line, static_cast<size_t>(appendLineInfo(line, endLine_) - line));
}

void NInterfaceNull::setSource(const ScannerInputFile* source) {
    source_ = source;
    lineFeeds_.clear();
    lineFeedsRead_ = false;
}

int32_t NInterfaceNull::lineIndex(const SourcePosition& position) const {
    return source_ == nullptr ? position.line - 1 : lineIndexAt(position.inputOffset);
}

int32_t NInterfaceNull::lineIndexAt(int32_t inputOffset) const {
    if (!lineFeedsRead_) {
        const std::string& text = source_->expandedText();
        lineFeeds_.reserve(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')));
        for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
            lineFeeds_.push_back(static_cast<int32_t>(at));
        lineFeedsRead_ = true;
    }
    // Line feeds strictly before the position: a position on a line feed still belongs
    // to the line that the feed ends.
    const auto before = std::lower_bound(lineFeeds_.begin(), lineFeeds_.end(), inputOffset);
    return static_cast<int32_t>(before - lineFeeds_.begin());
}

void NInterfaceNull::finish() {
    if (!previewOn) return;
    startPage();
    // The path ends where its last element drawn whole ends.
    if (endPending_) writeEnd();
    const std::unique_ptr<PreviewPage> page = std::move(page_);
    // A later sample starts a new page.
    vertexCount_ = 0;
    limitReached_ = false;
    endPending_ = false;
    endBlock_ = SourceSpan();
    const std::optional<PreviewPageFailure> failure =
        page->finish(source_ != nullptr ? std::string_view(source_->listing()) : std::string_view());
    pageFailed_ = failure.has_value();
    if (!failure) return;
    const char* reason = failure->error != 0 ? std::strerror(failure->error) : "unknown error";
    if (failure->scratchDirectory.empty())
        globalLog.error("Can not write preview page '%s': %s", outputFile.c_str(), reason);
    else
        globalLog.error("Can not write preview page '%s': scratch file in '%s' failed: %s", outputFile.c_str(),
                        failure->scratchDirectory.c_str(), reason);
}

} // namespace Karsto

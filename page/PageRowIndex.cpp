/*
 * Builds an index of a dot page in one pass over its file, then cuts any rectangle of rows and
 * columns back out by rereading only the bytes that rectangle needs. Reader fetches the file in
 * pieces of up to 64 KiB with pread. Tokens turns those pieces into dot counts and tags, even when
 * a tag is split across two pieces, and kindOf sorts each tag. index() drives both to record where
 * each row begins and the colour in force there, plus checkpoints inside long rows; cut() reads a
 * row from its start or from a checkpoint, and block() and colours() shape cut()'s output. The
 * descriptor opened by the constructor serves every later read and is closed only by the
 * destructor.
 */
#include "PageRowIndex.h"

#include "DotPageWriter.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using dotmosaic::DotPageWriter;

// Reads a file front to back from an offset through a fixed buffer.
class Reader {
public:
    // `from` and `end` are absolute file offsets; pread does not move the descriptor's file
    // position, so several Readers can share one descriptor.
    Reader(int fd, std::uint64_t from, std::uint64_t end) : fd_(fd), next_(from), end_(end) {}

    // The next piece of the file, empty at its end (or at `end`). Throws on
    // a read error.
    std::string_view piece()
    {
        if (next_ >= end_)
            return {};
        // At most one buffer's worth: with 100 bytes left before `end`, 100 are asked for;
        // otherwise 65536.
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer_, end_ - next_));
        ssize_t got;
        // A read interrupted by a signal is retried rather than reported.
        do
            got = ::pread(fd_, buffer_, want, static_cast<off_t>(next_));
        while (got < 0 && errno == EINTR);
        if (got < 0)
            throw PageRowIndex::Error(std::string("Cannot read the page: ") + std::strerror(errno));
        // Once the file reads short, setting end_ here makes the next call return empty.
        if (got == 0) // the file became shorter: its end is here
            end_ = next_;
        next_ += static_cast<std::uint64_t>(got);
        return {buffer_, static_cast<std::size_t>(got)};
    }

    // Where the next piece begins.
    std::uint64_t offset() const { return next_; }

private:
    int fd_;
    std::uint64_t next_;
    std::uint64_t end_;
    char buffer_[64 * 1024];
};

// 0 to 15 for a hex digit of either case, -1 for anything else.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Only `a` is lowercased, so `b` must already be lowercase; "BR" then matches "br".
bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return (x >= 'A' && x <= 'Z' ? x - 'A' + 'a' : x) == y;
           });
}

// What a tag (the bytes between "<" and ">") does to the rows and runs.
enum class Tag { RowEnd, Run, RunEnd, Other };

// Tags longer than this are no tag of a dot page; their start is kept only.
constexpr std::size_t kLongestTag = 32;

// `colour` is written only for a Run tag. The value must be "#" and exactly six hex digits:
// "#1a2B3c" gives 0x001A2B3C, while "#12345", "red" or a quoted value leaves kNoColour.
Tag kindOf(std::string_view tag, std::uint32_t& colour)
{
    if (equalsIgnoringCase(tag, "br"))
        return Tag::RowEnd;
    if (equalsIgnoringCase(tag, "/font"))
        return Tag::RunEnd;
    constexpr std::string_view kRun = "font color=";
    if (tag.size() >= kRun.size() && equalsIgnoringCase(tag.substr(0, kRun.size()), kRun)) {
        const std::string_view value = tag.substr(kRun.size());
        colour = 0xFF000000u;
        if (value.size() == 7 && value[0] == '#') {
            std::uint32_t parsed = 0;
            bool hex = true;
            for (char c : value.substr(1)) {
                const int digit = hexDigit(c);
                hex = hex && digit >= 0;
                // A bad digit adds 0 here, but the cleared `hex` flag then discards the whole
                // value.
                parsed = parsed << 4 | static_cast<std::uint32_t>(digit < 0 ? 0 : digit);
            }
            if (hex)
                colour = parsed;
        }
        return Tag::Run;
    }
    return Tag::Other;
}

// Splits a stretch of a page into dots and tags, across the pieces it comes
// in: `dots(count)` for each stretch of dots, `tag(kind, colour, end)` for
// each tag, with the file offset just past its ">".
class Tokens {
public:
    // A callback that returns false abandons the rest of the piece; the callers here then feed
    // nothing more.
    template <class Dots, class Tags>
    void feed(std::string_view piece, std::uint64_t pieceOffset, Dots&& dots, Tags&& tags)
    {
        std::size_t i = 0;
        while (i < piece.size()) {
            if (inTag_) {
                const char* close =
                    static_cast<const char*>(std::memchr(piece.data() + i, '>', piece.size() - i));
                const std::size_t stop =
                    close != nullptr ? static_cast<std::size_t>(close - piece.data()) : piece.size();
                // Only the first kLongestTag bytes are kept, so a long tag is sorted by its start,
                // and a long colour value fails the length check.
                if (tag_.size() < kLongestTag)
                    tag_.append(piece.data() + i, std::min(stop - i, kLongestTag - tag_.size()));
                if (close == nullptr)
                    return;
                inTag_ = false;
                std::uint32_t colour = 0;
                const Tag kind = kindOf(tag_, colour);
                // stop + 1 is the index just past '>', made absolute by adding the piece's offset.
                if (!tags(kind, colour, pieceOffset + stop + 1))
                    return;
                i = stop + 1;
            } else {
                const char* open =
                    static_cast<const char*>(std::memchr(piece.data() + i, '<', piece.size() - i));
                const std::size_t stop =
                    open != nullptr ? static_cast<std::size_t>(open - piece.data()) : piece.size();
                const auto count =
                    static_cast<std::size_t>(std::count(piece.data() + i, piece.data() + stop, '.'));
                if (count > 0 && !dots(count))
                    return;
                if (open == nullptr)
                    return;
                // inTag_ and tag_ persist across calls, so a tag begun at a piece's end is
                // finished by the next piece.
                inTag_ = true;
                tag_.clear();
                i = stop + 1;
            }
        }
    }

private:
    bool inTag_ = false;
    std::string tag_;
};

// kNoColour gives a bare "<font>"; any other colour gives six lowercase digits from bits 20 down
// to 0, e.g. 0x00FF8000 gives "<font color=#ff8000>".
void appendColour(std::string& out, std::uint32_t colour)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    if (colour == 0xFF000000u) {
        out += "<font>";
        return;
    }
    out += "<font color=#";
    for (int shift = 20; shift >= 0; shift -= 4)
        out += kDigits[(colour >> shift) & 0xF];
    out += '>';
}

} // namespace

PageRowIndex::PageRowIndex(const std::string& path, std::optional<dotmosaic::FileId> expected,
                           const std::atomic<bool>* stop)
{
    // O_NONBLOCK keeps the open from waiting on a FIFO, which the S_ISREG check then rejects.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd_ < 0)
        throw Error("Cannot open the page: " + std::string(std::strerror(errno)));
    // The destructor does not run when the constructor throws, so the descriptor is closed here
    // before rethrowing.
    try {
        struct stat info {};
        if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode))
            throw Error("The page is not a regular file.");
        if (expected && !(dotmosaic::FileId::of(info) == *expected))
            throw Error("The page was replaced by another file before the preview could read it.");
        // The size is fixed at open; Reader also stops early if the file shrinks.
        size_ = static_cast<std::uint64_t>(info.st_size);
        index(stop);
    } catch (...) {
        ::close(fd_);
        throw;
    }
}

PageRowIndex::~PageRowIndex()
{
    ::close(fd_);
}

void PageRowIndex::index(const std::atomic<bool>* stop)
{
    const std::string_view header = DotPageWriter::kHeader;
    Reader reader(fd_, 0, size_);
    std::string start;
    // A read may return fewer bytes than asked for, so the header is gathered across pieces.
    while (start.size() < header.size()) {
        const std::string_view piece = reader.piece();
        if (piece.empty())
            break;
        start.append(piece.substr(0, header.size() - start.size()));
    }
    if (start != header)
        throw Error("The file does not begin as a dot page.");

    // Tokenising starts just past the header, so the header's own tags change no row or colour.
    Reader rest(fd_, header.size(), size_);
    Tokens tokens;
    std::uint32_t colour = kNoColour;
    std::size_t dotsInRow = 0;
    std::size_t nextCheckpoint = kCheckpointColumns;
    bool rowHasContent = false;
    // The first row begins right after the header, with no run open and its checkpoints starting
    // at index 0.
    rows_.push_back({header.size(), colour, 0});
    for (;;) {
        // The stop flag is checked once per piece, so a stop takes effect within 64 KiB of
        // reading.
        if (stop != nullptr && stop->load(std::memory_order_relaxed))
            throw Error("The page's reading was stopped.");
        const std::uint64_t at = rest.offset();
        const std::string_view piece = rest.piece();
        if (piece.empty())
            break;
        tokens.feed(
            piece, at,
            [&](std::size_t count) {
                dotsInRow += count;
                rowHasContent = true;
                return true;
            },
            [&](Tag kind, std::uint32_t named, std::uint64_t end) {
                // Any tag, even one of kind Other, marks the row as holding content.
                rowHasContent = true;
                if (kind == Tag::Run) {
                    colour = named;
                    ++runs_;
                } else if (kind == Tag::RunEnd) {
                    colour = kNoColour;
                } else if (kind == Tag::RowEnd) {
                    columns_ = std::max(columns_, dotsInRow);
                    dotsInRow = 0;
                    nextCheckpoint = kCheckpointColumns;
                    rowHasContent = false;
                    // The next row begins just past this "<br>", so it includes the CR LF, which
                    // holds no dots. It inherits the open run and begins its checkpoints at the
                    // list's current end.
                    rows_.push_back({end, colour, checkpoints_.size()});
                    return true;
                }
                // A checkpoint is recorded only just past a tag, at the first tag after the
                // threshold is reached: with 256, a tag reached at 300 dots records one and moves
                // the threshold to 556. A row with no tags gets none, and columns past UINT32_MAX
                // are not recorded because Checkpoint stores a 32-bit column.
                if (dotsInRow >= nextCheckpoint && dotsInRow <= UINT32_MAX) {
                    checkpoints_.push_back({end, static_cast<std::uint32_t>(dotsInRow), colour});
                    nextCheckpoint = dotsInRow + kCheckpointColumns;
                }
                return true;
            });
    }
    columns_ = std::max(columns_, dotsInRow);
    // The page ends with its last row's CR LF: what follows is no row.
    if (!rowHasContent)
        rows_.pop_back();
}

template <class Dots>
void PageRowIndex::cut(std::size_t row, std::size_t firstColumn, std::size_t endColumn, Dots&& out) const
{
    // A row ends where the next row begins, and the last row ends at the file's size.
    const std::uint64_t end = row + 1 < rows_.size() ? rows_[row + 1].begin : size_;
    std::uint64_t begin = rows_[row].begin;
    std::uint32_t colour = rows_[row].colour;
    std::size_t column = 0;
    // From the row's last checkpoint at or before the first column wanted.
    const auto first = checkpoints_.begin() + static_cast<std::ptrdiff_t>(rows_[row].checkpoints);
    const auto last = row + 1 < rows_.size()
                          ? checkpoints_.begin() + static_cast<std::ptrdiff_t>(rows_[row + 1].checkpoints)
                          : checkpoints_.end();
    // upper_bound finds the first checkpoint past firstColumn, and the one before it is the last
    // at or before it. With checkpoints at 300 and 560 and firstColumn 400, reading starts at
    // column 300.
    const auto after =
        std::upper_bound(first, last, firstColumn,
                         [](std::size_t wanted, const Checkpoint& at) { return wanted < at.column; });
    if (after != first) {
        const Checkpoint& from = *(after - 1);
        begin = from.offset;
        colour = from.colour;
        column = from.column;
    }
    Reader reader(fd_, begin, end);
    Tokens tokens;
    bool done = false;
    // Clips each stretch to [firstColumn, endColumn): at column 300 with 150 dots, 400 to 464
    // yields 50 dots.
    auto dots = [&](std::size_t count) {
        const std::size_t from = std::max(column, firstColumn);
        const std::size_t to = std::min(column + count, endColumn);
        if (from < to)
            out(colour, to - from);
        column += count;
        done = column >= endColumn;
        return !done;
    };
    // Reaching "<br>" ends the cut, so no byte of the next row is acted on.
    auto tags = [&](Tag kind, std::uint32_t named, std::uint64_t) {
        if (kind == Tag::Run)
            colour = named;
        else if (kind == Tag::RunEnd)
            colour = kNoColour;
        else if (kind == Tag::RowEnd)
            done = true;
        return !done;
    };
    while (!done) {
        const std::uint64_t at = reader.offset();
        const std::string_view piece = reader.piece();
        if (piece.empty())
            break;
        tokens.feed(piece, at, dots, tags);
    }
}

std::string PageRowIndex::block(std::size_t firstRow, std::size_t rowCount, std::size_t firstColumn,
                                std::size_t columnCount) const
{
    std::string out(DotPageWriter::kHeader.substr(DotPageWriter::kHeader.find("<font ")));
    // A firstRow past the last row gives an empty loop; otherwise the end is clamped to the row
    // count.
    const std::size_t endRow =
        firstRow < rows_.size() ? std::min(rows_.size(), firstRow + rowCount) : firstRow;
    for (std::size_t row = firstRow; row < endRow; ++row) {
        std::uint32_t shown = 0;
        bool opened = false;
        cut(row, firstColumn, firstColumn + columnCount, [&](std::uint32_t colour, std::size_t count) {
            // A new element is opened only when the colour changes, so consecutive stretches of
            // one colour share one font element.
            if (!opened || shown != colour) {
                if (opened)
                    out += "</font>";
                appendColour(out, colour);
                opened = true;
                shown = colour;
            }
            out.append(count, '.');
        });
        if (opened)
            out += "</font>";
        out += DotPageWriter::kRowEnd;
    }
    out += "</font>";
    return out;
}

std::vector<std::vector<std::uint32_t>> PageRowIndex::colours(std::size_t firstRow, std::size_t rowCount,
                                                              std::size_t firstColumn,
                                                              std::size_t columnCount) const
{
    std::vector<std::vector<std::uint32_t>> out;
    const std::size_t endRow =
        firstRow < rows_.size() ? std::min(rows_.size(), firstRow + rowCount) : firstRow;
    for (std::size_t row = firstRow; row < endRow; ++row) {
        // Each row gets a list, which is empty when the row has no dots within the columns.
        std::vector<std::uint32_t>& dots = out.emplace_back();
        cut(row, firstColumn, firstColumn + columnCount,
            [&](std::uint32_t colour, std::size_t count) { dots.insert(dots.end(), count, colour); });
    }
    return out;
}

#include "PictureJob.h"

#include "ConverterFormats.h"
#include "FileId.h"
#include "OutputPath.h"
#include "PageFile.h"
#include "PictureFile.h"
#include "PicturePage.h"
#include "ResizedSource.h"
#include "RunProgress.h"
#include "ThreadStart.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

namespace dotmosaic {

namespace {

// Whether `path` names what standard output is open on (by device and inode,
// whatever the name: /dev/stdout, /proc/self/fd/1, or the file's own path).
bool isStandardOutput(const std::string& path)
{
    struct stat out {};
    struct stat named {};
    return ::fstat(STDOUT_FILENO, &out) == 0 && ::stat(path.c_str(), &named) == 0 &&
           FileId::of(out) == FileId::of(named);
}

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A descriptor of standard input for a picture reader to take over and
// close, so that descriptor 0 itself stays open.
int standardInputCopy()
{
    const int fd = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
    if (fd < 0)
        throw Failure(std::string("Cannot read standard input: ") + std::strerror(errno));
    return fd;
}

// Thrown to convert a picture again at its turn (see Turn::changed).
struct ConvertAgain {};

// A page written beside its output, put in place at its turn.
class PendingPicturePage final : public PendingOutput {
public:
    explicit PendingPicturePage(PendingPage page) : page_(std::move(page)) {}

    PageChange place(const std::vector<Refusal>& refusals) override
    {
        page_.commit(refusals);
        return {page_.file(), page_.replaced()};
    }

private:
    PendingPage page_;
};

// Fills `result` as far as the conversion goes: a failure leaves what it
// had found (the picture's file) for the schedule to judge.
void convert(const BatchOptions& options, std::size_t index, Turn& turn, PictureResult& result)
{
    const std::string& input = options.pictures[index];
    const bool fromStandardInput = input == "-";
    result.output = options.output         ? *options.output
                    : fromStandardInput    ? "-"
                    : options.outputFolder ? outputPathIn(*options.outputFolder, input, options.naming)
                                           : outputPathFor(input, options.naming);
    const std::string& output = result.output;
    // Standard output gets the page through its open descriptor: appended
    // after what came before (>>, or a redirect shared with other commands),
    // and never replaced, wherever its name leads. It and standard input are
    // used in the pictures' order.
    bool toStandardOutput = output == "-" || isStandardOutput(output);
    if (fromStandardInput || toStandardOutput) {
        turn.wait();
        toStandardOutput = output == "-" || isStandardOutput(output);
    }
    std::vector<Refusal> earlier = turn.open(output);

    // Standard input is read through its own descriptor, recognised by its
    // first bytes: nothing is made on disk for it.
    constexpr auto& formats = kBitmapsAndPhotos;
    const PictureFile picture = fromStandardInput
                                    ? PictureFile::recognised(standardInputCopy(), "standard input", formats)
                                    : PictureFile::readByName(input, formats);
    result.picture = picture.file();
    const PictureSize pictureSize{picture.width(), picture.height()};
    const PictureSize pageSize = options.fit ? fitInside(pictureSize, *options.fit)
                                             : targetSize(pictureSize, options.width, options.height);
    if (picture.rows() != nullptr) {
        DecodeOptions decoding;
        decoding.keepStoredColours = !options.colourProfiles;
        if (options.exact)
            picture.rows()->setDecodeOptions(decoding);
        else
            shrinkOnLoad(*picture.rows(), pageSize.width, pageSize.height, decoding);
    }

    // The page may replace neither its picture nor a page written earlier in
    // this run (also one that is standard output's file, when it is named):
    // the page file refuses them once it has resolved the output, and again
    // when it puts the page in place.
    const auto withOwnPicture = [&](std::vector<Refusal> pages) {
        if (picture.file())
            pages.insert(pages.begin(), {*picture.file(), "the page would replace its own picture"});
        return pages;
    };
    PageFileOptions pageOptions;
    pageOptions.refusals = withOwnPicture(std::move(earlier));
    pageOptions.waitForOutput = [&] {
        turn.wait();
        if (turn.changed(result.picture))
            throw ConvertAgain{};
        return withOwnPicture(turn.written(output));
    };

    const int rows = pageSize.height;
    const auto onRow = [&](int rowsDone) { turn.rowsWritten(rowsDone, rows); };
    if (toStandardOutput) {
        flushStandardOutput(); // the paths printed so far come first
        const bool onTerminal = ::isatty(STDOUT_FILENO) == 1;
        if (onTerminal)
            turn.holdProgress(true);
        try {
            writePicturePage(picture.rows(), pageSize, STDOUT_FILENO,
                             output == "-" ? "standard output" : output, onRow, pageOptions, options.form);
        } catch (...) {
            if (onTerminal)
                turn.holdProgress(false);
            throw;
        }
        if (onTerminal)
            turn.holdProgress(false);
        turn.wroteInto(output != "-" ? FileId::ofRegularFile(STDOUT_FILENO) : std::nullopt);
        result.outcome = Outcome::Written;
        return;
    }
    result.page = std::make_unique<PendingPicturePage>(
        writePicturePage(picture.rows(), pageSize, output, onRow, pageOptions, options.form));
    result.outcome = Outcome::Written;
}

} // namespace

PictureResult failureOf(const std::exception_ptr& error) noexcept
{
    PictureResult result;
    result.outcome = Outcome::Failed;
    try {
        try {
            std::rethrow_exception(error);
        } catch (const ConvertAgain&) {
            result.outcome = Outcome::ConvertAgain;
        } catch (const PageRefusedError& refusal) {
            result.message = refusal.reason();
        } catch (const PageFileError& failure) {
            if (failure.error() == ENOSPC || failure.error() == EDQUOT)
                result.outcome = Outcome::OutOfRoom;
            else if (failure.error() == ENOMEM)
                result.outcome = Outcome::OutOfMemory;
            result.message = failure.what();
        } catch (const PictureError& failure) {
            if (failure.kind() == PictureError::Kind::OutOfMemory)
                result.outcome = Outcome::OutOfMemory;
            result.message = failure.converterMessage();
        } catch (const std::bad_alloc&) {
            result.outcome = Outcome::OutOfMemory;
        } catch (const std::system_error& failure) {
            if (threadLackedMemory(failure))
                result.outcome = Outcome::OutOfMemory;
            else
                result.message = failure.what();
        } catch (const std::exception& failure) {
            result.message = failure.what();
        }
    } catch (...) {
        // Only a failure to make the message could come here.
        result.outcome = Outcome::OutOfMemory;
        result.message.clear();
    }
    return result;
}

PictureResult convertPicture(const BatchOptions& options, std::size_t index, Turn& turn) noexcept
{
    PictureResult result;
    try {
        convert(options, index, turn, result);
    } catch (...) {
        PictureResult failure = failureOf(std::current_exception());
        result.outcome = failure.outcome;
        result.message = std::move(failure.message);
    }
    return result;
}

} // namespace dotmosaic

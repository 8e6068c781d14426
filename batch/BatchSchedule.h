#pragma once

#include "FileId.h"
#include "FreshProcess.h"
#include "OutputTarget.h"
#include "OwnStackThread.h"
#include "RunProgress.h"
#include "Turn.h"

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace dotmosaic {

// Converts pictures, up to a number of them at once, with the results of
// converting them one after another: each job writes its page where it is
// to go (unnamed, or under a hidden name), and the pages are put in place in
// the pictures' order, each refusing the pages put in place before it. What
// a picture says is reported at its turn. A job that writes into its output
// itself or reads standard input waits for its turn (see Turn). A picture
// that may have read what an earlier page changed is converted again at its
// turn; once memory runs out, or a disk fills, the rest of the run converts
// one picture at a time, and the picture that ran out is converted again
// alone: on the caller's thread, once the other threads have ended and given
// back their stacks, so that it has the room one after another has; or,
// where the caller asks (restartWith), by a fresh process that takes the run
// over from there, since what the jobs left in the heap stays in this one.
class BatchSchedule {
public:
    // One picture's conversion: the job for picture `index`, asking `turn`
    // what the pictures before it did. It must not throw.
    using Job = std::function<PictureResult(std::size_t index, Turn& turn)>;

    // How many pictures are converted at once (`jobs`, threads) and how many
    // may be in flight (`window`: started and not yet done with).
    struct Size {
        int jobs = 1;
        std::size_t window = 1;
    };
    // The size for `asked` jobs and `pictures` pictures within the
    // descriptors the process may open and the signal clean-up's names.
    static Size sizeFor(int asked, std::size_t pictures);

    // `pictures` names the pictures in the messages; `report` gets what each
    // says, in their order.
    BatchSchedule(const std::vector<std::string>& pictures, Job job, RunReport& report, Size size);
    BatchSchedule(const BatchSchedule&) = delete;
    BatchSchedule& operator=(const BatchSchedule&) = delete;

    // A run taken over from another process: it starts at `state.from`,
    // with what the pictures before it did. Before run().
    void takeOver(const RunState& state);
    // Where a picture that ran out of memory among jobs is to be converted
    // again alone, once no other thread is left and nothing else is in
    // flight, `restart` is called with where the run stands, to go on in a
    // fresh process; where it returns, the run goes on here. Before run().
    void restartWith(std::function<void(const RunState&)> restart) { restart_ = std::move(restart); }

    // Converts every picture; false when any failed.
    bool run();

private:
    class JobTurn;
    friend class JobTurn;

    // A picture converted and waiting for its turn, with what its turn knew.
    struct Converted {
        PictureResult result;
        std::size_t seen = 0; // the pictures done with when it was opened
        bool lean = false;    // opened once memory had run out
        bool alone = false;   // at its turn, left to the caller's thread to convert again alone
    };
    // What a picture done with changed on disk.
    struct Changes {
        bool any = false;
        std::optional<FileId> written;  // its page, or the file it wrote into
        std::optional<FileId> replaced; // the old page that its page replaced by name
        PrintedInto printed;            // the files its path or message went into
        bool touched(const FileId& file) const
        {
            return written == file || replaced == file || printed.path == file || printed.message == file;
        }
    };
    // A page written in this run, so that a second picture cannot replace it.
    struct WrittenPage {
        FileId file;
        std::size_t picture; // its index
    };

    std::size_t total() const { return pictures_.size(); }
    bool onCaller() const { return std::this_thread::get_id() == caller_; }
    void work();
    void leave(std::size_t helper);
    void endOtherThreads(std::unique_lock<std::mutex>& lock);
    void giveUpLater(std::size_t index);
    Converted convert(std::size_t index) noexcept;
    void waitForTurn(std::size_t index);
    bool readsChanged(std::size_t index, std::size_t seen, const std::optional<FileId>& picture) const;
    std::vector<Refusal> refusals(const std::string& output) const;
    void finished(std::size_t index, Converted converted);
    void doTurns(std::unique_lock<std::mutex>& lock);
    bool complete(std::size_t index);

    const std::vector<std::string>& pictures_;
    const Job job_;
    RunReport& report_;
    std::mutex mutex_;
    std::condition_variable turnChanged_;
    std::size_t next_ = 0;   // the next picture to start
    std::size_t turn_ = 0;   // the pictures done with, in order: the next one's turn
    bool turnTaken_ = false; // a thread is doing the turns of the pictures ready
    // The pictures in flight, by index modulo the window, converted and
    // waiting for their turn; and what the pictures done with changed, by
    // index modulo twice the window: a picture in flight looks back less than
    // a window, to the turn when it was opened, and a slot is reused once
    // every picture that may look back to it is done with.
    std::vector<std::optional<Converted>> converted_;
    std::vector<Changes> changes_;
    const std::size_t window_;
    const int helpers_;                   // threads that convert, besides the caller's (none for one job)
    std::vector<OwnStackThread> threads_; // those started, touched by the caller's thread alone
    std::vector<bool> left_;              // of those, the ones that have left work()
    std::size_t live_ = 0;                // threads started that have not left work()
    std::thread::id caller_;              // the thread that called run()
    bool parallel_ = false;               // all started, other threads convert: the caller's waits
    bool handOver_ = false;               // a turn waits for the caller's thread (see complete)
    bool callerWaits_ = false;            // the caller's thread waits for a turn inside a job
    std::vector<WrittenPage> written_;    // grows at the turns
    bool allGood_ = true;                 // changed at the turns
    bool lean_ = false;                   // memory ran out: no more pictures at once
    std::size_t converting_ = 0;          // pictures being converted, outside their turn
    std::size_t waiting_ = 0;             // of those, the ones waiting for their turn
    const std::string outOfMemory_;
    // The picture handed over to the caller's thread to be converted again
    // alone, until it is: the threads that leave meanwhile free the later
    // pictures' results.
    std::optional<std::size_t> againAlone_;
    std::function<void(const RunState&)> restart_;
};

} // namespace dotmosaic

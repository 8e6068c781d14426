#include "BatchSchedule.h"

#include "PictureJob.h"
#include "SignalCleanup.h"
#include "UserMessages.h"

#include <algorithm>
#include <exception>
#include <malloc.h>
#include <sys/resource.h>
#include <thread>
#include <utility>

namespace dotmosaic {

// What the schedule offers one picture's job.
class BatchSchedule::JobTurn final : public Turn {
public:
    JobTurn(BatchSchedule& schedule, std::size_t index, Converted& converted)
        : schedule_(schedule), index_(index), converted_(converted)
    {
    }

    void wait() override { schedule_.waitForTurn(index_); }

    std::vector<Refusal> open(const std::string& output) override
    {
        const std::lock_guard lock(schedule_.mutex_);
        converted_.seen = schedule_.turn_;
        converted_.lean = schedule_.lean_;
        return schedule_.refusals(output);
    }

    std::vector<Refusal> written(const std::string& output) const override
    {
        return schedule_.refusals(output);
    }

    bool changed(const std::optional<FileId>& picture) const override
    {
        return schedule_.readsChanged(index_, converted_.seen, picture);
    }

    void wroteInto(const std::optional<FileId>& file) override
    {
        Changes& change = schedule_.changes_[index_ % schedule_.changes_.size()];
        change.any = true;
        if (file) {
            change.written = file;
            const std::lock_guard lock(schedule_.mutex_);
            schedule_.written_.push_back({*file, index_});
        }
    }

    void rowsWritten(int done, int rows) override { schedule_.report_.update(index_, done, rows); }
    void holdProgress(bool held) override { schedule_.report_.hold(held); }

private:
    BatchSchedule& schedule_;
    const std::size_t index_;
    Converted& converted_;
};

// A picture being converted holds up to 8 descriptors (its file, the output
// and its folder, the page), one waiting for its turn 2 (the page and its
// folder). As many as convert may wait, so that a long picture does not stop
// the others at once; no more, since each page waiting takes its room on
// disk. The pages in flight stay within the signal clean-up's names.
BatchSchedule::Size BatchSchedule::sizeFor(int asked, std::size_t pictures)
{
    constexpr long kPerJob = 8;
    constexpr long kPerWaiting = 2;
    long descriptors = 1024;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        descriptors = static_cast<long>(std::min<rlim_t>(limit.rlim_cur, 1 << 20));
    const long budget = std::max(0L, descriptors - 32);
    long jobs = std::min<long>(asked, static_cast<long>(std::min<std::size_t>(pictures, 1 << 20)));
    jobs = std::max(1L, std::min(jobs, budget / (kPerJob + kPerWaiting)));
    long window = std::min(
        {2 * jobs, (budget - kPerJob * jobs) / kPerWaiting, static_cast<long>(kTemporaryNameSlots / 2)});
    window = std::max(window, jobs);
    return {static_cast<int>(jobs), static_cast<std::size_t>(window)};
}

BatchSchedule::BatchSchedule(const std::vector<std::string>& pictures, Job job, RunReport& report, Size size)
    : pictures_(pictures), job_(std::move(job)), report_(report), converted_(size.window),
      changes_(2 * size.window), window_(size.window), helpers_(size.jobs > 1 ? size.jobs : 0),
      outOfMemory_(notEnoughMemory())
{
    // What the turns keep needs no memory later, when it may have run out;
    // nor does ending the threads once it has.
    written_.reserve(pictures.size());
    threads_.reserve(static_cast<std::size_t>(std::max(helpers_, 0)));
    left_.assign(static_cast<std::size_t>(std::max(helpers_, 0)), false);
}

void BatchSchedule::takeOver(const RunState& state)
{
    next_ = turn_ = state.from;
    allGood_ = state.allGood;
    for (const RunState::Page& page : state.pages)
        written_.push_back({page.file, page.picture});
}

bool BatchSchedule::run()
{
    caller_ = std::this_thread::get_id();
    // The threads take their first picture once all are started: what the
    // C library allocates for each (its thread-local table) and what holds
    // it here lie below whatever the pictures allocate. They are freed on
    // this thread when the threads are joined, and kept in its cache of
    // small blocks, counted as in use: among the pictures' blocks, they
    // would keep the heap's top from being given back before the picture
    // that ran out of memory is converted again.
    // Without memory or a process slot for a thread, fewer pictures are
    // converted at once (with none, one after another here).
    try {
        for (int i = 0; i < helpers_; ++i) {
            const std::size_t helper = threads_.size();
            {
                const std::lock_guard lock(mutex_);
                ++live_;
            }
            try {
                threads_.emplace_back([this, helper] {
                    work();
                    leave(helper);
                });
            } catch (...) {
                const std::lock_guard lock(mutex_);
                --live_;
                throw;
            }
        }
    } catch (const std::exception&) {
    }
    {
        const std::lock_guard lock(mutex_);
        parallel_ = !threads_.empty();
        turnChanged_.notify_all();
    }
    work();
    for (OwnStackThread& thread : threads_)
        thread.join();
    return allGood_;
}

// Takes pictures as long as there are. While other threads convert them, the
// caller's thread waits (until every turn is done) and holds nothing the
// pictures freed; once memory has run out (or a disk filled), the other
// threads leave and the caller's converts the rest one picture at a time.
void BatchSchedule::work()
{
    const bool caller = onCaller();
    for (;;) {
        std::size_t index = 0;
        {
            std::unique_lock lock(mutex_);
            turnChanged_.wait(lock, [&] {
                if (!caller)
                    return parallel_ && (next_ == total() || lean_ || next_ - turn_ < window_);
                return turn_ == total() || (handOver_ && !turnTaken_) ||
                       ((lean_ || !parallel_) && next_ < total() && next_ - turn_ < window_ &&
                        (!lean_ || next_ == turn_));
            });
            if (caller && handOver_ && !turnTaken_) {
                doTurns(lock);
                continue;
            }
            if (next_ == total() || (!caller && lean_)) {
                // What this thread's jobs made and the run now drops is given
                // back here, before the thread ends and returns its cache of
                // small blocks to the heap: freed on the caller's thread, it
                // would stay in that thread's cache, counted as in use, and
                // keep the heap's top from being given back.
                if (!caller && againAlone_)
                    giveUpLater(*againAlone_);
                return;
            }
            index = next_++;
            changes_[index % changes_.size()] = {};
            ++converting_;
        }
        finished(index, convert(index));
    }
}

// Thread `helper` has left work(): the caller's thread may join it.
void BatchSchedule::leave(std::size_t helper)
{
    const std::lock_guard lock(mutex_);
    left_[helper] = true;
    --live_;
    turnChanged_.notify_all();
}

// On the caller's thread, once memory has run out: waits until no other
// job converts and every other thread has left (but those whose job waits
// for its turn, which cannot come before this one's), and joins those that
// left, so that their stacks are given back.
void BatchSchedule::endOtherThreads(std::unique_lock<std::mutex>& lock)
{
    turnChanged_.wait(lock,
                      [&] { return converting_ == waiting_ && live_ + (callerWaits_ ? 1 : 0) == waiting_; });
    lock.unlock();
    for (std::size_t helper = 0; helper < threads_.size(); ++helper) {
        bool left = false;
        {
            const std::lock_guard check(mutex_);
            left = left_[helper];
        }
        if (left)
            threads_[helper].join();
    }
    lock.lock();
}

BatchSchedule::Converted BatchSchedule::convert(std::size_t index) noexcept
{
    Converted converted;
    try {
        JobTurn turn(*this, index, converted);
        converted.result = job_(index, turn);
    } catch (...) {
        converted.result = {};
        converted.result.outcome = Outcome::OutOfMemory;
    }
    return converted;
}

void BatchSchedule::waitForTurn(std::size_t index)
{
    std::unique_lock lock(mutex_);
    if (turn_ == index)
        return;
    // The caller's thread does the turns handed over to it from here too,
    // since the turn it waits for comes after them.
    const bool caller = onCaller();
    ++waiting_;
    if (caller)
        callerWaits_ = true;
    turnChanged_.notify_all();
    for (;;) {
        turnChanged_.wait(lock, [&] { return turn_ == index || (caller && handOver_ && !turnTaken_); });
        if (turn_ == index)
            break;
        doTurns(lock);
    }
    --waiting_;
    if (caller)
        callerWaits_ = false;
}

// At the turn of picture `index`: whether an earlier picture, done with since
// this one was opened, changed what it read: wrote into its file, replaced it
// by name (a later picture named as the earlier's page, or a link to it), or
// printed its path or message into it (standard output or error redirected
// to a picture of the run).
// A picture that could not be opened may have been made meanwhile. Converted
// one after another, it would have read what the earlier left.
bool BatchSchedule::readsChanged(std::size_t index, std::size_t seen,
                                 const std::optional<FileId>& picture) const
{
    for (std::size_t i = seen; i < index; ++i) {
        const Changes& change = changes_[i % changes_.size()];
        if (picture ? change.touched(*picture) : change.any)
            return true;
    }
    return false;
}

// The pages written so far, refused to a page going to `output`. The list
// grows at the turns alone: read under the lock, or at a turn.
std::vector<Refusal> BatchSchedule::refusals(const std::string& output) const
{
    std::vector<Refusal> refused;
    if (output == "-")
        return refused; // pages asked for by "-" follow one another there, as `cat` would put them
    refused.reserve(written_.size());
    for (const WrittenPage& page : written_)
        refused.push_back(
            {page.file, "the page " + output + " was already written from " + pictures_[page.picture]});
    return refused;
}

// Picture `index` is converted: the pictures ready from the turn on are done
// with in order, by whichever thread finds them so.
void BatchSchedule::finished(std::size_t index, Converted converted)
{
    // Memory that ran out, or a disk that filled, among jobs: the picture is
    // converted again (see complete), and what it says now is never told.
    // Given back here, on the thread that made it, it is not held in the
    // heap while the picture is converted again.
    const Outcome outcome = converted.result.outcome;
    if (helpers_ > 0 && !converted.lean &&
        (outcome == Outcome::OutOfMemory || outcome == Outcome::OutOfRoom)) {
        std::string().swap(converted.result.message);
        std::string().swap(converted.result.output);
    }
    std::unique_lock lock(mutex_);
    converted_[index % window_].emplace(std::move(converted));
    --converting_;
    turnChanged_.notify_all();
    if (!turnTaken_)
        doTurns(lock);
}

// Once memory has run out among jobs, before picture `index` is converted
// again alone: the later pictures in hand give up what they hold, to be
// converted again at their turns. `mutex_` held.
void BatchSchedule::giveUpLater(std::size_t index)
{
    for (std::size_t later = index + 1; later < next_; ++later) {
        std::optional<Converted>& other = converted_[later % window_];
        if (other && other->result.outcome != Outcome::ConvertAgain) {
            other.emplace(); // (a string assigned an empty one would keep its memory)
            other->result.outcome = Outcome::ConvertAgain;
        }
    }
}

// Does the turns of the pictures ready from the turn on, `lock` held and no
// other thread doing them; stops at a turn handed over to the caller's thread.
void BatchSchedule::doTurns(std::unique_lock<std::mutex>& lock)
{
    turnTaken_ = true;
    handOver_ = false;
    while (turn_ < total() && converted_[turn_ % window_]) {
        const std::size_t current = turn_;
        lock.unlock();
        const bool done = complete(current);
        lock.lock();
        if (!done)
            break;
        converted_[current % window_].reset();
        ++turn_;
        turnChanged_.notify_all();
    }
    turnTaken_ = false;
    turnChanged_.notify_all();
}

// At the turn of picture `index`: its page put in place, what it said
// reported. False where the turn is left to the caller's thread.
bool BatchSchedule::complete(std::size_t index)
{
    std::optional<Converted>& converted = converted_[index % window_];
    if (!converted->alone && (converted->result.outcome == Outcome::ConvertAgain ||
                              readsChanged(index, converted->seen, converted->result.picture)))
        converted.emplace(convert(index)); // at its turn now, as if alone
    // Memory that ran out while other pictures may have been converted too:
    // the rest of the run converts one picture at a time, and this one is
    // converted again with what one after another would have: on the
    // caller's thread, once the other jobs have stopped and their threads
    // have ended (but those whose job waits for its turn), and once the
    // later pictures in hand have given up what they hold (their pages,
    // their messages: memory taken while the others ran, which would keep
    // the heap from shrinking back), to be converted again at their turns.
    // So is a page that ran out of room on disk, whose room the later pages
    // in hand took.
    const Outcome outcome = converted->result.outcome;
    if (helpers_ > 0 && !converted->lean &&
        (outcome == Outcome::OutOfMemory || outcome == Outcome::OutOfRoom)) {
        std::unique_lock lock(mutex_);
        lean_ = true;
        turnChanged_.notify_all();
        if (!onCaller()) {
            // Only what the turn needs is kept: the rest is freed on this
            // thread (see work()).
            converted.emplace();
            converted->result.outcome = outcome;
            converted->alone = true;
            againAlone_ = index;
            handOver_ = true;
            return false;
        }
        endOtherThreads(lock);
        giveUpLater(index);
        againAlone_.reset();
        // With no job in flight (none waits for its turn with a page of its
        // own), the run may go on in a fresh process: whatever the jobs left
        // mapped (a block the C library had to map into the heap for good
        // when the heap could not grow, a stack), the picture then starts
        // from the memory a lone run starts from.
        const bool restart = restart_ && outcome == Outcome::OutOfMemory && waiting_ == 0 && !callerWaits_;
        lock.unlock();
        converted.reset();
        if (restart) {
            for (OwnStackThread& thread : threads_)
                thread.join();
            RunState state;
            state.from = index;
            state.allGood = allGood_;
            state.outputError = standardOutputError();
            try {
                state.pages.reserve(written_.size());
                for (const WrittenPage& page : written_)
                    state.pages.push_back({page.file, page.picture});
                restart_(state);
            } catch (...) {
            }
        }
        // What was freed comes back to the system: the heap's top, which the
        // jobs grew and the C library keeps for reuse (up to twice the size
        // of the largest block it gave back).
        ::malloc_trim(0);
        converted.emplace(convert(index));
    }
    PictureResult& result = converted->result;
    bool placed = false;
    if (result.page) {
        try {
            const PageChange change = result.page->place(refusals(result.output));
            Changes& changed = changes_[index % changes_.size()];
            changed.any = true;
            changed.written = change.written;
            changed.replaced = change.replaced;
            if (change.written) {
                const std::lock_guard lock(mutex_);
                written_.push_back({*change.written, index});
            }
            placed = true;
        } catch (...) {
            PictureResult failure = failureOf(std::current_exception());
            result.outcome = failure.outcome;
            result.message = std::move(failure.message);
        }
        result.page.reset();
    }
    // A signal ending the run may have removed the hidden pages or cut a call
    // short: nothing is reported from then on.
    stopWhenEndingBySignal();
    const bool ok = result.outcome == Outcome::Written;
    if (!ok)
        allGood_ = false;
    const char* message = ok ? nullptr
                          : result.outcome == Outcome::OutOfMemory && result.message.empty()
                              ? outOfMemory_.c_str()
                              : result.message.c_str();
    changes_[index % changes_.size()].printed =
        report_.finish(index, placed ? result.output.c_str() : nullptr, message);
    return true;
}

} // namespace dotmosaic

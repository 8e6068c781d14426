#include "SignalCleanup.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <iterator>
#include <pthread.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <unistd.h>
#include <utility>

namespace dotmosaic {

namespace {

constexpr std::size_t kNameSize = 256; // NAME_MAX and its end

// What a slot of the handler's tables holds.
enum class SlotState {
    Free,   // nothing: a claim may take it
    Busy,   // being filled, or being given up: the handler passes it by
    Held,   // a name to remove (or a file to cut back) on a signal
    Making, // a held name whose file thread `maker` is making
};
constexpr SlotState kFree = SlotState::Free;
constexpr SlotState kBusy = SlotState::Busy;
constexpr SlotState kHeld = SlotState::Held;
constexpr SlotState kMaking = SlotState::Making;
struct NameSlot {
    std::atomic<SlotState> state{kFree};
    std::atomic<pid_t> maker{0};
    int folder = -1;
    char name[kNameSize] = {};
};
NameSlot slots[kTemporaryNameSlots];

// Set by the signal handler before it removes the names: from then on no
// thread makes a new one.
std::atomic<bool> ending{false};

// Takes a free slot of `table` (Free to Busy), lets `fill` write it, then
// hands it to the signal handler (Held). Returns its index, or -1 when
// every slot is taken: what it stands for is then only undone by the code
// that made it.
template <typename Slot, std::size_t N, typename Fill> int claimSlot(Slot (&table)[N], Fill fill) noexcept
{
    for (int i = 0; i < static_cast<int>(N); ++i) {
        SlotState expected = kFree;
        if (table[i].state.compare_exchange_strong(expected, kBusy)) {
            fill(table[i]);
            table[i].state.store(kHeld, std::memory_order_release);
            return i;
        }
    }
    return -1;
}

template <typename Slot, std::size_t N> void releaseSlot(Slot (&table)[N], int slot) noexcept
{
    if (slot >= 0)
        table[slot].state.store(kFree, std::memory_order_release);
}

int registerName(int folder, const std::string& name) noexcept
{
    if (name.size() >= kNameSize)
        return -1;
    return claimSlot(slots, [&](NameSlot& slot) {
        slot.folder = folder;
        std::memcpy(slot.name, name.c_str(), name.size() + 1);
    });
}

// Files to cut back on a signal; states as for names (never Making). `writer` is the thread inside write()
// into the file, or 0.
struct CutBackSlot {
    std::atomic<SlotState> state{kFree};
    std::atomic<pid_t> writer{0};
    int fd = -1;
    off_t length = 0;
};
CutBackSlot cutBacks[4];

// The threads putting a page in place (see PuttingPageInPlace), 0 for a free
// slot. More at once than this go without the handler waiting for them.
std::atomic<pid_t> placers[8];

// Nanoseconds on the monotonic clock (clock_gettime is async-signal-safe).
long long monotonicNanoseconds() noexcept
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// A second from now: how long the handler waits for calls in other threads
// (a call that hangs, on a network file system, must not keep the process
// from ending).
long long aSecondFromNow() noexcept
{
    return monotonicNanoseconds() + 1000000000;
}

// Waits while `busy` says another thread is inside a call the handler must
// not overtake, until `giveUp` at most. Async-signal-safe.
template <typename Busy> void waitWhile(Busy busy, long long giveUp) noexcept
{
    const timespec pause{0, 20000};
    while (busy() && monotonicNanoseconds() < giveUp)
        ::nanosleep(&pause, nullptr);
}

// A thread that finds the process ending by a signal stops where it is: the
// handler ends the process (in whichever thread it runs) as soon as it has
// removed the names and cut the files back.
[[noreturn]] void waitForTheEnd() noexcept
{
    for (;;)
        ::pause();
}

// Async-signal-safe: unlinkat on names already in place, ftruncate and lseek
// on files. A name whose file another thread is making is removed once that
// call has returned (waited for a second at most); one this thread was making
// when the signal came is removed at once (the call made the file or it did
// not). A file is cut back once no other thread is inside a write() into it.
void removeRegisteredNames() noexcept
{
    ending.store(true);
    const pid_t self = ::gettid();
    const long long namesGiveUp = aSecondFromNow();
    // A page being put in place gets there (or fails) before its names are
    // removed: a hidden name removed under a rename would make the rename
    // fail, or the next page's, told as a false reason. A placer says so
    // before it reads `ending`, and `ending` is set before this reads them:
    // either the placer sees `ending` and places nothing, or this waits.
    for (std::atomic<pid_t>& placer : placers)
        waitWhile(
            [&] {
                const pid_t thread = placer.load();
                return thread != 0 && thread != self;
            },
            namesGiveUp);
    for (NameSlot& slot : slots) {
        SlotState state = slot.state.load();
        if (state == kMaking && slot.maker.load() != self) {
            waitWhile([&] { return slot.state.load() == kMaking; }, namesGiveUp);
            state = slot.state.load();
        }
        if (state == kHeld || state == kMaking)
            ::unlinkat(slot.folder, slot.name, 0);
    }
    // No write into a held file lands after its ftruncate. A writer says it
    // is in write() (`writer`) before it reads `ending`, and this handler set
    // `ending` before it reads `writer` (every access sequentially
    // consistent): either the writer sees `ending` and writes nothing more,
    // or this sees the writer and waits until its write() has returned, and
    // the writer then sees `ending` before its next one. A write() in this
    // very thread was done when the signal came, and is never resumed. A slot
    // read here as not held (free, being filled, being given up) has no
    // write() left that does not see `ending`; one read as held and given up
    // afterwards waits in its destructor for the process to end, so its
    // descriptor and length stay those of its page. Only a write() hung past
    // the wait's second could still land.
    const long long writesGiveUp = aSecondFromNow();
    for (CutBackSlot& slot : cutBacks) {
        if (slot.state.load() != kHeld)
            continue;
        waitWhile(
            [&] {
                const pid_t writer = slot.writer.load();
                return writer != 0 && writer != self;
            },
            writesGiveUp);
        if (::ftruncate(slot.fd, slot.length) == 0)
            ::lseek(slot.fd, slot.length, SEEK_SET); // shared with the shell: its next write follows
    }
}

void endBySignal(int signal, siginfo_t* info, void*)
{
    const int savedErrno = errno;
    removeRegisteredNames();
    std::signal(signal, SIG_DFL);
    // A fault the kernel raised (a bad address, say) comes again as soon as
    // the handler returns, now with the default action and the fault's own
    // state for a core dump.
    const bool fault = (signal == SIGSEGV || signal == SIGBUS || signal == SIGFPE || signal == SIGILL ||
                        signal == SIGTRAP || signal == SIGSYS) &&
                       info != nullptr && info->si_code > 0;
    if (fault) {
        errno = savedErrno;
        return;
    }
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signal);
    errno = savedErrno;
}

// A CPU-time limit with no room between soft and hard ends the process by
// SIGKILL, which nothing can catch; a second of room makes SIGXCPU come first.
void makeRoomBeforeCpuKill()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_CPU, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur != limit.rlim_max || limit.rlim_cur < 2)
        return;
    limit.rlim_cur -= 1;
    ::setrlimit(RLIMIT_CPU, &limit);
}

} // namespace

TemporaryName::TemporaryName(int folder, std::string name)
    : folder_(folder), name_(std::move(name)), slot_(registerName(folder, name_))
{
}

TemporaryName::TemporaryName(TemporaryName&& other) noexcept
    : folder_(std::exchange(other.folder_, -1)), name_(std::exchange(other.name_, {})),
      slot_(std::exchange(other.slot_, -1))
{
}

TemporaryName& TemporaryName::operator=(TemporaryName&& other) noexcept
{
    if (this != &other) {
        remove();
        folder_ = std::exchange(other.folder_, -1);
        name_ = std::exchange(other.name_, {});
        slot_ = std::exchange(other.slot_, -1);
    }
    return *this;
}

TemporaryName::~TemporaryName()
{
    remove();
}

void TemporaryName::remove() noexcept
{
    if (!name_.empty())
        ::unlinkat(folder_, name_.c_str(), 0);
    forget();
}

bool TemporaryName::beginMaking() noexcept
{
    // The slot says "making" before the flag is read, and the handler sets the
    // flag before it reads the slots: one of the two sees the other.
    if (slot_ >= 0) {
        slots[slot_].maker.store(::gettid());
        slots[slot_].state.store(kMaking);
    }
    if (!ending.load())
        return true;
    if (slot_ >= 0)
        slots[slot_].state.store(kHeld);
    errno = EINTR;
    return false;
}

void TemporaryName::endMaking() noexcept
{
    if (slot_ >= 0)
        slots[slot_].state.store(kHeld);
}

void TemporaryName::forget() noexcept
{
    name_.clear();
    releaseSlot(slots, std::exchange(slot_, -1));
}

CutBackOnSignal::CutBackOnSignal(int fd, off_t length) noexcept
    : slot_(claimSlot(cutBacks, [&](CutBackSlot& slot) {
          slot.fd = fd;
          slot.length = length;
      }))
{
}

CutBackOnSignal::~CutBackOnSignal()
{
    if (slot_ < 0)
        return;
    // Given up before `ending` is read, as a writer says it writes: a handler
    // that found the slot held is cutting this file back, and gets to.
    cutBacks[slot_].state.store(kBusy);
    if (ending.load())
        waitForTheEnd();
    releaseSlot(cutBacks, slot_);
}

void CutBackOnSignal::beginWriting() const noexcept
{
    if (slot_ < 0)
        return;
    CutBackSlot& slot = cutBacks[slot_];
    slot.writer.store(::gettid());
    if (ending.load()) {
        slot.writer.store(0);
        waitForTheEnd();
    }
}

void CutBackOnSignal::endWriting() const noexcept
{
    if (slot_ >= 0)
        cutBacks[slot_].writer.store(0);
}

PuttingPageInPlace::PuttingPageInPlace() noexcept
{
    const pid_t self = ::gettid();
    for (int i = 0; i < static_cast<int>(std::size(placers)) && slot_ < 0; ++i) {
        pid_t expected = 0;
        if (placers[i].compare_exchange_strong(expected, self))
            slot_ = i;
    }
    if (ending.load()) {
        if (slot_ >= 0)
            placers[slot_].store(0);
        waitForTheEnd();
    }
}

PuttingPageInPlace::~PuttingPageInPlace()
{
    if (slot_ >= 0)
        placers[slot_].store(0);
    if (ending.load())
        waitForTheEnd();
}

void stopWhenEndingBySignal() noexcept
{
    if (ending.load())
        waitForTheEnd();
}

std::string randomTemporaryName()
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char bytes[12];
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        static std::atomic<unsigned> counter{0};
        unsigned long long seed = static_cast<unsigned long long>(::getpid()) << 32 ^
                                  static_cast<unsigned long long>(std::time(nullptr)) ^
                                  counter++ * 2654435761u;
        for (unsigned char& b : bytes) {
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            b = static_cast<unsigned char>(seed >> 56);
        }
    }
    std::string name = ".dotmosaic-";
    for (const unsigned char b : bytes)
        name += letters[b % (sizeof letters - 1)];
    return name;
}

void endOnSignalsWithoutTemporaryPages()
{
    struct sigaction action {};
    action.sa_sigaction = endBySignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO; // no SA_RESTART: a blocked open returns to us
    const int signals[] = {
        SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE, SIGUSR1, SIGSEGV, SIGUSR2,
        SIGPIPE,   SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,  SIGPWR,  SIGSYS,
#ifdef SIGSTKFLT
        SIGSTKFLT,
#endif
    };
    auto take = [&](int signal) {
        // A signal the caller was started ignoring (nohup, a background job)
        // stays ignored, and one that something else already handles (a
        // sanitizer's fault handler) stays with it.
        struct sigaction old {};
        if (::sigaction(signal, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) != 0 ||
            old.sa_handler != SIG_DFL)
            return;
        ::sigaction(signal, &action, nullptr);
    };
    for (const int signal : signals)
        take(signal);
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
        take(signal);
    makeRoomBeforeCpuKill();
}

} // namespace dotmosaic

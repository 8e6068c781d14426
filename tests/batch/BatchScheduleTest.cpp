// The schedule run in process with fake jobs: what is reported, in which
// order, and which pictures are converted again, whatever order the jobs
// finish in.

#include "BatchSchedule.h"
#include "PageFileError.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <vector>

using dotmosaic::BatchSchedule;
using dotmosaic::FileId;
using dotmosaic::Outcome;
using dotmosaic::PictureResult;
using dotmosaic::Refusal;
using dotmosaic::Turn;

namespace {

// One attempt at a picture, as its fake job plays it.
struct Attempt {
    Outcome outcome = Outcome::Written;
    const char* message = "";
    int page = 0;               // the page's file (its inode): 0 for a page written into its output
    int reads = 0;              // the picture's file: 0 for one that could not be opened
    bool refuseEarlier = false; // the page is refused when an earlier page is its file
};

// One picture: its attempts in order (the last repeats), and the pictures
// whose first attempt must have returned before its first attempt returns,
// to set the order in which the jobs finish.
struct Script {
    std::vector<Attempt> attempts;
    std::set<std::size_t> after = {};
};

// "p" NUMBER EXTENSION, the names of the pictures and their pages.
std::string named(std::size_t index, const char* extension)
{
    std::string name = std::to_string(index);
    name.insert(0, 1, 'p');
    return name.append(extension);
}

FileId file(int inode)
{
    return {1, static_cast<ino_t>(inode)};
}

// The files that standard output and error are redirected to, as the
// report tells them: pictures of the run may read them.
constexpr int kStandardOutputsFile = 401;
constexpr int kStandardErrorsFile = 402;

// The report as lines: "PATH" for a page put in place, "! MESSAGE" for a
// failure, in the order they came, printed into the two files above.
class RecordedReport final : public dotmosaic::RunReport {
public:
    void update(std::size_t, int, int) override {}
    void hold(bool) override {}
    dotmosaic::PrintedInto finish(std::size_t index, const char* page, const char* message) override
    {
        const std::lock_guard lock(mutex_);
        std::string line = std::to_string(index);
        line += ':';
        if (page != nullptr)
            line.append(" ").append(page);
        if (message != nullptr)
            line.append(" ! ").append(message);
        lines.push_back(line);
        dotmosaic::PrintedInto printed;
        if (page != nullptr)
            printed.path = file(kStandardOutputsFile);
        if (message != nullptr)
            printed.message = file(kStandardErrorsFile);
        return printed;
    }

    std::mutex mutex_;
    std::vector<std::string> lines;
};

// What the fake jobs did, shared by them all.
struct Log {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::size_t, int> attempts;   // of each picture
    std::set<std::size_t> returned;        // pictures whose first attempt returned
    std::vector<std::string> events;       // "drop N" for a page given up
    int converting = 0;                    // jobs inside their conversion now
    std::map<std::size_t, int> mostAtOnce; // of each picture's last attempt: jobs converting beside it
    std::map<std::size_t, long> threads;   // of each picture's last attempt: the process's threads then

    void note(std::string event)
    {
        const std::lock_guard lock(mutex);
        events.push_back(std::move(event));
    }
};

// A page waiting for its turn: put in place, or dropped.
class FakePage final : public dotmosaic::PendingOutput {
public:
    FakePage(Log& log, std::size_t index, const Attempt& attempt)
        : log_(log), index_(index), attempt_(attempt)
    {
    }
    ~FakePage() override
    {
        if (!placed_)
            log_.note("drop " + std::to_string(index_));
    }

    dotmosaic::PageChange place(const std::vector<Refusal>& refusals) override
    {
        if (attempt_.refuseEarlier)
            for (const Refusal& refusal : refusals)
                if (refusal.file == file(attempt_.page))
                    throw dotmosaic::PageRefusedError("out.html", refusal.reason);
        placed_ = true;
        return {file(attempt_.page), std::nullopt};
    }

private:
    Log& log_;
    std::size_t index_;
    Attempt attempt_;
    bool placed_ = false;
};

struct RunSeen {
    std::vector<std::string> lines;
    std::map<std::size_t, int> attempts;
    std::vector<std::string> events;
    std::map<std::size_t, int> mostAtOnce;
    std::map<std::size_t, long> threads;
    bool allGood = false;
};

// The threads the process has now, as the system lists them.
long threadsNow()
{
    const std::filesystem::directory_iterator tasks("/proc/self/task");
    return std::distance(begin(tasks), end(tasks));
}

RunSeen runScripts(const std::vector<Script>& scripts, int jobs, std::size_t window)
{
    std::vector<std::string> pictures;
    for (std::size_t i = 0; i < scripts.size(); ++i)
        pictures.push_back(named(i, ".bmp"));
    Log log;
    RecordedReport report;
    const auto job = [&](std::size_t index, Turn& turn) {
        const Script& script = scripts[index];
        int attempt = 0;
        {
            const std::lock_guard lock(log.mutex);
            attempt = log.attempts[index]++;
            ++log.converting;
            log.mostAtOnce[index] = log.converting;
        }
        const long threads = threadsNow();
        {
            const std::lock_guard lock(log.mutex);
            log.threads[index] = threads;
        }
        const Attempt& plan = script.attempts[std::min<std::size_t>(attempt, script.attempts.size() - 1)];
        PictureResult result;
        result.output = named(index, ".html");
        turn.open(result.output);
        if (plan.reads != 0)
            result.picture = file(plan.reads);
        result.outcome = plan.outcome;
        result.message = plan.message;
        if (plan.outcome == Outcome::Written && plan.page != 0)
            result.page = std::make_unique<FakePage>(log, index, plan);
        std::unique_lock lock(log.mutex);
        if (attempt == 0) {
            log.changed.wait(lock, [&] {
                for (const std::size_t other : script.after)
                    if (log.returned.count(other) == 0)
                        return false;
                return true;
            });
            log.returned.insert(index);
        }
        log.mostAtOnce[index] = std::max(log.mostAtOnce[index], log.converting);
        --log.converting;
        log.changed.notify_all();
        return result;
    };
    BatchSchedule schedule(pictures, job, report, {jobs, window});
    RunSeen run;
    run.allGood = schedule.run();
    run.lines = report.lines;
    run.attempts = log.attempts;
    run.events = log.events;
    run.mostAtOnce = log.mostAtOnce;
    run.threads = log.threads;
    return run;
}

// Pages of pictures read from files of their own (201 to 203).
const Attempt kPage1{Outcome::Written, "", 101, 201};
const Attempt kPage2{Outcome::Written, "", 102, 202};
const Attempt kPage3{Outcome::Written, "", 103, 203};

struct Case {
    const char* name;
    int jobs;
    std::vector<Script> scripts;
    std::vector<std::string> lines; // as reported, in order
    std::map<std::size_t, int> attempts;
    std::vector<std::string> events; // pages given up, in the order of the pictures
    bool allGood;
    // Pictures whose last attempt ran with no other job converting and no
    // other thread left: the threads that converted beside it have ended.
    std::set<std::size_t> alone = {};
};

std::ostream& operator<<(std::ostream& out, const Case& c)
{
    return out << c.name;
}

class Schedules : public testing::TestWithParam<Case> {};

TEST_P(Schedules, ReportWhatOneAfterAnotherGives)
{
    const Case& c = GetParam();
    const RunSeen run = runScripts(c.scripts, c.jobs, 2 * static_cast<std::size_t>(c.jobs));
    EXPECT_EQ(run.lines, c.lines);
    EXPECT_EQ(run.attempts, c.attempts);
    // The job threads give up the pages they hold each on its own, in
    // whatever order they come to it: which pages, not the order.
    std::vector<std::string> dropped = run.events;
    std::sort(dropped.begin(), dropped.end());
    EXPECT_EQ(dropped, c.events);
    EXPECT_EQ(run.allGood, c.allGood);
    const long before = threadsNow();
    for (const std::size_t index : c.alone) {
        EXPECT_EQ(run.mostAtOnce.at(index), 1) << "picture " << index;
        EXPECT_EQ(run.threads.at(index), before) << "picture " << index;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Batch, Schedules,
    testing::Values(
        // The jobs finish last picture first; the pages come in the pictures' order.
        Case{"finished_in_reverse",
             3,
             {{{kPage1}, {1}}, {{kPage2}, {2}}, {{kPage3}}},
             {"0: p0.html", "1: p1.html", "2: p2.html"},
             {{0, 1}, {1, 1}, {2, 1}},
             {},
             true},
        Case{"one_job",
             1,
             {{{kPage1}}, {{kPage2}}, {{kPage3}}},
             {"0: p0.html", "1: p1.html", "2: p2.html"},
             {{0, 1}, {1, 1}, {2, 1}},
             {},
             true},
        // A failure is reported at its turn, and the run goes on.
        Case{"a_failure_among_pages",
             3,
             {{{kPage1}, {2}}, {{{Outcome::Failed, "Bitmap image is not valid", 0, 202}}}, {{kPage3}}},
             {"0: p0.html", "1: ! Bitmap image is not valid", "2: p2.html"},
             {{0, 1}, {1, 1}, {2, 1}},
             {},
             false},
        // A page written into its output has no path to print.
        Case{"a_page_into_its_output",
             2,
             {{{{Outcome::Written, "", 0, 201}}}, {{kPage2}}},
             {"0:", "1: p1.html"},
             {{0, 1}, {1, 1}},
             {},
             true},
        // Converting again: asked for by the job, or because an earlier page,
        // put in place after the picture was opened, is the file it read; a
        // picture that could not be opened is converted again after any change.
        Case{"asked_to_convert_again",
             2,
             {{{kPage1}, {1}}, {{{Outcome::ConvertAgain}, kPage2}}},
             {"0: p0.html", "1: p1.html"},
             {{0, 1}, {1, 2}},
             {},
             true},
        Case{"reads_an_earlier_page",
             2,
             {{{kPage1}, {1}}, {{{Outcome::Written, "", 102, 101}}}},
             {"0: p0.html", "1: p1.html"},
             {{0, 1}, {1, 2}},
             {"drop 1"}, // the page of what it read before
             true},
        Case{"reads_another_file",
             2,
             {{{kPage1}, {1}}, {{{Outcome::Written, "", 102, 555}}}},
             {"0: p0.html", "1: p1.html"},
             {{0, 1}, {1, 1}},
             {},
             true},
        // The path printed at an earlier turn went into the picture's file
        // (standard output redirected to it), and so did a message.
        Case{"reads_standard_outputs_file",
             2,
             {{{kPage1}, {1}}, {{{Outcome::Written, "", 102, kStandardOutputsFile}}}},
             {"0: p0.html", "1: p1.html"},
             {{0, 1}, {1, 2}},
             {"drop 1"},
             true},
        Case{"reads_standard_errors_file",
             2,
             {{{{Outcome::Failed, "Bitmap image is not valid", 0, 201}}, {1}},
              {{{Outcome::Written, "", 102, kStandardErrorsFile}}}},
             {"0: ! Bitmap image is not valid", "1: p1.html"},
             {{0, 1}, {1, 2}},
             {"drop 1"},
             false},
        // A path goes to standard output alone, a message to standard error alone.
        Case{"reads_standard_errors_file_after_a_path",
             2,
             {{{kPage1}, {1}}, {{{Outcome::Written, "", 102, kStandardErrorsFile}}}},
             {"0: p0.html", "1: p1.html"},
             {{0, 1}, {1, 1}},
             {},
             true},
        Case{"reads_standard_outputs_file_after_a_message",
             2,
             {{{{Outcome::Failed, "Bitmap image is not valid", 0, 201}}, {1}},
              {{{Outcome::Written, "", 102, kStandardOutputsFile}}}},
             {"0: ! Bitmap image is not valid", "1: p1.html"},
             {{0, 1}, {1, 1}},
             {},
             false},
        Case{"could_not_open_before_an_earlier_page",
             2,
             {{{kPage1}, {1}}, {{{Outcome::Failed, "Cannot open file p1.bmp"}, kPage2}}},
             {"0: p0.html", "1: p1.html"},
             {{0, 1}, {1, 2}},
             {},
             true},
        // Memory that runs out with jobs: that picture is converted again
        // alone, once the other threads have ended, and so are the rest; the
        // later pictures in hand give up what they hold (their pages) and are
        // converted again at their turns, as one after another would.
        Case{"out_of_memory_among_jobs",
             2,
             {{{{Outcome::OutOfMemory, "Not enough memory (40 MiB needed)"}, kPage1}, {1, 2}},
              {{kPage2}},
              {{kPage3}}},
             {"0: p0.html", "1: p1.html", "2: p2.html"},
             {{0, 2}, {1, 2}, {2, 2}},
             {"drop 1", "drop 2"},
             true,
             {0, 1, 2}},
        Case{"out_of_memory_among_eight_jobs",
             8,
             {{{{Outcome::OutOfMemory}, kPage1}, {1, 2, 3}},
              {{{Outcome::OutOfMemory}, kPage2}},
              {{{Outcome::Failed, "Bitmap image is not valid", 0, 203}}},
              {{{Outcome::Written, "", 104, 204}}}},
             {"0: p0.html", "1: p1.html", "2: ! Bitmap image is not valid", "3: p3.html"},
             {{0, 2}, {1, 2}, {2, 2}, {3, 2}},
             {"drop 3"},
             false,
             {0, 1, 2, 3}},
        // Alone, or once the run goes one at a time, it is not tried again.
        Case{"out_of_memory_alone",
             1,
             {{{{Outcome::OutOfMemory}}}, {{kPage2}}},
             {"0: ! Not enough memory", "1: p1.html"},
             {{0, 1}, {1, 1}},
             {},
             false},
        Case{"out_of_memory_again_alone",
             2,
             {{{{Outcome::OutOfMemory, "Not enough memory (40 MiB needed)"}}, {1}}, {{kPage2}}},
             {"0: ! Not enough memory (40 MiB needed)", "1: p1.html"},
             {{0, 2}, {1, 2}},
             {"drop 1"},
             false,
             {0, 1}},
        // A full disk: the later pages in hand give up their room and are
        // converted again at their turns.
        Case{"disk_full_among_jobs",
             3,
             {{{{Outcome::OutOfRoom, "Cannot write p0.html: No space left on device"}, kPage1}, {1, 2}},
              {{kPage2}},
              {{kPage3}}},
             {"0: p0.html", "1: p1.html", "2: p2.html"},
             {{0, 2}, {1, 2}, {2, 2}},
             {"drop 1", "drop 2"},
             true,
             {0, 1, 2}},
        Case{"disk_full_alone",
             1,
             {{{{Outcome::OutOfRoom, "Cannot write p0.html: No space left on device"}}}, {{kPage2}}},
             {"0: ! Cannot write p0.html: No space left on device", "1: p1.html"},
             {{0, 1}, {1, 1}},
             {},
             false},
        // A page refused at its turn: an earlier picture's page is its file.
        Case{"refused_at_its_turn",
             2,
             {{{kPage1}, {1}}, {{{Outcome::Written, "", 101, 301, true}}}},
             {"0: p0.html", "1: ! the page p1.html was already written from p0.bmp"},
             {{0, 1}, {1, 1}},
             {"drop 1"},
             false}),
    [](const testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

// A job at its turn finds every earlier picture reported, whatever order
// the jobs run in.
TEST(Schedule, AJobAtItsTurnFollowsEveryEarlierPicture)
{
    const std::vector<std::string> pictures = {"a.bmp", "b.bmp", "c.bmp", "d.bmp", "e.bmp"};
    RecordedReport report;
    std::vector<std::size_t> reportedAtTurn(pictures.size(), 0);
    const auto job = [&](std::size_t index, Turn& turn) {
        if (index % 2 == 1) {
            turn.wait();
            const std::lock_guard lock(report.mutex_);
            reportedAtTurn[index] = report.lines.size();
        }
        turn.open("-");
        PictureResult result;
        result.outcome = Outcome::Written;
        return result;
    };
    BatchSchedule schedule(pictures, job, report, {4, 8});
    EXPECT_TRUE(schedule.run());
    EXPECT_EQ(reportedAtTurn[1], 1u);
    EXPECT_EQ(reportedAtTurn[3], 3u);
    EXPECT_EQ(report.lines.size(), pictures.size());
}

// The pages written so far are refused by name to a later page's output,
// except for standard output, where pages follow one another.
TEST(Schedule, RefusesEarlierPagesToLaterOutputs)
{
    const std::vector<std::string> pictures = {"a.bmp", "b.bmp"};
    RecordedReport report;
    Log log;
    std::vector<Refusal> toFile;
    std::vector<Refusal> toStandardOutput;
    const auto job = [&](std::size_t index, Turn& turn) {
        PictureResult result;
        result.output = index == 0 ? "a.html" : "b.html";
        if (index == 1) {
            turn.wait();
            toFile = turn.written("b.html");
            toStandardOutput = turn.written("-");
        } else {
            turn.open(result.output);
            result.page = std::make_unique<FakePage>(log, index, kPage1);
        }
        result.outcome = Outcome::Written;
        return result;
    };
    BatchSchedule schedule(pictures, job, report, {2, 4});
    EXPECT_TRUE(schedule.run());
    ASSERT_EQ(toFile.size(), 1u);
    EXPECT_EQ(toFile[0].file, file(101));
    EXPECT_EQ(toFile[0].reason, "the page b.html was already written from a.bmp");
    EXPECT_TRUE(toStandardOutput.empty());
}

} // namespace

#include "FreshProcess.h"

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace dotmosaic {

namespace {

// The environment variable naming the descriptor of the state handed over,
// and the first line of that state.
constexpr char kVariable[] = "DOTMOSAIC_CONVERT_RUN_FD";
constexpr char kHeader[] = "dotmosaic-convert run 1\n";

bool writeAll(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += static_cast<std::size_t>(written);
    }
    return true;
}

std::string readAll(int fd)
{
    std::string text;
    char block[4096];
    for (;;) {
        const ssize_t got = ::read(fd, block, sizeof block);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return text;
        text.append(block, static_cast<std::size_t>(got));
    }
}

} // namespace

void continueInFreshProcess(char** argv, const RunState& state) noexcept
{
    // The state goes in a file of memory that the new program inherits: no
    // name on disk to leave behind, and no limit on the pages' count.
    const int fd = ::memfd_create("dotmosaic-convert-run", 0);
    if (fd < 0)
        return;
    try {
        std::string text = kHeader;
        char line[96];
        std::snprintf(line, sizeof line, "%zu %d %d %zu\n", state.from, state.allGood ? 1 : 0,
                      state.outputError, state.pages.size());
        text += line;
        for (const RunState::Page& page : state.pages) {
            std::snprintf(line, sizeof line, "%" PRIuMAX " %" PRIuMAX " %zu\n",
                          static_cast<std::uintmax_t>(page.file.device),
                          static_cast<std::uintmax_t>(page.file.inode), page.picture);
            text += line;
        }
        if (writeAll(fd, text) && ::lseek(fd, 0, SEEK_SET) == 0) {
            const std::string variable = std::string(kVariable) + "=" + std::to_string(fd);
            std::vector<char*> environment;
            for (char** entry = environ; *entry != nullptr; ++entry)
                if (std::strncmp(*entry, kVariable, sizeof kVariable - 1) != 0 ||
                    (*entry)[sizeof kVariable - 1] != '=')
                    environment.push_back(*entry);
            environment.push_back(const_cast<char*>(variable.c_str()));
            environment.push_back(nullptr);
            // The kernel's own link to the program running, whatever its
            // name or path now.
            ::execve("/proc/self/exe", argv, environment.data());
        }
    } catch (...) {
    }
    ::close(fd);
}

std::optional<RunState> takenOverRun(std::size_t pictures)
{
    const char* named = std::getenv(kVariable);
    if (named == nullptr)
        return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const long number = std::strtol(named, &end, 10);
    const bool isNumber = errno == 0 && end != named && *end == '\0' && number > 2 && number < (1L << 30);
    // Not handed on to what this run starts (none today) or to a later fresh process.
    ::unsetenv(kVariable);
    if (!isNumber)
        return std::nullopt;
    const int fd = static_cast<int>(number);
    // Only a file of memory holds a state handed over.
    if (::fcntl(fd, F_GET_SEALS) == -1)
        return std::nullopt;
    const std::string text = readAll(fd);
    ::close(fd);
    if (text.compare(0, sizeof kHeader - 1, kHeader) != 0)
        return std::nullopt;
    RunState state;
    const char* at = text.c_str() + sizeof kHeader - 1;
    int allGood = 0;
    std::size_t count = 0;
    int used = 0;
    if (std::sscanf(at, "%zu %d %d %zu\n%n", &state.from, &allGood, &state.outputError, &count, &used) != 4 ||
        state.from >= pictures || count > text.size() / 6)
        return std::nullopt;
    at += used;
    state.allGood = allGood == 1;
    state.pages.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::uintmax_t device = 0;
        std::uintmax_t inode = 0;
        RunState::Page page;
        if (std::sscanf(at, "%" SCNuMAX " %" SCNuMAX " %zu\n%n", &device, &inode, &page.picture, &used) !=
                3 ||
            page.picture >= state.from)
            return std::nullopt;
        at += used;
        page.file = {static_cast<dev_t>(device), static_cast<ino_t>(inode)};
        state.pages.push_back(page);
    }
    return state;
}

} // namespace dotmosaic

#pragma once
// Turns on the kernel's guards for sticky folders (fs.protected_symlinks and
// fs.protected_regular) for as long as it lives, and puts the machine's own
// values back however the test process ends: a watcher process restores them
// when the test process is gone, even after a crash. One test process at a
// time may hold it: the values it saves are the ones it found.

#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace testfiles {

class KernelGuards {
public:
    KernelGuards()
    {
        for (const char* name : kNames) {
            std::string value;
            std::ifstream(path(name)) >> value;
            if (value.empty()) {
                why_ = std::string("cannot read ") + path(name);
                return;
            }
            saved_.push_back(value);
        }
        int pipeEnds[2];
        if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
            why_ = "no pipe for the watcher";
            return;
        }
        watcher_ = ::fork();
        if (watcher_ == 0) {
            // Waits for the test process to close its end (or die), then restores.
            ::close(pipeEnds[1]);
            char byte;
            while (::read(pipeEnds[0], &byte, 1) > 0) {}
            restore();
            ::_exit(0);
        }
        ::close(pipeEnds[0]);
        alive_ = pipeEnds[1];
        for (const char* name : kNames) {
            std::ofstream out(path(name));
            out << "1\n";
            out.close();
            std::string now;
            std::ifstream(path(name)) >> now;
            if (!out || now != "1") {
                why_ = std::string("cannot set ") + path(name) +
                       " to 1 (needs root, outside a container that fixes it)";
                return;
            }
        }
    }
    ~KernelGuards()
    {
        if (alive_ >= 0)
            ::close(alive_);
        if (watcher_ > 0)
            ::waitpid(watcher_, nullptr, 0);
    }
    KernelGuards(const KernelGuards&) = delete;
    KernelGuards& operator=(const KernelGuards&) = delete;

    // Empty when both guards are on; else why they could not be.
    const std::string& whyNot() const { return why_; }

private:
    static constexpr const char* kNames[] = {"protected_symlinks", "protected_regular"};
    static std::string path(const char* name) { return std::string("/proc/sys/fs/") + name; }

    void restore() const
    {
        for (std::size_t i = 0; i < saved_.size(); ++i)
            std::ofstream(path(kNames[i])) << saved_[i] << "\n";
    }

    std::vector<std::string> saved_;
    std::string why_;
    pid_t watcher_ = -1;
    int alive_ = -1;
};

} // namespace testfiles

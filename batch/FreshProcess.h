#pragma once
// A run of the converter taken over by a fresh process of it: once memory
// has run out among jobs, the picture that ran out is converted again from
// the memory a lone run starts from, whatever the job threads left mapped.

#include "FileId.h"

#include <cstddef>
#include <optional>
#include <vector>

namespace dotmosaic {

// Where a run stands when a fresh process takes it over.
struct RunState {
    // A page written in the run, and the picture it came from.
    struct Page {
        FileId file;
        std::size_t picture = 0;
    };
    std::size_t from = 0;    // the picture converted first, one picture at a time from then on
    bool allGood = true;     // no picture before it failed
    int outputError = 0;     // standard output's first failed flush (see standardOutputError)
    std::vector<Page> pages; // the pages written before it, refused to the later ones
};

// Replaces this process by a fresh one of the converter, given the same
// arguments `argv` and the run's state. Returns only where it cannot (no
// descriptor, no memory for the new program): the run then goes on here.
// Every other thread must have ended, and nothing of the run be left on
// disk that this process would remove (no page waiting for its turn).
void continueInFreshProcess(char** argv, const RunState& state) noexcept;

// In a process started by continueInFreshProcess for `pictures` pictures:
// the state it takes over. None in a run started by the user (or when the
// state handed over is not one: the run then starts from the beginning).
std::optional<RunState> takenOverRun(std::size_t pictures);

} // namespace dotmosaic

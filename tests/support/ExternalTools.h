#pragma once
// Runs Debian's own picture tools from the tests (ImageMagick, gifsicle,
// libtiff's tools, netpbm), which make the fixtures at test time and decode
// them as references, and reads the netpbm pictures they write.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace externaltools {

// Runs `argv` (argv[0] a full path, so that nothing else of that name on the
// PATH stands in) with standard output into `output` when it is given; its
// exit status, or 128 + the signal that ended it.
inline int run(const std::vector<std::string>& argv, const std::filesystem::path& output = {})
{
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        if (!output.empty()) {
            const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0)
                ::_exit(127);
        }
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        ;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs `argv` and fails unless it exits 0.
inline void mustRun(const std::vector<std::string>& argv, const std::filesystem::path& output = {})
{
    const int status = run(argv, output);
    if (status != 0) {
        std::string line;
        for (const std::string& arg : argv)
            line += (line.empty() ? "" : " ") + arg;
        throw std::runtime_error(line + " ended with " + std::to_string(status));
    }
}

// A picture as 0x00BBGGRR pixels, top row first.
struct Pixels {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
};

// A binary netpbm picture (P4 bits, P5 grey, P6 colour; 8-bit samples, or
// 16-bit ones rounded to 8) as pixels.
inline Pixels readPnm(const std::string& bytes)
{
    std::size_t at = 2;
    const auto number = [&] {
        while (at < bytes.size() &&
               (std::isspace(static_cast<unsigned char>(bytes[at])) || bytes[at] == '#')) {
            if (bytes[at] == '#')
                while (at < bytes.size() && bytes[at] != '\n')
                    ++at;
            else
                ++at;
        }
        std::size_t end = at;
        while (end < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[end])))
            ++end;
        const int value = std::stoi(bytes.substr(at, end - at));
        at = end;
        return value;
    };
    if (bytes.size() < 3 || bytes[0] != 'P' || bytes[1] < '4' || bytes[1] > '6')
        throw std::runtime_error("not a binary netpbm picture");
    const char kind = bytes[1];
    Pixels out;
    out.width = number();
    out.height = number();
    const int maximum = kind == '4' ? 1 : number();
    ++at; // the one white space before the samples
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data()) + at;
    const std::size_t wide = maximum > 255 ? 2 : 1;
    const auto sample = [&](std::size_t i) -> std::uint32_t {
        const std::uint32_t v = wide == 2 ? std::uint32_t{p[2 * i]} << 8 | p[2 * i + 1] : p[i];
        return (v * 255 + static_cast<std::uint32_t>(maximum) / 2) / static_cast<std::uint32_t>(maximum);
    };
    const std::size_t count = static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height);
    const std::size_t rowBits = static_cast<std::size_t>(out.width + 7) / 8;
    const std::size_t need =
        kind == '4' ? rowBits * static_cast<std::size_t>(out.height) : count * wide * (kind == '6' ? 3 : 1);
    if (bytes.size() - at < need)
        throw std::runtime_error("netpbm picture cut short");
    for (std::size_t i = 0; i < count; ++i) {
        if (kind == '4') {
            const std::size_t x = i % static_cast<std::size_t>(out.width);
            const std::size_t y = i / static_cast<std::size_t>(out.width);
            const bool black = (p[y * rowBits + x / 8] >> (7 - x % 8)) & 1;
            out.pixels.push_back(black ? 0u : 0xFFFFFFu);
        } else if (kind == '5') {
            const std::uint32_t v = sample(i);
            out.pixels.push_back(v | v << 8 | v << 16);
        } else {
            out.pixels.push_back(sample(3 * i) | sample(3 * i + 1) << 8 | sample(3 * i + 2) << 16);
        }
    }
    return out;
}

// A colour picture as a P6 netpbm file, for the tools to read.
inline std::string ppm(const Pixels& picture)
{
    std::string out =
        "P6\n" + std::to_string(picture.width) + " " + std::to_string(picture.height) + "\n255\n";
    for (const std::uint32_t pixel : picture.pixels)
        out += {static_cast<char>(pixel & 0xFF), static_cast<char>((pixel >> 8) & 0xFF),
                static_cast<char>((pixel >> 16) & 0xFF)};
    return out;
}

} // namespace externaltools

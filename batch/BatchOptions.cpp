#include "BatchOptions.h"

#include "HelpContact.h"
#include "Picture.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <getopt.h>
#include <sched.h>
#include <thread>

#ifndef DOTMOSAIC_VERSION
#define DOTMOSAIC_VERSION "0"
#endif

namespace dotmosaic {

namespace {

constexpr char kUsage[] =
    "Usage: dotmosaic-convert [OPTION]... PICTURE...\n"
    "Turns each picture into an HTML page that draws it with coloured dots,\n"
    "written next to the picture under its name up to the first \".\", plus \".html\".\n"
    "Prints the path of each page written to a file. A PICTURE of \"-\" is read\n"
    "from standard input, and its page goes to standard output.\n"
    "\n"
    "  -o, --output=FILE  write the page to FILE (only with one picture);\n"
    "                     \"-\" is standard output\n"
    "      --width=N      make the page N dots wide (the height follows the\n"
    "                     picture's aspect ratio unless --height is given)\n"
    "      --height=N     make the page N dots high (the width follows unless\n"
    "                     --width is given)\n"
    "      --size=WxH     make the page W dots wide and H dots high\n"
    "      --exact        decode a shrunk JPEG or WebP at its full size, for the\n"
    "                     exact average of the pixels each dot covers (slower)\n"
    "      --no-colour-profile\n"
    "                     keep the colour values the file stores: an embedded\n"
    "                     colour profile is not applied\n"
    "      --page=FORM    the page's form: \"classic\" (the default, the window's\n"
    "                     page) or \"standard\" (a standards-mode page whose dots\n"
    "                     are 2 x 2 px in every browser)\n"
    "  -j, --jobs=N       convert up to N pictures at once (by default, as many as\n"
    "                     the processors this process may use); the pages and\n"
    "                     messages come in the pictures' order all the same\n"
    "  -h, --help         show this help and exit\n"
    "      --version      show the version and exit\n"
    "\n"
    "Without a size, the page has one dot per pixel. Shrinking averages the\n"
    "pixels each dot covers; enlarging repeats pixels. A JPEG or opaque WebP\n"
    "shrunk to half its size or less is decoded smaller first, to at least two\n"
    "pixels a dot, then averaged: faster, and within a few levels of the exact\n"
    "average (see --exact).\n"
    "\n"
    "A picture's embedded colour profile (ICC) turns its colours into sRGB as\n"
    "viewers show them, before they are averaged; CMYK JPEGs are read through\n"
    "theirs. A picture without one keeps its values (see --no-colour-profile).\n"
    "\n"
    "Pictures are chosen by extension, in any letter case: .bmp, .png, .jpg or\n"
    ".jpeg, and .webp; a name without an extension, and \"-\", are recognised by\n"
    "their first bytes. Icons (.ico) and metafiles (.wmf, .emf) are refused. The\n"
    "window (dotmosaic) reads BMP only.\n"
    "\n"
    "Exit status: 0 when every picture was converted, 1 when any failed,\n"
    "2 for a usage error.\n" DOTMOSAIC_HELP_CONTACT;

constexpr char kVersionText[] = "dotmosaic-convert " DOTMOSAIC_VERSION "\n"
                                "Copyright (C) 2026 Vantrell\n"
                                "License: MIT <https://opensource.org/licenses/MIT>\n"
                                "This is free software: you are free to change and redistribute it.\n"
                                "There is NO WARRANTY, to the extent permitted by law.\n";

// Options without a short letter get a code above any character.
enum LongOnly { kVersion = 256, kWidth, kHeight, kSize, kExact, kPage, kNoColourProfile };

constexpr char kShortOptions[] = ":ho:j:"; // ":" first: a missing value is reported as ':'
const option kLongOptions[] = {
    {"output", required_argument, nullptr, 'o'},
    {"jobs", required_argument, nullptr, 'j'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kVersion},
    {"width", required_argument, nullptr, kWidth},
    {"height", required_argument, nullptr, kHeight},
    {"size", required_argument, nullptr, kSize},
    {"exact", no_argument, nullptr, kExact},
    {"page", required_argument, nullptr, kPage}, // "classic" or "standard"
    {"no-colour-profile", no_argument, nullptr, kNoColourProfile},
    {"no-color-profile", no_argument, nullptr, kNoColourProfile}, // as American English spells it
    {nullptr, 0, nullptr, 0},
};

int usageError(const std::string& message)
{
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", kProgram, message.c_str(),
                 kProgram);
    return 2;
}

// The option getopt_long stopped at, as typed: "--name" without its value, or "-c".
std::string offendingOption(char** argv)
{
    const std::string typed = argv[optind - 1];
    if (optopt == 0 || typed.rfind("--", 0) == 0)
        return typed.substr(0, typed.find('='));
    return std::string("-") + static_cast<char>(optopt);
}

} // namespace

std::optional<int> parseOptions(int argc, char** argv, BatchOptions& options)
{
    opterr = 0;
    bool widthGiven = false;
    bool heightGiven = false;
    bool sizeGiven = false;
    for (;;) {
        const int code = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr);
        if (code == -1)
            break;
        switch (code) {
        case 'o':
            options.output = optarg;
            break;
        case 'j': {
            const std::optional<int> count = parseLength(optarg);
            if (!count || *count > kMaxJobs)
                return usageError(std::string("option '--jobs' needs a whole number from 1 to ") +
                                  std::to_string(kMaxJobs) + ", not '" + optarg + "'");
            options.jobs = *count;
            break;
        }
        case 'h':
            std::fputs(kUsage, stdout);
            return 0;
        case kVersion:
            std::fputs(kVersionText, stdout);
            return 0;
        case kWidth:
        case kHeight: {
            const std::optional<int> length = parseLength(optarg);
            const char* name = code == kWidth ? "--width" : "--height";
            if (!length)
                return usageError(std::string("option '") + name + "' needs a whole number from 1 to " +
                                  std::to_string(kMaxPixels) + ", not '" + optarg + "'");
            (code == kWidth ? options.width : options.height) = *length;
            (code == kWidth ? widthGiven : heightGiven) = true;
            break;
        }
        case kSize: {
            const std::optional<PictureSize> size = parseSize(optarg);
            if (!size)
                return usageError(std::string("option '--size' needs WIDTHxHEIGHT, each a whole number from "
                                              "1 to ") +
                                  std::to_string(kMaxPixels) + ", not '" + optarg + "'");
            sizeGiven = true;
            options.width = size->width;
            options.height = size->height;
            break;
        }
        case kExact:
            options.exact = true;
            break;
        case kNoColourProfile:
            options.colourProfiles = false;
            break;
        case kPage:
            if (std::strcmp(optarg, "classic") == 0)
                options.form = PageForm::Classic;
            else if (std::strcmp(optarg, "standard") == 0)
                options.form = PageForm::Standard;
            else
                return usageError(std::string("option '--page' needs 'standard' or 'classic', not '") +
                                  optarg + "'");
            break;
        case ':':
            if (optopt == 'o')
                return usageError("option -o needs a file name");
            if (optopt == 'j')
                return usageError("option -j needs a whole number from 1 to " + std::to_string(kMaxJobs));
            return usageError("option '" + offendingOption(argv) + "' needs a value");
        default:
            if (optopt != 0 && std::strchr(argv[optind - 1], '=') != nullptr)
                return usageError("option '" + offendingOption(argv) + "' takes no value");
            return usageError("unknown option '" + offendingOption(argv) + "'");
        }
    }
    if (sizeGiven && (widthGiven || heightGiven))
        return usageError("option '--size' cannot go with '--width' or '--height'");
    for (int i = optind; i < argc; ++i)
        options.pictures.emplace_back(argv[i]);
    if (options.pictures.empty())
        return usageError("no picture given");
    if (options.output && options.pictures.size() != 1)
        return usageError("-o takes exactly one picture");
    if (options.output && options.output->empty())
        return usageError("option -o needs a file name");
    return std::nullopt;
}

std::optional<int> parseLength(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > kMaxPixels)
            return std::nullopt;
    }
    if (value == 0)
        return std::nullopt;
    return static_cast<int>(value);
}

std::optional<PictureSize> parseSize(std::string_view text)
{
    const std::size_t x = text.find_first_of("xX");
    if (x == std::string_view::npos)
        return std::nullopt;
    const std::optional<int> width = parseLength(text.substr(0, x));
    const std::optional<int> height = parseLength(text.substr(x + 1));
    if (!width || !height)
        return std::nullopt;
    return PictureSize{*width, *height};
}

int processorsAvailable()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

} // namespace dotmosaic

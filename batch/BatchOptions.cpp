/*
 * Reads dotmosaic-convert's command line into BatchOptions through getopt_long, and holds the
 * helpers that parsing and the converter use: lengths and sizes as typed, a check of the -O
 * folder, and a processor count. parseOptions loops over getopt_long's codes. Each code either
 * fills a field or returns an exit code once the help, the version or a usage error has been
 * printed. Checks between options run only after the loop, and the leftover arguments then become
 * the pictures. offendingOption reads getopt's globals (optind, optopt), so it is called only
 * right after getopt_long has stopped on an error.
 */
#include "BatchOptions.h"

#include "HelpContact.h"
#include "Picture.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <getopt.h>
#include <sched.h>
#include <thread>
#include <unistd.h>

#ifndef DOTMOSAIC_VERSION
// The version text shows "0" where the build names no version.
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
    "  -O, --output-dir=DIR  write every page into the folder DIR, under its\n"
    "                     usual name, instead of next to its picture\n"
    "      --name-to-last-dot  name each page after its picture's name up to the\n"
    "                     last \".\" instead of the first (\"2024-07-14 10.02.11.jpg\"\n"
    "                     gives \"2024-07-14 10.02.11.html\")\n"
    "      --width=N      make the page N dots wide (the height follows the\n"
    "                     picture's aspect ratio unless --height is given)\n"
    "      --height=N     make the page N dots high (the width follows unless\n"
    "                     --width is given)\n"
    "      --size=WxH     make the page W dots wide and H dots high\n"
    "      --fit=WxH      make the page as large as fits inside W x H dots with\n"
    "                     the picture's aspect ratio, never larger than the\n"
    "                     picture (not with --width, --height or --size)\n"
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
    "pixels a dot, then averaged: faster, and on photos within 2 levels of 255\n"
    "of the exact average (4, rarely, at 1/2), on sharp text and lines up to 34\n"
    "(see --exact).\n"
    "\n"
    "A picture's embedded colour profile (ICC) turns its colours into sRGB as\n"
    "viewers show them, before they are averaged; CMYK JPEGs are read through\n"
    "theirs. A picture without one keeps its values (see --no-colour-profile).\n"
    "\n"
    "Each picture is read as the format its first bytes show, whatever its name:\n"
    "BMP, PNG, JPEG, WebP, GIF, TIFF, HEIC or AVIF. Its extension, in any letter\n"
    "case (.bmp, .png, .jpg or .jpeg, .webp, .gif, .tif or .tiff, .heic or .heif,\n"
    "and .avif), only words the refusal of a file that is none of them. Icons\n"
    "(.ico) and metafiles (.wmf, .emf) are refused. The window (dotmosaic) reads\n"
    "BMP only, by extension.\n"
    "\n"
    "Exit status: 0 when every picture was converted, 1 when any failed,\n"
    "2 for a usage error.\n" DOTMOSAIC_HELP_CONTACT;

constexpr char kVersionText[] = "dotmosaic-convert " DOTMOSAIC_VERSION "\n"
                                "Copyright (C) 2026 Vantrell\n"
                                "License: MIT <https://opensource.org/licenses/MIT>\n"
                                "This is free software: you are free to change and redistribute it.\n"
                                "There is NO WARRANTY, to the extent permitted by law.\n";

// Options without a short letter get a code above any character.
enum LongOnly {
    // 256 is above any value a char option letter can have, so a long-only code never meets 'o',
    // 'h' or ':'; the codes after it count up from here, kWidth 257 through kNoColourProfile 264.
    kVersion = 256,
    kWidth,
    kHeight,
    kSize,
    kExact,
    kPage,
    kFit,
    kNameToLastDot,
    kNoColourProfile
};

// Only o, j and O take a value; an unknown option comes back as '?'.
constexpr char kShortOptions[] = ":ho:j:O:"; // ":" first: a missing value is reported as ':'
// With a null flag pointer getopt_long returns the fourth field, so both spellings of the
// colour-profile option give kNoColourProfile. optionsStartingAs walks this array up to the
// all-null entry that ends it.
const option kLongOptions[] = {
    {"output", required_argument, nullptr, 'o'},
    {"output-dir", required_argument, nullptr, 'O'},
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
    {"fit", required_argument, nullptr, kFit},
    {"name-to-last-dot", no_argument, nullptr, kNameToLastDot},
    {nullptr, 0, nullptr, 0},
};

// Every usage error goes through here, so each one ends with the --help hint and exit code 2.
int usageError(const std::string& message)
{
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", kProgram, message.c_str(),
                 kProgram);
    return 2;
}

// The option getopt_long stopped at, as typed: "--name" without its value, or "-c".
std::string offendingOption(char** argv)
{
    // optopt is 0 for a long option getopt_long does not know, so the typed text is used, cut
    // before any "=": "--widht=5" gives "--widht". A short option is rebuilt from its letter.
    const std::string typed = argv[optind - 1];
    if (optopt == 0 || typed.rfind("--", 0) == 0)
        return typed.substr(0, typed.find('='));
    return std::string("-") + static_cast<char>(optopt);
}

// The long options that `typed` ("--out") abbreviates, when it abbreviates
// more than one, as "'--output' or '--output-dir'"; else empty.
std::string optionsStartingAs(const std::string& typed)
{
    // A bare "--" or a short option lists nothing; "--out" matches output and output-dir.
    if (typed.rfind("--", 0) != 0 || typed.size() == 2)
        return {};
    std::vector<std::string> names;
    for (const option* o = kLongOptions; o->name != nullptr; ++o)
        if (std::string_view(o->name).starts_with(std::string_view(typed).substr(2)))
            names.push_back(std::string("'--") + o->name + "'");
    if (names.size() < 2)
        return {};
    std::string among;
    for (std::size_t i = 0; i < names.size(); ++i)
        among += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
    return among;
}

} // namespace

std::optional<int> parseOptions(int argc, char** argv, BatchOptions& options)
{
    // getopt's own messages are turned off, so each error is worded once, by usageError.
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
        case 'O':
            options.outputFolder = optarg;
            break;
        case kNameToLastDot:
            options.naming = PageNaming::LastDot;
            break;
        case 'j': {
            // A count over kMaxJobs is refused here even when parseLength takes it: "300" and "0"
            // both end in this message.
            const std::optional<int> count = parseLength(optarg);
            if (!count || *count > kMaxJobs)
                return usageError(std::string("option '--jobs' needs a whole number from 1 to ") +
                                  std::to_string(kMaxJobs) + ", not '" + optarg + "'");
            options.jobs = *count;
            break;
        }
        // Help and version end parsing at once with exit code 0; options and pictures after them
        // are not checked.
        case 'h':
            std::fputs(kUsage, stdout);
            return 0;
        case kVersion:
            std::fputs(kVersionText, stdout);
            return 0;
        case kWidth:
        // Width and height share one path, and the ternaries pick the field. A repeated option
        // keeps its last value: "--width=5 --width=7" leaves 7.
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
            // --size fills the same fields as --width and --height. The flag lets the check after
            // the loop refuse the mix in either order on the line.
            sizeGiven = true;
            options.width = size->width;
            options.height = size->height;
            break;
        }
        case kFit: {
            const std::optional<PictureSize> box = parseSize(optarg);
            if (!box)
                return usageError(std::string("option '--fit' needs WIDTHxHEIGHT, each a whole number from "
                                              "1 to ") +
                                  std::to_string(kMaxPixels) + ", not '" + optarg + "'");
            // Only stored here; its clash with a size is refused after the loop.
            options.fit = box;
            break;
        }
        case kExact:
            options.exact = true;
            break;
        case kNoColourProfile:
            options.colourProfiles = false;
            break;
        case kPage:
            // The form name must match exactly, in lower case: "Standard" is refused.
            if (std::strcmp(optarg, "classic") == 0)
                options.form = PageForm::Classic;
            else if (std::strcmp(optarg, "standard") == 0)
                options.form = PageForm::Standard;
            else
                return usageError(std::string("option '--page' needs 'standard' or 'classic', not '") +
                                  optarg + "'");
            break;
        // The leading ':' in kShortOptions makes a missing value come back as ':'. The three short
        // options get their own wording, and a long one is named as typed.
        case ':':
            if (optopt == 'o')
                return usageError("option -o needs a file name");
            if (optopt == 'O')
                return usageError("option -O needs a folder name");
            if (optopt == 'j')
                return usageError("option -j needs a whole number from 1 to " + std::to_string(kMaxJobs));
            return usageError("option '" + offendingOption(argv) + "' needs a value");
        // '?' covers an unknown option, an ambiguous abbreviation and a value given to an option
        // that takes none. A recognised option has a non-zero optopt, so an "=" in its argument
        // ("--help=x") means an unwanted value.
        default:
            if (optopt != 0 && std::strchr(argv[optind - 1], '=') != nullptr)
                return usageError("option '" + offendingOption(argv) + "' takes no value");
            // An abbreviation of several long options is told with every one it could be; anything
            // else is unknown.
            if (const std::string among = optionsStartingAs(offendingOption(argv)); !among.empty())
                return usageError("option '" + offendingOption(argv) + "' is ambiguous: " + among);
            return usageError("unknown option '" + offendingOption(argv) + "'");
        }
    }
    // These checks come after the loop, so the order of the options on the line does not change
    // the outcome.
    if (sizeGiven && (widthGiven || heightGiven))
        return usageError("option '--size' cannot go with '--width' or '--height'");
    // A box to fit in and a size to make are two answers to one question.
    if (options.fit && (sizeGiven || widthGiven || heightGiven))
        return usageError("option '--fit' cannot go with '--width', '--height' or '--size'");
    // getopt_long moves the non-option arguments behind optind, so every argument from there on is
    // a picture, "-" included, in the order given.
    for (int i = optind; i < argc; ++i)
        options.pictures.emplace_back(argv[i]);
    if (options.pictures.empty())
        return usageError("no picture given");
    // With one output file, two pictures would both be written to it, so -o is refused unless
    // there is exactly one picture.
    if (options.output && options.pictures.size() != 1)
        return usageError("-o takes exactly one picture");
    // "--output=" hands getopt_long an empty value, which it takes; that value is refused here
    // with the same words as a missing one.
    if (options.output && options.output->empty())
        return usageError("option -o needs a file name");
    if (options.outputFolder && options.outputFolder->empty())
        return usageError("option -O needs a folder name");
    if (options.output && options.outputFolder)
        return usageError("option -o cannot go with -O");
    return std::nullopt;
}

// Digits only, so a sign, a space or "1e3" gives nothing. Leading zeros are kept: "007" is 7.
std::optional<int> parseLength(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // The check after each digit keeps the value at most kMaxPixels, so the next
        // multiplication by ten cannot overflow 64 bits.
        if (value > kMaxPixels)
            return std::nullopt;
    }
    // "0" and "000" pass the digit loop but are not a length.
    if (value == 0)
        return std::nullopt;
    return static_cast<int>(value);
}

std::optional<PictureSize> parseSize(std::string_view text)
{
    // The split is at the first "x" or "X". "3x4x5" leaves "4x5" as the height and fails, and "x5"
    // fails on its empty width.
    const std::size_t x = text.find_first_of("xX");
    if (x == std::string_view::npos)
        return std::nullopt;
    const std::optional<int> width = parseLength(text.substr(0, x));
    const std::optional<int> height = parseLength(text.substr(x + 1));
    if (!width || !height)
        return std::nullopt;
    return PictureSize{*width, *height};
}

std::string outputFolderFault(const std::string& folder)
{
    // O_PATH: nothing is opened for reading, so a FIFO cannot hang this and
    // a folder the user may write into but not list still passes.
    const int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    // The system's reason for the failed open, as text; on success the descriptor is closed at
    // once, and an empty string means the folder is usable.
    if (fd < 0)
        return std::strerror(errno);
    ::close(fd);
    return {};
}

int processorsAvailable()
{
    // Only the processors the affinity mask allows are counted. Where that fails,
    // hardware_concurrency is used, and its 0 for "unknown" is raised to 1.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

} // namespace dotmosaic

#include "ShellQuote.h"

#include <cstddef>
#include <cwchar>
#include <cwctype>

namespace dotmosaic {

namespace {

// How one character of a name is written.
enum class Kind {
    Plain,   // as it is, anywhere
    Special, // as it is, but only inside quotes
    Quote,   // the single quote
    Escaped, // only as a $'...' piece
};

// Special to a shell anywhere in a word; '#' and '~' only at its start, '{'
// and '}' only alone. The space is the one of these that double quotes take
// as `ls` does.
bool specialAnywhere(char c)
{
    constexpr std::string_view kSpecial = " !\"$&()*;<=>?[\\^`|";
    return kSpecial.find(c) != std::string_view::npos;
}

struct Piece {
    std::size_t length; // bytes of the name
    Kind kind;
    bool inDoubleQuotes; // may stand inside "..." as it is
};

// The character of `name` at `at`, judged as `ls` judges it.
Piece pieceAt(std::string_view name, std::size_t at, std::mbstate_t& state)
{
    const char c = name[at];
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
        if (byte < 0x20 || byte == 0x7f)
            return {1, Kind::Escaped, false};
        if (c == '\'')
            return {1, Kind::Quote, true};
        if ((c == '#' || c == '~') && at == 0)
            return {1, Kind::Special, true};
        if ((c == '{' || c == '}') && name.size() == 1)
            return {1, Kind::Special, true};
        if (c == '#' || c == '~' || c == '{' || c == '}')
            return {1, Kind::Plain, false};
        if (specialAnywhere(c))
            return {1, Kind::Special, c == ' '};
        return {1, Kind::Plain, true};
    }
    wchar_t wide = 0;
    const std::size_t length = std::mbrtowc(&wide, name.data() + at, name.size() - at, &state);
    if (length == static_cast<std::size_t>(-1) || length == static_cast<std::size_t>(-2) || length == 0) {
        state = {};
        return {1, Kind::Escaped, false}; // no character of the locale: this byte alone
    }
    return {length, std::iswprint(static_cast<wint_t>(wide)) ? Kind::Plain : Kind::Escaped, true};
}

void appendEscaped(std::string& out, unsigned char byte)
{
    static constexpr char kNamed[] = {'a', 'b', 't', 'n', 'v', 'f', 'r'}; // 7 to 13
    out += '\\';
    if (byte >= 7 && byte <= 13) {
        out += kNamed[byte - 7];
        return;
    }
    out += static_cast<char>('0' + (byte >> 6));
    out += static_cast<char>('0' + ((byte >> 3) & 7));
    out += static_cast<char>('0' + (byte & 7));
}

} // namespace

std::string quotedForShell(std::string_view name)
{
    if (name.empty())
        return "''";
    bool needsQuotes = false;
    bool hasQuote = false;
    bool doubleQuotesDo = true;
    std::mbstate_t state{};
    for (std::size_t at = 0; at < name.size();) {
        const Piece piece = pieceAt(name, at, state);
        needsQuotes = needsQuotes || piece.kind != Kind::Plain;
        hasQuote = hasQuote || piece.kind == Kind::Quote;
        doubleQuotesDo = doubleQuotesDo && piece.inDoubleQuotes;
        at += piece.length;
    }
    if (!needsQuotes)
        return std::string(name);
    if (hasQuote && doubleQuotesDo) {
        std::string out(1, '"');
        out.append(name);
        out += '"';
        return out;
    }

    std::string out = "'";
    bool inEscapes = false; // within a $'...' piece
    state = {};
    for (std::size_t at = 0; at < name.size();) {
        const Piece piece = pieceAt(name, at, state);
        if (piece.kind == Kind::Escaped) {
            if (!inEscapes)
                out += "'$'";
            inEscapes = true;
            for (std::size_t i = 0; i < piece.length; ++i)
                appendEscaped(out, static_cast<unsigned char>(name[at + i]));
        } else if (piece.kind == Kind::Quote) {
            out += "'\\''"; // also ends a $'...' piece: \' is its quote, then one opens
            inEscapes = false;
        } else {
            if (inEscapes)
                out += "''";
            inEscapes = false;
            out.append(name.substr(at, piece.length));
        }
        at += piece.length;
    }
    out += '\'';
    return out;
}

} // namespace dotmosaic

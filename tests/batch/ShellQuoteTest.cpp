// File names quoted as GNU ls quotes them on a terminal (its default
// "shell-escape" style): the expected strings are what `ls` printed for
// files of these names, in the locale of the row.

#include "ShellQuote.h"

#include <gtest/gtest.h>

#include <clocale>
#include <ostream>
#include <string>

using dotmosaic::quotedForShell;

namespace {

struct Case {
    const char* name;
    const char* locale;
    std::string file;
    std::string shown;
};

std::ostream& operator<<(std::ostream& out, const Case& c)
{
    return out << c.name;
}

class ShellQuoting : public testing::TestWithParam<Case> {};

TEST_P(ShellQuoting, AsLsShowsTheName)
{
    const Case& c = GetParam();
    const std::string before = std::setlocale(LC_CTYPE, nullptr);
    if (std::setlocale(LC_CTYPE, c.locale) == nullptr)
        GTEST_SKIP() << "no locale " << c.locale << " here";
    const std::string shown = quotedForShell(c.file);
    std::setlocale(LC_CTYPE, before.c_str());
    EXPECT_EQ(shown, c.shown);
}

constexpr const char* kUtf8 = "C.UTF-8";

INSTANTIATE_TEST_SUITE_P(
    Names, ShellQuoting,
    testing::Values(
        // Nothing special: bare.
        Case{"plain", kUtf8, "a.html", "a.html"},
        Case{"safe_punctuation", kUtf8, "-a,b:c@d%e+f]g_h.html", "-a,b:c@d%e+f]g_h.html"},
        Case{"hash_and_tilde_inside", kUtf8, "a#b~c.html", "a#b~c.html"},
        Case{"braces_in_a_name", kUtf8, "{a}.html", "{a}.html"},
        Case{"printable_utf8", kUtf8, "caf\xc3\xa9.html", "caf\xc3\xa9.html"},
        Case{"zero_width_space", kUtf8, "\xe2\x80\x8b.html", "\xe2\x80\x8b.html"},
        // Special to a shell: single quotes.
        Case{"empty", kUtf8, "", "''"}, Case{"space", kUtf8, "a b.html", "'a b.html'"},
        Case{"hash_first", kUtf8, "#x.html", "'#x.html'"},
        Case{"tilde_first", kUtf8, "~home.html", "'~home.html'"}, Case{"a_brace_alone", kUtf8, "{", "'{'"},
        Case{"a_closing_brace_alone", kUtf8, "}", "'}'"}, Case{"equals", kUtf8, "a=b.html", "'a=b.html'"},
        Case{"question_mark", kUtf8, "q?.html", "'q?.html'"},
        Case{"star", kUtf8, "star*.html", "'star*.html'"}, Case{"dollar", kUtf8, "$v.html", "'$v.html'"},
        Case{"backslash", kUtf8, "back\\slash.html", "'back\\slash.html'"},
        Case{"semicolon", kUtf8, "semi;.html", "'semi;.html'"},
        Case{"bracket", kUtf8, "br[.html", "'br[.html'"},
        Case{"backtick", kUtf8, "tick`.html", "'tick`.html'"},
        Case{"bang", kUtf8, "bang!.html", "'bang!.html'"},
        Case{"double_quote", kUtf8, "dq\".html", "'dq\".html'"},
        Case{"ampersand_pipe_angles", kUtf8, "a&b|c<d>e^(f).html", "'a&b|c<d>e^(f).html'"},
        // A single quote: in double quotes, unless something else needs single ones.
        Case{"single_quote", kUtf8, "it's.html", "\"it's.html\""},
        Case{"single_quote_alone", kUtf8, "'", "\"'\""}, Case{"two_single_quotes", kUtf8, "''", "\"''\""},
        Case{"single_quotes_and_utf8", kUtf8, "it's \xc3\xa9", "\"it's \xc3\xa9\""},
        Case{"single_quote_and_safe_punctuation", kUtf8, "it's@%,+-:]_", "\"it's@%,+-:]_\""},
        Case{"single_quote_hash_first", kUtf8, "#it's", "\"#it's\""},
        Case{"single_quote_tilde_first", kUtf8, "~it's", "\"~it's\""},
        Case{"single_quote_hash_inside", kUtf8, "a#it's", "'a#it'\\''s'"},
        Case{"single_quote_and_question_mark", kUtf8, "it's?", "'it'\\''s?'"},
        Case{"single_quote_and_dollar", kUtf8, "it's$", "'it'\\''s$'"},
        Case{"single_quote_and_backslash", kUtf8, "it's\\", "'it'\\''s\\'"},
        Case{"single_quote_and_double_quote", kUtf8, "it's\"", "'it'\\''s\"'"},
        Case{"single_quote_and_brace", kUtf8, "it's{", "'it'\\''s{'"},
        Case{"brace_then_single_quote", kUtf8, "{'", "'{'\\'''"},
        // What cannot be shown: $'...' pieces.
        Case{"newline", kUtf8, "a\nb.html", "'a'$'\\n''b.html'"},
        Case{"newline_last", kUtf8, "a\n", "'a'$'\\n'"},
        Case{"two_newlines_last", kUtf8, "a\n\n", "'a'$'\\n\\n'"},
        Case{"newline_alone", kUtf8, "\n", "''$'\\n'"},
        Case{"tab", kUtf8, "tab\there.html", "'tab'$'\\t''here.html'"},
        Case{"bell", kUtf8, "bell\a.html", "'bell'$'\\a''.html'"},
        Case{"carriage_return", kUtf8, "cr\r.html", "'cr'$'\\r''.html'"},
        Case{"escape_sequence", kUtf8, "esc\x1b[31m.html", "'esc'$'\\033''[31m.html'"},
        Case{"delete", kUtf8, "del\x7f.html", "'del'$'\\177''.html'"},
        Case{"c1_control", kUtf8, "c1\xc2\x85.html", "'c1'$'\\302\\205''.html'"},
        Case{"not_utf8", kUtf8, "\xff.html", "''$'\\377''.html'"},
        Case{"tab_then_single_quote", kUtf8, "\ta'b", "''$'\\t''a'\\''b'"},
        Case{"escape_and_single_quote", kUtf8, "x\x1by'z", "'x'$'\\033''y'\\''z'"},
        Case{"single_quote_and_newline", kUtf8, "it's a\nb.html", "'it'\\''s a'$'\\n''b.html'"},
        // Here coreutils 9.1's ls prints '''it'\''s'$'\n' (an empty '' more)
        // and '\n''it'\''s'$'\n' (which a shell reads as a backslash and an
        // n): a single quote with pieces after it. These are the sound forms.
        Case{"single_quote_then_newline_last", kUtf8, "it's\n", "'it'\\''s'$'\\n'"},
        Case{"newlines_around_a_single_quote", kUtf8, "\nit's\n", "''$'\\n''it'\\''s'$'\\n'"},
        // In the C locale no byte past ASCII is a character that can be shown.
        Case{"utf8_in_c", "C", "caf\xc3\xa9.html", "'caf'$'\\303\\251''.html'"},
        // (ls 9.1: an empty '' more after the first quote, as above.)
        Case{"single_quote_and_utf8_in_c", "C", "it's \xc3\xa9", "'it'\\''s '$'\\303\\251'"},
        Case{"plain_in_c", "C", "a.html", "a.html"}),
    [](const testing::TestParamInfo<Case>& row) { return std::string(row.param.name); });

} // namespace

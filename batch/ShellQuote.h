#pragma once

#include <string>
#include <string_view>

namespace dotmosaic {

// `name` as `ls` shows a file name on a terminal (its "shell-escape" style),
// so that a name holding spaces, a newline or an escape sequence can neither
// pass for another nor act on the terminal, and can be pasted into a shell:
// bare when nothing in it is special to a shell; in double quotes when it
// holds a single quote and nothing else that needs them; otherwise in single
// quotes, a single quote as '\'' and each character that cannot be shown
// (a control character, a byte that is no character of the locale, a
// character the locale cannot print) as a $'\n' or $'\ooo' piece. What can be
// shown is judged by the locale's character type (LC_CTYPE), as `ls` does.
std::string quotedForShell(std::string_view name);

} // namespace dotmosaic

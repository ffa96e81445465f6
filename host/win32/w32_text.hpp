#pragma once
// What the Windows engine hands the shell and other programs: addresses and command-line
// arguments. The UTF-16 conversions and the system's error texts are in base/win32_text.hpp.

#include <windows.h>

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/win32_text.hpp"

namespace tolvara::host::win32 {

// What the shell's open action is given for `text`. An address (a URL scheme of two or more
// characters, then ":") goes in its serialised URL form: blanks, quotes, backslashes, controls and
// the other characters a URL never holds as they are percent-encoded, so that a handler whose
// command line quotes its argument ("%1" in quotes) gets the whole address as one argument and no
// more. Anything else is a path and goes as it is; a quote, which no Windows name holds, is refused.
[[nodiscard]] Result<std::string> shellOpenTarget(std::string_view text);

// One argument for a program's command line, quoted so that CommandLineToArgvW and the C runtime
// read it back whole: its blanks, quotes and backslashes can neither split it nor add arguments.
[[nodiscard]] std::wstring commandLineArgument(const std::wstring& argument);

}  // namespace tolvara::host::win32

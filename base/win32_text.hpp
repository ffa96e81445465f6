#pragma once
// Text at the Win32 boundary, for every layer on Windows: UTF-8 inside the program, UTF-16 at every
// system call, and the system's own wording for its error codes.

#include <windows.h>

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tolvara {

// UTF-8 to UTF-16; refuses invalid UTF-8 (a truncated or overlong sequence, a surrogate) instead
// of passing replacement characters on to the system. The error names `what`.
[[nodiscard]] Result<std::wstring> widen(std::string_view utf8, std::string_view what);

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD (the text comes from the system or the
// engine and is only reported, never used to name anything).
[[nodiscard]] std::string narrow(std::wstring_view utf16);
[[nodiscard]] std::string narrow(const wchar_t* utf16);

// The system's message for a Win32 error code, without the trailing line break; a neutral text
// when the system has none.
[[nodiscard]] std::string systemMessage(DWORD code);

// The system's message followed by " (os error N)", the form every failure of a system call
// takes in this program. Some messages have places for what they are about ("%1 is not a valid
// Win32 application."): they are filled with `subject`, or left out when there is none.
[[nodiscard]] std::string osErrorText(DWORD code, std::string_view subject = {});

// The message with each of its inserts ("%1", "%2!s!", ...) replaced by `subject`; with no
// subject, each insert is dropped together with the blank before it. "%%" stays as it is.
[[nodiscard]] std::string fillInserts(std::string_view message, std::string_view subject);

// The system's message for an HRESULT ("Unknown error 0x…" when it has none).
[[nodiscard]] std::string hresultMessage(HRESULT hr);

}  // namespace tolvara

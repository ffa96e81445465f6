/*
 * Converts between UTF-8 and the UTF-16 of Windows calls, and turns error codes into readable
 * text. A system message is fetched, narrowed and trimmed, and fillInserts then replaces the
 * placeholders left in it. widen reports text it cannot convert as an error, while narrow returns
 * an empty string. Codes without a system message are shown in hexadecimal.
 */
#include "base/win32_text.hpp"

#include <climits>
#include <cstdio>

namespace tolvara {
namespace {

// FormatMessage ends its texts with a line break (and Wine sometimes with a blank).
std::string trimLineEnd(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

std::string formatMessage(DWORD code) {
  wchar_t* buffer = nullptr;
  // The system allocates the buffer and stores its address through the cast pointer, so LocalFree
  // has to release it. Inserts are ignored because no arguments are passed to fill them.
  const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                          FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (length == 0 || buffer == nullptr) return {};
  std::string text = narrow(std::wstring_view(buffer, length));
  LocalFree(buffer);
  return trimLineEnd(std::move(text));
}

std::string hex(unsigned long value) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "0x%08lX", value);
  return digits;
}

}  // namespace

Result<std::wstring> widen(std::string_view utf8, std::string_view what) {
  // MultiByteToWideChar treats a length of 0 as an error, so empty text is answered before the
  // call.
  if (utf8.empty()) return std::wstring();
  if (utf8.size() > static_cast<std::size_t>(INT_MAX)) return fail(std::string(what) + " is too long");
  const int inLength = static_cast<int>(utf8.size());
  // The first call only measures, and its flag makes it fail on malformed UTF-8. The length is
  // explicit, so no terminator is counted.
  const int outLength = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), inLength, nullptr, 0);
  if (outLength <= 0) return fail(std::string(what) + " is not valid UTF-8");
  std::wstring out(static_cast<std::size_t>(outLength), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), inLength, out.data(), outLength);
  return out;
}

std::string narrow(std::wstring_view utf16) {
  if (utf16.empty() || utf16.size() > static_cast<std::size_t>(INT_MAX)) return {};
  const int inLength = static_cast<int>(utf16.size());
  const int outLength = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), inLength, nullptr, 0, nullptr, nullptr);
  if (outLength <= 0) return {};
  std::string out(static_cast<std::size_t>(outLength), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), inLength, out.data(), outLength, nullptr, nullptr);
  return out;
}

std::string narrow(const wchar_t* utf16) { return utf16 != nullptr ? narrow(std::wstring_view(utf16)) : std::string(); }

std::string systemMessage(DWORD code) {
  std::string text = formatMessage(code);
  return text.empty() ? "Unknown error " + hex(code) : text;
}

std::string fillInserts(std::string_view message, std::string_view subject) {
  std::string out;
  std::size_t i = 0;
  while (i < message.size()) {
    const char c = message[i];
    // A "%" at the very end has no character after it and is kept as text.
    if (c != '%' || i + 1 >= message.size()) {
      out += c;
      ++i;
      continue;
    }
    const char next = message[i + 1];
    if (next < '1' || next > '9') {
      // "%%", "%n", "%0" and the like are not inserts.
      out += c;
      out += next;
      i += 2;
      continue;
    }
    std::size_t end = i + 2;
    if (end < message.size() && message[end] >= '0' && message[end] <= '9') ++end;  // up to %99
    // An insert may carry its printf format between exclamation marks: "%1!s!".
    if (end < message.size() && message[end] == '!') {
      const std::size_t close = message.find('!', end + 1);
      // Without a closing mark `end` stays where it is, and the "!" is kept as text.
      if (close != std::string_view::npos) end = close + 1;
    }
    // With no subject the blanks before the insert go too: "The file %1 is locked" becomes "The
    // file is locked", with one blank.
    if (subject.empty()) {
      while (!out.empty() && out.back() == ' ') out.pop_back();
    } else {
      out += subject;
    }
    i = end;
  }
  return out;
}

std::string osErrorText(DWORD code, std::string_view subject) {
  return fillInserts(systemMessage(code), subject) + " (os error " + std::to_string(code) + ")";
}

std::string hresultMessage(HRESULT hr) {
  // The test for empty text comes after filling, so a message made up of nothing but an insert
  // also falls back to the code.
  std::string text = fillInserts(formatMessage(static_cast<DWORD>(hr)), {});
  return text.empty() ? "Unknown error " + hex(static_cast<unsigned long>(hr)) : text;
}

}  // namespace tolvara

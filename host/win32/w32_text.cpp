#include "host/win32/w32_text.hpp"

#include <climits>
#include <cstdio>

namespace tolvara::host::win32 {
namespace {

// FormatMessage ends its texts with a line break (and Wine sometimes with a blank).
std::string trimLineEnd(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

std::string formatMessage(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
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
  if (utf8.empty()) return std::wstring();
  if (utf8.size() > static_cast<std::size_t>(INT_MAX)) return fail(std::string(what) + " is too long");
  const int inLength = static_cast<int>(utf8.size());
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

std::string osErrorText(DWORD code) { return systemMessage(code) + " (os error " + std::to_string(code) + ")"; }

std::string hresultMessage(HRESULT hr) {
  std::string text = formatMessage(static_cast<DWORD>(hr));
  return text.empty() ? "Unknown error " + hex(static_cast<unsigned long>(hr)) : text;
}

std::wstring commandLineArgument(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  out += L'"';
  return out;
}

}  // namespace tolvara::host::win32

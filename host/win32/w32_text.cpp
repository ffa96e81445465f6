#include "host/win32/w32_text.hpp"

#include "base/url.hpp"

namespace tolvara::host::win32 {
namespace {

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A URL scheme as RFC 3986 writes it, two characters at least: "C:" is a drive, not a scheme.
bool hasUrlScheme(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon < 2 || !isAsciiLetter(text[0])) return false;
  for (std::size_t i = 1; i < colon; ++i) {
    const char c = text[i];
    if (!isAsciiLetter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// Characters that never stand in a URL as they are (RFC 3986), besides controls.
bool needsEncoding(unsigned char c) {
  if (c <= 0x20 || c == 0x7f) return true;
  constexpr std::string_view excluded = "\"<>\\^`{|}";
  return excluded.find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

Result<std::string> shellOpenTarget(std::string_view text) {
  if (!hasUrlScheme(text)) {
    if (text.find('"') != std::string_view::npos) return fail("the path contains a quote, which no Windows name holds");
    return std::string(text);
  }
  return percentEncoded(text, needsEncoding);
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

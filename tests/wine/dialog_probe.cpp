// Reports what a top-level dialog of another process shows: one line per child window, its class
// and its text (line breaks written as "\n"), UTF-8. Run under the same Wine prefix as the program.
//   dialog_probe <window title>
// Exit code 0 when the dialog was found, 1 when not, 2 on bad arguments.

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                       nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c != '\r') {
      out += c;
    }
  }
  return out;
}

// WM_GETTEXT crosses the process boundary; GetWindowText of a foreign control would not ask it.
std::wstring textOf(HWND window) {
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length)) return {};
  std::wstring text(length + 1, L'\0');
  DWORD_PTR copied = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXT, length + 1, reinterpret_cast<LPARAM>(text.data()), SMTO_ABORTIFHUNG,
                           5000, &copied)) {
    return {};
  }
  text.resize(copied);
  return text;
}

BOOL CALLBACK printChild(HWND child, LPARAM) {
  wchar_t className[256] = {};
  GetClassNameW(child, className, 256);
  std::printf("%s\t%s\n", utf8(className).c_str(), escaped(utf8(textOf(child))).c_str());
  return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: dialog_probe <window title>\n");
    return 2;
  }
  HWND dialog = FindWindowW(L"#32770", argv[1]);
  if (dialog == nullptr) return 1;
  std::printf("title\t%s\n", utf8(textOf(dialog)).c_str());
  EnumChildWindows(dialog, printChild, 0);
  std::fflush(stdout);
  return 0;
}

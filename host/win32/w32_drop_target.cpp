#include "host/win32/w32_drop_target.hpp"

#include <shellapi.h>

#include "host/win32/w32_text.hpp"

namespace tolvara::host::win32 {

std::vector<std::string> droppedPaths(IDataObject* data) {
  std::vector<std::string> paths;
  if (data == nullptr) return paths;
  FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  STGMEDIUM medium{};
  if (FAILED(data->GetData(&format, &medium))) return paths;
  if (auto* drop = static_cast<HDROP>(GlobalLock(medium.hGlobal))) {
    const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
      const UINT length = DragQueryFileW(drop, i, nullptr, 0);
      std::wstring path(length + 1, L'\0');
      const UINT copied = DragQueryFileW(drop, i, path.data(), length + 1);
      path.resize(copied);
      if (!path.empty()) paths.push_back(narrow(path));
    }
    GlobalUnlock(medium.hGlobal);
  }
  ReleaseStgMedium(&medium);
  return paths;
}

DropTarget::DropTarget(HWND window, std::function<void(DragEventKind, std::vector<std::string>, double, double)> report)
    : window_(window), report_(std::move(report)) {}

HRESULT DropTarget::QueryInterface(REFIID riid, void** object) { return queryFor(IID_IDropTarget, riid, object); }

HRESULT DropTarget::DragEnter(IDataObject* data, DWORD, POINTL point, DWORD* effect) {
  paths_ = droppedPaths(data);
  carriesFiles_ = !paths_.empty();
  // Files are taken as a copy so the drop comes here; anything else (text, links) is refused.
  if (effect != nullptr) *effect = carriesFiles_ ? DROPEFFECT_COPY : DROPEFFECT_NONE;
  if (carriesFiles_) send(DragEventKind::enter, point);
  return S_OK;
}

HRESULT DropTarget::DragOver(DWORD, POINTL point, DWORD* effect) {
  if (effect != nullptr) *effect = carriesFiles_ ? DROPEFFECT_COPY : DROPEFFECT_NONE;
  if (carriesFiles_) send(DragEventKind::over, point);
  return S_OK;
}

HRESULT DropTarget::DragLeave() {
  if (carriesFiles_) {
    POINT cursor{};
    GetCursorPos(&cursor);
    send(DragEventKind::leave, POINTL{cursor.x, cursor.y});
  }
  paths_.clear();
  carriesFiles_ = false;
  return S_OK;
}

HRESULT DropTarget::Drop(IDataObject*, DWORD, POINTL point, DWORD* effect) {
  // Nothing is done with the files; a copy effect keeps the source from treating them as moved.
  if (effect != nullptr) *effect = carriesFiles_ ? DROPEFFECT_COPY : DROPEFFECT_NONE;
  if (carriesFiles_) send(DragEventKind::drop, point);
  paths_.clear();
  carriesFiles_ = false;
  return S_OK;
}

void DropTarget::send(DragEventKind kind, POINTL point) {
  if (!report_) return;
  POINT client{point.x, point.y};
  ScreenToClient(window_, &client);
  const UINT dpi = GetDpiForWindow(window_);
  const double scale = dpi > 0 ? dpi / 96.0 : 1.0;
  std::vector<std::string> paths = kind == DragEventKind::leave ? std::vector<std::string>{} : paths_;
  report_(kind, std::move(paths), client.x / scale, client.y / scale);
}

bool DropRegistration::install(HWND window, IDropTarget* target) {
  revoke();
  // Whatever was there before (the engine's own target) goes; ours takes its place.
  RevokeDragDrop(window);
  const bool registered = SUCCEEDED(RegisterDragDrop(window, target));
  if (registered) windows_.push_back(window);
  // The engine's windows sit over the client area; OLE asks the window under the pointer first.
  struct Walk {
    IDropTarget* target;
    std::vector<HWND>* registered;
  } walk{target, &windows_};
  EnumChildWindows(
      window,
      [](HWND child, LPARAM param) -> BOOL {
        auto* w = reinterpret_cast<Walk*>(param);
        if (GetWindowThreadProcessId(child, nullptr) == GetCurrentThreadId()) {
          RevokeDragDrop(child);
          if (SUCCEEDED(RegisterDragDrop(child, w->target))) w->registered->push_back(child);
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&walk));
  return registered;
}

void DropRegistration::revoke() {
  // Revoking needs the window alive, so this runs before the windows go; one already destroyed
  // is skipped.
  for (HWND window : windows_) {
    if (IsWindow(window)) RevokeDragDrop(window);
  }
  windows_.clear();
}

}  // namespace tolvara::host::win32

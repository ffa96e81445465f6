#pragma once
// The host's own drop target: files dragged over the window are reported to the core as the four
// drag events; nothing is ever dropped into the page.

#include <windows.h>

#include <ole2.h>

#include <functional>
#include <string>
#include <vector>

#include "host/engine.hpp"
#include "host/win32/wv2_com.hpp"

namespace tolvara::host::win32 {

class DropTarget final : public ComObject<IDropTarget> {
public:
  // `report` gets the kind, the paths (none for leave) and the pointer in logical pixels of the
  // window's client area.
  DropTarget(HWND window, std::function<void(DragEventKind, std::vector<std::string>, double, double)> report);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD keys, POINTL point, DWORD* effect) override;
  HRESULT STDMETHODCALLTYPE DragOver(DWORD keys, POINTL point, DWORD* effect) override;
  HRESULT STDMETHODCALLTYPE DragLeave() override;
  HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD keys, POINTL point, DWORD* effect) override;

private:
  void send(DragEventKind kind, POINTL point);

  HWND window_;
  std::function<void(DragEventKind, std::vector<std::string>, double, double)> report_;
  std::vector<std::string> paths_;
  bool carriesFiles_ = false;
};

// The file paths a drag carries (CF_HDROP), empty when it carries none.
[[nodiscard]] std::vector<std::string> droppedPaths(IDataObject* data);

// The windows one drop target is registered on: the window and the child windows of this thread
// below it (the web view's own windows, whose own targets it replaces). OLE holds a reference to
// the target for each registration until it is revoked. Main thread only.
class DropRegistration {
public:
  DropRegistration() = default;
  ~DropRegistration() { revoke(); }
  DropRegistration(const DropRegistration&) = delete;
  DropRegistration& operator=(const DropRegistration&) = delete;

  // Registers `target` on `window` and its children of this thread; false when the window itself
  // refused it. A second install revokes the first.
  bool install(HWND window, IDropTarget* target);
  // Revokes every registration install made (on windows that still exist); safe to repeat.
  void revoke();
  // The windows registered now.
  [[nodiscard]] const std::vector<HWND>& windows() const { return windows_; }

private:
  std::vector<HWND> windows_;
};

}  // namespace tolvara::host::win32

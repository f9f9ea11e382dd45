// The page's open dialog on Windows: the system's file dialog, modal to the
// window, with the page's options {multiple, directory, title, filters}.
#include "windows/webview/host_impl.hpp"
#include <shobjidl.h>

#include "shell/dialog_options.hpp"
#include "windows/wide_text.hpp"

namespace peloryx::windows {
namespace {

// An item with no file-system path answers nothing and is skipped by the caller; the shell's
// string is freed only after it has been copied.
std::optional<std::string> item_path(IShellItem* item) {
  PWSTR path = nullptr;
  if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &path)) || !path) return std::nullopt;
  std::string out = to_utf8_lossy(path);
  CoTaskMemFree(path);
  return out;
}

}  // namespace

// `done` runs once on each path: with null when the dialog cannot be created or is not completed,
// otherwise with an array of UTF-8 paths, which may be empty.
void open_file_dialog_windows(HWND owner, const Json& raw_options,
                              std::function<void(const Json&)> done) {
  const shell::DialogOptions options = shell::parse_dialog_options(raw_options);
  ComPtr<IFileOpenDialog> dialog;
  if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IFileOpenDialog, reinterpret_cast<void**>(dialog.put())))) {
    done(nullptr);
    return;
  }
  FILEOPENDIALOGOPTIONS flags = 0;
  dialog->GetOptions(&flags);
  // The options already set on the dialog are kept; these flags are added to them so that every
  // pick is an existing file-system item.
  flags |= FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST;
  if (options.directory) flags |= FOS_PICKFOLDERS;
  if (options.multiple) flags |= FOS_ALLOWMULTISELECT;
  dialog->SetOptions(flags);
  dialog->SetTitle(to_wide(options.title).c_str());
  // The filters' texts live until the dialog has been shown.
  std::vector<std::pair<std::wstring, std::wstring>> filter_texts;
  // A filter named "Images" with ["png","jpg"] becomes "*.png;*.jpg". A filter with no extensions
  // is dropped.
  for (const auto& f : options.filters) {
    std::wstring patterns;
    for (const auto& e : f.extensions) {
      if (!patterns.empty()) patterns += L";";
      patterns += L"*." + to_wide(e);
    }
    if (!patterns.empty()) filter_texts.emplace_back(to_wide(f.name), patterns);
  }
  // The specs point into `filter_texts`, so those strings must not change or move until the dialog
  // has been shown.
  std::vector<COMDLG_FILTERSPEC> filters;
  for (const auto& [name, patterns] : filter_texts)
    filters.push_back({name.c_str(), patterns.c_str()});
  if (!filters.empty()) dialog->SetFileTypes(static_cast<UINT>(filters.size()), filters.data());

  Json result = nullptr;
  // Any failure of Show, such as the person cancelling, leaves the result null rather than an
  // empty array.
  if (SUCCEEDED(dialog->Show(owner))) {
    result = Json::array();
    ComPtr<IShellItemArray> items;
    DWORD count = 0;
    if (SUCCEEDED(dialog->GetResults(items.put())) && items && SUCCEEDED(items->GetCount(&count))) {
      for (DWORD i = 0; i < count; ++i) {
        ComPtr<IShellItem> item;
        // An item that cannot be read is skipped instead of failing the whole result.
        if (FAILED(items->GetItemAt(i, item.put())) || !item) continue;
        if (auto path = item_path(item.get())) result.push_back(*path);
      }
    }
  }
  done(result);
}

}  // namespace peloryx::windows

/*
 * Builds the OLE pieces for dragging one file out of the window. FileDataObject offers the path as
 * a CF_HDROP file list and also keeps any other HGLOBAL formats that the drag-image helper sets on
 * it; FileDropSource turns the keys into cancel, drop or go on. run_file_drag creates both
 * objects, attaches a drag image and runs DoDragDrop, which blocks until the drag ends. The image
 * is either the decoded preview, scaled so its longest edge is at most 256 pixels, or the drawn 32
 * × 32 icon. Each object starts with one reference, held by Owned and released when run_file_drag
 * returns.
 */
#include "windows/drag_windows.hpp"

#include <winsock2.h>
#include <windows.h>
#include <ole2.h>
#include <shlobj.h>
#include <shellapi.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <variant>
#include <vector>

#include "clipboard/file_commands.hpp"
#include "windows/process_runner_windows.hpp"
#include "windows/wide_text.hpp"

namespace peloryx::windows {
namespace {

// The system's drag image shows these; webp it cannot decode.
constexpr std::string_view kPreviewExtensions[] = {"png", "jpg", "jpeg", "gif", "bmp", "ico"};
// A larger picture is shown scaled down to this edge, as on Linux.
constexpr uint32_t kPreviewEdge = 256;
// This is also the row stride that put uses, so put only fits buffers of this icon's size.
constexpr int kIconEdge = 32;

// A copy of global memory, for a caller that asks for data we keep.
HGLOBAL copy_global(HGLOBAL source) {
  const SIZE_T size = GlobalSize(source);
  HGLOBAL copy = GlobalAlloc(GMEM_MOVEABLE, size);
  if (!copy) return nullptr;
  void* to = GlobalLock(copy);
  const void* from = GlobalLock(source);
  if (to && from) std::memcpy(to, from, size);
  if (from) GlobalUnlock(source);
  if (to) GlobalUnlock(copy);
  if (!to || !from) {
    GlobalFree(copy);
    return nullptr;
  }
  return copy;
}

HGLOBAL make_file_list(const std::wstring& path) {
  // DROPFILES, then the path and the empty name that ends the list.
  const size_t size = sizeof(DROPFILES) + (path.size() + 2) * sizeof(wchar_t);
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
  if (!memory) return nullptr;
  auto* files = static_cast<DROPFILES*>(GlobalLock(memory));
  if (!files) {
    GlobalFree(memory);
    return nullptr;
  }
  // pFiles is the offset of the list from the start of the structure. The point and client fields
  // stay zero from the zeroed allocation.
  files->pFiles = sizeof(DROPFILES);
  files->fWide = TRUE;
  std::memcpy(reinterpret_cast<char*>(files) + sizeof(DROPFILES), path.data(),
              path.size() * sizeof(wchar_t));
  GlobalUnlock(memory);
  return memory;
}

// A COM object of one interface, counted, deleted at its last release.
template <class Interface, const IID& kInterfaceId>
class ComObject : public Interface {
 public:
  // The destructor is virtual so that the delete this in Release runs the derived destructor, such
  // as FileDataObject's, which frees the stored media.
  virtual ~ComObject() = default;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    // Only IUnknown and the one interface are answered, and both get the same pointer. Each
    // success adds a reference that the caller must release.
    if (iid == IID_IUnknown || iid == kInterfaceId) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&m_refs); }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG left = InterlockedDecrement(&m_refs);
    if (left == 0) delete this;
    return left;
  }

 private:
  // The count starts at one, the creator's reference, so a fresh object needs no AddRef.
  LONG m_refs = 1;
};

class FileDataObject final : public ComObject<IDataObject, IID_IDataObject> {
 public:
  explicit FileDataObject(std::wstring path) : m_path(std::move(path)) {}

  // QueryGetData runs first, so in the else branch stored() cannot be null. The file list is
  // rebuilt on every call, and stored formats are handed out as copies. With pUnkForRelease null,
  // the caller's ReleaseStgMedium frees only its own copy and never the block kept here.
  HRESULT STDMETHODCALLTYPE GetData(FORMATETC* format, STGMEDIUM* medium) override {
    if (!format || !medium) return E_INVALIDARG;
    const HRESULT found = QueryGetData(format);
    if (found != S_OK) return found;
    HGLOBAL memory = nullptr;
    if (format->cfFormat == CF_HDROP) {
      memory = make_file_list(m_path);
    } else {
      memory = copy_global(stored(format->cfFormat)->medium.hGlobal);
    }
    if (!memory) return E_OUTOFMEMORY;
    medium->tymed = TYMED_HGLOBAL;
    medium->hGlobal = memory;
    medium->pUnkForRelease = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  // CF_HDROP is always offered; any other format is offered only after SetData has stored it. The
  // checks go in order: format, then aspect, then medium type.
  HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* format) override {
    if (!format) return E_INVALIDARG;
    if (format->cfFormat != CF_HDROP && !stored(format->cfFormat)) return DV_E_FORMATETC;
    if (format->dwAspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
    if (!(format->tymed & TYMED_HGLOBAL)) return DV_E_TYMED;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC* in, FORMATETC* out) override {
    if (!in || !out) return E_INVALIDARG;
    *out = *in;
    out->ptd = nullptr;
    return DATA_S_SAMEFORMATETC;
  }
  // The drag-image helper keeps its picture on the data object.
  HRESULT STDMETHODCALLTYPE SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) override {
    if (!format || !medium) return E_INVALIDARG;
    // The file list cannot be replaced, and only content kept in an HGLOBAL is accepted.
    if (format->cfFormat == CF_HDROP || format->dwAspect != DVASPECT_CONTENT ||
        medium->tymed != TYMED_HGLOBAL || !medium->hGlobal)
      return E_NOTIMPL;
    Stored entry{*format, {}};
    entry.format.ptd = nullptr;
    entry.format.tymed = TYMED_HGLOBAL;
    entry.medium.tymed = TYMED_HGLOBAL;
    // With release set, this object keeps the handle itself. Without it, the caller keeps its
    // handle and a copy is stored.
    if (release) {
      entry.medium.hGlobal = medium->hGlobal;
      if (medium->pUnkForRelease) medium->pUnkForRelease->Release();
    } else if (!(entry.medium.hGlobal = copy_global(medium->hGlobal))) {
      return E_OUTOFMEMORY;
    }
    // Setting the same format again frees the old medium and overwrites the entry, so each format
    // is kept at most once.
    if (Stored* old = stored(format->cfFormat)) {
      ReleaseStgMedium(&old->medium);
      *old = entry;
    } else {
      m_stored.push_back(entry);
    }
    return S_OK;
  }
  // Only the get direction is enumerated: CF_HDROP first, then the stored formats in the order
  // they were set.
  HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD direction, IEnumFORMATETC** out) override {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    if (direction != DATADIR_GET) return E_NOTIMPL;
    std::vector<FORMATETC> formats{{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL}};
    for (const Stored& s : m_stored) formats.push_back(s.format);
    return SHCreateStdEnumFmtEtc(static_cast<UINT>(formats.size()), formats.data(), out);
  }
  HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override {
    return OLE_E_ADVISENOTSUPPORTED;
  }
  HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override {
    return OLE_E_ADVISENOTSUPPORTED;
  }

 private:
  // A format and the medium this object owns for it. The medium is freed on replacement or in the
  // destructor.
  struct Stored {
    FORMATETC format;
    STGMEDIUM medium;
  };

  // The destructor is private, so only the last Release can destroy the object.
  ~FileDataObject() override {
    for (Stored& s : m_stored) ReleaseStgMedium(&s.medium);
  }

  // A linear search by clipboard format. Because SetData replaces entries, the first match is the
  // only one.
  Stored* stored(CLIPFORMAT format) {
    for (Stored& s : m_stored) {
      if (s.format.cfFormat == format) return &s;
    }
    return nullptr;
  }

  std::wstring m_path;
  std::vector<Stored> m_stored;
};

class FileDropSource final : public ComObject<IDropSource, IID_IDropSource> {
 public:
  // Escape wins even when the buttons are already up. The drag drops once neither the left nor the
  // right button is held, and otherwise goes on.
  HRESULT STDMETHODCALLTYPE QueryContinueDrag(BOOL escape, DWORD keys) override {
    if (escape) return DRAGDROP_S_CANCEL;
    if (!(keys & (MK_LBUTTON | MK_RBUTTON))) return DRAGDROP_S_DROP;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GiveFeedback(DWORD) override { return DRAGDROP_S_USEDEFAULTCURSORS; }
};

// Releases a COM object at scope end.
template <class T>
struct Owned {
  T* p = nullptr;
  ~Owned() {
    if (p) p->Release();
  }
};

// Nearest-pixel scaling down to the preview edge.
RgbaPixels fit_preview(RgbaPixels image) {
  // An image whose longest edge is at most 256 comes back unchanged. For 1024 × 512, out is 256 ×
  // 128, and source pixels are taken at sx = 4x and sy = 4y. The max with 1 keeps a 10000 × 1
  // strip at 256 × 1 instead of 0 rows. The 64-bit products cannot overflow.
  const uint32_t longest = std::max(image.width, image.height);
  if (longest <= kPreviewEdge) return image;
  RgbaPixels out;
  out.width =
      std::max<uint32_t>(1, static_cast<uint32_t>(uint64_t{image.width} * kPreviewEdge / longest));
  out.height =
      std::max<uint32_t>(1, static_cast<uint32_t>(uint64_t{image.height} * kPreviewEdge / longest));
  out.bytes.resize(size_t{out.width} * out.height * 4);
  for (uint32_t y = 0; y < out.height; ++y) {
    const uint32_t sy = static_cast<uint32_t>(uint64_t{y} * image.height / out.height);
    for (uint32_t x = 0; x < out.width; ++x) {
      const uint32_t sx = static_cast<uint32_t>(uint64_t{x} * image.width / out.width);
      std::memcpy(&out.bytes[(size_t{y} * out.width + x) * 4],
                  &image.bytes[(size_t{sy} * image.width + sx) * 4], 4);
    }
  }
  return out;
}

// A top-down 32-bit bitmap with premultiplied alpha, as the drag image
// wants it.
HBITMAP to_bitmap(const RgbaPixels& image) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = static_cast<LONG>(image.width);
  // A negative height makes the rows run top-down, matching the order of the RGBA bytes.
  info.bmiHeader.biHeight = -static_cast<LONG>(image.height);
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  // A null bitmap, or a bitmap without bits, is returned unfilled; the caller only checks for
  // null.
  if (!bitmap || !bits) return bitmap;
  auto* to = static_cast<unsigned char*>(bits);
  const auto* from = reinterpret_cast<const unsigned char*>(image.bytes.data());
  for (size_t i = 0; i < size_t{image.width} * image.height; ++i, to += 4, from += 4) {
    // Channels are reordered from RGBA to BGRA and scaled by alpha. Red 200 at alpha 128 becomes
    // 200 × 128 / 255 = 100.
    const unsigned a = from[3];
    to[0] = static_cast<unsigned char>(from[2] * a / 255);
    to[1] = static_cast<unsigned char>(from[1] * a / 255);
    to[2] = static_cast<unsigned char>(from[0] * a / 255);
    to[3] = static_cast<unsigned char>(a);
  }
  return bitmap;
}

// Puts the picture on the data object through the system's drag-image
// helper. Where there is none, or it refuses, the drag shows the system's
// default image.
void set_drag_image(IDataObject* data, const RgbaPixels& picture) {
  Owned<IDragSourceHelper> helper;
  if (FAILED(CoCreateInstance(CLSID_DragDropHelper, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IDragSourceHelper, reinterpret_cast<void**>(&helper.p))))
    return;
  SHDRAGIMAGE image{};
  image.sizeDragImage = {static_cast<LONG>(picture.width), static_cast<LONG>(picture.height)};
  // With a zero offset, the cursor sits at the picture's top left corner.
  image.ptOffset = {0, 0};
  image.hbmpDragImage = to_bitmap(picture);
  image.crColorKey = CLR_NONE;
  if (!image.hbmpDragImage) return;
  // The helper owns the bitmap once it took it.
  if (FAILED(helper.p->InitializeFromBitmap(&image, data))) DeleteObject(image.hbmpDragImage);
}

// A colour written as 0xRRGGBBAA is stored as the bytes R, G, B, A. x and y must lie within 0 to
// 31.
void put(RgbaPixels& image, int x, int y, uint32_t rgba) {
  unsigned char* px = reinterpret_cast<unsigned char*>(&image.bytes[(y * kIconEdge + x) * 4]);
  px[0] = static_cast<unsigned char>(rgba >> 24);
  px[1] = static_cast<unsigned char>(rgba >> 16);
  px[2] = static_cast<unsigned char>(rgba >> 8);
  px[3] = static_cast<unsigned char>(rgba);
}

}  // namespace

std::optional<std::string> drag_preview_windows(const clipboard::CheckedPath& checked) {
  return clipboard::drag_preview_file(checked, kPreviewExtensions);
}

RgbaPixels builtin_drag_icon() {
  constexpr uint32_t kPaper = 0xf7f7fcff, kInk = 0x596173ff, kLines = 0x8a90a0ff;
  RgbaPixels icon;
  icon.width = icon.height = kIconEdge;
  icon.bytes.assign(kIconEdge * kIconEdge * 4, '\0');
  // The sheet from (7, 3) to (26, 29), its top right corner folded from
  // (19, 3) to (26, 10).
  for (int y = 3; y <= 29; ++y) {
    for (int x = 7; x <= 26; ++x) {
      // Pixels with past_fold above zero lie beyond the diagonal from (19, 3) to (26, 10) and are
      // left transparent. For example, (26, 3) gives 7 and is skipped. (26, 10) gives 0, so it
      // lies on the diagonal and is drawn in ink.
      const int past_fold = (x - 19) - (y - 3);
      if (past_fold > 0) continue;
      const bool edge = x == 7 || x == 26 || y == 3 || y == 29 || past_fold == 0;
      const bool fold = (x == 19 && y <= 10) || (y == 10 && x >= 19);
      put(icon, x, y, edge || fold ? kInk : kPaper);
    }
  }
  // Three text lines, at y = 15, 19 and 23, from x = 11 to 22.
  for (int y = 15; y <= 23; y += 4) {
    for (int x = 11; x <= 22; ++x) put(icon, x, y, kLines);
  }
  return icon;
}

IDataObject* make_file_data_object(const std::wstring& path) {
  return new FileDataObject(path);
}

IDropSource* make_file_drop_source() {
  return new FileDropSource;
}

// If a preview fails to decode, no image is set and the system shows its default one. Only the
// copy effect is offered. A drop or a cancel both count as success; any other result becomes the
// error text.
std::string run_file_drag(const std::string& path, const std::optional<std::string>& preview) {
  Owned<IDataObject> data{make_file_data_object(to_wide(path))};
  Owned<IDropSource> source{make_file_drop_source()};
  if (!preview) {
    set_drag_image(data.p, builtin_drag_icon());
  } else if (auto decoded = decode_image_rgba(*preview);
             std::holds_alternative<RgbaPixels>(decoded)) {
    set_drag_image(data.p, fit_preview(std::move(std::get<RgbaPixels>(decoded))));
  }
  DWORD effect = DROPEFFECT_NONE;
  const HRESULT result = DoDragDrop(data.p, source.p, DROPEFFECT_COPY, &effect);
  if (result == DRAGDROP_S_DROP || result == DRAGDROP_S_CANCEL) return {};
  return "Gagal memulai drag berkas: " + system_error_message(static_cast<unsigned long>(result));
}

}  // namespace peloryx::windows

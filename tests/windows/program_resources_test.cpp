// The resources of the built peloryx.exe, read back as the system reads
// them: the version block, the application manifest and the icon group.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/build_paths.hpp"
#include "support/helper_path.hpp"
#include "windows/image_codec_windows.hpp"
#include "windows/wide_text.hpp"

namespace peloryx::windows {
namespace {

// The program's path in wide form for the W resource APIs, and the folder holding the PNG files
// rendered for the icon.
const std::wstring kProgram = to_wide(test::host_path_on_z(PELORYX_PROGRAM));
const std::string kIconImages = test::host_path_on_z(PELORYX_ICON_IMAGES);

// Maps peloryx.exe as a data file and image resource, so its resources can be read without running
// any of its code.
class ProgramResources : public ::testing::Test {
 protected:
  void SetUp() override {
    m_module = LoadLibraryExW(kProgram.c_str(), nullptr,
                              LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    // An ASSERT in SetUp stops the test body from running. GetLastError is printed to show why
    // loading failed.
    ASSERT_NE(m_module, nullptr) << GetLastError();
  }
  void TearDown() override {
    // The module may be null when SetUp failed, so it is freed only if it was loaded.
    if (m_module != nullptr) FreeLibrary(m_module);
  }

  // Returns a copy of one resource's bytes, or an empty string when the resource is missing. The
  // size comes from SizeofResource, since the data is not NUL-terminated.
  std::string resource(LPCWSTR type, LPCWSTR name) const {
    HRSRC found = FindResourceW(m_module, name, type);
    if (found == nullptr) return {};
    HGLOBAL loaded = LoadResource(m_module, found);
    const void* data = LockResource(loaded);
    return std::string(static_cast<const char*>(data), SizeofResource(m_module, found));
  }

  HMODULE m_module = nullptr;
};

std::string version_string(const std::vector<char>& block, const std::wstring& table,
                           const wchar_t* name) {
  void* value = nullptr;
  UINT length = 0;
  const std::wstring key = L"\\StringFileInfo\\" + table + L"\\" + name;
  if (!VerQueryValueW(block.data(), key.c_str(), &value, &length) || length == 0) return "<none>";
  return to_utf8_lossy(static_cast<const wchar_t*>(value));
}

TEST_F(ProgramResources, VersionBlockNamesPeloryxAtTheProjectVersion) {
  DWORD ignored = 0;
  // A size of 0 means the file has no version resource at all.
  const DWORD size = GetFileVersionInfoSizeW(kProgram.c_str(), &ignored);
  ASSERT_GT(size, 0u) << GetLastError();
  std::vector<char> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(kProgram.c_str(), 0, size, block.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  // Checks that the whole fixed block is present before its fields are read.
  ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  // The signature value that every VS_FIXEDFILEINFO carries.
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  // "0.1.0" is 0,1,0,0 in numbers.
  unsigned major = 0, minor = 0, patch = 0;
  // All three numeric parts must parse.
  ASSERT_EQ(std::sscanf(PELORYX_VERSION, "%u.%u.%u", &major, &minor, &patch), 3);
  // Each MS word holds major<<16 | minor, and each LS word holds patch<<16 with a zero fourth
  // part. For example, "1.2.3" gives MS 0x00010002 and LS 0x00030000.
  EXPECT_EQ(fixed->dwFileVersionMS, (major << 16) | minor);
  EXPECT_EQ(fixed->dwFileVersionLS, patch << 16);
  EXPECT_EQ(fixed->dwProductVersionMS, (major << 16) | minor);
  EXPECT_EQ(fixed->dwProductVersionLS, patch << 16);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

  // The strings of the (one) language the block lists.
  struct Translation {
    // Matches one entry of the Translation value: a language id followed by a code page.
    WORD language;
    WORD code_page;
  }* translation = nullptr;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                             reinterpret_cast<void**>(&translation), &length));
  // Exactly one pair is allowed, so the block lists a single language.
  ASSERT_EQ(length, sizeof(Translation));
  // Eight hex digits plus NUL. For example, language 0x0001 with code page 0x0002 forms the table
  // name "00010002".
  wchar_t table[9];
  std::swprintf(table, 9, L"%04x%04x", translation->language, translation->code_page);
  const std::map<std::wstring, std::string> expected = {
      {L"CompanyName", "peloryx"},          {L"FileDescription", "Peloryx"},
      {L"ProductName", "Peloryx"},          {L"FileVersion", PELORYX_VERSION},
      {L"ProductVersion", PELORYX_VERSION},
  };
  for (const auto& [name, value] : expected) {
    EXPECT_EQ(version_string(block, table, name.c_str()), value) << to_utf8_lossy(name);
  }
}

TEST_F(ProgramResources, ManifestAsksForCommonControlsSixAndPerMonitorDpi) {
  // The manifest is read from the resource id that the loader uses when the process starts.
  const std::string manifest = resource(RT_MANIFEST, CREATEPROCESS_MANIFEST_RESOURCE_ID);
  ASSERT_FALSE(manifest.empty());
  // Finds the common-controls identity by its name attribute, then bounds its enclosing element.
  // This makes sure the version and token checked below belong to that same element.
  const size_t identity = manifest.find("name=\"Microsoft.Windows.Common-Controls\"");
  ASSERT_NE(identity, std::string::npos) << manifest;
  const size_t end = manifest.find("/>", identity);
  const size_t start = manifest.rfind("<assemblyIdentity", identity);
  ASSERT_NE(start, std::string::npos);
  // The slice runs from "<assemblyIdentity" up to, but not including, "/>".
  const std::string element = manifest.substr(start, end - start);
  EXPECT_NE(element.find("version=\"6.0.0.0\""), std::string::npos) << element;
  EXPECT_NE(element.find("publicKeyToken=\"6595b64144ccf1df\""), std::string::npos) << element;

  // The system's own reading of it, as when the program starts: it parses,
  // and it names the DPI awareness.
  ACTCTXW context{};
  // Builds an activation context from the program's own manifest resource, the way the loader
  // reads it at start. Parse errors make CreateActCtxW fail.
  context.cbSize = sizeof context;
  context.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
  context.lpSource = kProgram.c_str();
  context.lpResourceName = CREATEPROCESS_MANIFEST_RESOURCE_ID;
  HANDLE activation = CreateActCtxW(&context);
  ASSERT_NE(activation, INVALID_HANDLE_VALUE) << GetLastError();
  wchar_t awareness[64] = {};
  SIZE_T written = 0;
  // Reads the dpiAwareness setting from the 2016 WindowsSettings namespace into a 64-character
  // buffer.
  EXPECT_TRUE(QueryActCtxSettingsW(0, activation,
                                   L"http://schemas.microsoft.com/SMI/2016/WindowsSettings",
                                   L"dpiAwareness", awareness, 64, &written))
      << GetLastError();
  // The value must be exactly this list: PerMonitorV2 first, then PerMonitor as the fallback.
  EXPECT_EQ(std::wstring(awareness), L"PerMonitorV2, PerMonitor");
  ReleaseActCtx(activation);
}

std::string read_file(const std::string& path) {
  // Opens by a wide path so that non-ASCII folder names open on Windows, and reads the bytes
  // unchanged.
  std::ifstream in(std::filesystem::path(to_wide(path)), std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

#pragma pack(push, 2)
// Packing to 2 bytes matches the resource layout: a 6-byte header followed by 14-byte entries.
struct GroupHeader {
  WORD reserved;
  WORD type;
  WORD count;
};
// One entry of the icon group in resource form: a WORD resource id ends it, where an .ico file
// would hold a file offset.
struct GroupEntry {
  BYTE width;
  BYTE height;
  BYTE colours;
  BYTE reserved;
  WORD planes;
  WORD bits;
  // The byte size of the matching RT_ICON resource.
  DWORD bytes;
  // The RT_ICON id under which that image is stored.
  WORD id;
};
#pragma pack(pop)

TEST_F(ProgramResources, IconGroupHoldsTheSixRenderedPngImages) {
  const std::string group = resource(RT_GROUP_ICON, MAKEINTRESOURCEW(32512));
  // Checks that the header fits before memcpy reads it.
  ASSERT_GE(group.size(), sizeof(GroupHeader));
  GroupHeader header;
  std::memcpy(&header, group.data(), sizeof header);
  // Type 1 marks an icon group, as opposed to a cursor group.
  EXPECT_EQ(header.type, 1);
  // The size must match exactly. For example, six entries give 6 + 6 × 14 = 90 bytes.
  ASSERT_EQ(group.size(), sizeof header + header.count * sizeof(GroupEntry));

  std::vector<int> sizes;
  for (WORD i = 0; i < header.count; ++i) {
    GroupEntry entry;
    // memcpy avoids reading a packed struct through an unaligned pointer.
    std::memcpy(&entry, group.data() + sizeof header + i * sizeof entry, sizeof entry);
    // A width byte cannot hold 256, so 0 stands for it.
    const int size = entry.width == 0 ? 256 : entry.width;
    sizes.push_back(size);
    SCOPED_TRACE("icon " + std::to_string(size));
    EXPECT_EQ(entry.height, entry.width);
    EXPECT_EQ(entry.planes, 1);
    EXPECT_EQ(entry.bits, 32);

    const std::string image = resource(RT_ICON, MAKEINTRESOURCEW(entry.id));
    EXPECT_EQ(image.size(), entry.bytes);
    // The eight-byte PNG signature, so each image is stored as PNG rather than as a bitmap.
    EXPECT_EQ(image.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    const auto decoded = decode_image_rgba(image);
    // The decoder returns either pixels or an error string. The string is shown when decoding
    // fails.
    ASSERT_TRUE(std::holds_alternative<RgbaPixels>(decoded)) << std::get<std::string>(decoded);
    EXPECT_EQ(std::get<RgbaPixels>(decoded).width, static_cast<uint32_t>(size));
    EXPECT_EQ(std::get<RgbaPixels>(decoded).height, static_cast<uint32_t>(size));
    // The very picture that the art script rendered for this size.
    EXPECT_EQ(image, read_file(kIconImages + "\\icon-" + std::to_string(size) + ".png"));
  }
  // The sizes are checked in the order the group lists them.
  EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 256}));
}

TEST_F(ProgramResources, SystemLoadsTheIconAtEachSize) {
  // LoadImageW picks, from the group, the image for the requested size. The test checks that the
  // resulting colour bitmap has exactly that size at 32 bits per pixel.
  for (int size : {16, 32, 48, 256}) {
    SCOPED_TRACE("icon " + std::to_string(size));
    HICON icon = static_cast<HICON>(
        LoadImageW(m_module, MAKEINTRESOURCEW(32512), IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
    ASSERT_NE(icon, nullptr) << GetLastError();
    ICONINFO info{};
    // GetIconInfo hands back bitmaps that the caller owns, so they are deleted below along with
    // the icon.
    ASSERT_TRUE(GetIconInfo(icon, &info));
    BITMAP colour{};
    ASSERT_NE(info.hbmColor, nullptr);
    GetObjectW(info.hbmColor, sizeof colour, &colour);
    EXPECT_EQ(colour.bmWidth, size);
    EXPECT_EQ(colour.bmHeight, size);
    EXPECT_EQ(colour.bmBitsPixel, 32);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    DestroyIcon(icon);
  }
}

}  // namespace
}  // namespace peloryx::windows

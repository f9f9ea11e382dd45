#pragma once
// Where the programs the suites run and the files they read lie. The values
// live in one small generated file (tests/windows/CMakeLists.txt), so that a
// clone in another folder compiles only that file again. The program and
// the page exist only where the WebView2 SDK was restored.

namespace peloryx::windows::test::build_paths {

extern const char* const kProcessHelper;
extern const char* const kProgram;
extern const char* const kIconImages;
// The page's files, through wine's drive of the host's root.
extern const char* const kWebDist;

}  // namespace peloryx::windows::test::build_paths

#define PELORYX_PROCESS_HELPER (::peloryx::windows::test::build_paths::kProcessHelper)
#define PELORYX_PROGRAM (::peloryx::windows::test::build_paths::kProgram)
#define PELORYX_ICON_IMAGES (::peloryx::windows::test::build_paths::kIconImages)
#define PELORYX_WEB_DIST (::peloryx::windows::test::build_paths::kWebDist)

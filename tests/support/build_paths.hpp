#pragma once
// Where this build's sources, the tests' own files and the program lie. The
// values live in one small generated file (tests/CMakeLists.txt), so that a
// clone in another folder compiles only that file again.

namespace peloryx::testing_support::build_paths {

extern const char* const kSourceDir;
extern const char* const kTestDir;
extern const char* const kProgram;

}  // namespace peloryx::testing_support::build_paths

#define PELORYX_SOURCE_DIR (::peloryx::testing_support::build_paths::kSourceDir)
#define PELORYX_TEST_DIR (::peloryx::testing_support::build_paths::kTestDir)
#define PELORYX_BINARY (::peloryx::testing_support::build_paths::kProgram)

/*
 * Writes fake peloryx-fetch scripts as owner-executable files.
 */
#include "support/fake_fetch.hpp"

#include <sys/stat.h>

#include <string>

#include "support/temp_home.hpp"

namespace peloryx::testing {

std::string write_fake_fetch(const std::string& dir, const FakeFetch& fake) {
  std::string path = dir + "/fetch-";
  // Spaces become dashes: "falls silent" gives dir + "/fetch-falls-silent".
  for (const char* c = fake.name; *c; ++c) path += *c == ' ' ? '-' : *c;
  write_file(path, std::string("#!/bin/sh\n") + fake.script);
  ::chmod(path.c_str(), 0700);
  return path;
}

}  // namespace peloryx::testing

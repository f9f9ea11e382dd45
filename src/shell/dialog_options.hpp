#pragma once
// The page's options for the native open dialog, as both shells read them.
#include <string>
#include <vector>

#include "util/json.hpp"

namespace peloryx::shell {

struct DialogOptions {
  bool directory = false;
  bool multiple = false;
  std::string title;  // "Pilih folder" or "Pilih berkas" unless the page gives one
  struct Filter {
    std::string name;  // "Berkas" unless given
    std::vector<std::string> extensions;
  };
  std::vector<Filter> filters;  // none for a folder
};

// {multiple, directory, title, filters: [{name, extensions}]}; whatever is
// missing or of another type takes its default.
DialogOptions parse_dialog_options(const Json& options);

}  // namespace peloryx::shell

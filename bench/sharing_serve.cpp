// Runs the real phone server for an outside load tool: a private home under
// the given folder, the given files on the shelf. Prints the port, the
// session token and each file's shelf id, then serves until stdin closes.
//
//   sharing_serve ROOT FILE...
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "clipboard/shelf_store.hpp"
#include "core/paths.hpp"
#include "core/schema.hpp"
#include "sharing/sharing_state.hpp"

int main(int argc, char** argv) {
  using namespace peloryx;
  if (argc < 2) {
    std::cerr << "usage: sharing_serve ROOT FILE...\n";
    return 2;
  }
  const std::string root = argv[1];
  std::filesystem::create_directories(root + "/home");
  ::setenv("HOME", (root + "/home").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root + "/home/.local/share").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", root.c_str(), 1);

  auto opened = core::open_app_database(core::get_data_dir() + "/peloryx.db");
  auto db = std::make_shared<core::SharedDatabase>(std::move(opened.db));
  auto state = sharing::make_sharing_state();
  // Only loopback: the address probe never looks past this machine.
  state->options.probe_targets = {{"127.0.0.1", 9}};
  const sharing::SharingStatus status = sharing::start_sharing_server(state, db, 0);
  std::cout << "port " << status.port << "\n";
  std::cout << "token " << status.url.substr(status.url.find("token=") + 6) << "\n";
  std::cout << "transfers " << core::get_transfers_dir() << "\n";
  for (int i = 2; i < argc; ++i) {
    auto locked = db->lock();
    std::cout << "id " << clipboard::add_path_to_shelf(*locked, argv[i]).id << "\n";
  }
  std::cout << "ready" << std::endl;

  char sink[256];
  while (::read(STDIN_FILENO, sink, sizeof sink) > 0) {
  }
  sharing::shutdown_sharing_server(*state);
  return 0;
}

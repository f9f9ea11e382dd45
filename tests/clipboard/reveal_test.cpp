// Revealing a shelf entry through a file manager on a private session bus.
#include <gtest/gtest.h>

#include <filesystem>

#include "clipboard/file_commands_linux.hpp"
#include "fixture.hpp"
#include "support/dbus_rig.hpp"

namespace peloryx::clipboard::test {
namespace {

constexpr const char* kName = "org.freedesktop.FileManager1";
constexpr const char* kPath = "/org/freedesktop/FileManager1";
constexpr const char* kMock = "org.freedesktop.DBus.Mock";

class RevealTest : public StoreTest {
 protected:
  RevealTest() : m_buses(m_home.root()) {}
  peloryx::testing::TestBuses m_buses;
};

TEST_F(RevealTest, ShowInFolderAsksTheFileManagerWithAnEncodedUri) {
  auto mock = peloryx::testing::start_mock_object(m_buses.session.address(), kName, kPath, kName);
  peloryx::testing::BusClient client(m_buses.session.address());
  client.call(kName, kPath, kMock, "AddMethod",
              std::string("('") + kName + "', 'ShowItems', 'ass', '', '')");

  const std::string path = home() + "/a b%.txt";
  peloryx::testing::write_file(path, "x");
  const std::string canonical = std::filesystem::canonical(path).string();
  ok("add_shelf_item", {{"path", canonical}});
  EXPECT_EQ(ok("show_in_folder", {{"path", canonical}}), nullptr);

  auto reply = client.call(kName, kPath, kMock, "GetMethodCalls", "('ShowItems',)");
  util::VariantPtr calls(g_variant_get_child_value(reply.get(), 0));
  ASSERT_EQ(g_variant_n_children(calls.get()), 1u);
  util::VariantPtr entry(g_variant_get_child_value(calls.get(), 0));
  util::VariantPtr args(g_variant_get_child_value(entry.get(), 1));
  util::VariantPtr uris(g_variant_get_child_value(args.get(), 0));
  util::VariantPtr first(g_variant_get_child_value(util::unwrap_variant(uris.get()).get(), 0));
  gchar* expected = g_filename_to_uri(canonical.c_str(), nullptr, nullptr);
  EXPECT_EQ(std::string(g_variant_get_string(first.get(), nullptr)), expected);
  EXPECT_NE(std::string(expected).find("a%20b%25.txt"), std::string::npos);
  g_free(expected);
}

TEST_F(RevealTest, NoFileManagerMeansNoReveal) {
  EXPECT_FALSE(reveal_in_file_manager(home()));
}

}  // namespace
}  // namespace peloryx::clipboard::test

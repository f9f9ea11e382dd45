#include "core/http_client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "support/build_paths.hpp"
#include "support/fake_fetch.hpp"
#include "support/https_stub.hpp"
#include "support/temp_home.hpp"

namespace peloryx::core {
namespace {

class HttpClientTest : public ::testing::Test {
 protected:
  testing::HttpsStub stub;
  HttpClient client() const {
    return HttpClient({2000, 1024, stub.ca_file(), peloryx_user_agent()});
  }
};

TEST_F(HttpClientTest, SendsTheProgramsUserAgentOverVerifiedTls) {
  stub.route("/hello", 200, R"({"ok":true})");
  const HttpResponse r = client().get(stub.url("/hello"), {{"q", "a b&c"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"ok":true})");
  const auto requests = stub.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["path"], "/hello?q=a%20b%26c");
  const std::string agent = requests[0]["headers"]["User-Agent"];
  EXPECT_EQ(agent.rfind("Peloryx-Desktop/0.1.0 (", 0), 0u);
  EXPECT_EQ(agent.size(), 75u);
}

TEST_F(HttpClientTest, RefusesWhatItMustNotTrustOrWaitFor) {
  stub.route("/slow", 200, "{}", 3.0);
  stub.route("/big", 200, std::string(4096, 'x'));
  stub.redirect("/loop", "/loop");
  stub.redirect("/plain", "http://127.0.0.1:1/");
  const HttpClient untrusted({2000, 1024, "", ""});
  EXPECT_THROW(untrusted.get(stub.url("/slow")), HttpError) << "unknown authority must fail";
  try {
    client().get(stub.url("/slow"));
    ADD_FAILURE() << "past the time limit";
  } catch (const HttpError& e) {
    EXPECT_STREQ(e.what(), "waktu permintaan habis");
  }
  try {
    client().get(stub.url("/big"));
    ADD_FAILURE() << "over the size cap";
  } catch (const HttpError& e) {
    EXPECT_STREQ(e.what(), "jawaban server terlalu besar");
  }
  EXPECT_THROW(client().get(stub.url("/loop")), HttpError) << "endless redirects";
  EXPECT_THROW(client().get(stub.url("/plain")), HttpError) << "redirect to plain http";
  EXPECT_THROW(client().get("http://127.0.0.1:1/"), HttpError) << "plain http";
}

bool curl_is_mapped() {
  std::ifstream maps("/proc/self/maps");
  std::stringstream text;
  text << maps.rdbuf();
  return text.str().find("libcurl") != std::string::npos;
}

TEST(HttpClientShared, IsBuiltOnceWithTheProgramsSettingsAndNeverLoadsCurl) {
  const HttpClient& a = get_http_client();
  EXPECT_EQ(&a, &get_http_client());
  EXPECT_EQ(a.options().timeout_ms, 4000);
  EXPECT_EQ(a.options().user_agent, peloryx_user_agent());
  // Each request runs in a program of its own: this process never holds
  // libcurl's pages, even after a fetch.
  testing::HttpsStub stub;
  stub.route("/x", 200, std::string("a\0b\nc", 5));
  const HttpResponse r = HttpClient({2000, 1024, stub.ca_file(), ""}).get(stub.url("/x"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, std::string("a\0b\nc", 5));
  EXPECT_FALSE(curl_is_mapped());
}

// The client holds the limits itself: a fetch child that stops, stalls or
// falls silent halfway is ended at the time limit, and one that answers
// more than the cap is not read past it.
TEST(HttpClientChild, IsEndedAtTheTimeLimitAndReadOnlyUpToTheCap) {
  testing::TempHome home;
  using Clock = std::chrono::steady_clock;
  const long limit_ms = 1500;
  std::vector<std::future<std::pair<std::string, Clock::duration>>> runs;
  for (const testing::FakeFetch& fake :
       {testing::kStoppedFetch, testing::kStalledFetch, testing::kSilentFetch}) {
    const std::string program = testing::write_fake_fetch(home.root(), fake);
    runs.push_back(std::async(std::launch::async, [program, limit_ms] {
      const auto start = Clock::now();
      std::string text = "answered";
      try {
        HttpClient({limit_ms, 1024, "", ""}, program).get("https://127.0.0.1:1/");
      } catch (const HttpError& e) {
        text = e.what();
      }
      return std::make_pair(text, Clock::now() - start);
    }));
  }
  for (size_t i = 0; i < runs.size(); ++i) {
    const auto [text, took] = runs[i].get();
    EXPECT_EQ(text, "waktu permintaan habis") << i;
    // The fakes end by themselves after 20 s; this tells the two apart.
    EXPECT_LT(took, std::chrono::seconds(10)) << i;
  }

  // A caller whose time is already up makes no request at all.
  const std::string marker = home.root() + "/ran";
  const std::string marks = testing::write_fake_fetch(
      home.root(), {"marks", ("touch '" + marker + "'\nprintf '200\\n{}'\n").c_str()});
  try {
    HttpClient({5000, 1024, "", ""}, marks)
        .get("https://127.0.0.1:1/", {}, Clock::now() - std::chrono::milliseconds(1));
    ADD_FAILURE() << "answered past its caller's time";
  } catch (const HttpError& e) {
    EXPECT_STREQ(e.what(), "waktu permintaan habis");
  }
  EXPECT_FALSE(std::filesystem::exists(marker));

  const std::string flood = testing::write_fake_fetch(
      home.root(), {"floods", "printf '200\\n'\nhead -c 1048576 /dev/zero\n"});
  try {
    HttpClient({5000, 1024, "", ""}, flood).get("https://127.0.0.1:1/");
    ADD_FAILURE() << "an answer over the cap";
  } catch (const HttpError& e) {
    EXPECT_STREQ(e.what(), "jawaban server terlalu besar");
  }
}

// The program runs the fetch program installed beside it; the one the build
// left in its own folder is never named in it.
TEST(HttpClientChild, TheProgramNamesNoFetchProgramOfTheBuildFolder) {
  const std::filesystem::path program(PELORYX_BINARY);
  const std::string build_copy = (program.parent_path() / "peloryx-fetch").string();
  std::ifstream file(program, std::ios::binary);
  std::string bytes(std::filesystem::file_size(program), '\0');
  file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(file) << program;
  EXPECT_EQ(bytes.find(build_copy), std::string::npos);
}

}  // namespace
}  // namespace peloryx::core

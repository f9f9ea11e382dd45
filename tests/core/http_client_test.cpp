#include "core/http_client.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/https_stub.hpp"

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
  EXPECT_THROW(client().get(stub.url("/slow")), HttpError) << "past the time limit";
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

}  // namespace
}  // namespace peloryx::core

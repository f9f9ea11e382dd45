/*
 * Checks how serve_page_request turns a request path into an asset key, media type and body,
 * falling back to /index.html for routes that match no file and attaching a security policy only
 * to HTML. The fixture builds an AssetTable from in-memory files next to the parsed embedded app
 * config, and each test passes both with the path and a list of extra script hashes. The remaining
 * tests check inline-script extraction, the SHA-256 source expression format and the embedded
 * config's window fields.
 */
#include <gtest/gtest.h>

#include "shell/app_config.hpp"
#include "shell/html_scripts.hpp"
#include "shell/page_server.hpp"

using namespace peloryx::shell;

namespace {

// The style nonce placeholder must be replaced in the served body, and the one inline script's
// exact text, leading newline and indent included, is what the HTML test hashes.
const std::string kIndex =
    "<!doctype html><html><head><style nonce=\"__PELORYX_STYLE_NONCE__\">body{}</style></head>"
    "<body><div style=\"display: contents\"><script>\n  start(\"x\");\n</script></div>"
    "<script type=\"module\" src=\"./app.js\"></script></body></html>";
// A different inline script, so the policy of /200.html must carry the hash of "boot()" and not
// the index's.
const std::string k200 = "<html><body><script>boot()</script></body></html>";

struct PageServerTest : ::testing::Test {
  AppConfig config = parse_app_config(embedded_app_config_json());
  std::shared_ptr<const AssetTable> table =
      AssetTable::from_files({{"index.html", kIndex},
                              {"200.html", k200},
                              {"app.js", "export {}"},
                              {"_app/a.css", "body{}"},
                              {"favicon.png", "\x89PNG\r\n\x1a\nrest"},
                              {"sounds/click.wav", "RIFF\0\0\0\0WAVEfmt "}});
};

}  // namespace

// Each path must give the stated key and type: "/index" and unknown routes fall back to the index,
// percent escapes are decoded before lookup, and "/../index.html" ends at /index.html.
TEST_F(PageServerTest, RoutesFallBackToTheIndexWithThePolicy) {
  struct Case {
    const char* path;
    const char* key;
    const char* type;
  } cases[] = {
      {"/", "/index.html", "text/html; charset=utf-8"},
      {"", "/index.html", "text/html; charset=utf-8"},
      {"/settings", "/index.html", "text/html; charset=utf-8"},
      {"/settings/", "/index.html", "text/html; charset=utf-8"},
      {"/index", "/index.html", "text/html; charset=utf-8"},
      {"/200.html", "/200.html", "text/html; charset=utf-8"},
      {"/app.js", "/app.js", "text/javascript; charset=utf-8"},
      {"/_app/a.css", "/_app/a.css", "text/css; charset=utf-8"},
      {"/%5Fapp/a%2Ecss", "/_app/a.css", "text/css; charset=utf-8"},
      {"/favicon.png", "/favicon.png", "image/png"},
      {"/sounds/click.wav", "/sounds/click.wav", "audio/wav"},
      {"/../index.html", "/index.html", "text/html; charset=utf-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = serve_page_request(*table, config, c.path, {});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->key, c.key);
    EXPECT_EQ(r->media_type, c.type);
    // A policy is present exactly when the media type is HTML.
    EXPECT_EQ(r->security_policy.has_value(), std::string(c.type).starts_with("text/html"));
  }
}

// Two requests for the same page must get different policies, so the nonce is made per response.
TEST_F(PageServerTest, HtmlGetsItsOwnHashAndAFreshNoncePerResponse) {
  auto a = serve_page_request(*table, config, "/", {"'sha256-shell'"});
  auto b = serve_page_request(*table, config, "/", {"'sha256-shell'"});
  ASSERT_TRUE(a && b);
  const std::string hash = sha256_source_expression("\n  start(\"x\");\n");
  const std::string& csp = *a->security_policy;
  // The policy lists 'self', then the page's own inline-script hash, then the caller's extra
  // hashes.
  EXPECT_NE(csp.find("script-src 'self' " + hash + " 'sha256-shell'"), std::string::npos) << csp;
  EXPECT_EQ(a->body.find("__PELORYX_STYLE_NONCE__"), std::string::npos);
  const size_t at = csp.find("'nonce-");
  ASSERT_NE(at, std::string::npos);
  // Skips the 7 characters of "'nonce-" and reads up to the closing quote, so "'nonce-abc'" gives
  // "abc".
  const std::string nonce = csp.substr(at + 7, csp.find('\'', at + 7) - at - 7);
  // The nonce in the policy must be the one written into the style tag where the placeholder
  // stood.
  EXPECT_NE(a->body.find("nonce=\"" + nonce + "\""), std::string::npos);
  EXPECT_NE(*a->security_policy, *b->security_policy);
  EXPECT_NE(csp.find("object-src 'none'"), std::string::npos);

  auto page200 = serve_page_request(*table, config, "/200.html", {});
  EXPECT_NE(page200->security_policy->find(sha256_source_expression("boot()")), std::string::npos);
  EXPECT_EQ(page200->security_policy->find(hash), std::string::npos);
}

// Without an index, a route that would fall back gets nothing, while an existing file is still
// served.
TEST_F(PageServerTest, NothingWithoutAnIndexAndBrokenEntriesCountAsMissing) {
  auto bare = AssetTable::from_files({{"app.js", "x"}});
  EXPECT_FALSE(serve_page_request(*bare, config, "/settings", {}));
  EXPECT_TRUE(serve_page_request(*bare, config, "/app.js", {}));

  static const unsigned char junk[] = {0xff, 0xff, 0xff, 0xff};
  const AssetEntry entries[] = {{"/index.html", junk, sizeof junk}};
  // An entry whose stored bytes cannot be read back counts as missing, both for lookup and for the
  // index fallback.
  const AssetTable broken(AssetTableData{entries, 1, nullptr, 0});
  EXPECT_FALSE(broken.lookup("/index.html"));
  EXPECT_FALSE(serve_page_request(broken, config, "/", {}));
}

// Tag names match in any case, a src attribute excludes a script even after a newline, while
// data-src, "src=" inside another attribute's value and a <scripts> tag do not; the text is
// returned unchanged.
TEST(InlineScripts, OnlyScriptsWithoutSrcAndTheirExactText) {
  const std::string html =
      "<SCRIPT>a</SCRIPT><script src=x.js></script><script type='module' data-src=\"y\">b > "
      "c</script>"
      "<scripts>no</scripts><script data-x=\"src=1\">\n d \n</script><script\nsrc='z'>e</script>";
  const auto texts = inline_script_texts(html);
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0], "a");
  EXPECT_EQ(texts[1], "b > c");
  EXPECT_EQ(texts[2], "\n d \n");
  // Known vector: SHA-256 of the empty text.
  EXPECT_EQ(sha256_source_expression(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
}

TEST(EmbeddedConfig, HoldsTheWindowPolicyAndScope) {
  const AppConfig c = parse_app_config(embedded_app_config_json());
  EXPECT_EQ(c.identifier, "com.peloryx.desktop");
  EXPECT_EQ(c.window.label, "main");
  EXPECT_EQ(c.window.width, 190);
  EXPECT_EQ(c.window.height, 34);
  EXPECT_TRUE(c.window.transparent && c.window.always_on_top && c.window.skip_taskbar);
  EXPECT_FALSE(c.window.decorations);
  EXPECT_EQ(c.asset_scope.size(), 13u);
  EXPECT_EQ(c.open_url_forms.size(), 4u);
  // A config object without the required fields is rejected with std::runtime_error.
  EXPECT_THROW(parse_app_config("{}"), std::runtime_error);
  // The embedded page has an index.
  EXPECT_TRUE(embedded_assets().lookup("/index.html"));
}

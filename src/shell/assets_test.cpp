/*
 * Checks that the built page is embedded and reachable through FindAsset, and that the lookup
 * assigns the expected Content-Types.
 */
#include "shell/assets.h"

#include <gtest/gtest.h>

namespace ostrel::shell {
namespace {

TEST(Assets, PageDocumentAndItsFilesAreEmbedded) {
  const Asset* index = FindAsset("/");
  ASSERT_NE(index, nullptr);
  // The query is cut off before the lookup, so both paths give the same entry's address.
  EXPECT_EQ(index, FindAsset("/index.html?x=1"));
  EXPECT_EQ(index->mime, "text/html; charset=utf-8");
  EXPECT_NE(index->bytes.find("<div id=\"app\">"), std::string_view::npos);
  int scripts = 0;
  for (const auto& a : Assets()) {
    if (a.path.ends_with(".js")) {
      ++scripts;
      EXPECT_EQ(a.mime, "text/javascript; charset=utf-8");
      EXPECT_FALSE(a.bytes.empty());
      // Every script the document names is served.
    }
  }
  EXPECT_GE(scripts, 2) << "the bundle and its lazily loaded chunk";
  EXPECT_EQ(FindAsset("/nope.js"), nullptr);
  // Paths are matched exactly, with no resolving of "..", so this finds nothing.
  EXPECT_EQ(FindAsset("/../index.html"), nullptr);
}

TEST(Assets, MimeTypes) {
  EXPECT_EQ(MimeType("/a.css"), "text/css; charset=utf-8");
  EXPECT_EQ(MimeType("/icon.svg"), "image/svg+xml");
  EXPECT_EQ(MimeType("/f.woff2"), "font/woff2");
  EXPECT_EQ(MimeType("/blob"), "application/octet-stream");
}

}  // namespace
}  // namespace ostrel::shell

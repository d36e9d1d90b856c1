/*
 * Checks how a request path picks an embedded file and how its Brotli bytes become a response.
 * Tables are filled at run time with compressed text and its original length, then queried through
 * find_asset for the choice of file or serve_asset for the finished answer. The last test runs the
 * same calls over the table linked into the program.
 */
#include "app/embedded_assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace {

using namespace pathlyra::app;

// size goes in as the buffer's capacity and comes back as the number of bytes written, so the
// resize cuts off the unused tail.
std::vector<std::uint8_t> brotli(const std::string& text) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
    std::size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                      reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
    out.resize(size);
    return out;
}

// Owns the compressed bytes its table refers to, so it must outlive each use of table(). A deque
// leaves its elements in place on push_back, so earlier blobs do not move as files are added.
class SmallTable {
  public:
    void add(std::string_view path, const std::string& content) {
        blobs_.push_back(brotli(content));
        assets_.push_back({path, blobs_.back(), content.size()});
        // push_back may have reallocated assets_, so the table is made again after every add.
        table_ = AssetTable{assets_};
    }
    const AssetTable& table() const { return table_; }

  private:
    std::deque<std::vector<std::uint8_t>> blobs_;
    std::vector<EmbeddedAsset> assets_;
    AssetTable table_;
};

TEST(EmbeddedAssets, RequestPathsFallBackToThePage) {
    SmallTable files;
    files.add("/index.html", "<!doctype html><div id=\"root\"></div>");
    files.add("/assets/index-1.js", "console.log(1)");
    files.add("/about.html", "about");
    files.add("/docs/index.html", "docs");

    struct Case {
        std::string_view request;
        std::string_view served;
    };
    // A query is cut off and a missing leading slash is supplied before the lookup. "/about" then
    // finds "/about.html", and "/docs", which has no "/docs.html" here, finds "/docs/index.html".
    // The dot in "/release-1.2" does not make it a file request, so it still gets the page.
    const Case cases[] = {
        {"", "/index.html"},
        {"/", "/index.html"},
        {"/assets/index-1.js", "/assets/index-1.js"},
        {"assets/index-1.js", "/assets/index-1.js"},
        {"/assets/index-1.js?v=2", "/assets/index-1.js"},
        {"/about", "/about.html"},
        {"/docs", "/docs/index.html"},
        {"/docs/", "/docs/index.html"},
        {"/settings", "/index.html"},
        {"/settings?tab=ai", "/index.html"},
        {"/missing.html", "/index.html"},
        {"/release-1.2", "/index.html"},
    };
    for (const auto& c : cases) {
        const auto* asset = find_asset(files.table(), c.request);
        ASSERT_NE(asset, nullptr) << c.request;
        EXPECT_EQ(asset->path, c.served) << c.request;
    }
    // With no page in the table there is nothing to fall back to.
    EXPECT_EQ(find_asset(AssetTable{}, "/"), nullptr);
}

// A chunk of another build, or one that never existed, must fail to load instead of running the page.
TEST(EmbeddedAssets, MissingFilesAreNotAnsweredWithThePage) {
    SmallTable files;
    files.add("/index.html", "<!doctype html>");
    // Two things rule out the page: a path under /assets/, with or without an extension, and a
    // script, style or image extension elsewhere. Neither depends on letter case, and the query is
    // ignored.
    for (std::string_view request : {"/assets/missing.js", "/ASSETS/index-1.js", "/assets/missing",
                                     "/assets/", "/missing.css", "/logo.PNG", "/nested/chunk.mjs?v=1"}) {
        EXPECT_EQ(find_asset(files.table(), request), nullptr) << request;
        auto served = serve_asset(files.table(), request);
        // A missing file is an ordinary answer with status 404, not an error value.
        ASSERT_TRUE(served.has_value()) << request;
        EXPECT_EQ(served->status, 404) << request;
        EXPECT_EQ(served->mime, "text/plain") << request;
    }
}

TEST(EmbeddedAssets, ServesDecompressedBytesWithTheirMediaType) {
    SmallTable files;
    // The length is given because the bytes hold NULs; without it the string would end after the
    // 8-byte PNG signature.
    std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    files.add("/index.html", "<!doctype html>");
    files.add("/logo.png", png);
    files.add("/assets/logo-x.png", png);
    files.add("/assets/index.CSS", "body{}");
    files.add("/noextension", png);
    files.add("/empty.txt", "");

    auto page = serve_asset(files.table(), "/settings");
    ASSERT_TRUE(page.has_value()) << page.error();
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->body, "<!doctype html>");
    EXPECT_EQ(page->mime, "text/html");
    EXPECT_EQ(serve_asset(files.table(), "/logo.png")->body,
              serve_asset(files.table(), "/assets/logo-x.png")->body);
    EXPECT_EQ(serve_asset(files.table(), "/logo.png")->mime, "image/png");
    EXPECT_EQ(serve_asset(files.table(), "/assets/index.CSS")->mime, "text/css");
    // The path has no extension to go by, so the type has to come from the content.
    EXPECT_EQ(serve_asset(files.table(), "/noextension")->mime, "image/png");
    EXPECT_EQ(serve_asset(files.table(), "/empty.txt")->body, "");
    EXPECT_EQ(mime_type("/assets/index-B2.js"), "text/javascript");
    EXPECT_EQ(mime_type("/data.bin"), "application/octet-stream");
}

TEST(EmbeddedAssets, DamagedOrMisSizedDataIsAnError) {
    auto packed = brotli("hello");
    std::vector<std::uint8_t> garbage{1, 2, 3, 4};
    EXPECT_EQ(decompress({"/a", garbage, 5}).error(), "embedded file /a does not decompress");
    // The stream is intact and unpacks to 5 bytes; a recorded length of 4 or 6 is refused all the
    // same.
    EXPECT_FALSE(decompress({"/a", packed, 4}).has_value());
    EXPECT_FALSE(decompress({"/a", packed, 6}).has_value());
    EXPECT_EQ(*decompress({"/a", packed, 5}), "hello");
}

// The table compiled into the program: whatever the interface build gave (or the placeholder page).
TEST(EmbeddedAssets, BuiltTableHasThePageAndEveryEntryDecompresses) {
    const auto& table = web_assets();
    ASSERT_NE(find_asset(table, "/index.html"), nullptr);
    EXPECT_EQ(find_asset(table, "/index.html")->path, "/index.html");
    for (const auto& asset : table.assets) {
        auto body = decompress(asset);
        EXPECT_TRUE(body.has_value()) << asset.path;
    }
    auto page = serve_asset(table, "/settings");
    ASSERT_TRUE(page.has_value());
    // The page must carry the root element, whichever of the two pages was compiled in.
    EXPECT_NE(page->body.find("id=\"root\""), std::string::npos);
}

}  // namespace

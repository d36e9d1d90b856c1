#pragma once
// The interface's files, compiled into the program Brotli-compressed, and the lookup by request path that
// the window's scheme handler and the test bridge serve them with.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace pathlyra::app {

struct EmbeddedAsset {
    std::string_view path;  // key under the origin, with a leading "/"
    std::span<const std::uint8_t> compressed;
    std::size_t size = 0;  // bytes after decompression
};

struct AssetTable {
    std::span<const EmbeddedAsset> assets;
};

// The table generated from the interface's build output (library pathlyra_web_assets).
const AssetTable& web_assets();

// The entry for a request path: "" and "/" give "/index.html"; a missing key is tried with ".html", then
// with "/index.html" appended, and at last "/index.html" is given, so every route of the interface loads
// the page. A request for a file (anything under "/assets/", or a name whose extension is a known type
// other than a page) is never answered with the page: a missing script must fail as missing, not run
// the page as script. Null then, or when the table has no "/index.html". A query or fragment is ignored.
const EmbeddedAsset* find_asset(const AssetTable& table, std::string_view request_path);

// Media type from the extension, or from the leading bytes when the extension says nothing.
std::string mime_type(std::string_view path, std::span<const std::uint8_t> content = {});

Result<std::string> decompress(const EmbeddedAsset& asset);

struct ServedAsset {
    int status = 200;  // 404 when nothing answers the path
    std::string path;
    std::string mime;
    std::string body;
};
// find_asset, decompress and mime_type in one step; an error only for damaged data.
Result<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path);

}  // namespace pathlyra::app

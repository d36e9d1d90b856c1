/*
 * Answers request paths from a table of compressed files. serve_asset() asks find_asset() for an
 * entry, decompresses it and types it by the entry's own path, with the leading bytes as a
 * fallback. The extension table has two uses: it gives media types, and it tells find_asset()
 * which misses are files, to be reported as missing, and which are routes, to be answered with a
 * page. Entries are passed as pointers into the table, so its storage has to outlive them.
 */
#include "app/embedded_assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace pathlyra::app {

namespace {

constexpr std::string_view kIndex = "/index.html";

const EmbeddedAsset* exact(const AssetTable& table, std::string_view key) {
    auto found = std::find_if(table.assets.begin(), table.assets.end(),
                              [&](const EmbeddedAsset& asset) { return asset.path == key; });
    return found == table.assets.end() ? nullptr : &*found;
}

// Only text is lowered, so suffix must already be in lower case: PHOTO.PNG matches .png.
bool ends_with_ci(std::string_view text, std::string_view suffix) {
    if (text.size() < suffix.size()) return false;
    auto tail = text.substr(text.size() - suffix.size());
    return std::equal(tail.begin(), tail.end(), suffix.begin(),
                      [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a + 32 : a) == b; });
}

constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kByExtension{{
    {".html", "text/html"},        {".htm", "text/html"},    {".js", "text/javascript"},
    {".mjs", "text/javascript"},   {".css", "text/css"},     {".json", "application/json"},
    {".map", "application/json"},  {".png", "image/png"},    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},       {".gif", "image/gif"},    {".webp", "image/webp"},
    {".svg", "image/svg+xml"},     {".ico", "image/x-icon"}, {".woff", "font/woff"},
    {".woff2", "font/woff2"},      {".ttf", "font/ttf"},     {".otf", "font/otf"},
    {".wasm", "application/wasm"}, {".txt", "text/plain"},
}};

std::string_view type_by_extension(std::string_view path) {
    for (const auto& [extension, type] : kByExtension) {
        if (ends_with_ci(path, extension)) return type;
    }
    return {};
}

bool names_a_file(std::string_view key) {
    if (key.starts_with("/assets/")) return true;
    auto type = type_by_extension(key.substr(key.rfind('/') + 1));
    return !type.empty() && type != "text/html";
}

bool starts_with(std::span<const std::uint8_t> content, std::string_view magic) {
    return content.size() >= magic.size() && std::memcmp(content.data(), magic.data(), magic.size()) == 0;
}

}  // namespace

const EmbeddedAsset* find_asset(const AssetTable& table, std::string_view request_path) {
    // For settings?tab=2 the key becomes /settings; after that, /settings.html,
    // /settings/index.html and /index.html are tried in turn.
    std::string key(request_path.substr(0, request_path.find_first_of("?#")));
    if (key.empty() || key.front() != '/') key.insert(key.begin(), '/');
    if (key == "/") key = kIndex;
    if (const auto* asset = exact(table, key)) return asset;
    if (names_a_file(key)) return nullptr;
    if (const auto* asset = exact(table, key + ".html")) return asset;
    std::string directory_index = key.back() == '/' ? key + "index.html" : key + "/index.html";
    if (const auto* asset = exact(table, directory_index)) return asset;
    return exact(table, kIndex);
}

std::string mime_type(std::string_view path, std::span<const std::uint8_t> content) {
    if (auto type = type_by_extension(path); !type.empty()) return std::string(type);
    if (starts_with(content, "\x89PNG")) return "image/png";
    if (starts_with(content, "\xFF\xD8\xFF")) return "image/jpeg";
    if (starts_with(content, "GIF8")) return "image/gif";
    if (starts_with(content, "<!DOCTYPE") || starts_with(content, "<!doctype") ||
        starts_with(content, "<html")) {
        return "text/html";
    }
    return "application/octet-stream";
}

Result<std::string> decompress(const EmbeddedAsset& asset) {
    std::string out(asset.size, '\0');
    // Goes in as the room in out and comes back as the bytes written. Data longer than asset.size
    // fails to fit and shorter data leaves a smaller count, so both end in the error.
    std::size_t decoded_size = out.size();
    auto status = BrotliDecoderDecompress(asset.compressed.size(), asset.compressed.data(), &decoded_size,
                                          reinterpret_cast<std::uint8_t*>(out.data()));
    if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded_size != asset.size) {
        return fail("embedded file " + std::string(asset.path) + " does not decompress");
    }
    return out;
}

Result<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path) {
    const auto* asset = find_asset(table, request_path);
    if (!asset) return ServedAsset{404, std::string(request_path), "text/plain", "not found"};
    auto body = decompress(*asset);
    if (!body) return fail(body.error());
    auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(body->data()), body->size());
    // Braced initialisers run left to right, so mime_type() reads bytes, a view into body, before
    // the move takes the body away. The mime field has to stay ahead of the body.
    return ServedAsset{200, std::string(asset->path), mime_type(asset->path, bytes), std::move(*body)};
}

}  // namespace pathlyra::app

/*
 * Picks the words for a failed export from the form of its text: non-ASCII is kept, a browser
 * failure has its own words, and the rest goes by the system error at the end.
 */
#include "report/export_failure.hpp"

#include <cerrno>
#include <system_error>
#include <utility>

#include "report/pdf_export.hpp"

namespace pathlyra::report {

namespace {

constexpr std::pair<int, std::string_view> kCauses[] = {
    {ENOENT, kFolderMissingWords}, {EACCES, kNoPermissionWords}, {EPERM, kNoPermissionWords},
    {ENOSPC, kDiskFullWords},      {EDQUOT, kDiskFullWords},     {EROFS, kReadOnlyPlaceWords},
    {ENOTDIR, kNotAFolderWords},   {EEXIST, kNotAFolderWords},   {ENAMETOOLONG, kNameTooLongWords},
};

bool is_ascii(std::string_view text) {
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

}  // namespace

std::string export_failure_text(std::string_view failure) {
    if (!is_ascii(failure)) return std::string(failure);
    if (failure.starts_with(kRunBrowserFailed))
        return std::string(kExportFailed) + std::string(kBrowserNotRunWords);
    std::string_view words = kUnwritableWords;
    // The system's reason is the text's end, as the library's own message gives it.
    for (const auto& [code, said] : kCauses) {
        // The messages are asked of the system at run time, so they match its wording. A text
        // ending in ENOSPC's message gets the disk-full words; an unlisted reason keeps the
        // general ones.
        if (failure.ends_with(std::generic_category().message(code))) {
            words = said;
            break;
        }
    }
    return std::string(kExportFailed) + std::string(words);
}

}  // namespace pathlyra::report

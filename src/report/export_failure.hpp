#pragma once
// An export's failure as the page shows it: the exports' own texts are English and end in the system's
// reason, which staff cannot act on, so that reason is told as what they can do about it.
#include <string>
#include <string_view>

namespace pathlyra::report {

inline constexpr std::string_view kExportFailed = "导出失败：";
inline constexpr std::string_view kFolderMissingWords = "保存位置的文件夹不存在，请重新选择保存位置";
inline constexpr std::string_view kNoPermissionWords = "没有在所选位置写入文件的权限，请换一个文件夹";
inline constexpr std::string_view kDiskFullWords = "磁盘空间不足，请清理磁盘后重试";
inline constexpr std::string_view kReadOnlyPlaceWords = "所选位置只读，请换一个文件夹";
inline constexpr std::string_view kNotAFolderWords = "保存路径中有一段不是文件夹，请重新选择保存位置";
inline constexpr std::string_view kNameTooLongWords = "文件名或路径太长，请换一个短一些的名字";
inline constexpr std::string_view kBrowserNotRunWords =
    "无法启动浏览器生成 PDF，请重试；如仍不行请联系技术人员";
inline constexpr std::string_view kUnwritableWords = "无法在所选位置写入文件，请换一个文件夹重试";

// "导出失败：" and the staff's words for an English failure; a text already in Chinese is kept as it is.
std::string export_failure_text(std::string_view failure);

}  // namespace pathlyra::report

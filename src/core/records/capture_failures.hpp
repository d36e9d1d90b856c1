#pragma once
// Why packet capture cannot start, as the platform's capture reports it, and how the staff read it: the
// live capture and the route probe's sniffer show the same failures in the same words.
#include <string>
#include <string_view>

namespace pathlyra::records {

// The step of opening a capture that failed.
enum class OpenFailure { open, activate, filter };
struct CaptureOpenError {
    OpenFailure stage = OpenFailure::open;
    std::string text;  // "libpcap error: …", or the helper's own account
};

// Why capture cannot work here at all.
struct CaptureUnavailable {
    enum class Kind {
        library_missing,     // detail: the loader's reason
        helper_missing,      // helper: its path as typed; detail: the system's reason
        helper_lacks_right,  // helper: its absolute path
        helper_refused,      // detail: what the helper said
    };
    Kind kind = Kind::library_missing;
    std::string helper;
    std::string detail;
};

inline constexpr std::string_view kPcapLibraryMissingText =
    "无法加载抓包库 libpcap（请运行 sudo apt-get install libpcap0.8）: ";
// Followed by "（PATH: cause）" and kCaptureHelperPlacementText.
inline constexpr std::string_view kCaptureHelperMissingText = "无法启动抓包助手 pathlyra-capture";
inline constexpr std::string_view kCaptureHelperPlacementText =
    "：它应与本程序放在同一文件夹，请重新运行 scripts/run，或用 cmake --install 安装本程序";
// Followed by the helper's absolute path.
inline constexpr std::string_view kCaptureHelperNoRightText =
    "抓包助手 pathlyra-capture 缺少 cap_net_raw 权限，请运行：sudo setcap cap_net_raw+ep ";
inline constexpr std::string_view kCaptureHelperRefusedText =
    "抓包助手 pathlyra-capture 无法打开抓包套接字: ";
// Begins the error of a capture that broke while it ran (the stream's own text follows).
inline constexpr std::string_view kCaptureBrokeText = "捕获异常: ";
// Each followed by the cause.
inline constexpr std::string_view kDeviceOpenFailedText = "无法打开网卡: ";
inline constexpr std::string_view kCaptureStartFailedText = "无法启动捕获: ";
inline constexpr std::string_view kFilterFailedText = "BPF 过滤器设置失败: ";

// What is missing and what the staff member runs to mend it.
std::string capture_unavailable_text(const CaptureUnavailable& failure);
// The stage's text and the cause.
std::string capture_open_failure_text(const CaptureOpenError& failure);

}  // namespace pathlyra::records

/*
 * Pins the exact Chinese messages shown when a capture cannot start: tables of failure values go
 * through capture_unavailable_text or capture_open_failure_text and must come out word for word.
 */
#include "core/records/capture_failures.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace pathlyra::records;

TEST(CaptureFailures, EachKindReadsAsTheStaffSeeIt) {
    using Kind = CaptureUnavailable::Kind;
    // The initializers give kind, helper path and system detail, in that order. The path appears
    // in the helper_missing text and inside the setcap command of helper_lacks_right;
    // helper_refused carries one too, but its text leaves it out.
    const std::vector<std::pair<CaptureUnavailable, std::string>> unavailable = {
        {{Kind::library_missing, "", "libpcap.so.0.8: cannot open shared object file"},
         "无法加载抓包库 libpcap（请运行 sudo apt-get install libpcap0.8）: libpcap.so.0.8: cannot open shared "
         "object file"},
        {{Kind::helper_missing, "/opt/x/pathlyra-capture", "No such file or directory"},
         "无法启动抓包助手 pathlyra-capture（/opt/x/pathlyra-capture: No such file or directory）："
         "它应与本程序放在同一文件夹，请重新运行 scripts/run，或用 cmake --install 安装本程序"},
        {{Kind::helper_lacks_right, "/opt/x/pathlyra-capture", ""},
         "抓包助手 pathlyra-capture 缺少 cap_net_raw 权限，请运行：sudo setcap cap_net_raw+ep "
         "/opt/x/pathlyra-capture"},
        {{Kind::helper_refused, "/opt/x/pathlyra-capture", "socket: Operation not permitted"},
         "抓包助手 pathlyra-capture 无法打开抓包套接字: socket: Operation not permitted"},
    };
    for (const auto& [failure, text] : unavailable) EXPECT_EQ(capture_unavailable_text(failure), text);

    // Each text is a fixed lead for the stage that failed, then a colon and the detail passed
    // through unchanged.
    const std::vector<std::pair<CaptureOpenError, std::string>> open = {
        {{OpenFailure::open, "fdopen: Bad file descriptor"}, "无法打开网卡: fdopen: Bad file descriptor"},
        {{OpenFailure::activate, "unsupported link type 147"}, "无法启动捕获: unsupported link type 147"},
        {{OpenFailure::filter, "libpcap error: syntax error"},
         "BPF 过滤器设置失败: libpcap error: syntax error"},
    };
    for (const auto& [failure, text] : open) EXPECT_EQ(capture_open_failure_text(failure), text);
}

}  // namespace

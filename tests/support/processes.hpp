#pragma once
// Whether a process still runs, for tests that check what a time limit or a stop left behind.
#include <sys/types.h>

#include <string>

#include "support/temp_dir.hpp"

namespace pathlyra::test_support {

// Running or sleeping; a killed process waiting to be reaped by init counts as ended.
inline bool process_alive(pid_t pid) {
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    auto state_at = stat.rfind(')');
    return state_at != std::string::npos && state_at + 2 < stat.size() && stat[state_at + 2] != 'Z' &&
           stat[state_at + 2] != 'X';
}

}  // namespace pathlyra::test_support

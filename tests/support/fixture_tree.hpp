#pragma once
// Small trees of /proc, /sys and /etc files written for one test.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.hpp"

namespace pathlyra::test_support {

// Each (relative path, content) pair becomes a file, its folders made as needed.
inline void write_tree(const std::filesystem::path& root,
                       const std::vector<std::pair<std::string, std::string>>& files) {
    for (const auto& [relative, content] : files) {
        std::filesystem::path path = root / relative;
        std::filesystem::create_directories(path.parent_path());
        write_file(path, content);
    }
}

inline void make_folders(const std::filesystem::path& root, const std::vector<std::string>& folders) {
    for (const std::string& folder : folders) std::filesystem::create_directories(root / folder);
}

}  // namespace pathlyra::test_support

#pragma once
// Mounts made for one test: a tiny tmpfs that fills up, or a read-only view of a folder. Each is detached
// when the test ends; a test that may not mount is skipped with the reason.
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <expected>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

namespace pathlyra::test_support {

class ScratchMount {
  public:
    // A tmpfs of `bytes` at `at` (created); the error is the system's reason.
    static std::expected<ScratchMount, std::string> tmpfs(const std::filesystem::path& at,
                                                          std::size_t bytes) {
        std::filesystem::create_directories(at);
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
        if (::mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
            return std::unexpected(std::string("mount tmpfs: ") + std::strerror(errno));
        return ScratchMount(at);
    }

    // `source` seen again at `at` (created), refusing every write, the owner's included.
    static std::expected<ScratchMount, std::string> read_only_view(const std::filesystem::path& source,
                                                                   const std::filesystem::path& at) {
        std::filesystem::create_directories(at);
        if (::mount(source.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return std::unexpected(std::string("bind mount: ") + std::strerror(errno));
        ScratchMount view(at);
        if (::mount(nullptr, at.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            return std::unexpected(std::string("read-only remount: ") + std::strerror(errno));
        return view;
    }

    ScratchMount(ScratchMount&& other) noexcept : at_(std::exchange(other.at_, {})) {}
    ScratchMount& operator=(ScratchMount&&) = delete;
    ~ScratchMount() {
        if (!at_.empty()) ::umount2(at_.c_str(), MNT_DETACH);
    }

  private:
    explicit ScratchMount(std::filesystem::path at) : at_(std::move(at)) {}
    std::filesystem::path at_;
};

// Writes zeros into `path` until the file system refuses more.
inline void fill_until_full(const std::filesystem::path& path) {
    std::ofstream out(path, std::ios::binary);
    const std::string block(4096, '\0');
    while (out.write(block.data(), static_cast<std::streamsize>(block.size())) && out.flush()) {
    }
}

}  // namespace pathlyra::test_support

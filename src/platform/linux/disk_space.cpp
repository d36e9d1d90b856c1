/*
 * Lists mounted local disks with their sizes. Each mountinfo line is split into fields, filtered
 * by source and filesystem type, reduced to the first mount of its device number, and then
 * measured with statvfs.
 */
#include "platform/disk_space.hpp"

#include <sys/statvfs.h>

#include <set>

#include "platform/linux/text_files.hpp"

namespace pathlyra::platform {

namespace {

// mountinfo writes blanks, tabs, line breaks and backslashes in paths as three octal digits.
std::string unescape_octal(std::string_view text) {
    auto octal = [&](std::size_t at) { return at < text.size() && text[at] >= '0' && text[at] <= '7'; };
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A backslash without three octal digits after it is kept as it is. "\040" gives 0*64 +
        // 4*8 + 0 = 32, a blank.
        if (text[i] == '\\' && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
            out +=
                static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0'));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

bool is_network_filesystem(std::string_view type) {
    static const std::set<std::string_view, std::less<>> kNetwork = {
        "nfs",       "nfs4",       "cifs",        "smb3",           "smbfs",      "ncpfs", "ceph",
        "glusterfs", "9p",         "afs",         "coda",           "lustre",     "gfs2",  "ocfs2",
        "davfs",     "fuse.sshfs", "fuse.rclone", "fuse.glusterfs", "fuse.davfs2"};
    return kNetwork.contains(type);
}

}  // namespace

std::vector<DiskSpace> read_local_disks(const std::filesystem::path& root) {
    std::vector<DiskSpace> disks;
    auto text = linux_files::read_file(root / "proc/self/mountinfo");
    if (!text) return disks;
    std::set<std::string> devices;
    for (std::string_view line : linux_files::lines_of(*text)) {
        // id parent major:minor root mount-point options [optional...] - type source super-options
        auto fields = linux_files::fields_of(line);
        // The number of optional fields varies, so type and source are found from the lone "-" and
        // not by a fixed index.
        std::size_t dash = 0;
        while (dash < fields.size() && fields[dash] != "-") ++dash;
        if (fields.size() < 5 || dash + 2 >= fields.size()) continue;
        std::string_view type = fields[dash + 1];
        std::string source = unescape_octal(fields[dash + 2]);
        // Virtual filesystems such as proc and tmpfs fall out here because their source is no path
        // under /dev.
        if (!source.starts_with("/dev/") || source.starts_with("/dev/loop") || is_network_filesystem(type))
            continue;
        std::string device(fields[2]);
        // A device mounted in several places, as with bind mounts, would otherwise be counted more
        // than once.
        if (!devices.insert(device).second) continue;
        std::string mount_point = unescape_octal(fields[4]);
        struct statvfs info {};
        // The leading slash has to go: joining an absolute path would discard `root`. "/mnt/a"
        // becomes `root`/mnt/a.
        std::filesystem::path where = root / std::filesystem::path(mount_point).relative_path();
        if (::statvfs(where.c_str(), &info) != 0) continue;
        auto bytes = [&](fsblkcnt_t blocks) {
            // Block counts are in units of f_frsize; f_bsize stands in when that is zero. 1000
            // blocks of 4096 bytes give 4096000. The product is taken in 64 bits.
            unsigned long long size = info.f_frsize ? info.f_frsize : info.f_bsize;
            return static_cast<std::uint64_t>(blocks) * static_cast<std::uint64_t>(size);
        };
        disks.push_back({device, mount_point, bytes(info.f_blocks), bytes(info.f_bavail)});
    }
    return disks;
}

}  // namespace pathlyra::platform

/*
 * Lists the processes under a root folder's proc directory with their executable, arguments and a
 * display name. A process can end between two reads of its files: without comm it is skipped,
 * while an unreadable exe link or cmdline just leaves that part unset. The display name is then
 * chosen from the three sources.
 */
#include "platform/process_list.hpp"

#include "platform/linux/text_files.hpp"

namespace pathlyra::platform {

namespace {

std::string_view after_last_of(std::string_view text, std::string_view separators) {
    auto at = text.find_last_of(separators);
    return at == std::string_view::npos ? text : text.substr(at + 1);
}

// Setting bit 0x20 turns an ASCII capital into its small letter, so ".EXE" matches too.
bool ends_with_exe(std::string_view text) {
    if (text.size() < 4) return false;
    auto tail = text.substr(text.size() - 4);
    return tail[0] == '.' && (tail[1] | 0x20) == 'e' && (tail[2] | 0x20) == 'x' && (tail[3] | 0x20) == 'e';
}

}  // namespace

std::string process_display_name(const std::vector<std::string>& arguments,
                                 const std::optional<std::string>& executable, std::string_view kernel_name) {
    // Under Wine the executable link names the loader, so a Windows program is known by its first
    // argument: "C:\Tools\app.exe" gives "app.exe".
    if (!arguments.empty() && ends_with_exe(arguments.front())) {
        auto base = after_last_of(arguments.front(), "\\/");
        if (!base.empty()) return std::string(base);
    }
    if (executable) {
        // A deleted executable reads "path (deleted)"; the name is still the path's.
        if (auto base = linux_files::executable_base_name(*executable); !base.empty()) return base;
    }
    return std::string(kernel_name);
}

std::vector<ProcessInfo> list_processes(const std::filesystem::path& root) {
    std::vector<ProcessInfo> out;
    const auto proc = root / "proc";
    for (std::uint32_t pid : linux_files::process_ids(proc)) {
        const auto dir = proc / std::to_string(pid);
        auto comm = linux_files::read_file(dir / "comm");
        if (!comm) continue;  // ended meanwhile
        while (!comm->empty() && comm->back() == '\n') comm->pop_back();
        ProcessInfo info;
        info.pid = pid;
        std::error_code error;
        auto target = std::filesystem::read_symlink(dir / "exe", error);
        if (!error) info.executable = target.string();
        if (auto cmdline = linux_files::read_file(dir / "cmdline")) {
            // Arguments are ended by zero bytes: "a\0b\0" gives "a" and "b", and the last zero
            // adds no empty argument. Text without a final zero still yields its last piece.
            std::string_view rest(*cmdline);
            while (!rest.empty()) {
                auto end = rest.find('\0');
                info.arguments.emplace_back(rest.substr(0, end));
                if (end == std::string_view::npos) break;
                rest.remove_prefix(end + 1);
            }
        }
        info.name = process_display_name(info.arguments, info.executable, *comm);
        out.push_back(std::move(info));
    }
    return out;
}

}  // namespace pathlyra::platform

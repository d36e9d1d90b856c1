/*
 * Works out folder paths from the environment and the password database, without creating them or
 * checking that they exist.
 */
#include "core/user_folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace pathlyra {

std::filesystem::path home_folder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    // The entry lives in storage that a later lookup may overwrite; returning a path copies the
    // string at once.
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return entry->pw_dir;
    return {};
}

std::filesystem::path program_folder(const char* variable, std::string_view fallback) {
    if (const char* value = std::getenv(variable); value && std::filesystem::path(value).is_absolute())
        return std::filesystem::path(value) / "pathlyra";
    std::filesystem::path home = home_folder();
    if (home.empty()) return {};
    // The fallback must be relative, because appending an absolute path would replace the home
    // folder.
    return home / fallback / "pathlyra";
}

}  // namespace pathlyra

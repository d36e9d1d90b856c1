#pragma once
// The program's folders in the user's home, after the XDG base-directory rules.
#include <filesystem>
#include <string_view>

namespace pathlyra {

// $HOME, else the home folder of the user's password entry; empty when neither is known.
std::filesystem::path home_folder();

// "pathlyra" inside the folder that `variable` names when it holds an absolute path, else inside
// `fallback` under the home folder (".config", ".local/state"); empty without a home folder.
std::filesystem::path program_folder(const char* variable, std::string_view fallback);

}  // namespace pathlyra

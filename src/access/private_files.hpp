#pragma once
// Files only the user may read: the key file, the login record and the deployment's settings file.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "platform/files.hpp"

namespace pathlyra::access {

// $XDG_CONFIG_HOME/pathlyra, else ~/.config/pathlyra; empty without a home folder.
std::filesystem::path default_config_folder();

// Creates the folder and its parents; the folder itself ends at mode 0700 whether it was made now or not.
Status ensure_private_folder(const std::filesystem::path& folder);

// Replaces the file's content as one step: a temporary file beside it, written and synced, then renamed
// over it. The file ends at mode 0600 whether it existed or not. With `check`, the written temporary file
// is handed to it first, and a failure leaves the file as it was.
using StagedCheck = std::function<Status(const std::filesystem::path& staged)>;
Status replace_private_file(const std::filesystem::path& path, std::string_view content,
                            const StagedCheck& check = {});

// Creates the file only when no file of that name exists (answering false then, untouched), at mode 0600.
Result<bool> create_private_file_exclusively(const std::filesystem::path& path, std::string_view content);

// The content of a regular file of at most max_bytes, not followed through a link; none when it does not
// exist.
Result<std::optional<std::string>> read_private_file(const std::filesystem::path& path,
                                                     std::size_t max_bytes);

// A bounded read's failure as a text that names the file.
std::string read_failure_text(const std::filesystem::path& path, const platform::BoundedReadFailure& failure);

}  // namespace pathlyra::access

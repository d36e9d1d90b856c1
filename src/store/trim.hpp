#pragma once
// Unicode white space trimming for stored names (to be replaced by the shared text helper once it exists).
#include <string_view>

namespace pathlyra::store {

std::string_view trim_white_space(std::string_view text);

}  // namespace pathlyra::store

#pragma once
// A DNS question put straight to one name server.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace pathlyra::platform {

struct DnsLimits {
    std::chrono::seconds per_try{2};  // the wait doubles with each further try
    int tries = 2;
};

// The first character-string of each TXT record that answers `name`, in answer order, asked of `server`
// (an IPv4 address, or a host name found through the system's resolver) on port 53. Fails when no answer
// comes within the limits or the server refuses.
Result<std::vector<std::string>> query_txt(std::string_view name, std::string_view server,
                                           DnsLimits limits = {});

}  // namespace pathlyra::platform

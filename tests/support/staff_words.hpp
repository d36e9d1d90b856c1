#pragma once
// Finds English that reached a text meant for staff: a run of two or more Latin words in a row that are
// not names the program writes itself (a protocol, a setting key, a tool, a unit). A library's or a peer's
// message ("attempt to write a readonly database", "502 Bad Gateway") always holds such a run.
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace pathlyra::test_support {

// Words the program's own Chinese texts use as they are.
inline const std::set<std::string, std::less<>> kOwnNames = {
    "AI",  "API",  "Key", "Token", "HTTP",     "HTTPS",    "JSON",          "DNS", "IP", "IPv4", "IPv6",
    "URL", "TCP",  "UDP", "ICMP",  "Wi-Fi",    "ms",       "Mbps",          "dBm", "dB", "ping", "PDF",
    "CSV", "HTML", "ONU", "PON",   "ipconfig", "nslookup", "pathlyra.json",
};

namespace detail {
inline bool word_byte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '\'' || c == '/' || c == '-' || c == '+';
}
inline bool has_letter(std::string_view word) {
    for (unsigned char c : word)
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    return false;
}
}  // namespace detail

// Each run of foreign Latin words, as it stands in `text`. Any character beyond ASCII (Chinese, full-width
// punctuation) ends a run; numbers and ASCII punctuation do not. `more` are names the caller's texts use.
inline std::vector<std::string> foreign_word_runs(std::string_view text,
                                                  const std::set<std::string, std::less<>>& more = {}) {
    std::vector<std::string> runs;
    std::vector<std::string> run;
    bool run_foreign = false;
    auto close = [&] {
        if (run.size() >= 2 && run_foreign) {
            std::string joined;
            for (const auto& word : run) joined += (joined.empty() ? "" : " ") + word;
            runs.push_back(joined);
        }
        run.clear();
        run_foreign = false;
    };
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            close();
            ++i;
            continue;
        }
        if (!detail::word_byte(c)) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && detail::word_byte(static_cast<unsigned char>(text[end]))) ++end;
        std::string_view word = text.substr(i, end - i);
        while (!word.empty() && (word.back() == '.' || word.back() == '\'')) word.remove_suffix(1);
        i = end;
        if (!detail::has_letter(word)) continue;
        const bool own = kOwnNames.contains(word) || more.contains(word);
        // A run of names only ("API Key") is the program's own; one foreign word makes it a finding.
        run.emplace_back(word);
        if (!own) run_foreign = true;
    }
    close();
    return runs;
}

}  // namespace pathlyra::test_support

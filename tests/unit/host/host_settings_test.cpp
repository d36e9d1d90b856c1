// The deployment settings of the host queries as install() reads them.
#include "host/host_settings.hpp"

#include <gtest/gtest.h>

namespace {

using namespace pathlyra;

TEST(HostSettings, TrimmedTextsListsAndAnchorPathsReadAgainstTheSettingsFolder) {
    // The values mix usable and unusable entries on purpose. In the list, the number 7 and the
    // blank text are dropped without failing the rest, and the remaining texts are trimmed. The
    // number given for `dnsEchoServer` reads as an empty text.
    json::Json values = {{"opticalServer", " optical.example "},
                         {"opticalAuthorization", "abcdefg"},
                         {"opticalTrustAnchor", "certs/optical.pem"},
                         {"publicIpServices", {"https://a.example", 7, " ", " https://b.example/ip "}},
                         {"dnsEchoName", "echo.example"},
                         {"dnsEchoServer", 53},
                         {"ipRegionServer", "geo.example:8080"},
                         {"healthCheckSite", "\u3000www.example\u3000"}};
    // The settings are passed by pointer, so `values` has to stay alive during the call. The
    // folder is the base for the relative anchor path.
    auto settings = host::read_host_settings({.deployment = &values, .settings_folder = "/etc/pathlyra"});
    EXPECT_EQ(settings.optical.server, "optical.example");
    EXPECT_EQ(settings.optical.authorization, "abcdefg");
    EXPECT_EQ(settings.optical.trust_anchor, "/etc/pathlyra/certs/optical.pem");
    EXPECT_EQ(settings.public_ip_services,
              (std::vector<std::string>{"https://a.example", "https://b.example/ip"}));
    EXPECT_EQ(settings.dns_echo_name, "echo.example");
    EXPECT_EQ(settings.dns_echo_server, "");  // not a text
    EXPECT_EQ(settings.health_check_site, "www.example");

    // An absolute anchor path is kept without the folder in front. A blank authorization becomes
    // nullopt, so callers can tell "none" from a value.
    json::Json absolute = {{"opticalTrustAnchor", "/srv/anchor.pem"}, {"opticalAuthorization", "  "}};
    auto other = host::read_host_settings({.deployment = &absolute, .settings_folder = "/etc/pathlyra"});
    EXPECT_EQ(other.optical.trust_anchor, "/srv/anchor.pem");
    EXPECT_EQ(other.optical.authorization, std::nullopt);
    // With no deployment settings at all, reading still succeeds and gives empty texts.
    EXPECT_EQ(host::read_host_settings({}).optical.server, "");
}

}  // namespace

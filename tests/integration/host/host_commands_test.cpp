// The PC queries through the command table on this machine: the forms of their answers and the answers
// that hold whatever the machine.
#include <gtest/gtest.h>

#include <fstream>

#include "core/json/json.hpp"
#include "host/install.hpp"
#include "region/install.hpp"
#include "support/command_harness.hpp"

namespace {

using namespace pathlyra;

// Registers the host and region commands in one harness with empty options for both, so a test
// reaches them by name and JSON text and sees what they answer with nothing configured.
class HostCommands : public ::testing::Test {
  protected:
    HostCommands() {
        host::install(harness_.registry, {});
        region::install(harness_.registry, {});
    }
    // Throws on a refused command, naming it, so a test can use the value directly. Tests that
    // look at raw text or at an error go to the harness itself.
    json::Json answer(std::string_view name, std::string_view arguments = "{}") {
        auto answered = harness_.call(name, arguments);
        if (!answered) throw std::runtime_error(std::string(name) + ": " + answered.error());
        return *json::parse(answered->text);
    }
    test_support::CommandHarness harness_;
};

TEST_F(HostCommands, OperatingSystemEndsWithTheKernelRelease) {
    std::string release;
    // Reading by line drops the newline, which would otherwise land before the closing bracket of
    // the expected ending.
    std::getline(std::ifstream("/proc/sys/kernel/osrelease"), release);
    auto os = answer("get_pc_os").get<std::string>();
    EXPECT_TRUE(os.ends_with(" (" + release + ")")) << os;
    // A leading space would mean that the system's name was empty and only the bracketed release
    // was left.
    EXPECT_FALSE(os.starts_with(" "));
}

TEST_F(HostCommands, ProcessorMemoryAndSystemInformation) {
    auto pair = answer("get_pc_cpu_memory");
    ASSERT_TRUE(pair.is_array());
    ASSERT_EQ(pair.size(), 2u);
    EXPECT_FALSE(pair[0].get<std::string>().empty());
    EXPECT_TRUE(pair[1].get<std::string>().ends_with(" GB"));

    // Kept as raw text first, because the position of the first member has to be checked before
    // parsing.
    auto text = harness_.call("get_system_info")->text;
    EXPECT_TRUE(text.starts_with(R"({"os_name":)")) << text;
    auto info = *json::parse(text);
    EXPECT_EQ(info["cpu_usage"].size(), info["cpu_count"].get<std::size_t>());
    EXPECT_LE(info["used_memory_mb"].get<std::uint64_t>(), info["total_memory_mb"].get<std::uint64_t>());
}

TEST_F(HostCommands, InterfacesWithoutTheLoopbackAndTheActiveNetwork) {
    for (const auto& counters : answer("get_network_interfaces")) {
        // A machine with only the loopback gives an empty list and passes too.
        EXPECT_NE(counters["name"], "lo");
        EXPECT_EQ(counters.size(), 3u);
    }
    auto network = harness_.call("get_active_network_info")->text;
    EXPECT_TRUE(network.starts_with(R"({"activeInterfaceName":)")) << network;
    // The name depends on the machine, so the test asks only that two commands agree on it.
    auto name = answer("get_pc_interface").get<std::string>();
    EXPECT_EQ(name, json::parse(network)->at("activeInterfaceName").get<std::string>());
}

TEST_F(HostCommands, UnconfiguredServicesAnswerWithoutAsking) {
    auto dns = answer("get_pc_dns").get<std::string>();
    // Three dots mark a dotted IPv4 address; this machine's own configuration decides between that
    // and N/A.
    EXPECT_TRUE(dns == "N/A" || std::count(dns.begin(), dns.end(), '.') == 3) << dns;
    EXPECT_EQ(answer("get_pc_public_ip"), "N/A");
    // Text that is no address gives JSON null, not an error.
    EXPECT_EQ(answer("get_ip_region", R"({"ip":"no address"})"), nullptr);
}

TEST_F(HostCommands, ArgumentErrorsOfTheGlue) {
    EXPECT_EQ(harness_.call("run_health_check").error(),
              "command run_health_check missing required key sites");
    EXPECT_EQ(harness_.call("run_health_check", R"({"sites":"a"})").error(),
              "invalid args `sites` for command `run_health_check`: invalid type: string \"a\", expected a "
              "sequence");
    EXPECT_EQ(harness_.call("get_ip_region", R"({"ip":1})").error(),
              "invalid args `ip` for command `get_ip_region`: invalid type: integer `1`, expected a string");
}

}  // namespace

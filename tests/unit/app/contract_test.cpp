// The registered commands against the interface contract, and the interface's generated wrappers against
// the registry.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "app/subsystems.hpp"
#include "command/typescript.hpp"
#include "support/command_harness.hpp"

namespace {

using namespace pathlyra;

// Reads in binary mode so that line endings survive for the byte comparison of the generated
// wrappers. A file that cannot be opened yields an empty string, not an error.
std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Contract lines by command name.
std::map<std::string, std::string> contract_lines() {
    std::map<std::string, std::string> lines;
    std::istringstream in(read_text(PATHLYRA_FIXTURES_DIR "/contract/commands.txt"));
    for (std::string line; std::getline(in, line);) {
        // Blank lines and lines starting with # carry no command.
        if (line.empty() || line.starts_with('#')) continue;
        // The key is the text before the first space, or the whole line if it has none. emplace
        // keeps the first line when a name occurs twice.
        lines.emplace(line.substr(0, line.find(' ')), line);
    }
    return lines;
}

class Contract : public ::testing::Test {
  protected:
    // Installs the subsystems into the harness's own registry, anew for each test.
    Contract() { app::install_subsystems(h_.registry, {}); }
    test_support::CommandHarness h_;
};

TEST_F(Contract, EveryRegisteredCommandMatchesItsContractLine) {
    auto contract = contract_lines();
    // An unreadable fixture gives an empty map; stopping here reports that once, before any
    // command is blamed.
    ASSERT_FALSE(contract.empty());
    for (const command::CommandEntry* entry : h_.registry.commands()) {
        auto line = contract.find(entry->name);
        // Fatal, since line->second below must not be reached with the end iterator.
        ASSERT_NE(line, contract.end()) << entry->name << " is registered but not in the contract";
        EXPECT_EQ(command::contract_line(*entry), line->second);
    }
}

TEST_F(Contract, ContractCommandsWithoutASubsystemAreNotFound) {
    for (const auto& [name, line] : contract_lines()) {
        // The opposite direction: names the registry knows are left to the test above, and the
        // rest must fail by name when called.
        if (h_.registry.find(name)) continue;
        auto answer = h_.call(name, "{}");
        ASSERT_FALSE(answer.has_value()) << name;
        EXPECT_EQ(answer.error(), "command " + name + " not found");
    }
}

TEST_F(Contract, InterfaceWrappersAreCurrent) {
    // Compares the whole file, so any change to a command, record or event needs the wrappers
    // generated again.
    EXPECT_EQ(read_text(PATHLYRA_SOURCE_DIR "/web/src/commands.ts"), command::render_typescript(h_.registry))
        << "web/src/commands.ts is out of date: run pathlyra-contract web/src/commands.ts from the build";
}

// A page listens through the typed wrapper only when the event's payload is declared.
TEST_F(Contract, EveryEventHasADeclaredPayload) {
    // Looks for "unknown" anywhere in the payload type, so a union with one undeclared member
    // fails too.
    for (const command::EventEntry* event : h_.registry.events())
        EXPECT_EQ(event->ts_payload.find("unknown"), std::string::npos) << event->name;
    // One event name can carry several payload types, rendered as a union in this order.
    EXPECT_NE(
        command::render_typescript(h_.registry)
            .find(
                "  route_probe: RouteProbeTopologyEvent | RouteProbeEvaluationEvent | RouteProbeDoneEvent | "
                "RouteProbeErrorEvent;"),
        std::string::npos);
}

TEST_F(Contract, WrappersCarryArgumentKeysTypesAndRecords) {
    std::string text = command::render_typescript(h_.registry);
    // Fragments of the rendered text: an optional argument has both a question mark and a null
    // type, a command without arguments has an empty args record, and one with nothing to return
    // answers null.
    for (std::string_view expected : {
             "  start_latency_test: { args: { sites: LatencySite[]; requestCount: number; timeoutSecs: "
             "number; "
             "scene?: string | null; }; answer: LatencySiteResult[] };",
             "  stop_speed_test: { args: {}; answer: null };",
             "  latency_ping: LatencyPingEvent;",
             "export interface LatencySite {\n",
         }) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected;
    }
}

}  // namespace

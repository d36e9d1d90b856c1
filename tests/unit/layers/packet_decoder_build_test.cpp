// The packet decoder is one library of the build: each of its sources is compiled once, and no program or
// layer builds a copy of its own beside it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

namespace {

namespace fs = std::filesystem;

TEST(PacketDecoderBuild, EachSourceIsCompiledOnce) {
    std::ifstream file(fs::path(PATHLYRA_BINARY_DIR) / "compile_commands.json");
    ASSERT_TRUE(file) << "the build writes compile_commands.json";
    const auto commands = nlohmann::json::parse(file);
    const fs::path source_dir = fs::weakly_canonical(PATHLYRA_SOURCE_DIR);
    std::map<std::string, int> compiled;
    for (const char* source : {"src/core/net/ip_address.cpp", "src/platform/linux/packet_frames.cpp",
                               "src/platform/linux/packet_records.cpp", "src/live/captured_packet.cpp"})
        compiled[source] = 0;
    for (const auto& command : commands) {
        const auto relative =
            fs::weakly_canonical(command.at("file").get<std::string>()).lexically_relative(source_dir);
        if (auto found = compiled.find(relative.generic_string()); found != compiled.end()) ++found->second;
    }
    for (const auto& [source, times] : compiled) EXPECT_EQ(times, 1) << source;
}

}  // namespace

/*
 * Checks the operator's ID and password entry from its making to its storage. make_operator()
 * turns a pair into a salted hash, matches_operator() tests a pair against it, and the two setting
 * functions carry it to JSON and back. The last test writes an entry into a settings file and
 * reads it back through the same path, checking that the rest of the file survives and the
 * password does not appear in it.
 */
#include "access/operator_login.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace pathlyra;
using namespace pathlyra::access;
using test_support::file_mode;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;
namespace fs = std::filesystem;

// A count that make_operator() and operator_from_setting() both accept; the faults below show 0,
// 1000.5 and 4000000000 refused.
constexpr std::uint32_t kFewIterations = 1000;

// Uses EXPECT because the ASSERT macros return without a value and so do not compile in a function
// that returns one.
OperatorEntry made(std::string id, std::string_view password) {
    auto entry = make_operator(std::move(id), password, kFewIterations);
    EXPECT_TRUE(entry.has_value());
    return *entry;
}

TEST(OperatorLogin, OnlyTheExactPairMatches) {
    OperatorEntry entry = made("A1024", "pass word");
    struct Case {
        std::string id, password;
        bool matches;
    };
    // Both parts are compared byte for byte, without trimming or case folding. "A102" and "pass
    // wor" are cut by one character, so a comparison that stopped at the shorter length would fail
    // here.
    const std::vector<Case> cases = {
        {"A1024", "pass word", true},   {"a1024", "pass word", false},  {"A1024 ", "pass word", false},
        {" A1024", "pass word", false}, {"A1024", "pass word ", false}, {"A1024", "Pass word", false},
        {"A1024", "", false},           {"", "pass word", false},       {"A102", "pass word", false},
        {"A1024", "pass wor", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(matches_operator(entry, c.id, c.password), c.matches) << c.id << "/" << c.password;

    OperatorEntry chinese = made("工号七", "密码　全角");
    EXPECT_TRUE(matches_operator(chinese, "工号七", "密码　全角"));
    // The stored password has a full-width space (U+3000) and this one an ASCII space: look-alike
    // characters are not folded together.
    EXPECT_FALSE(matches_operator(chinese, "工号七", "密码 全角"));
}

// Kept outside the function because counting_derive is handed over by address as a plain function,
// which can capture nothing.
int derivations = 0;
Result<Bytes> counting_derive(std::string_view password, std::string_view salt, std::uint32_t iterations,
                              std::size_t length) {
    ++derivations;
    // Runs the real derivation, so the matching works as usual while being counted.
    return pbkdf2_sha256(password, salt, iterations, length);
}

// A wrong ID costs the same derivation as a wrong password, so the answer's timing does not tell which.
TEST(OperatorLogin, TheDerivationRunsWhateverPartIsWrong) {
    OperatorEntry entry = made("A1024", "secret");
    for (auto [id, password] : {std::pair{"nobody", "secret"}, std::pair{"A1024", "wrong"}, std::pair{"", ""},
                                std::pair{"A1024", "secret"}}) {
        // Reset for every pair, so the expected 1 is that single call's count, for the right pair
        // as well.
        derivations = 0;
        matches_operator(entry, id, password, &counting_derive);
        EXPECT_EQ(derivations, 1) << id << "/" << password;
    }
}

TEST(OperatorLogin, SettingRoundTripsAndEachFaultIsNamed) {
    OperatorEntry entry = made("A1024", "secret");
    json::Json setting = operator_to_setting(entry);
    EXPECT_EQ(setting["algorithm"], "pbkdf2-sha256");
    EXPECT_EQ(setting["iterations"], kFewIterations);
    auto read = operator_from_setting(&setting);
    // Two layers: the outer result fails on a faulty setting, and the inner optional is empty when
    // there is no setting.
    ASSERT_TRUE(read && *read);
    EXPECT_TRUE(matches_operator(**read, "A1024", "secret"));
    EXPECT_NE(made("A1024", "secret").salt, entry.salt) << "every hash gets a fresh salt";

    // A null pointer stands for a missing setting, which is a success without an entry and not a
    // fault.
    auto absent = operator_from_setting(nullptr);
    ASSERT_TRUE(absent.has_value());
    EXPECT_FALSE(absent->has_value());
    // Changes one key in a copy, so each fault is the only thing wrong with an otherwise good
    // setting.
    auto broken = [&](const char* key, json::Json value) {
        json::Json copy = setting;
        if (value.is_discarded())
            copy.erase(key);
        else
            copy[key] = value;
        return copy;
    };
    // Marks a key to be erased. A JSON null would not do, as it would be stored as the key's
    // value.
    const json::Json gone = json::Json::value_t::discarded;
    // 4000000000 fits an unsigned 32-bit integer but exceeds the signed maximum of 2147483647, so
    // a range check on the unsigned type alone would let it through. "AAAA" is valid base64 for
    // just three bytes, so its length is the fault.
    const std::vector<std::pair<std::string, json::Json>> faults = {
        {"not an object", json::Json::array()},
        {"no id", broken("id", gone)},
        {"empty id", broken("id", "")},
        {"other algorithm", broken("algorithm", "md5")},
        {"no iterations", broken("iterations", gone)},
        {"zero iterations", broken("iterations", 0)},
        {"fractional iterations", broken("iterations", 1000.5)},
        {"iterations beyond the library", broken("iterations", 4000000000u)},
        {"salt not base64", broken("salt", "not base64!")},
        {"empty salt", broken("salt", "")},
        {"short hash", broken("hash", "AAAA")},
    };
    for (const auto& [what, value] : faults) EXPECT_FALSE(operator_from_setting(&value).has_value()) << what;
}

TEST(OperatorLogin, SettingsFileKeepsItsOtherKeysAndEndsPrivate) {
    TempDir dir;
    fs::path file = dir / "pathlyra.json";
    write_file(file,
               R"({"speedTestServer":"speed.example.test","operator":{"id":"old"},"nested":{"b":[1,2.5]}})");
    // Opens the file to group and others (0644), so the 0600 found after the write shows that the
    // old mode is not carried over.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read);

    ASSERT_TRUE(write_operator_to_settings_file(file, made("A1024", "clear-password")));
    EXPECT_EQ(file_mode(file), 0600);
    std::string text = read_file(file);
    EXPECT_EQ(text.find("clear-password"), std::string::npos);
    auto settings = json::parse(text);
    ASSERT_TRUE(settings.has_value());
    EXPECT_EQ((*settings)["speedTestServer"], "speed.example.test");
    EXPECT_EQ(json::dump((*settings)["nested"]), R"({"b":[1,2.5]})");
    auto entry = operator_from_setting(&(*settings)["operator"]);
    ASSERT_TRUE(entry && *entry);
    EXPECT_TRUE(matches_operator(**entry, "A1024", "clear-password"));
    // Must come before new.json is made, since it counts every entry in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
        << "no temporary file is left beside it";

    fs::path fresh = dir / "new.json";
    ASSERT_TRUE(write_operator_to_settings_file(fresh, made("B2", "x")));
    EXPECT_EQ(file_mode(fresh), 0600);

    // Valid JSON that is no object and text that is no JSON are both refused, and the file keeps
    // its bytes: content that cannot be merged is not overwritten.
    for (std::string content : {"[1,2]", "{not json"}) {
        write_file(file, content);
        EXPECT_FALSE(write_operator_to_settings_file(file, made("C3", "y")).has_value()) << content;
        EXPECT_EQ(read_file(file), content);
    }
}

}  // namespace

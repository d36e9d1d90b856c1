#include "core/log.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace log = pathlyra::log;
using pathlyra::test_support::file_mode;
using pathlyra::test_support::read_file;
using pathlyra::test_support::TempDir;
using pathlyra::test_support::write_file;

// Sets or unsets an environment variable for one test and puts the old value back.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    const char* name_;
    std::optional<std::string> old_;
};

class RegisteredSecret {
  public:
    explicit RegisteredSecret(std::string value) : value_(std::move(value)) { log::add_secret(value_); }
    ~RegisteredSecret() { log::forget_secret(value_); }
    RegisteredSecret(const RegisteredSecret&) = delete;
    RegisteredSecret& operator=(const RegisteredSecret&) = delete;

  private:
    std::string value_;
};

// Every test leaves the log closed, whatever it asserted.
class LogFile : public ::testing::Test {
  protected:
    void TearDown() override { log::close_log(); }
    fs::path file_in(const fs::path& folder) const { return folder / std::string(log::kLogFileName); }
};

std::string all_log_text(const fs::path& folder) {
    std::string text;
    for (const auto& entry : fs::directory_iterator(folder)) text += read_file(entry.path());
    return text;
}

// ---- redaction ------------------------------------------------------------------------------------------

struct RedactCase {
    const char* line;
    const char* expected;
};
void PrintTo(const RedactCase& c, std::ostream* out) {
    *out << c.line;
}

class Redaction : public ::testing::TestWithParam<RedactCase> {
  protected:
    RegisteredSecret registered_{"sk-registered-0001"};
};

TEST_P(Redaction, MasksSecretValuesOnly) {
    EXPECT_EQ(log::redact_secrets(GetParam().line), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, Redaction,
    ::testing::Values(
        // key=value and key: value, every spelling of the names
        RedactCase{"api_key=sk-123", "api_key=***"}, RedactCase{"apiKey=sk-123&next=1", "apiKey=***&next=1"},
        RedactCase{"api-key: sk-123", "api-key: ***"}, RedactCase{"APIKEY = sk-123", "APIKEY = ***"},
        RedactCase{"key=abcdef, model=m1", "key=***, model=m1"},
        RedactCase{"password=hunter22 user=bob", "password=*** user=bob"},
        RedactCase{"login passwd: hunter22", "login passwd: ***"},
        RedactCase{"token=t1;access_token=t2;temp_token=t3", "token=***;access_token=***;temp_token=***"},
        RedactCase{"refreshToken=r1 secret=s1 client_secret=s2",
                   "refreshToken=*** secret=*** client_secret=***"},
        RedactCase{"GET /v1?api_key=abc&q=1", "GET /v1?api_key=***&q=1"},
        RedactCase{"(token='a b c')", "(token='***')"},
        // header lines
        RedactCase{"Authorization: Bearer abc.def-ghi", "Authorization: Bearer ***"},
        RedactCase{"authorization: Basic dXNlcjpwYXNz", "authorization: Basic ***"},
        RedactCase{"Proxy-Authorization: Negotiate abc", "Proxy-Authorization: Negotiate ***"},
        RedactCase{"X-Api-Key: k-1234", "X-Api-Key: ***"},
        RedactCase{"x-proxy-key:k-1234", "x-proxy-key:***"},
        RedactCase{"Host: a.test\r\nX-Api-Key: k1\r\nAuthorization: Bearer t1\r\nAccept: */*\r\n",
                   "Host: a.test\r\nX-Api-Key: ***\r\nAuthorization: Bearer ***\r\nAccept: */*\r\n"},
        // JSON, any spacing, escaped quotes, JSON inside a JSON string
        RedactCase{R"({"api_key":"sk-1","model":"m"})", R"({"api_key":"***","model":"m"})"},
        RedactCase{R"({ "apiKey" :  "sk 1 2" , "n": 3 })", R"({ "apiKey" :  "***" , "n": 3 })"},
        RedactCase{R"({"password": "p\"w\\", "user": "bob"})", R"({"password": "***", "user": "bob"})"},
        RedactCase{R"({"body":"{\"token\":\"abc\",\"x\":1}"})", R"({"body":"{\"token\":\"***\",\"x\":1}"})"},
        RedactCase{R"({"Authorization":"Bearer abc"})", R"({"Authorization":"***"})"},
        RedactCase{R"({"secret": 12345, "key": null})", R"({"secret": ***, "key": ***})"},
        RedactCase{R"({"key": {"inner_token": "t"}})", R"({"key": {"inner_token": "***"}})"},
        RedactCase{R"(cut off {"secret":"abc)", R"(cut off {"secret":"***)"},
        // Bearer anywhere, a URL's password, registered values
        RedactCase{"sent Bearer abc123 to host", "sent Bearer *** to host"},
        RedactCase{"proxy http://user:pa55@proxy.test:8080/x", "proxy http://user:***@proxy.test:8080/x"},
        RedactCase{"loaded sk-registered-0001 from disk", "loaded *** from disk"},
        RedactCase{"twice:sk-registered-0001sk-registered-0001", "twice:******"},
        // nothing secret: unchanged
        RedactCase{"ping 192.168.1.1 time=12 ms ttl=64", "ping 192.168.1.1 time=12 ms ttl=64"},
        RedactCase{R"({"total_tokens": 12, "keyboard": "us", "monkey": "x"})",
                   R"({"total_tokens": 12, "keyboard": "us", "monkey": "x"})"},
        RedactCase{"GET https://a.test:8443/p?q=1#f", "GET https://a.test:8443/p?q=1#f"},
        RedactCase{"press any key to go on; bearer", "press any key to go on; bearer"},
        RedactCase{"password=; token=\"\"", "password=; token=\"\""},
        RedactCase{"第3跳 超时 key", "第3跳 超时 key"}, RedactCase{"", ""}));

TEST(RedactionSecrets, ForgottenShortAndOverlappingValues) {
    {
        RegisteredSecret key{"abcd1234"};
        EXPECT_EQ(log::redact_secrets("x abcd1234 y"), "x *** y");
    }
    EXPECT_EQ(log::redact_secrets("x abcd1234 y"), "x abcd1234 y");

    RegisteredSecret tiny{"abc"};
    EXPECT_EQ(log::redact_secrets("abc abcabc"), "abc abcabc");

    // A shorter secret inside a longer one must not leave the longer one's tail behind.
    RegisteredSecret inner{"wxyz"};
    RegisteredSecret outer{"wxyz-0987654"};
    EXPECT_EQ(log::redact_secrets("[wxyz-0987654] [wxyz]"), "[***] [***]");
}

// ---- default folder -------------------------------------------------------------------------------------

TEST(DefaultLogFolder, FollowsAnAbsoluteStateHomeElseHome) {
    struct Case {
        const char* state_home;
        fs::path expected;
    };
    const Case cases[] = {
        {"/x/state", "/x/state/pathlyra"},
        {"relative/state", "/home/tester/.local/state/pathlyra"},
        {"", "/home/tester/.local/state/pathlyra"},
        {nullptr, "/home/tester/.local/state/pathlyra"},
    };
    ScopedEnv home("HOME", "/home/tester");
    for (const Case& c : cases) {
        ScopedEnv state("XDG_STATE_HOME", c.state_home);
        EXPECT_EQ(log::default_log_folder(), c.expected) << (c.state_home ? c.state_home : "(unset)");
    }
}

// ---- the file -------------------------------------------------------------------------------------------

TEST_F(LogFile, WritesEachLevelWithItsTextInOrder) {
    TempDir tmp;
    fs::path folder = tmp / "state" / "pathlyra";
    ASSERT_TRUE(log::open_log(folder).has_value());
    EXPECT_TRUE(log::is_open());
    log::info("started {} of {}", 1, 2);
    log::warn("slow answer from {}", std::string("10.0.0.1"));
    log::error("trace failed: {}", "no route");
    log::info("{}", "braces {} {0} stay as written");
    log::close_log();
    EXPECT_FALSE(log::is_open());

    std::string text = read_file(file_in(folder));
    auto first = text.find("[info] ");
    auto warn = text.find("[warning] ");
    auto error = text.find("[error] ");
    ASSERT_NE(first, std::string::npos) << text;
    ASSERT_NE(warn, std::string::npos) << text;
    ASSERT_NE(error, std::string::npos) << text;
    EXPECT_LT(first, warn);
    EXPECT_LT(warn, error);
    EXPECT_NE(text.find("started 1 of 2\n"), std::string::npos) << text;
    EXPECT_NE(text.find("slow answer from 10.0.0.1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("trace failed: no route\n"), std::string::npos) << text;
    EXPECT_NE(text.find("braces {} {0} stay as written\n"), std::string::npos) << text;
}

TEST_F(LogFile, FolderIsForItsOwnerOnly) {
    TempDir tmp;
    fs::path fresh = tmp / "a" / "pathlyra";
    ASSERT_TRUE(log::open_log(fresh).has_value());
    EXPECT_EQ(file_mode(fresh), 0700);

    fs::path wide = tmp / "wide";
    fs::create_directory(wide);
    fs::permissions(wide, fs::perms::all, fs::perm_options::replace);
    ASSERT_TRUE(log::open_log(wide).has_value());
    EXPECT_EQ(file_mode(wide), 0700);
}

// The log names this machine's hosts and addresses: its files are the user's alone whatever the umask, the
// one found wider from before and the ones rotated away included.
TEST_F(LogFile, FilesAreForTheirOwnerOnlyWhateverTheUmask) {
    TempDir tmp;
    write_file(tmp / std::string(log::kLogFileName), "from before\n");
    fs::permissions(tmp / std::string(log::kLogFileName), fs::perms(0666));
    const mode_t before = ::umask(0);
    ASSERT_TRUE(log::open_log(tmp.path()).has_value());
    EXPECT_EQ(file_mode(file_in(tmp.path())), 0600);
    std::string filler(1000, 'x');
    for (int i = 0; i < 1500; ++i) log::info("{} {}", i, filler);
    log::close_log();
    ::umask(before);
    int files = 0;
    for (const auto& entry : fs::directory_iterator(tmp.path())) {
        ++files;
        EXPECT_EQ(file_mode(entry.path()), 0600) << entry.path();
    }
    EXPECT_GE(files, 2);
}

TEST_F(LogFile, NothingIsWrittenBeforeOpenAfterCloseOrAfterAFailedOpen) {
    TempDir tmp;
    testing::internal::CaptureStdout();
    log::error("before open");
    ASSERT_TRUE(log::open_log(tmp.path()).has_value());
    log::warn("while open");
    log::close_log();
    log::error("after close");

    ASSERT_TRUE(log::open_log(tmp.path()).has_value());
    fs::path blocker = write_file(tmp / "plain-file", "x");
    auto failed = log::open_log(blocker / "pathlyra");
    ASSERT_FALSE(failed.has_value());
    EXPECT_NE(failed.error().find((blocker / "pathlyra").string()), std::string::npos) << failed.error();
    EXPECT_FALSE(log::is_open());
    log::error("after failed open");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    std::string text = read_file(file_in(tmp.path()));
    EXPECT_NE(text.find("while open"), std::string::npos);
    EXPECT_EQ(text.find("before open"), std::string::npos);
    EXPECT_EQ(text.find("after close"), std::string::npos);
    EXPECT_EQ(text.find("after failed open"), std::string::npos);
}

TEST_F(LogFile, OpeningAnotherFolderMovesTheLog) {
    TempDir first;
    TempDir second;
    ASSERT_TRUE(log::open_log(first.path()).has_value());
    log::info("line one");
    ASSERT_TRUE(log::open_log(second.path()).has_value());
    log::info("line two");
    log::close_log();

    std::string one = read_file(file_in(first.path()));
    std::string two = read_file(file_in(second.path()));
    EXPECT_NE(one.find("line one"), std::string::npos);
    EXPECT_EQ(one.find("line two"), std::string::npos);
    EXPECT_NE(two.find("line two"), std::string::npos);
    EXPECT_EQ(two.find("line one"), std::string::npos);
}

TEST_F(LogFile, WarningsReachTheFileAtOnceAndInfoWithinSeconds) {
    TempDir tmp;
    ASSERT_TRUE(log::open_log(tmp.path()).has_value());
    log::warn("warned now");
    EXPECT_NE(read_file(file_in(tmp.path())).find("warned now"), std::string::npos);

    log::info("told later");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (read_file(file_in(tmp.path())).find("told later") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_NE(read_file(file_in(tmp.path())).find("told later"), std::string::npos);
}

TEST_F(LogFile, SizeIsBoundedToThreeFiles) {
    TempDir tmp;
    ASSERT_TRUE(log::open_log(tmp.path()).has_value());
    std::string filler(1000, 'x');
    for (int i = 0; i < 5000; ++i) log::info("{} {}", i, filler);
    log::close_log();

    int files = 0;
    for (const auto& entry : fs::directory_iterator(tmp.path())) {
        ++files;
        EXPECT_LE(fs::file_size(entry.path()), 1024u * 1024u) << entry.path();
    }
    EXPECT_EQ(files, 3);
    EXPECT_NE(read_file(file_in(tmp.path())).find("4999 x"), std::string::npos);
}

TEST_F(LogFile, ARunThatHandlesSecretsLeavesNoneInTheLog) {
    TempDir tmp;
    const std::string api_key = "sk-live-7Hq2ZpX9aB4cD";
    const std::string proxy_key = "pk-Zz81-Yy72-Xx63";
    const std::string session_key = "ses-4f1e9c2ab07d";
    ASSERT_TRUE(log::open_log(tmp / "state" / "pathlyra").has_value());
    RegisteredSecret registered{session_key};

    log::info("settings loaded: api_key={} model=m1", api_key);
    log::info("request headers: Authorization: Bearer {}", api_key);
    log::warn(R"(request body {{"apiKey": "{}", "messages": []}})", api_key);
    log::error("proxy refused X-Api-Key: {} and x-proxy-key={}", proxy_key, proxy_key);
    log::info("via http://me:{}@proxy.test:3128", proxy_key);
    log::info("session {} resumed", session_key);
    log::info("relay said: {}", "token=" + session_key);
    log::close_log();

    std::string text = all_log_text(tmp / "state" / "pathlyra");
    EXPECT_NE(text.find("settings loaded"), std::string::npos) << text;
    EXPECT_NE(text.find("session *** resumed"), std::string::npos) << text;
    for (const std::string& secret : {api_key, proxy_key, session_key}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << " leaked:\n" << text;
    }
}

struct ThrowsWhenFormatted {};

}  // namespace

template <>
struct fmt::formatter<ThrowsWhenFormatted> : fmt::formatter<std::string_view> {
    auto format(const ThrowsWhenFormatted&, fmt::format_context&) const -> fmt::format_context::iterator {
        throw std::runtime_error("formatter failed");
    }
};

namespace {

TEST_F(LogFile, AFailingFormatterDropsTheLineWithoutThrowing) {
    TempDir tmp;
    ASSERT_TRUE(log::open_log(tmp.path()).has_value());
    EXPECT_NO_THROW(log::error("value {}", ThrowsWhenFormatted{}));
    log::error("next line");
    log::close_log();
    std::string text = read_file(file_in(tmp.path()));
    EXPECT_EQ(text.find("value"), std::string::npos);
    EXPECT_NE(text.find("next line"), std::string::npos);
}

TEST_F(LogFile, WritersRaceWithReopeningAndSecretChanges) {
    TempDir first;
    TempDir second;
    std::vector<std::jthread> writers;
    for (int t = 0; t < 3; ++t) {
        writers.emplace_back([t] {
            for (int i = 0; i < 3000; ++i) log::info("writer {} line {} token=abc{}", t, i, i);
        });
    }
    for (int round = 0; round < 20; ++round) {
        ASSERT_TRUE(log::open_log(round % 2 ? first.path() : second.path()).has_value());
        RegisteredSecret churn{"churn-secret-" + std::to_string(round)};
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (round % 5 == 0) log::close_log();
    }
    writers.clear();
    log::close_log();
    EXPECT_EQ(all_log_text(first.path()).find("token=abc"), std::string::npos);
    EXPECT_EQ(all_log_text(second.path()).find("token=abc"), std::string::npos);
}

}  // namespace

/*
 * Checks two helpers against a real temporary directory: a staged write that is then put under its
 * final name, and a read limited to a number of bytes. The write test looks at the permission bits
 * that reach the final file under several umasks. The read tests walk tables in which a row names
 * either a failure kind or a successful read, and they compare the kind and not a message text.
 */
#include "platform/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <future>
#include <optional>

#include "support/temp_dir.hpp"

namespace {

using namespace pathlyra;
using test_support::file_mode;
using test_support::TempDir;
namespace fs = std::filesystem;

// Sets the process's umask for one scope.
struct Umask {
    mode_t before;
    // The call that sets the new mask is also the one that returns the old value, which the
    // destructor puts back. The mask belongs to the whole process, so it must not outlive the
    // scope.
    explicit Umask(mode_t mask) : before(::umask(mask)) {}
    ~Umask() { ::umask(before); }
};

TEST(StagedFile, OwnerOnlyFilesEndAt0600WhateverTheUmask) {
    TempDir dir;
    // The last two masks take bits from the owner too: 0600 under 0277 would leave 0400, and under
    // 0777 nothing, so a mode given only at creation would not pass. From the second round on,
    // replace() meets the file of the round before.
    for (mode_t mask : {000, 022, 0277, 0777}) {
        Umask scoped(mask);
        auto staged =
            platform::StagedFile::write(dir.path(), "secret", platform::StagedFile::Access::owner_only);
        ASSERT_TRUE(staged) << staged.error();
        ASSERT_TRUE(staged->replace(dir / "private"));
        EXPECT_EQ(file_mode(dir / "private"), 0600) << std::oct << mask;
    }
    // Fixes the mask so that the result does not depend on the one the run inherited: 0666 without
    // 022 is 0644.
    Umask usual(022);
    auto staged = platform::StagedFile::write(dir.path(), "shared");
    ASSERT_TRUE(staged && staged->replace(dir / "shared"));
    EXPECT_EQ(file_mode(dir / "shared"), 0644);
    EXPECT_EQ(test_support::read_file(dir / "private"), "secret");
}

TEST(ReadRegularFile, ReadsAtMostTheBoundAndOnlyARegularFileItself) {
    TempDir dir;
    test_support::write_file(dir / "five", "12345");
    fs::create_directory(dir / "folder");
    fs::create_symlink(dir / "five", dir / "link");
    using Kind = platform::BoundedReadFailure::Kind;
    struct Case {
        std::string name;
        std::size_t max_bytes;
        std::optional<std::string> content;  // read: none for a missing file
        std::optional<Kind> failure;
        // Compared only on failing rows; 0 means that no system error code is expected.
        int error = 0;
    };
    // The bound is inclusive: five bytes pass at 5 and are too large at 4. The link leads to a
    // file of allowed size and still fails, with the error that open gives for a link it must not
    // follow.
    const std::vector<Case> cases = {
        {"five", 5, "12345", std::nullopt},
        {"five", 4, std::nullopt, Kind::too_large},
        {"missing", 5, std::nullopt, std::nullopt},
        {"folder", 5, std::nullopt, Kind::not_regular},
        {"link", 5, std::nullopt, Kind::system, ELOOP},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " " + std::to_string(c.max_bytes));
        auto read = platform::read_regular_file(dir / c.name, c.max_bytes);
        ASSERT_EQ(read.has_value(), !c.failure);
        if (read) {
            EXPECT_EQ(*read, c.content);
            continue;
        }
        EXPECT_EQ(read.error().kind, *c.failure);
        EXPECT_EQ(read.error().error.value(), c.error);
    }
}

// A pipe nobody writes to, an endless device and a huge file of holes are refused at once, without a read
// and without waiting; a link is followed only when asked to.
TEST(ReadRegularFile, RefusesAPipeADeviceAndAHugeFileWithoutWaitingOrReading) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    { std::ofstream sparse(dir / "sparse", std::ios::binary); }
    // Sets only the length, 3 GiB against the bound of 1 MiB used below.
    fs::resize_file(dir / "sparse", 3ull << 30);
    test_support::write_file(dir / "five", "12345");
    fs::create_symlink(dir / "five", dir / "link");
    using Kind = platform::BoundedReadFailure::Kind;
    using platform::Links;
    struct Case {
        fs::path path;
        Links links;
        std::optional<Kind> failure;
    };
    const Case cases[] = {
        {dir / "pipe", Links::follow, Kind::not_regular}, {dir / "pipe", Links::refuse, Kind::not_regular},
        {"/dev/zero", Links::follow, Kind::not_regular},  {"/dev/null", Links::follow, Kind::not_regular},
        {dir / "sparse", Links::follow, Kind::too_large}, {dir / "link", Links::follow, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        // Runs on its own thread so that a blocked read becomes a failure after 60 s. A deferred
        // launch would not start until get().
        auto reading = std::async(std::launch::async,
                                  [&] { return platform::read_regular_file(c.path, 1024 * 1024, c.links); });
        if (reading.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << "still waiting on " << c.path;
            // Lets a reader stuck on the pipe go, so that the test ends.
            std::ofstream writer(c.path);
        }
        // Waits for the reader to finish. After a timeout on the pipe, it is the writer opened and
        // closed above that gives the reader its end of file.
        auto read = reading.get();
        ASSERT_EQ(read.has_value(), !c.failure);
        if (read) {
            EXPECT_EQ(*read, std::optional<std::string>("12345"));
            continue;
        }
        EXPECT_EQ(read.error().kind, *c.failure);
    }
}

}  // namespace

#pragma once
// A certificate authority made for one test, and a server certificate signed by it for the loopback
// names, so that TLS servers on loopback are trusted through a trust anchor, never by turning checks off.
#include <chrono>
#include <string>
#include <vector>

#include "platform/child_process.hpp"
#include "support/temp_dir.hpp"

namespace pathlyra::test_support {

class TestCa {
  public:
    // Files in `dir`: ca.pem, server.pem and server.key. `error` says why when they could not be made.
    TestCa(const TempDir& dir, std::string& error) : dir_(dir) {
        using namespace std::chrono_literals;
        error = openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "@ca.key", "-out",
                         "@ca.pem", "-days", "1", "-subj", "/CN=Test Anchor"});
        if (error.empty())
            error = openssl({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", "@server.key", "-out",
                             "@server.csr", "-subj", "/CN=127.0.0.1"});
        write_file(dir / "san.ext", "subjectAltName=IP:127.0.0.1,IP:127.0.0.2,DNS:localhost\n");
        if (error.empty())
            error = openssl({"x509", "-req", "-in", "@server.csr", "-CA", "@ca.pem", "-CAkey", "@ca.key",
                             "-CAcreateserial", "-out", "@server.pem", "-days", "1", "-extfile", "@san.ext"});
    }
    std::string ca() const { return (dir_ / "ca.pem").string(); }
    std::string certificate() const { return (dir_ / "server.pem").string(); }
    std::string key() const { return (dir_ / "server.key").string(); }

  private:
    std::string openssl(std::vector<std::string> arguments) const {
        for (auto& argument : arguments)
            if (argument.starts_with("@")) argument = (dir_ / argument.substr(1)).string();
        auto outcome = platform::run_child({"openssl", arguments, {}, std::chrono::seconds(60)});
        if (!outcome) return outcome.error();
        return outcome->exit_code == 0 ? std::string() : "openssl: " + outcome->standard_error;
    }
    const TempDir& dir_;
};

}  // namespace pathlyra::test_support

// Linked into every test program: the program and everything it starts (the core's log and login
// record, a browser's profile, the desktop's settings cache) see a home folder of the build's own, never
// the home of whoever runs the suite. A test that needs a folder of its own still sets one for its child.
#include <sys/stat.h>

#include <cstdlib>
#include <string>

namespace {

const bool kTestHomeSet = [] {
    const std::string home = std::string(PATHLYRA_BINARY_DIR) + "/test-home";
    ::mkdir(home.c_str(), 0700);
    ::setenv("HOME", home.c_str(), 1);
    for (auto [name, folder] : {std::pair{"XDG_CONFIG_HOME", "/config"},
                                {"XDG_DATA_HOME", "/data"},
                                {"XDG_STATE_HOME", "/state"},
                                {"XDG_CACHE_HOME", "/cache"}}) {
        const std::string path = home + folder;
        ::mkdir(path.c_str(), 0700);
        ::setenv(name, path.c_str(), 1);
    }
    return true;
}();

}  // namespace

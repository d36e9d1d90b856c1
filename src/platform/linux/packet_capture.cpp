#include "platform/packet_capture.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pcap/pcap.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>

#include "platform/child_process.hpp"
#include "platform/linux/spawn.hpp"
#include "platform/packet_frames.hpp"

namespace pathlyra::platform {

namespace {

// The entry points of libpcap the core uses, resolved once.
struct PcapApi {
    decltype(&::pcap_findalldevs) findalldevs = nullptr;
    decltype(&::pcap_freealldevs) freealldevs = nullptr;
    decltype(&::pcap_fopen_offline) fopen_offline = nullptr;
    decltype(&::pcap_next_ex) next_ex = nullptr;
    decltype(&::pcap_close) close = nullptr;
    decltype(&::pcap_geterr) geterr = nullptr;
    decltype(&::pcap_datalink) datalink = nullptr;
    decltype(&::pcap_open_dead) open_dead = nullptr;
    decltype(&::pcap_compile) compile = nullptr;
    decltype(&::pcap_freecode) freecode = nullptr;
};

struct Loaded {
    PcapApi api;
    std::string error;  // empty once loaded
};

const Loaded& loaded() {
    static const Loaded result = [] {
        Loaded out;
        void* library = nullptr;
        std::string tried;
        for (const char* name : {"libpcap.so.1", "libpcap.so.0.8", "libpcap.so"}) {
            library = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
            if (library) break;
            tried += std::string(tried.empty() ? "" : "; ") + ::dlerror();
        }
        if (!library) {
            out.error = "libpcap cannot be loaded: " + tried;
            return out;
        }
        auto bind = [&](auto& slot, const char* symbol) {
            slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(::dlsym(library, symbol));
            if (!slot && out.error.empty()) out.error = std::string("libpcap lacks ") + symbol;
        };
        bind(out.api.findalldevs, "pcap_findalldevs");
        bind(out.api.freealldevs, "pcap_freealldevs");
        bind(out.api.fopen_offline, "pcap_fopen_offline");
        bind(out.api.next_ex, "pcap_next_ex");
        bind(out.api.close, "pcap_close");
        bind(out.api.geterr, "pcap_geterr");
        bind(out.api.datalink, "pcap_datalink");
        bind(out.api.open_dead, "pcap_open_dead");
        bind(out.api.compile, "pcap_compile");
        bind(out.api.freecode, "pcap_freecode");
        return out;
    }();
    return result;
}

std::string libpcap_error(std::string_view text) {
    return "libpcap error: " + std::string(text);
}

std::optional<IpAddress> address_of(const sockaddr* address) {
    if (!address) return std::nullopt;
    if (address->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
        return IpAddress::v4(
            std::span<const std::uint8_t, 4>(reinterpret_cast<const std::uint8_t*>(&v4->sin_addr), 4));
    }
    if (address->sa_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
        return IpAddress::v6(
            std::span<const std::uint8_t, 16>(reinterpret_cast<const std::uint8_t*>(&v6->sin6_addr), 16));
    }
    return std::nullopt;
}

// The helper files whose check passed, as they were then: a capture start asks whether capture is possible
// before it opens, and running the helper once more for it each time would cost as much as the capture's own
// start. Granting or taking the right (setcap), replacing or rewriting the file changes what stat() says of
// it, so a changed file is checked again; an open that fails on the helper's side forgets it too.
class PassedChecks {
  public:
    struct FileState {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        std::int64_t changed_s = 0, changed_ns = 0, modified_s = 0, modified_ns = 0;
        bool operator==(const FileState&) const = default;
    };

    // The file's state now, or none when the path is no file (a bare name found on PATH is checked each
    // time).
    static std::optional<FileState> state_of(const std::filesystem::path& program) {
        struct stat seen {};
        if (!program.has_parent_path() || ::stat(program.c_str(), &seen) != 0) return std::nullopt;
        return FileState{seen.st_dev,          seen.st_ino,         seen.st_size,        seen.st_ctim.tv_sec,
                         seen.st_ctim.tv_nsec, seen.st_mtim.tv_sec, seen.st_mtim.tv_nsec};
    }

    bool passed(const std::filesystem::path& program, const std::optional<FileState>& now) {
        if (!now) return false;
        std::lock_guard lock(mutex_);
        auto found = passed_.find(program.string());
        return found != passed_.end() && found->second == *now;
    }
    void remember(const std::filesystem::path& program, const std::optional<FileState>& then) {
        if (!then) return;
        std::lock_guard lock(mutex_);
        passed_[program.string()] = *then;
    }
    void forget(const std::filesystem::path& program) {
        std::lock_guard lock(mutex_);
        passed_.erase(program.string());
    }

  private:
    std::mutex mutex_;
    std::map<std::string, FileState> passed_;
};

PassedChecks& passed_checks() {
    static PassedChecks checks;
    return checks;
}

// Bytes already read from the pipe into the stream's buffer (glibc's FILE keeps them in view).
std::size_t buffered_bytes(FILE* file) {
    return static_cast<std::size_t>(file->_IO_read_end - file->_IO_read_ptr);
}

std::string read_all_nonblocking(int fd) {
    std::string out;
    char buffer[1024];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0) break;
        out.append(buffer, static_cast<std::size_t>(got));
    }
    return out;
}

// What the helper said on its error output, without the line end.
std::string without_line_end(std::string said) {
    while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.pop_back();
    return said;
}

// The helper process behind a stream: it is stopped and reaped with the stream, and what it says on its
// error output is read as it comes: its drop reports ("dropped N" lines) apart from anything else.
class HelperProcess {
  public:
    HelperProcess(pid_t pid, int error_fd) : pid_(pid), error_fd_(error_fd) {}
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;
    ~HelperProcess() {
        if (!reaped_) reap_child(pid_, std::chrono::milliseconds(1000));
    }

    void terminate() {
        if (!reaped_) ::kill(-pid_, SIGTERM);
    }

    // The helper ended before its stream began: its own account of what went wrong.
    CaptureOpenError open_failure() {
        auto code = reap_child(pid_, std::chrono::milliseconds(2000));
        reaped_ = true;
        std::string said = without_line_end(read_all_nonblocking(error_fd_.fd));
        CaptureOpenError failure{OpenFailure::open, said};
        auto strip = [&](std::string_view stage, OpenFailure kind) {
            if (said.starts_with(stage)) {
                failure.stage = kind;
                failure.text = said.substr(stage.size());
            }
        };
        strip("open: ", OpenFailure::open);
        strip("activate: ", OpenFailure::activate);
        strip("filter: ", OpenFailure::filter);
        if (failure.text.empty())
            failure.text = "pathlyra-capture ended before capturing" +
                           (code ? " (exit code " + std::to_string(*code) + ")" : std::string());
        return failure;
    }

    // The stream's end: `error` with the helper's own reason when it gave one, else `end`.
    template <class Read>
    Read ended(std::string& error) {
        take_error_output(true);
        if (auto at = said_.rfind("capture: ");
            at != std::string::npos && (at == 0 || said_[at - 1] == '\n')) {
            error = said_.substr(at + 9, said_.find('\n', at) - at - 9);
            return Read::error;
        }
        error = "no more packets to read from the file";
        return Read::end;
    }

    std::uint64_t reported_drops() {
        take_error_output(false);
        return dropped_;
    }

  private:
    // Reads what the helper wrote on its error output so far. `ended`: the last line counts without its
    // line end.
    void take_error_output(bool ended) {
        pending_ += read_all_nonblocking(error_fd_.fd);
        std::size_t start = 0;
        for (;;) {
            auto end = pending_.find('\n', start);
            if (end == std::string::npos && !(ended && start < pending_.size())) break;
            if (end == std::string::npos) end = pending_.size();
            std::string_view line(pending_.data() + start, end - start);
            std::uint64_t count = 0;
            if (line.starts_with(kDropReport) &&
                std::from_chars(line.data() + kDropReport.size(), line.data() + line.size(), count).ec ==
                    std::errc())
                dropped_ = std::max(dropped_, count);
            else
                said_.append(line).push_back('\n');
            start = std::min(end + 1, pending_.size());
        }
        pending_.erase(0, start);
    }

    static constexpr std::string_view kDropReport = "dropped ";
    pid_t pid_;
    OwnedFd error_fd_;  // closed once the helper is reaped
    std::string pending_;
    std::string said_;
    std::uint64_t dropped_ = 0;
    bool reaped_ = false;
};

// Waits up to `timeout` for `fd` to be readable: 1 when it is, 0 on a timeout (or a signal), -1 on a failure
// with its text in `error`.
int wait_readable(int fd, std::chrono::milliseconds timeout, std::string& error) {
    pollfd watch{fd, POLLIN, 0};
    int ready = ::poll(&watch, 1, static_cast<int>(timeout.count()));
    if (ready > 0) return 1;
    if (ready == 0 || errno == EINTR) return 0;
    error = std::string("poll: ") + std::strerror(errno);
    return -1;
}

class HelperStream final : public CaptureStream {
  public:
    HelperStream(pid_t pid, FILE* file, int error_fd, std::chrono::milliseconds timeout)
        : helper_(pid, error_fd), file_(file), timeout_(timeout) {}
    ~HelperStream() override {
        helper_.terminate();
        if (handle_)
            loaded().api.close(handle_);  // closes the pipe too
        else if (file_)
            std::fclose(file_);
    }

    // Reads the savefile header; on failure the helper's own account of what went wrong.
    std::optional<CaptureOpenError> start() {
        char error[PCAP_ERRBUF_SIZE] = {};
        handle_ = loaded().api.fopen_offline(file_, error);
        if (handle_) {
            link_type_ = loaded().api.datalink(handle_);
            return std::nullopt;
        }
        file_ = nullptr;  // pcap_fopen_offline closed it
        return helper_.open_failure();
    }

    int link_type() const override { return link_type_; }

    Read next(CapturedFrame& frame) override {
        if (buffered_bytes(file_) == 0) {
            int ready = wait_readable(::fileno(file_), timeout_, error_);
            if (ready == 0) return Read::timeout;
            if (ready < 0) return Read::error;
        }
        pcap_pkthdr* header = nullptr;
        const u_char* data = nullptr;
        int got = loaded().api.next_ex(handle_, &header, &data);
        if (got == 1) {
            frame.seconds = header->ts.tv_sec;
            frame.microseconds = header->ts.tv_usec;
            frame.wire_length = header->len;
            frame.bytes = std::span<const std::uint8_t>(data, header->caplen);
            return Read::packet;
        }
        if (got == -1) {
            error_ = libpcap_error(loaded().api.geterr(handle_));
            return Read::error;
        }
        return helper_.ended<Read>(error_);
    }

    const std::string& error_text() const override { return error_; }

    std::uint64_t dropped() override { return helper_.reported_drops(); }

  private:
    HelperProcess helper_;
    FILE* file_;
    std::chrono::milliseconds timeout_;
    pcap_t* handle_ = nullptr;
    int link_type_ = -1;
    std::string error_;
};

// Reads the record stream in large pieces into one buffer and hands out its whole blocks where they lie;
// only the tail of a block cut by a read moves, to the buffer's front.
class RecordHelperStream final : public RecordStream {
  public:
    RecordHelperStream(pid_t pid, int fd, int error_fd, std::chrono::milliseconds timeout)
        : helper_(pid, error_fd), fd_(fd), timeout_(timeout), buffer_(kBufferSize) {}
    ~RecordHelperStream() override {
        helper_.terminate();
        fd_.reset();
    }

    // Reads the stream header; on failure the helper's own account of what went wrong.
    std::optional<CaptureOpenError> start() {
        while (end_ < kRecordStreamHeaderSize) {
            ssize_t got = ::read(fd_.fd, buffer_.data() + end_, kRecordStreamHeaderSize - end_);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return helper_.open_failure();
            end_ += static_cast<std::size_t>(got);
        }
        auto link = parse_record_stream_header({buffer_.data(), end_});
        if (!link) return CaptureOpenError{OpenFailure::open, link.error()};
        link_type_ = *link;
        begin_ = end_ = 0;
        return std::nullopt;
    }

    int link_type() const override { return link_type_; }

    Read next(RecordBlock& block) override {
        for (;;) {
            auto parsed = parse_record_block({buffer_.data() + begin_, end_ - begin_});
            if (!parsed) {
                error_ = "capture stream: " + parsed.error();
                return Read::error;
            }
            if (*parsed) {
                block = **parsed;
                begin_ += block.size;
                dropped_ = std::max(dropped_, block.dropped);
                return Read::records;
            }
            // The front block is not all here: keep its start and read on behind it.
            if (begin_ > 0) {
                std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
                end_ -= begin_;
                begin_ = 0;
            }
            int ready = wait_readable(fd_.fd, timeout_, error_);
            if (ready == 0) return Read::timeout;
            if (ready < 0) return Read::error;
            ssize_t got = ::read(fd_.fd, buffer_.data() + end_, buffer_.size() - end_);
            if (got < 0) {
                if (errno == EINTR) return Read::timeout;
                error_ = std::string("read: ") + std::strerror(errno);
                return Read::error;
            }
            if (got == 0) return helper_.ended<Read>(error_);
            end_ += static_cast<std::size_t>(got);
        }
    }

    const std::string& error_text() const override { return error_; }
    std::uint64_t dropped() const override { return dropped_; }

  private:
    // Room for several of the helper's writes at once, and never less than a whole block.
    static constexpr std::size_t kBufferSize = std::max<std::size_t>(1 << 20, 2 * kMaxBlockSize);
    HelperProcess helper_;
    OwnedFd fd_;
    std::chrono::milliseconds timeout_;
    std::vector<std::byte> buffer_;
    std::size_t begin_ = 0;  // the first byte not yet handed out
    std::size_t end_ = 0;    // the end of what was read
    int link_type_ = -1;
    std::uint64_t dropped_ = 0;
    std::string error_;
};

// The helper's arguments for `options`.
std::vector<std::string> helper_arguments(const CaptureOptions& options) {
    std::vector<std::string> arguments{"--device",     options.device,
                                       "--snaplen",    std::to_string(options.snaplen),
                                       "--timeout-ms", std::to_string(options.read_timeout.count())};
    if (!options.filter.empty()) arguments.insert(arguments.end(), {"--filter", options.filter});
    if (options.immediate) arguments.push_back("--immediate");
    if (options.report_drops) arguments.push_back("--report-drops");
    return arguments;
}

std::expected<SpawnedChild, CaptureOpenError> spawn_helper(const CaptureHelper& helper,
                                                           std::vector<std::string> arguments) {
    ChildCommand command;
    command.program = helper.program.string();
    command.arguments = std::move(arguments);
    auto spawned = spawn_child(command);
    if (!spawned)
        return std::unexpected(CaptureOpenError{
            OpenFailure::open,
            "pathlyra-capture cannot be started (" + helper.program.string() + "): " + spawned.error()});
    ::fcntl(spawned->errors.fd, F_SETFL, ::fcntl(spawned->errors.fd, F_GETFL) | O_NONBLOCK);
    return std::move(*spawned);
}

}  // namespace

Status load_pcap_library() {
    if (!loaded().error.empty()) return fail(loaded().error);
    return {};
}

Result<std::vector<CaptureDevice>> find_capture_devices() {
    if (auto ready = load_pcap_library(); !ready) return fail(ready.error());
    const auto& api = loaded().api;
    char error[PCAP_ERRBUF_SIZE] = {};
    pcap_if_t* all = nullptr;
    if (api.findalldevs(&all, error) != 0) return fail(libpcap_error(error));
    std::vector<CaptureDevice> devices;
    for (pcap_if_t* device = all; device; device = device->next) {
        CaptureDevice entry;
        entry.name = device->name ? device->name : "";
        if (device->description) entry.description = device->description;
        entry.loopback = (device->flags & PCAP_IF_LOOPBACK) != 0;
        for (pcap_addr_t* address = device->addresses; address; address = address->next)
            if (auto ip = address_of(address->addr)) entry.addresses.push_back(*ip);
        devices.push_back(std::move(entry));
    }
    api.freealldevs(all);
    return devices;
}

Status compile_capture_filter(std::string_view filter, int link_type, int snaplen) {
    if (auto ready = load_pcap_library(); !ready) return fail(ready.error());
    const auto& api = loaded().api;
    pcap_t* dead = api.open_dead(link_type, snaplen);
    if (!dead) return fail(libpcap_error("pcap_open_dead failed"));
    bpf_program program{};
    std::string text(filter);
    Status result;
    if (api.compile(dead, &program, text.c_str(), 1, 0) != 0)
        result = fail(libpcap_error(api.geterr(dead)));
    else
        api.freecode(&program);
    api.close(dead);
    return result;
}

CaptureStatus helper_may_capture(const CaptureHelper& helper) {
    // Taken before the run, so that a change while it runs is checked again next time.
    const auto file_before = PassedChecks::state_of(helper.program);
    if (passed_checks().passed(helper.program, file_before)) return {};
    ChildCommand check;
    check.program = helper.program.string();
    check.arguments = {"--check"};
    check.time_limit = helper.check_limit;
    // The path as the staff member types it into a command line.
    std::error_code error;
    std::string shown = helper.program.has_parent_path()
                            ? std::filesystem::absolute(helper.program, error).lexically_normal().string()
                            : helper.program.string();
    auto outcome = run_child(check);
    if (!outcome) {
        // The spawn names the program itself; only the system's reason is kept.
        std::string cause = outcome.error();
        if (auto colon = cause.rfind(": "); colon != std::string::npos) cause.erase(0, colon + 2);
        return std::unexpected(CaptureUnavailable{CaptureUnavailable::Kind::helper_missing, shown, cause});
    }
    if (outcome->exit_code == 0) {
        passed_checks().remember(helper.program, file_before);
        return {};
    }
    std::string said = without_line_end(outcome->standard_error);
    if (said.find("cap_net_raw") != std::string::npos)
        return std::unexpected(CaptureUnavailable{CaptureUnavailable::Kind::helper_lacks_right, shown, ""});
    if (said.empty()) said = "pathlyra-capture --check failed";
    return std::unexpected(CaptureUnavailable{CaptureUnavailable::Kind::helper_refused, shown, said});
}

CaptureStatus capture_possible(const CaptureHelper& helper) {
    if (auto loaded = load_pcap_library(); !loaded)
        return std::unexpected(
            CaptureUnavailable{CaptureUnavailable::Kind::library_missing, "", loaded.error()});
    return helper_may_capture(helper);
}

std::expected<std::unique_ptr<CaptureStream>, CaptureOpenError> open_capture(const CaptureHelper& helper,
                                                                             const CaptureOptions& options) {
    if (auto ready = load_pcap_library(); !ready)
        return std::unexpected(CaptureOpenError{OpenFailure::open, ready.error()});
    auto spawned = spawn_helper(helper, helper_arguments(options));
    if (!spawned) return std::unexpected(spawned.error());
    const pid_t pid = spawned->pid;
    FILE* file = ::fdopen(spawned->output.fd, "rb");
    if (!file) {
        std::string why = std::string("fdopen: ") + std::strerror(errno);
        ::kill(-pid, SIGKILL);
        reap_child(pid, std::chrono::milliseconds(1000));
        return std::unexpected(CaptureOpenError{OpenFailure::open, why});
    }
    spawned->output.release();  // the stream owns it now
    std::setvbuf(file, nullptr, _IOFBF, 1 << 16);
    auto stream = std::make_unique<HelperStream>(pid, file, spawned->errors.release(), options.read_timeout);
    if (auto failure = stream->start()) {
        passed_checks().forget(helper.program);
        return std::unexpected(*failure);
    }
    return stream;
}

std::expected<std::unique_ptr<RecordStream>, CaptureOpenError> open_record_capture(
    const CaptureHelper& helper, const CaptureOptions& options) {
    auto arguments = helper_arguments(options);
    arguments.push_back("--records");
    auto spawned = spawn_helper(helper, std::move(arguments));
    if (!spawned) return std::unexpected(spawned.error());
    auto stream = std::make_unique<RecordHelperStream>(spawned->pid, spawned->output.release(),
                                                       spawned->errors.release(), options.read_timeout);
    if (auto failure = stream->start()) {
        passed_checks().forget(helper.program);
        return std::unexpected(*failure);
    }
    return stream;
}

std::expected<OpenedCapture, CaptureOpenError> open_decodable_capture(const CaptureHelper& helper,
                                                                      const CaptureOptions& options) {
    auto stream = open_capture(helper, options);
    if (!stream) return std::unexpected(stream.error());
    int link = (*stream)->link_type();
    if (auto supported = supported_link_type(link); !supported)
        return std::unexpected(CaptureOpenError{OpenFailure::activate, supported.error()});
    return OpenedCapture{std::move(*stream), link};
}

}  // namespace pathlyra::platform

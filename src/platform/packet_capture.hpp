#pragma once
// Packet capture. The program itself holds no capture right: the helper pathlyra-capture (installed beside
// the executable, the only program given cap_net_raw) opens a device and streams its packets on a pipe: as
// a pcap savefile, which the core reads with libpcap loaded on first use (the program starts and runs
// without it), or, for live capture, as blocks of decoded packet records.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/net/ip_address.hpp"
#include "core/records/capture_failures.hpp"
#include "core/result.hpp"
#include "platform/packet_records.hpp"

namespace pathlyra::platform {

// libpcap, loaded once with dlopen; the text of the loader's failure when it cannot be.
Status load_pcap_library();

struct CaptureDevice {
    std::string name;
    std::optional<std::string> description;
    std::vector<IpAddress> addresses;  // each entry's own address, IPv4 and IPv6, in libpcap's order
    bool loopback = false;
};

// pcap_findalldevs; the failure is "libpcap error: " and libpcap's text.
Result<std::vector<CaptureDevice>> find_capture_devices();

// Compiles `filter` as the capture helper will (optimised, netmask 0) for `link_type`; "libpcap error: "
// and libpcap's text when it does not compile.
Status compile_capture_filter(std::string_view filter, int link_type = 1, int snaplen = 160);

struct CaptureHelper {
    std::filesystem::path program;  // pathlyra-capture
    // Long enough for a start on a busy machine: a check cut short would call capture impossible.
    std::chrono::milliseconds check_limit{15000};
};

using records::CaptureUnavailable;
using CaptureStatus = std::expected<void, CaptureUnavailable>;

// Whether the helper may capture: it runs and holds the right to open raw packet sockets; else the helper
// is missing (its path as typed and the system's reason), lacks the right (its absolute path) or refused
// (what it said). A check that passed is not run again while the helper file stays as it was (same file,
// size, times) and no capture from it has failed to open.
CaptureStatus helper_may_capture(const CaptureHelper& helper);

// Whether capture can work here at all: libpcap loads and the helper may capture; else why not.
CaptureStatus capture_possible(const CaptureHelper& helper);

struct CaptureOptions {
    std::string device;
    std::string filter;  // empty: no filter
    int snaplen = 160;
    std::chrono::milliseconds read_timeout{100};
    bool immediate = false;     // each packet handed over as it comes, not in the kernel's batches
    bool report_drops = false;  // the helper tells the packets its kernel buffer dropped (see dropped())
};

// One captured packet; `bytes` stays valid until the next read.
struct CapturedFrame {
    std::int64_t seconds = 0;
    std::int64_t microseconds = 0;
    std::uint32_t wire_length = 0;
    std::span<const std::uint8_t> bytes;
};

class CaptureStream {
  public:
    enum class Read { packet, timeout, error, end };

    virtual ~CaptureStream() = default;
    virtual int link_type() const = 0;
    // Waits up to the read timeout for the next packet. `error` leaves the text in error_text().
    virtual Read next(CapturedFrame& frame) = 0;
    virtual const std::string& error_text() const = 0;
    // Packets the kernel dropped before the helper could read them, as the helper last reported (with
    // report_drops; else 0). Never waits.
    virtual std::uint64_t dropped() = 0;
};

using records::CaptureOpenError;
using records::OpenFailure;

// Starts the helper on the device and reads the savefile header it writes. The helper dies with the
// stream.
std::expected<std::unique_ptr<CaptureStream>, CaptureOpenError> open_capture(const CaptureHelper& helper,
                                                                             const CaptureOptions& options);

// The helper's record stream: blocks of decoded TCP and UDP packets, read from the pipe in large pieces.
class RecordStream {
  public:
    enum class Read { records, timeout, error, end };

    virtual ~RecordStream() = default;
    virtual int link_type() const = 0;
    // Waits up to the read timeout for the next block; its records stay valid until the next read. `error`
    // (the helper's own failure, or a stream that is not one) leaves the text in error_text().
    virtual Read next(RecordBlock& block) = 0;
    virtual const std::string& error_text() const = 0;
    // Packets the kernel dropped before the helper could read them, as the last block read told.
    virtual std::uint64_t dropped() const = 0;
};

// Starts the helper on the device in record mode and reads the stream header it writes; a link type the
// decoder does not read fails at the activate stage, naming the type. The helper dies with the stream.
std::expected<std::unique_ptr<RecordStream>, CaptureOpenError> open_record_capture(
    const CaptureHelper& helper, const CaptureOptions& options);

// The helper's stream of a link type the frame decoder reads; a link type it does not read fails at the
// activate stage, naming the type.
struct OpenedCapture {
    std::unique_ptr<CaptureStream> stream;
    int link_type = 0;
};
std::expected<OpenedCapture, CaptureOpenError> open_decodable_capture(const CaptureHelper& helper,
                                                                      const CaptureOptions& options);

// The capture helper's program name, and the deployment setting that may name another path for it.
inline constexpr std::string_view kCaptureHelperName = "pathlyra-capture";
inline constexpr std::string_view kCaptureHelperSetting = "captureHelper";

}  // namespace pathlyra::platform

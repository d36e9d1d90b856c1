/*
 * Builds netlink requests, sends them to the kernel and splits the answers into messages and
 * attributes. A builder starts with the header, takes the fixed part and then attributes, and
 * finish writes the total length. The socket stamps each request with a fresh sequence number and
 * accepts only messages carrying it, so leftovers of an earlier question are passed over. Lengths
 * read from an answer are checked before they are used to step through it.
 */
#include "platform/linux/netlink.hpp"

#include <linux/netlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace pathlyra::platform::netlink {

namespace {

// Rounds up to the next multiple of four, the alignment of netlink messages and attributes: 5
// becomes 8 and 8 stays 8.
constexpr std::size_t align4(std::size_t size) {
    return (size + 3) & ~std::size_t{3};
}

}  // namespace

// The payloads are views into the given data, so the message must stay alive while they are used.
std::vector<Attribute> attributes_of(std::span<const std::byte> data) {
    std::vector<Attribute> found;
    while (data.size() >= 4) {
        auto length = read_as<std::uint16_t>(data.subspan(0, 2)).value_or(0);
        auto type = read_as<std::uint16_t>(data.subspan(2, 2)).value_or(0);
        // The length includes the 4-byte header. A smaller value would underflow the payload size
        // and might never advance the walk.
        if (length < 4 || length > data.size()) break;
        found.push_back({static_cast<std::uint16_t>(type & NLA_TYPE_MASK), data.subspan(4, length - 4)});
        // The last attribute may lack its padding, so the step is capped at what remains.
        data = data.subspan(std::min(align4(length), data.size()));
    }
    return found;
}

std::string string_of(std::span<const std::byte> payload) {
    std::string text(reinterpret_cast<const char*>(payload.data()), payload.size());
    if (auto end = text.find('\0'); end != std::string::npos) text.resize(end);
    return text;
}

RequestBuilder::RequestBuilder(std::uint16_t type, std::uint16_t flags) {
    nlmsghdr header{};
    header.nlmsg_type = type;
    header.nlmsg_flags = static_cast<std::uint16_t>(flags | NLM_F_REQUEST);
    append(&header, sizeof header);
}

// The padding is zero-filled and keeps the next part aligned, so each part can be appended without
// regard to the one before.
void RequestBuilder::append(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::byte*>(data);
    bytes_.insert(bytes_.end(), bytes, bytes + size);
    bytes_.resize(align4(bytes_.size()));
}

RequestBuilder& RequestBuilder::attribute(std::uint16_t type, const void* data, std::size_t size) {
    nlattr header{};
    // The stored length leaves out the padding: 5 bytes of data give 9, while the buffer grows by
    // 12.
    header.nla_len = static_cast<std::uint16_t>(sizeof header + size);
    header.nla_type = type;
    std::size_t start = bytes_.size();
    bytes_.resize(start + sizeof header);
    std::memcpy(bytes_.data() + start, &header, sizeof header);
    append(data, size);
    return *this;
}

RequestBuilder& RequestBuilder::string_attribute(std::uint16_t type, std::string_view text) {
    std::string terminated(text);
    return attribute(type, terminated.c_str(), terminated.size() + 1);
}

// Works on a copy, so the builder is unchanged. The length is the first field of the header, which
// is why it is written at the very start.
Bytes RequestBuilder::finish() const {
    Bytes out = bytes_;
    auto length = static_cast<std::uint32_t>(out.size());
    std::memcpy(out.data(), &length, sizeof length);
    return out;
}

std::expected<Socket, int> Socket::open(int protocol) {
    OwnedFd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, protocol));
    if (fd.fd < 0) return std::unexpected(errno);
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    // The port id is left at 0, which lets the kernel assign a unique one.
    if (::bind(fd.fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return std::unexpected(errno);
    int strict = 1;
    ::setsockopt(fd.fd, SOL_NETLINK, NETLINK_EXT_ACK, &strict, sizeof strict);
    return Socket(fd.release());
}

std::expected<std::vector<Message>, int> Socket::ask(Bytes request,
                                                     std::chrono::steady_clock::time_point deadline) {
    // Written into the request at its header offset, so the request must begin with a complete
    // netlink header.
    std::uint32_t sequence = ++sequence_;
    std::memcpy(request.data() + offsetof(nlmsghdr, nlmsg_seq), &sequence, sizeof sequence);
    std::uint16_t flags = 0;
    std::memcpy(&flags, request.data() + offsetof(nlmsghdr, nlmsg_flags), sizeof flags);
    // The dump flag consists of two bits, so both must be set; a plain non-zero test would also
    // match just one of them.
    const bool dump = (flags & NLM_F_DUMP) == NLM_F_DUMP;

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd_.fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof kernel) < 0)
        return std::unexpected(errno);

    std::vector<Message> answer;
    std::vector<std::byte> buffer(64 * 1024);
    for (;;) {
        // Recomputed on every round, so interrupted waits and stale messages use up the same
        // allowance. The cast truncates, so less than a millisecond left counts as expired.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::unexpected(ETIMEDOUT);
        pollfd ready{fd_.fd, POLLIN, 0};
        int polled = ::poll(&ready, 1, static_cast<int>(std::min<std::int64_t>(left.count(), INT32_MAX)));
        if (polled < 0 && errno == EINTR) continue;
        if (polled < 0) return std::unexpected(errno);
        if (polled == 0) return std::unexpected(ETIMEDOUT);
        ssize_t got = ::recv(fd_.fd, buffer.data(), buffer.size(), 0);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return std::unexpected(errno);
        }
        std::span<const std::byte> data(buffer.data(), static_cast<std::size_t>(got));
        // One datagram can hold several messages; a dump continues over further datagrams until
        // its end message.
        while (data.size() >= sizeof(nlmsghdr)) {
            nlmsghdr header{};
            std::memcpy(&header, data.data(), sizeof header);
            if (header.nlmsg_len < sizeof header || header.nlmsg_len > data.size()) break;
            auto payload = data.subspan(sizeof header, header.nlmsg_len - sizeof header);
            // Moves on before the message is examined, so that skipping it below cannot loop on
            // the same bytes.
            data = data.subspan(std::min(align4(header.nlmsg_len), data.size()));
            if (header.nlmsg_seq != sequence) continue;  // a late answer to an earlier question
            if (header.nlmsg_type == NLMSG_DONE) return answer;
            if (header.nlmsg_type == NLMSG_ERROR) {
                // The kernel sends negative errno values, with 0 as an acknowledgement. A payload
                // too short for the number is reported as EPROTO.
                int error = read_as<int>(payload).value_or(-EPROTO);
                if (error != 0) return std::unexpected(-error);
                return answer;  // an acknowledgement
            }
            answer.push_back({header.nlmsg_type, Bytes(payload.begin(), payload.end())});
            if (!dump) return answer;
        }
    }
}

}  // namespace pathlyra::platform::netlink

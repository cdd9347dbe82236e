// OSC over UDP: our own socket (liblo's servers bind every interface), liblo's decoding of each
// message, and the bundle framing unpacked here around it.
#include "remote/osc_input.h"

#include "core/log.h"

#include <lo/lo.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

LOG_DEFINE_CATEGORY(MOBR_DEMOS_REMOTE_OSC);
LOG_DEFAULT_CATEGORY(MOBR_DEMOS_REMOTE_OSC);

namespace {

// The largest UDP payload there is; a packet is read whole or not at all.
constexpr size_t PACKET_MAX = 65536;
// Bundles inside bundles, as deep as anyone sends them.
constexpr int BUNDLE_DEPTH_MAX = 8;
// Packets read in one poll at most: a sender flooding the port can't hold a frame back.
constexpr int PACKETS_PER_POLL = 1000;
// Warnings of dropped packets before the log is spared the rest.
constexpr int WARNINGS_MAX = 20;

const char BUNDLE_TAG[8] = {'#', 'b', 'u', 'n', 'd', 'l', 'e', '\0'};

std::string sender_of(const sockaddr_in &from)
{
    char address[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &from.sin_addr, address, sizeof address);
    return std::string(address) + ":" + std::to_string(ntohs(from.sin_port));
}

// Text from outside as the log may show it: control characters and bytes beyond ASCII as '?',
// and no longer than a line.
std::string printable(const std::string &text)
{
    std::string shown = text.size() > 300 ? text.substr(0, 300) + "..." : text;
    for (char &c : shown)
        if (c < ' ' || c > '~')
            c = '?';
    return shown;
}

template <class Number>
Number copied(const void *at)
{
    Number value;
    memcpy(&value, at, sizeof value);
    return value;
}

uint32_t big_endian_word(const unsigned char *at)
{
    return uint32_t(at[0]) << 24 | uint32_t(at[1]) << 16 | uint32_t(at[2]) << 8 | uint32_t(at[3]);
}

}  // namespace

bool osc_endpoint_parse(const std::string &text, OscEndpoint *endpoint, std::string *why)
{
    OscEndpoint parsed;
    std::string port = text;
    const size_t colon = text.rfind(':');
    if (colon != std::string::npos) {
        parsed.host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (parsed.host == "localhost")
            parsed.host = "127.0.0.1";
        in_addr address;
        if (inet_pton(AF_INET, parsed.host.c_str(), &address) != 1) {
            *why = "'" + parsed.host + "' is not an IPv4 address (127.0.0.1, 0.0.0.0 for every interface)";
            return false;
        }
    }
    char *end = nullptr;
    errno = 0;
    const long number = port.empty() ? -1 : strtol(port.c_str(), &end, 10);
    if (port.empty() || *end || errno || number < 1 || number > 65535) {
        *why = "'" + port + "' is not a UDP port (1 to 65535)";
        return false;
    }
    parsed.port = int(number);
    *endpoint = parsed;
    return true;
}

OscInput::~OscInput()
{
    if (socket_ >= 0)
        close(socket_);
}

bool OscInput::open(const OscEndpoint &endpoint, std::string *error)
{
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(endpoint.port));
    if (inet_pton(AF_INET, endpoint.host.c_str(), &address.sin_addr) != 1) {
        *error = "'" + endpoint.host + "' is not an IPv4 address";
        return false;
    }
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = std::string("no UDP socket: ") + strerror(errno);
        return false;
    }
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        *error = "can't listen on " + endpoint.host + ":" + std::to_string(endpoint.port) + ": " + strerror(errno);
        close(fd);
        return false;
    }
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    socket_ = fd;
    port_ = ntohs(address.sin_port);
    LOG_INFO("OSC: listening on %s:%d (UDP).", endpoint.host.c_str(), port_);
    return true;
}

void OscInput::warn(const std::string &sender, const std::string &what)
{
    dropped_++;
    if (warnings_ > WARNINGS_MAX)
        return;
    if (++warnings_ > WARNINGS_MAX)
        LOG_WARNING("OSC: %d packets dropped; the next ones are dropped without a word.", dropped_);
    else
        LOG_WARNING("OSC from %s: %s; dropped.", sender.c_str(), printable(what).c_str());
}

// The messages of one packet (a message, or a bundle of packets); false when any part of it
// is no OSC, and then none of it is taken.
bool OscInput::unpack(const std::string &sender, const unsigned char *data, size_t size, int depth,
                      std::vector<OscMessage> *messages)
{
    if (size >= 16 && memcmp(data, BUNDLE_TAG, sizeof BUNDLE_TAG) == 0) {
        if (depth >= BUNDLE_DEPTH_MAX) {
            warn(sender, "bundles nested too deep");
            return false;
        }
        // The time tag (8 bytes) is not heeded: a message acts at the next frame.
        for (size_t at = 16; at < size;) {
            const uint32_t element = size - at >= 4 ? big_endian_word(data + at) : 0;
            if (element == 0 || element % 4 || element > size - at - 4) {
                warn(sender, "a bundle whose element sizes don't add up");
                return false;
            }
            if (!unpack(sender, data + at + 4, element, depth + 1, messages))
                return false;
            at += 4 + element;
        }
        return true;
    }
    if (size == 0 || size % 4 || data[0] != '/' || !memchr(data, '\0', size)) {
        warn(sender, "not an OSC message (" + std::to_string(size) + " bytes)");
        return false;
    }
    int result = 0;
    lo_message decoded = lo_message_deserialise(const_cast<unsigned char *>(data), size, &result);
    if (!decoded) {
        warn(sender, "a malformed OSC message to '" + std::string(reinterpret_cast<const char *>(data)) +
                         "' (liblo error " + std::to_string(result) + ")");
        return false;
    }
    OscMessage message;
    message.sender = sender;
    message.path = reinterpret_cast<const char *>(data);
    const char *types = lo_message_get_types(decoded);
    lo_arg **argv = lo_message_get_argv(decoded);
    // liblo's arguments lie at the packet's 4-byte alignment, not the union's: each is copied
    // out by its bytes.
    for (int i = 0; i < lo_message_get_argc(decoded); i++) {
        OscArgument argument;
        argument.type = types[i];
        const void *at = argv[i];
        switch (types[i]) {
        case LO_INT32: argument.number = copied<int32_t>(at); break;
        case LO_FLOAT: argument.number = copied<float>(at); break;
        case LO_DOUBLE: argument.number = copied<double>(at); break;
        case LO_INT64: argument.number = double(copied<int64_t>(at)); break;
        case LO_STRING:
        case LO_SYMBOL:
            argument.text = static_cast<const char *>(at);
            break;
        default:
            break;
        }
        message.arguments.push_back(argument);
    }
    lo_message_free(decoded);
    messages->push_back(std::move(message));
    return true;
}

void OscInput::poll(const std::function<void(const OscMessage &)> &handle)
{
    if (socket_ < 0)
        return;
    static thread_local unsigned char packet[PACKET_MAX];
    for (int read = 0; read < PACKETS_PER_POLL; read++) {
        sockaddr_in from = {};
        socklen_t from_length = sizeof from;
        const ssize_t got = recvfrom(socket_, packet, sizeof packet, MSG_TRUNC,
                                     reinterpret_cast<sockaddr *>(&from), &from_length);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                LOG_WARNING("OSC: reading a packet failed: %s", strerror(errno));
            return;
        }
        const std::string sender = sender_of(from);
        if (size_t(got) > sizeof packet) {
            warn(sender, "a packet larger than " + std::to_string(PACKET_MAX) + " bytes");
            continue;
        }
        std::vector<OscMessage> messages;
        if (unpack(sender, packet, size_t(got), 0, &messages))
            for (const OscMessage &message : messages)
                handle(message);
    }
}

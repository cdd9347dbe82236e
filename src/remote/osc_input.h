// OSC over UDP: a socket bound to one address (loopback unless told otherwise), read without
// blocking once a frame, each packet decoded by liblo into a plain message, bundles unpacked.
// What isn't OSC is warned of with its sender and dropped.
#pragma once

#include <functional>
#include <string>
#include <vector>

// Where the server listens: "PORT" (on 127.0.0.1) or "HOST:PORT", HOST an IPv4 address
// ("0.0.0.0": every interface) or localhost.
struct OscEndpoint {
    std::string host = "127.0.0.1";
    int port = 0;
};
// False with *why when text is neither form.
bool osc_endpoint_parse(const std::string &text, OscEndpoint *endpoint, std::string *why);

struct OscArgument {
    char type = 0;       // 'i', 'f', 'd', 'h' (numbers), 's', 'S' (text), or another OSC type
    double number = 0;   // the numbers' value
    std::string text;    // the texts' value
};

struct OscMessage {
    std::string sender;  // "ADDRESS:PORT"
    std::string path;    // "/track/speed"
    std::vector<OscArgument> arguments;
};

class OscInput {
public:
    OscInput() = default;
    ~OscInput();
    OscInput(const OscInput &) = delete;
    OscInput &operator=(const OscInput &) = delete;

    // Binds the UDP socket; false with *error (the address taken, no such address, ...).
    bool open(const OscEndpoint &endpoint, std::string *error);
    // The port bound (the one asked for, or the one the system chose for port 0).
    int port() const { return port_; }
    // The packets waiting (a thousand at most; the rest at the next poll), each message handed
    // to handle in the order sent; a packet that is no OSC is warned of (with its sender) and
    // dropped. Returns at once when none waits.
    void poll(const std::function<void(const OscMessage &)> &handle);
    // The number of packets dropped so far.
    int dropped() const { return dropped_; }

    // Warns of what came from sender and was dropped: the first warnings in full, then one
    // line saying the rest go unsaid, so that a flood can't bury the log.
    void warn(const std::string &sender, const std::string &what);

private:
    bool unpack(const std::string &sender, const unsigned char *data, size_t size, int depth,
                std::vector<OscMessage> *messages);

    int socket_ = -1;
    int port_ = 0;
    int dropped_ = 0;
    int warnings_ = 0;
};

// A UDP socket bound to a port of loopback the system chose: a port taken, for tests of what
// a program does when it can't have it, or, once let go, a port free at the moment.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

class LoopbackUdpPort {
public:
    LoopbackUdpPort()
    {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr *>(&address), &length) == 0)
            port_ = ntohs(address.sin_port);
    }
    ~LoopbackUdpPort() { let_go(); }
    LoopbackUdpPort(const LoopbackUdpPort &) = delete;
    LoopbackUdpPort &operator=(const LoopbackUdpPort &) = delete;

    // The port held; -1 when none could be had.
    int port() const { return port_; }
    // Closes the socket: the port is free for another program until someone takes it.
    void let_go()
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
    int port_ = -1;
};

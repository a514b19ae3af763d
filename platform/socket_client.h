// A blocking stream-socket client: a Unix socket path or TCP on the loopback
// address, with a receive time-out.
#pragma once

#include <cstddef>
#include <string>

namespace jov {

class SocketClient {
public:
    SocketClient() = default;
    ~SocketClient() { close(); }
    SocketClient(const SocketClient&) = delete;
    SocketClient& operator=(const SocketClient&) = delete;
    SocketClient(SocketClient&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    SocketClient& operator=(SocketClient&& other) noexcept;

    // Connects to a Unix socket path; false with `error` set on failure.
    bool connect_unix(const std::string& path, std::string* error = nullptr);
    // Connects to 127.0.0.1 on the port.
    bool connect_loopback(int port, std::string* error = nullptr);
    // The time-out of each receive in milliseconds (0: none).
    void set_receive_timeout(unsigned ms);

    enum class Result { Ok, Closed, TimedOut, Failed };
    // Sends every byte, going on after partial sends. Closed when the peer
    // has dropped the connection.
    Result send_all(const char* data, std::size_t size);
    // Receives up to `capacity` bytes into `buffer`; `received` gets the count.
    Result receive(char* buffer, std::size_t capacity, std::size_t& received);

    bool is_open() const { return fd_ >= 0; }
    // True when the connection is closed for reading by the peer or has
    // data pending (checked without blocking); false while it is idle.
    bool peer_closed_or_pending() const;
    void close();

private:
    int fd_ = -1;
};

}  // namespace jov

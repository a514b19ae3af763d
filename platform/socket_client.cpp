/*
 * Wraps one blocking stream-socket descriptor, fd_, where -1 stands for no connection. Both
 * connect functions close the old connection first and store the new descriptor only once it is
 * connected, so a failed attempt leaves the object closed. Sending and receiving turn errno values
 * into a Result but do not close the descriptor; after Closed or Failed that is up to the owner.
 * The receive time-out belongs to the descriptor, so it has to be set again after each connect.
 */
#include "platform/socket_client.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace jov {

SocketClient& SocketClient::operator=(SocketClient&& other) noexcept
{
    if (this != &other) {
        // The old descriptor would leak if it were overwritten; the source is then set to -1 so
        // that its destructor does not close the one taken over.
        close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

void SocketClient::close()
{
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool SocketClient::connect_unix(const std::string& path, std::string* error)
{
    close();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path and its terminating zero must both fit: with a 108-byte sun_path the longest path
    // is 107 bytes.
    if (path.empty() || path.size() >= sizeof addr.sun_path) {
        if (error) *error = "socket path too long: " + path;
        return false;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (error) *error = std::strerror(errno);
        return false;
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (error) *error = std::strerror(errno);
        ::close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

bool SocketClient::connect_loopback(int port, std::string* error)
{
    close();
    if (port <= 0 || port > 65535) {
        if (error) *error = "invalid port";
        return false;
    }
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (error) *error = std::strerror(errno);
        return false;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (error) *error = std::strerror(errno);
        ::close(fd);
        return false;
    }
    // Small messages go out at once instead of waiting to be merged. The result is ignored because
    // the connection works without the option.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    fd_ = fd;
    return true;
}

void SocketClient::set_receive_timeout(unsigned ms)
{
    if (fd_ < 0) return;
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(ms / 1000);
    // 2500 ms becomes 2 s and 500000 us; 0 gives a zero timeval, which means waiting without
    // limit.
    tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

SocketClient::Result SocketClient::send_all(const char* data, std::size_t size)
{
    if (fd_ < 0) return Result::Closed;
    std::size_t sent = 0;
    while (sent < size) {
        // MSG_NOSIGNAL makes a dropped peer show up as EPIPE here instead of a SIGPIPE that would
        // end the process.
        ssize_t n = ::send(fd_, data + sent, size - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EPIPE || errno == ECONNRESET || errno == ECONNABORTED || errno == ENOTCONN)
                return Result::Closed;
            return Result::Failed;
        }
        sent += static_cast<std::size_t>(n);
    }
    return Result::Ok;
}

SocketClient::Result SocketClient::receive(char* buffer, std::size_t capacity, std::size_t& received)
{
    received = 0;
    if (fd_ < 0) return Result::Closed;
    for (;;) {
        ssize_t n = ::recv(fd_, buffer, capacity, 0);
        if (n > 0) {
            received = static_cast<std::size_t>(n);
            return Result::Ok;
        }
        if (n == 0) return Result::Closed;
        if (errno == EINTR) continue;
        // On a blocking socket these codes mean that SO_RCVTIMEO ran out.
        if (errno == EAGAIN || errno == EWOULDBLOCK) return Result::TimedOut;
        if (errno == ECONNRESET || errno == ECONNABORTED) return Result::Closed;
        return Result::Failed;
    }
}

bool SocketClient::peer_closed_or_pending() const
{
    if (fd_ < 0) return true;
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, 0);
    // End of stream makes the socket readable just as data does, and a failed poll (-1) counts as
    // true as well.
    return r != 0;
}

}  // namespace jov

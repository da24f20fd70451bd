/*
 * Builds OSC packets, moves them over loopback UDP and runs child processes for the remote-control
 * tests. The message helpers fill a liblo message and hand it to serialise, which turns it into
 * bytes and frees it; bundleAt frames such bytes by hand, so one bundle can be an element of
 * another. Packets go out through sendTo, and a UdpListener counts what reaches its port. Child
 * holds a process id and the read end of a pipe: start sets both, output gathers text, and wait or
 * kill reaps the process.
 */
#include "tests/support/RemoteOsc.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace sorvane::test
{
Bytes serialise (const char* path, lo_message m)
{
    std::size_t size = 0;
    // With a null target liblo allocates the buffer with malloc, so the bytes are copied out and
    // released with free, not delete.
    void* data = lo_message_serialise (m, path, nullptr, &size);
    Bytes b (static_cast<std::uint8_t*> (data), static_cast<std::uint8_t*> (data) + size);
    std::free (data);
    lo_message_free (m);
    return b;
}

Bytes floats (const char* path, std::initializer_list<float> values)
{
    lo_message m = lo_message_new();
    for (const auto v : values)
        lo_message_add_float (m, v);
    return serialise (path, m);
}

Bytes doubles (const char* path, std::initializer_list<double> values)
{
    lo_message m = lo_message_new();
    for (const auto v : values)
        lo_message_add_double (m, v);
    return serialise (path, m);
}

Bytes ints (const char* path, std::initializer_list<std::int32_t> values)
{
    lo_message m = lo_message_new();
    for (const auto v : values)
        lo_message_add_int32 (m, v);
    return serialise (path, m);
}

Bytes noArguments (const char* path) { return serialise (path, lo_message_new()); }

Bytes text (const char* path, const char* s)
{
    lo_message m = lo_message_new();
    lo_message_add_string (m, s);
    return serialise (path, m);
}

Bytes typed (const char* path, char type)
{
    lo_message m = lo_message_new();
    if (type == LO_TRUE)
        lo_message_add_true (m);
    else if (type == LO_FALSE)
        lo_message_add_false (m);
    else
        lo_message_add_nil (m);
    return serialise (path, m);
}

Bytes bundle (const std::vector<Bytes>& elements) { return bundleAt (1, elements); }

Bytes bundleAt (std::uint64_t tag, const std::vector<Bytes>& elements)
{
    // The name with its zero takes 8 bytes and the time tag 8 more, so an empty bundle is 16 bytes
    // long.
    Bytes b { '#', 'b', 'u', 'n', 'd', 'l', 'e', 0 };
    // OSC numbers are big-endian, so the highest byte goes first on every host; tag 1 becomes
    // seven zero bytes and a 1.
    for (int shift = 56; shift >= 0; shift -= 8)
        b.push_back ((std::uint8_t) (tag >> shift));
    for (const auto& e : elements)
    {
        // An element of 20 bytes gets the length bytes 0, 0, 0, 20. Its content is not checked,
        // which lets a test embed a broken one.
        const auto n = (std::uint32_t) e.size();
        for (int shift = 24; shift >= 0; shift -= 8)
            b.push_back ((std::uint8_t) (n >> shift));
        b.insert (b.end(), e.begin(), e.end());
    }
    return b;
}

namespace
{
sockaddr_in loopbackAddress (int port)
{
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons ((std::uint16_t) port);
    a.sin_addr.s_addr = htonl (loopback);
    return a;
}
} // namespace

int freeUdpPort()
{
    const int fd = socket (AF_INET, SOCK_DGRAM, 0);
    // Port 0 asks the kernel to pick a free port, and getsockname reads back which one; if either
    // call fails the result is 0.
    auto a = loopbackAddress (0);
    socklen_t length = sizeof (a);
    int port = 0;
    if (bind (fd, reinterpret_cast<sockaddr*> (&a), sizeof (a)) == 0 && getsockname (fd, reinterpret_cast<sockaddr*> (&a), &length) == 0)
        port = ntohs (a.sin_port);
    close (fd);
    return port;
}

void sendTo (int port, const Bytes& packet, std::uint32_t from)
{
    const int fd = socket (AF_INET, SOCK_DGRAM, 0);
    if (from != 0)
    {
        auto own = loopbackAddress (0);
        own.sin_addr.s_addr = htonl (from);
        bind (fd, reinterpret_cast<sockaddr*> (&own), sizeof (own));
    }
    const auto a = loopbackAddress (port);
    sendto (fd, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*> (&a), sizeof (a));
    close (fd);
}

UdpListener::UdpListener (int port, std::uint32_t address)
    : fd (socket (AF_INET, SOCK_DGRAM, 0))
{
    auto a = loopbackAddress (port);
    a.sin_addr.s_addr = htonl (address);
    bind (fd, reinterpret_cast<const sockaddr*> (&a), sizeof (a));
    const int buffer = 4 << 20;
    setsockopt (fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof (buffer));
}

UdpListener::~UdpListener() { close (fd); }

void UdpListener::readUntilQuiet (std::chrono::milliseconds quiet, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    std::vector<std::uint8_t> buffer (65536);
    while (std::chrono::steady_clock::now() < end)
    {
        pollfd p { fd, POLLIN, 0 };
        // The quiet time starts anew after each datagram, but the limit is tested only between
        // polls, so a call can outlast it by about one quiet period.
        if (poll (&p, 1, (int) quiet.count()) <= 0)
            return;
        const auto n = recv (fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n > 0)
        {
            ++datagrams;
            bytes += (std::size_t) n;
        }
    }
}

Bytes bareQuery (const char* path)
{
    Bytes b (path, path + std::strlen (path));
    // At least one zero is added even when the length is already a multiple of 4, since the
    // address must be terminated: 14 characters become 16 bytes, 16 become 20.
    do
        b.push_back (0);
    while (b.size() % 4 != 0);
    return b;
}

Bytes bundleUpTo (const Bytes& message, std::size_t limit)
{
    // Each copy costs its size plus a 4-byte length, after the 16-byte header. With 48-byte
    // messages and a limit of 32768, 32752 / 52 gives 629 copies, 32724 bytes in all. The limit
    // must be at least 16, as the subtraction is unsigned.
    const auto each = message.size() + 4;
    return bundle (std::vector<Bytes> ((limit - 16) / each, message));
}

std::vector<std::string> adversarialObjectPatterns()
{
    return {
        "{,,}{,,}{,,}{,,}{,,}{,,}{,,}{,,}", // the review's: eight groups of empty alternatives
        "*?*?*?*?*?*?*?*?*?*?*?*?*?*?*?*?", // stars and wildcards
        "*1*1*1*1*1*1*1*1*1*1*1*1*1*1*1*2", // stars, each a way to split "11111"
        "[0-9]*[0-9]*[0-9]*[0-9]*[0-9]*x1", // brackets after stars
        "{1,}{1,}{1,}{1,}{1,}{1,}{1,}{1,}", // groups of one and none
    };
}

std::vector<Bytes> patternFloodDatagrams()
{
    std::vector<Bytes> datagrams;
    for (const auto& pattern : adversarialObjectPatterns())
        datagrams.push_back (bundleUpTo (noArguments (("/adm/obj/" + pattern + "/x").c_str()), 32768));
    return datagrams;
}

Bytes repeatedQueryDatagram() { return bundle (std::vector<Bytes> (63, bareQuery ("/adm/obj/*/xyz"))); }

bool Child::start (const std::vector<std::string>& arguments)
{
    int pipeFds[2];
    if (pipe (pipeFds) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2 (&actions, pipeFds[1], 2);
    posix_spawn_file_actions_addclose (&actions, pipeFds[0]);
    std::vector<char*> argv;
    for (const auto& a : arguments)
        argv.push_back (const_cast<char*> (a.c_str()));
    argv.push_back (nullptr);
    const auto status = posix_spawnp (&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    // The parent's copy of the write end must go, or read would never report end of file after the
    // child exits.
    close (pipeFds[1]);
    if (status != 0)
    {
        pid = -1;
        close (pipeFds[0]);
        return false;
    }
    out = pipeFds[0];
    fcntl (out, F_SETFL, fcntl (out, F_GETFL) | O_NONBLOCK);
    return true;
}

std::string Child::output (std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (out >= 0)
    {
        // The remaining time is worked out anew each round, so steady output can't stretch the
        // call far past the timeout. Text stays in collected, so a later call returns the earlier
        // output too.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (end - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            break;
        pollfd p { out, POLLIN, 0 };
        if (poll (&p, 1, (int) left) <= 0)
            break;
        char chunk[4096];
        const auto n = read (out, chunk, sizeof (chunk));
        if (n <= 0)
            break;
        collected.append (chunk, (std::size_t) n);
    }
    return collected;
}

int Child::wait (std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (pid > 0 && std::chrono::steady_clock::now() < end)
    {
        int status = 0;
        // Once reaped, the process id may be reused, so pid is cleared at once to keep a later
        // kill from hitting a stranger. Death by signal gives -1, like a timeout.
        if (waitpid (pid, &status, WNOHANG) == pid)
        {
            pid = -1;
            return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    return -1;
}

void Child::kill()
{
    // A pid of -1 must not reach the system call, where it means every process the user may
    // signal.
    if (pid > 0)
    {
        ::kill (pid, SIGTERM);
        int status = 0;
        waitpid (pid, &status, 0);
        pid = -1;
    }
}

Child::~Child()
{
    kill();
    if (out >= 0)
        close (out);
}

bool installed (const char* program)
{
    const auto* path = std::getenv ("PATH");
    std::string paths = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= paths.size())
    {
        // At the last entry find returns npos, which min turns into the string's length: for
        // /usr/bin:/bin the parts start at 0 and 9, then start becomes 14 and the loop ends.
        const auto colon = std::min (paths.find (':', start), paths.size());
        const auto candidate = paths.substr (start, colon - start) + "/" + program;
        if (access (candidate.c_str(), X_OK) == 0)
            return true;
        start = colon + 1;
    }
    return false;
}
} // namespace sorvane::test

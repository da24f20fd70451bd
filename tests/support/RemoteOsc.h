#pragma once

#include <lo/lo.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

// What the remote-control tests share: OSC packets written by liblo, loopback ports, bounded
// waits, and liblo's command-line tools run as child processes.

namespace sorvane::test
{
using Bytes = std::vector<std::uint8_t>;

// A message as liblo writes it; takes ownership of `m`. The helpers below build the usual ones.
Bytes serialise (const char* path, lo_message m);
Bytes floats (const char* path, std::initializer_list<float> values);
Bytes doubles (const char* path, std::initializer_list<double> values);
Bytes ints (const char* path, std::initializer_list<std::int32_t> values);
Bytes noArguments (const char* path);
Bytes text (const char* path, const char* s);
Bytes typed (const char* path, char type); // one T, F or N argument

// A bundle of packets, framed by hand (so that nesting can go as deep as a test wants, and a
// broken frame can be written): "#bundle", an immediate time tag, and each element with its
// length.
Bytes bundle (const std::vector<Bytes>& elements);
// The same with a time tag (seconds since 1900 in the high 32 bits, fractions in the low).
Bytes bundleAt (std::uint64_t tag, const std::vector<Bytes>& elements);

// A message without arguments and without even a type tag string, as older senders write a
// query: the address, its zero and padding.
Bytes bareQuery (const char* path);

// A bundle of as many copies of `message` as fit in `limit` bytes.
Bytes bundleUpTo (const Bytes& message, std::size_t limit);

// Object patterns of 32 characters built to make a backtracking matcher take exponential time
// (groups of empty alternatives, runs of stars and wildcards, brackets after stars).
std::vector<std::string> adversarialObjectPatterns();

// The datagrams of a flood of patterns: for each adversarial pattern, queries to it filling a
// bundle as large as the decoder takes (32 KiB).
std::vector<Bytes> patternFloodDatagrams();

// A bundle of 63 copies of the query /adm/obj/*/xyz, 1276 bytes: asks for every object's
// position 63 times.
Bytes repeatedQueryDatagram();

// 127.0.0.1 in host byte order.
inline constexpr std::uint32_t loopback = 0x7F000001u;

// A UDP port on the loopback interface that nothing was bound to a moment ago.
int freeUdpPort();

// Sends one datagram to 127.0.0.1:`port` from a socket of its own (bound to `from`, an address
// of the loopback network 127.0.0.0/8, when given).
void sendTo (int port, const Bytes& packet, std::uint32_t from = 0);

// A UDP socket on `address`:`port` (127.0.0.1 unless given) that counts what arrives.
class UdpListener
{
public:
    explicit UdpListener (int port, std::uint32_t address = 0x7F000001u);
    ~UdpListener();
    UdpListener (const UdpListener&) = delete;
    UdpListener& operator= (const UdpListener&) = delete;

    // Reads datagrams until none came for `quiet` (or `limit` passed); adds them to the counts.
    void readUntilQuiet (std::chrono::milliseconds quiet, std::chrono::milliseconds limit = std::chrono::milliseconds (5000));

    std::size_t datagrams = 0, bytes = 0;

private:
    int fd = -1;
};

// Calls `done` until it is true or `timeout` has passed; true when it was.
template <typename Done>
bool waitFor (Done&& done, std::chrono::milliseconds timeout = std::chrono::milliseconds (3000))
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (! done())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    return true;
}

// A child process whose standard output and standard error are read, as one stream; killed
// when it goes out of scope.
class Child
{
public:
    // False when the program could not be started (not installed).
    bool start (const std::vector<std::string>& arguments);
    // Standard output until now, without waiting longer than `timeout` for more.
    std::string output (std::chrono::milliseconds timeout);
    // Waits for the child to end by itself (at most `timeout`); its exit status, or -1.
    int wait (std::chrono::milliseconds timeout);
    void kill();
    // The process id, -1 before start.
    int id() const { return pid; }
    ~Child();

private:
    int pid = -1;
    int out = -1;
    std::string collected;
};

// Is `program` on the PATH?
bool installed (const char* program);
} // namespace sorvane::test

#include "osc/RemoteReceiver.h"

#include "osc/ReplyBudget.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace sorvane::remote
{
namespace
{
// liblo reports through this; the receiver writes its own error texts.
void quietly (int, const char*, const char*) {}

std::string reasonOf (int error)
{
    switch (error)
    {
        case EADDRINUSE:
            return "another program (or socket) already uses it";
        case EACCES:
            return "permission denied (ports below 1024 need privileges)";
        case EADDRNOTAVAIL:
            return "the address is not available on this machine";
        case ENODEV:
            return "no network interface for multicast";
        case ENOBUFS:
        case ENOMEM:
            return "out of memory";
        default:
            return "error " + std::to_string (error);
    }
}

std::string ipText (std::uint32_t address)
{
    const auto text = endpointText ({ address, 0 });
    return text.substr (0, text.rfind (':'));
}

// Sends query answers from the port's own socket (so that they come from the port asked),
// within the port's reply budget: per asking address, and for the port as a whole.
class ReplySender : public ReplySink
{
public:
    explicit ReplySender (lo_server s)
        : server (s)
    {}

    ~ReplySender() override
    {
        if (destination != nullptr)
            lo_address_free (destination);
    }

    ReplySender (const ReplySender&) = delete;
    ReplySender& operator= (const ReplySender&) = delete;

    // The time a datagram arrived, for the budgets: one datagram's answers are all taken at the
    // same moment, so that none draws more than a full bucket.
    void arrivedAt (std::chrono::steady_clock::time_point t) { now = std::chrono::duration<double> (t.time_since_epoch()).count(); }

    bool send (std::uint32_t address, int port, const char* path, lo_message message) override
    {
        if (! budget.take (address, lo_message_length (message, path), now))
            return false;
        if (destination == nullptr || address != destinationAddress || port != destinationPort)
        {
            if (destination != nullptr)
                lo_address_free (destination);
            destination = lo_address_new (ipText (address).c_str(), std::to_string (port).c_str());
            destinationAddress = address;
            destinationPort = port;
        }
        return destination != nullptr && lo_send_message_from (destination, server, path, message) >= 0;
    }

private:
    lo_server server;
    lo_address destination = nullptr;
    std::uint32_t destinationAddress = 0;
    int destinationPort = 0;
    ReplyBudget budget;
    double now = 0.0;
};
} // namespace

// One UDP port: its socket, its receiving thread, and the instances registered on it.
class RemoteReceiver::Port
{
public:
    Port (int portNumber, lo_server bound, const int (&wake)[2])
        : number (portNumber),
          server (bound),
          socket (lo_server_get_socket_fd (bound)),
          wakeRead (wake[0]),
          wakeWrite (wake[1]),
          replies (bound),
          buffer (65536)
    {
        thread = std::thread ([this] { run(); });
    }

    ~Port()
    {
        stopping.store (true);
        const char byte = 1;
        [[maybe_unused]] const auto written = ::write (wakeWrite, &byte, 1);
        thread.join();
        ::close (wakeRead);
        ::close (wakeWrite);
        lo_server_free (server);
    }

    Port (const Port&) = delete;
    Port& operator= (const Port&) = delete;

    void add (RemoteTarget* t)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        targets.push_back (t);
    }

    // Waits for a datagram being decoded to be done with, so that nothing writes to the
    // target's inbox once it returns.
    void remove (RemoteTarget* t)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        targets.erase (std::remove (targets.begin(), targets.end(), t), targets.end());
    }

    // The registry's lock is held for these two and for `users`. A membership is a group on
    // an interface (group << 32 | interface address), joined once however many ask for it.
    bool join (std::uint64_t membership, std::string& error)
    {
        if (groups[membership] == 0 && ! change (IP_ADD_MEMBERSHIP, membership, error))
        {
            groups.erase (membership);
            return false;
        }
        ++groups[membership];
        return true;
    }

    void leave (std::uint64_t membership)
    {
        if (--groups[membership] > 0)
            return;
        std::string ignored;
        change (IP_DROP_MEMBERSHIP, membership, ignored);
        groups.erase (membership);
    }

    const int number;
    int users = 0;

private:
    bool change (int option, std::uint64_t membership, std::string& error) const
    {
        ip_mreq request {};
        request.imr_multiaddr.s_addr = htonl ((std::uint32_t) (membership >> 32));
        request.imr_interface.s_addr = htonl ((std::uint32_t) membership);
        if (setsockopt (socket, IPPROTO_IP, option, &request, sizeof (request)) == 0)
            return true;
        error = reasonOf (errno);
        return false;
    }

    void run()
    {
        pollfd fds[2] = { { socket, POLLIN, 0 }, { wakeRead, POLLIN, 0 } };
        while (! stopping.load())
        {
            if (poll (fds, 2, 1000) < 0)
            {
                if (errno != EINTR)
                    std::this_thread::sleep_for (std::chrono::milliseconds (10));
                continue;
            }
            if ((fds[1].revents & POLLIN) != 0)
                break;
            // A burst at most per wake-up, so that a stop request is seen between bursts.
            for (int i = 0; i < 256 && ! stopping.load(); ++i)
            {
                sockaddr_in from {};
                socklen_t length = sizeof (from);
                const auto n = recvfrom (socket, buffer.data(), buffer.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*> (&from), &length);
                if (n < 0)
                    break;
                const Endpoint sender { from.sin_family == AF_INET ? ntohl (from.sin_addr.s_addr) : 0u, ntohs (from.sin_port) };
                lo_timetag now {};
                lo_timetag_now (&now);
                replies.arrivedAt (std::chrono::steady_clock::now());
                const std::lock_guard<std::mutex> lock (mutex);
                RemoteDecoder::decode (buffer.data(), (std::size_t) n, sender, targets, replies, (std::uint64_t) now.sec << 32 | now.frac);
            }
        }
    }

    lo_server server;
    int socket;
    int wakeRead, wakeWrite;
    ReplySender replies;
    std::vector<std::uint8_t> buffer;
    std::map<std::uint64_t, int> groups;

    std::mutex mutex; // the targets, against the receiving thread
    std::vector<RemoteTarget*> targets;
    std::atomic<bool> stopping { false };
    std::thread thread;
};

namespace
{
// The process's ports. Everything that opens, closes, joins or leaves goes through its lock,
// so that a port is never opened while the same port is being closed.
struct Registry
{
    std::mutex mutex;
    std::map<int, std::unique_ptr<RemoteReceiver::Port>> ports;
};

// Never destroyed: an instance that a host leaves alive until the process exits may still close
// after the statics are gone. Once every port is closed it holds an empty map.
Registry& registry()
{
    static auto* r = new Registry();
    return *r;
}

// Why `port` cannot be bound: a probe with a plain socket, for the operating system's reason.
std::string bindError (int port)
{
    const auto head = "cannot listen on UDP port " + std::to_string (port);
    const int probe = ::socket (AF_INET, SOCK_DGRAM, 0);
    if (probe < 0)
        return head + ": " + reasonOf (errno);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons ((std::uint16_t) port);
    address.sin_addr.s_addr = htonl (INADDR_ANY);
    const auto failed = bind (probe, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0;
    const auto reason = errno;
    ::close (probe);
    return failed ? head + ": " + reasonOf (reason) : head;
}

RemoteReceiver::Port* acquire (int number, std::string& error)
{
    auto& r = registry();
    auto& slot = r.ports[number];
    if (slot == nullptr)
    {
        const auto text = std::to_string (number);
        lo_server server = lo_server_new_with_proto (text.c_str(), LO_UDP, quietly);
        int wake[2] = { -1, -1 };
        if (server == nullptr || pipe (wake) != 0)
        {
            error = server == nullptr ? bindError (number) : "cannot listen on UDP port " + text + ": " + reasonOf (errno);
            if (server != nullptr)
                lo_server_free (server);
            r.ports.erase (number);
            return nullptr;
        }
        // Time tags are not waited for: a bundle is applied as it comes (and the decoder,
        // not liblo's dispatcher, reads the port's datagrams anyway).
        lo_server_enable_queue (server, 0, 0);
        slot = std::make_unique<RemoteReceiver::Port> (number, server, wake);
    }
    ++slot->users;
    return slot.get();
}

void release (RemoteReceiver::Port* port)
{
    auto& r = registry();
    if (--port->users == 0)
        r.ports.erase (port->number); // stops its thread and closes its socket
}
} // namespace

RemoteReceiver::RemoteReceiver (int sourceCount)
    : box (sourceCount)
{
    target.inbox = &box;
    target.counters = &counts;
}

RemoteReceiver::~RemoteReceiver() { close(); }

void RemoteReceiver::setError (std::string text)
{
    const std::lock_guard<std::mutex> lock (errorMutex);
    openError = std::move (text);
}

std::string RemoteReceiver::errorText() const
{
    const std::lock_guard<std::mutex> lock (errorMutex);
    return openError;
}

bool RemoteReceiver::open (const RemoteSettings& settings)
{
    close();
    counts.reset();
    setError ({});
    if (settings.port <= 0)
        return true;

    const auto lastObject = (long long) settings.firstObject + box.sourceCount() - 1;
    std::string problem;
    std::uint32_t group = 0, groupInterface = 0;
    AllowList allow;
    if (settings.port > 65535)
        problem = "port " + std::to_string (settings.port) + " is out of range (1-65535)";
    else if (settings.replyPort < 1 || settings.replyPort > 65535)
        problem = "reply port " + std::to_string (settings.replyPort) + " is out of range (1-65535)";
    else if (settings.firstObject < 1 || lastObject > ObjectPattern::maxObject)
        problem = "first object " + std::to_string (settings.firstObject) + " is out of range (1-" +
            std::to_string (ObjectPattern::maxObject - box.sourceCount() + 1) + ")";
    else if (! allow.parse (settings.allow, problem))
        problem = "allow-list: " + problem;
    else if (! settings.group.empty() && (! parseIpv4 (settings.group, group) || (group >> 28) != 0xE))
        problem = "\"" + settings.group + "\" is not an IPv4 multicast group (224.0.0.0 to 239.255.255.255)";
    else if (! settings.groupInterface.empty() && ! parseIpv4 (settings.groupInterface, groupInterface))
        problem = "group interface \"" + settings.groupInterface + "\" is not an IPv4 address";
    if (! problem.empty())
    {
        setError (problem);
        return false;
    }

    target.firstObject = settings.firstObject;
    target.replyPort = settings.replyPort;
    target.allow = std::move (allow);
    target.follow = settings.follow;

    const std::lock_guard<std::mutex> lock (registry().mutex);
    shared = acquire (settings.port, problem);
    if (shared == nullptr)
    {
        setError (problem);
        return false;
    }
    shared->add (&target);
    listeningPort.store (settings.port);

    if (group != 0)
    {
        const auto membership = (std::uint64_t) group << 32 | groupInterface;
        if (! shared->join (membership, problem))
        {
            setError ("listening on UDP port " + std::to_string (settings.port) + ", but cannot join group " + settings.group + ": " +
                      problem);
            return false;
        }
        joinedGroup = membership;
    }
    return true;
}

void RemoteReceiver::close()
{
    if (shared == nullptr)
        return;
    const std::lock_guard<std::mutex> lock (registry().mutex);
    shared->remove (&target);
    if (joinedGroup != 0)
        shared->leave (joinedGroup);
    joinedGroup = 0;
    release (shared);
    shared = nullptr;
    listeningPort.store (0);
}
} // namespace sorvane::remote

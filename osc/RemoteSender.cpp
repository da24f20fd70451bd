#include "osc/RemoteSender.h"

#include "engine/Follow.h"
#include "engine/Limits.h"
#include "engine/RemoteMapping.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace sorvane::remote
{
namespace
{
// The NTP arithmetic is the follower's (engine/Follow.h): one rule for the tags sent and read.
std::uint64_t ticksOf (lo_timetag t) { return (std::uint64_t) t.sec << 32 | t.frac; }

lo_timetag timetagOf (std::uint64_t ticks) { return { (std::uint32_t) (ticks >> 32), (std::uint32_t) ticks }; }

// One getaddrinfo_a request. Its strings and hints live as long as it does, since glibc's
// thread reads them while the lookup runs.
struct GaiRequest
{
    gaicb request {};
    addrinfo hints {};
    std::string host, service;

    ~GaiRequest()
    {
        if (request.ar_result != nullptr)
            freeaddrinfo (request.ar_result);
    }
};

// Requests abandoned while glibc's thread still works on them: freed once it has finished,
// at a later lookup. The list is left to the process at its end (a request still running
// then must not be freed under glibc's thread).
std::mutex& abandonedMutex()
{
    static auto* m = new std::mutex;
    return *m;
}

std::vector<GaiRequest*>& abandoned()
{
    static auto* list = new std::vector<GaiRequest*>;
    return *list;
}

void freeFinishedAbandoned()
{
    const std::lock_guard<std::mutex> lock (abandonedMutex());
    auto& list = abandoned();
    list.erase (std::remove_if (list.begin(), list.end(),
                                [] (GaiRequest* r) {
                                    if (gai_error (&r->request) == EAI_INPROGRESS)
                                        return false;
                                    delete r;
                                    return true;
                                }),
                list.end());
}

class SystemLookup final : public PendingLookup
{
public:
    SystemLookup (const std::string& host, int port)
    {
        freeFinishedAbandoned();
        r->host = host;
        r->service = std::to_string (port);
        r->hints.ai_family = AF_INET;
        r->hints.ai_socktype = SOCK_DGRAM;
        r->hints.ai_protocol = IPPROTO_UDP;
        r->request.ar_name = r->host.c_str();
        r->request.ar_service = r->service.c_str();
        r->request.ar_request = &r->hints;
        gaicb* list[] = { &r->request };
        startError = getaddrinfo_a (GAI_NOWAIT, list, 1, nullptr);
    }

    ~SystemLookup() override
    {
        if (startError == 0 && gai_error (&r->request) == EAI_INPROGRESS)
        {
            gai_cancel (&r->request);
            if (gai_error (&r->request) == EAI_INPROGRESS)
            {
                const std::lock_guard<std::mutex> lock (abandonedMutex());
                abandoned().push_back (r.release());
            }
        }
    }

    SystemLookup (const SystemLookup&) = delete;
    SystemLookup& operator= (const SystemLookup&) = delete;

    bool finished (sockaddr_in& address, std::string& error) override
    {
        const auto result = startError != 0 ? startError : gai_error (&r->request);
        if (result == EAI_INPROGRESS)
            return false;
        if (result != 0)
        {
            error = gai_strerror (result);
            return true;
        }
        for (auto* a = r->request.ar_result; a != nullptr; a = a->ai_next)
            if (a->ai_family == AF_INET && a->ai_addrlen >= (socklen_t) sizeof (sockaddr_in))
            {
                std::memcpy (&address, a->ai_addr, sizeof (sockaddr_in));
                return true;
            }
        error = "no IPv4 address";
        return true;
    }

private:
    std::unique_ptr<GaiRequest> r = std::make_unique<GaiRequest>();
    int startError = 0;
};

std::string addressText (const sockaddr_in& address)
{
    char text[INET_ADDRSTRLEN] = {};
    return inet_ntop (AF_INET, &address.sin_addr, text, sizeof (text)) != nullptr ? std::string (text) : std::string();
}

// A non-blocking UDP socket for `to`; multicast with a time-to-live of 1. -1, with `error`
// set, when the system gives none.
int openSocket (const sockaddr_in& to, std::string& error)
{
    const int fd = ::socket (AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
    {
        error = std::string ("cannot open a UDP socket: ") + std::system_category().message (errno);
        return -1;
    }
    if (IN_MULTICAST (ntohl (to.sin_addr.s_addr)))
    {
        const int ttl = 1;
        if (::setsockopt (fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof (ttl)) != 0)
        {
            error = std::string ("cannot limit multicast to the local network: ") + std::system_category().message (errno);
            ::close (fd);
            return -1;
        }
    }
    return fd;
}
} // namespace

std::unique_ptr<PendingLookup> systemLookup (const std::string& host, int port) { return std::make_unique<SystemLookup> (host, port); }

lo_timetag timetagAt (lo_timetag origin, std::int64_t originSample, std::int64_t sample, double sampleRate)
{
    return timetagOf (follow::tagAfter (ticksOf (origin), sample - originSample, sampleRate));
}

double secondsBetween (lo_timetag a, lo_timetag b) { return follow::secondsBetween (ticksOf (a), ticksOf (b)); }

lo_timetag StepClock::tagFor (std::int64_t sample, double sampleRate, lo_timetag now)
{
    if (anchored && sampleRate == rate && sample >= lastSample)
    {
        const auto tag = timetagAt (origin, originSample, sample, rate);
        lastSample = sample;
        if (std::abs (secondsBetween (now, tag)) <= maxDriftSeconds)
            return tag;
    }
    anchored = true;
    origin = now;
    originSample = lastSample = sample;
    rate = sampleRate;
    return now;
}

bool parseDestination (std::string_view text, std::string& host, int& port, std::string& error)
{
    const auto colon = text.rfind (':');
    const auto portText = colon == std::string_view::npos ? std::string_view() : text.substr (colon + 1);
    const auto hostText = text.substr (0, std::min (colon, text.size()));
    int value = 0;
    bool digits = ! portText.empty() && portText.size() <= 5;
    for (const auto c : portText)
    {
        digits = digits && c >= '0' && c <= '9';
        value = digits ? value * 10 + (c - '0') : 0;
    }
    if (hostText.empty() || ! digits || value < 1 || value > 65535)
    {
        error = "not a destination \"host:port\" with a port from 1 to 65535: \"" + std::string (text) + "\"";
        return false;
    }
    host = std::string (hostText);
    port = value;
    return true;
}

// What start hands the thread: the destination as given, and its address when it is numeric.
struct RemoteSender::Target
{
    std::string host;
    int port = 0;
    int firstObject = 1;
    bool numeric = false;
    sockaddr_in address {};
};

RemoteSender::RemoteSender (int sourceCount, LookupStarter lookupStarter, std::chrono::milliseconds retryEvery)
    : sources (std::clamp (sourceCount, 1, maxSources)),
      lookup (lookupStarter != nullptr ? std::move (lookupStarter) : LookupStarter (systemLookup)),
      retry (std::max (retryEvery, std::chrono::milliseconds (1)))
{}

RemoteSender::~RemoteSender() { stop(); }

void RemoteSender::setStatus (std::string errorText, std::string addressText)
{
    const std::lock_guard<std::mutex> lock (statusMutex);
    error = std::move (errorText);
    resolved = std::move (addressText);
}

std::string RemoteSender::errorText() const
{
    const std::lock_guard<std::mutex> lock (statusMutex);
    return error;
}

std::string RemoteSender::address() const
{
    const std::lock_guard<std::mutex> lock (statusMutex);
    return resolved;
}

std::string RemoteSender::retryText() const
{
    const auto ms = retry.count();
    return "retrying every " + (ms % 1000 == 0 ? std::to_string (ms / 1000) + " s" : std::to_string (ms) + " ms");
}

RemoteSender::Counts RemoteSender::counts() const
{
    return { taken.load (std::memory_order_relaxed), sent.load (std::memory_order_relaxed), dropped.load (std::memory_order_relaxed),
             failures.load (std::memory_order_relaxed) };
}

bool RemoteSender::start (std::string_view destination, int firstObject)
{
    stop();
    setStatus ({}, {});
    Target target;
    std::string problem;
    if (! parseDestination (destination, target.host, target.port, problem))
    {
        setStatus (problem, {});
        return false;
    }
    if (firstObject < 1)
    {
        setStatus ("first object " + std::to_string (firstObject) + " is below 1", {});
        return false;
    }
    target.firstObject = firstObject;
    // A numeric address needs no lookup (inet_pton asks nobody).
    target.address.sin_family = AF_INET;
    target.address.sin_port = htons ((std::uint16_t) target.port);
    target.numeric = inet_pton (AF_INET, target.host.c_str(), &target.address.sin_addr) == 1;

    // Steps left from an earlier run are stale: the queue starts empty. The thread that
    // consumed them has been joined, so this thread is the queue's one consumer now.
    MotionStep stale;
    while (queue.pop (stale))
    {}
    for (auto* c : { &taken, &sent, &dropped, &failures })
        c->store (0, std::memory_order_relaxed);

    stopping.store (false);
    thread = std::thread ([this, target] { run (target); });
    accepting.store (true);
    return true;
}

void RemoteSender::stop()
{
    accepting.store (false);
    if (! thread.joinable())
        return;
    {
        // Under the mutex, so that the thread cannot miss it between its test and its wait.
        const std::lock_guard<std::mutex> lock (wakeMutex);
        stopping.store (true);
    }
    wake.notify_all();
    // The thread never waits on the network (a lookup is only asked whether it has finished,
    // the socket never blocks), and the notification cuts its wait short: this returns once
    // the thread has finished the pass under way.
    thread.join();
}

bool RemoteSender::push (const MotionStep& step)
{
    if (! accepting.load (std::memory_order_relaxed))
        return false;
    if (queue.push (step))
        return true;
    dropped.fetch_add (1, std::memory_order_relaxed);
    return false;
}

void RemoteSender::run (const Target& target)
{
    using Clock = std::chrono::steady_clock;
    using namespace std::chrono_literals;

    first = true;
    clock = StepClock {};
    int fd = -1;
    sockaddr_in to {};
    std::unique_ptr<PendingLookup> pending;
    auto attemptAt = Clock::now();
    // The motion period, measured from the steps (a parameter period at 48 kHz until then),
    // and when the next step is due.
    Clock::duration period = std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (parameterPeriod / 48000.0));
    auto nextStep = Clock::now();
    std::int64_t lastSample = 0;
    bool anyStep = false;

    // Nowhere to send until `attemptAt`: the reason is shown, and the gains and mutes are all
    // sent again in the first bundle that goes out.
    const auto fail = [&] (const std::string& why) {
        if (fd >= 0)
            ::close (fd);
        fd = -1;
        first = true;
        attemptAt = Clock::now() + retry;
        setStatus (why + ", " + retryText(), {});
    };
    const auto open = [&] (const sockaddr_in& address) {
        std::string why;
        to = address;
        fd = openSocket (to, why);
        if (fd < 0)
            fail (why);
        else
            setStatus ({}, addressText (to));
    };

    MotionStep step;
    while (! stopping.load())
    {
        auto now = Clock::now();
        if (fd < 0 && pending == nullptr && now >= attemptAt)
        {
            if (target.numeric)
                open (target.address);
            else if ((pending = lookup (target.host, target.port)) == nullptr)
                fail ("cannot look up \"" + target.host + "\"");
        }
        if (pending != nullptr)
        {
            sockaddr_in address {};
            std::string why;
            if (pending->finished (address, why))
            {
                pending.reset();
                if (why.empty())
                {
                    address.sin_family = AF_INET;
                    address.sin_port = htons ((std::uint16_t) target.port);
                    open (address);
                }
                else
                    fail ("cannot resolve \"" + target.host + "\": " + why);
            }
        }

        now = Clock::now();
        for (std::size_t i = 0; i < queueCapacity && queue.pop (step); ++i)
        {
            taken.fetch_add (1, std::memory_order_relaxed);
            if (anyStep && step.samplePosition > lastSample && step.sampleRate > 0.0)
                period = std::clamp (std::chrono::duration_cast<Clock::duration> (
                                         std::chrono::duration<double> ((double) (step.samplePosition - lastSample) / step.sampleRate)),
                                     Clock::duration (1ms), Clock::duration (1s));
            anyStep = true;
            lastSample = step.samplePosition;
            nextStep = now + period;
            if (fd < 0)
            {
                first = true; // nowhere to send it: dropped
                continue;
            }
            lo_timetag wallNow;
            lo_timetag_now (&wallNow);
            const auto tag = clock.tagFor (step.samplePosition, step.sampleRate, wallNow);
            // The next step is due a period after this one's time, not a period after it was
            // taken: a wake-up that came late (a busy machine) must not make every later step
            // late by as much.
            const auto late = std::chrono::duration_cast<Clock::duration> (
                std::chrono::duration<double> (std::clamp (secondsBetween (tag, wallNow), 0.0, 1.0)));
            nextStep = now + std::max (Clock::duration::zero(), period - late);
            if (const auto refused = send (step, tag, fd, to, target.firstObject); refused != 0)
                fail ("cannot send to " + target.host + ":" + std::to_string (target.port) + " (" + addressText (to) +
                      "): " + std::system_category().message (refused));
        }

        // The audio thread wakes nobody (that would be a system call): this thread sleeps until
        // the next step is due, then looks every eighth of a period until it has come; never
        // less than 1 ms nor more than 50 ms at a time, at most 20 ms while a lookup runs (it is
        // asked again), and no later than the next attempt to reach the destination. stop()
        // wakes it at once.
        Clock::duration wait = nextStep > now ? nextStep - now : period / 8;
        if (pending != nullptr)
            wait = std::min (wait, Clock::duration (20ms));
        else if (fd < 0)
            wait = std::min (wait, attemptAt - now);
        wait = std::clamp (wait, Clock::duration (1ms), Clock::duration (50ms));
        std::unique_lock<std::mutex> lock (wakeMutex);
        wake.wait_for (lock, wait, [this] { return stopping.load(); });
    }
    // A lookup still running is abandoned here, without waiting for it.
    pending.reset();
    if (fd >= 0)
        ::close (fd);
}

int RemoteSender::send (const MotionStep& step, lo_timetag tag, int socket, const sockaddr_in& destination, int firstObject)
{
    lo_bundle bundle = lo_bundle_new (tag);
    if (bundle == nullptr)
        return 0;

    // The paths live until the bundle is serialised.
    char paths[maxSources][3][24];
    int messages = 0;
    const auto add = [&] (char* path, const char* format, int object, lo_message m) {
        std::snprintf (path, 24, format, object);
        if (m != nullptr && lo_bundle_add_message (bundle, path, m) == 0)
            ++messages;
        else if (m != nullptr)
            lo_message_free (m);
    };

    const auto count = std::min (sources, std::clamp (step.sourceCount, 0, maxSources));
    for (int k = 0; k < count; ++k)
    {
        const auto object = firstObject + k;
        const auto mute = step.mute[k];
        if (first || mute != lastMute[k])
        {
            lo_message m = lo_message_new();
            if (m != nullptr)
                lo_message_add_int32 (m, mute ? 1 : 0);
            add (paths[k][0], "/adm/obj/%d/mute", object, m);
            lastMute[k] = mute;
        }
        // Exact comparison: a gain that did not move is the same float.
        if (first || step.gainDb[k] != lastGainDb[k])
        {
            lo_message m = lo_message_new();
            if (m != nullptr)
                lo_message_add_float (m, (float) adm::linearFromGainDb (step.gainDb[k]));
            add (paths[k][1], "/adm/obj/%d/gain", object, m);
            lastGainDb[k] = step.gainDb[k];
        }
        // A position that is no number is not sent (the parameters never hold one; the
        // record may, if something upstream went wrong).
        if (! mute && std::isfinite (step.xPos[k]) && std::isfinite (step.yPos[k]))
        {
            lo_message m = lo_message_new();
            if (m != nullptr)
            {
                lo_message_add_float (m, (float) adm::coordinateFromPosition (step.xPos[k]));
                lo_message_add_float (m, (float) adm::coordinateFromPosition (step.yPos[k]));
            }
            add (paths[k][2], "/adm/obj/%d/xy", object, m);
        }
    }

    // A step with nothing to say sends nothing.
    int refused = 0;
    if (messages > 0)
    {
        bool delivered = false;
        datagram.resize (lo_bundle_length (bundle));
        auto size = datagram.size();
        if (lo_bundle_serialise (bundle, datagram.data(), &size) != nullptr && size <= datagram.size())
        {
            const auto n = ::sendto (socket, datagram.data(), size, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*> (&destination),
                                     sizeof (destination));
            delivered = n == (ssize_t) size;
            // A full buffer is a passing thing: the next step tries again.
            if (! delivered && n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOBUFS && errno != EINTR)
                refused = errno;
        }
        (delivered ? sent : failures).fetch_add (1, std::memory_order_relaxed);
        // What a lost bundle said is said again, whole, in the next one.
        first = ! delivered;
    }
    lo_bundle_free_recursive (bundle);
    return refused;
}
} // namespace sorvane::remote

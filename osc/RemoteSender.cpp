#include "osc/RemoteSender.h"

#include "engine/Follow.h"
#include "engine/RemoteMapping.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace sorvane::remote
{
namespace
{
// The NTP arithmetic is the follower's (engine/Follow.h): one rule for the tags sent and read.
std::uint64_t ticksOf (lo_timetag t) { return (std::uint64_t) t.sec << 32 | t.frac; }

lo_timetag timetagOf (std::uint64_t ticks) { return { (std::uint32_t) (ticks >> 32), (std::uint32_t) ticks }; }
} // namespace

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

RemoteSender::RemoteSender (int sourceCount)
    : sources (std::clamp (sourceCount, 1, MotionStep::maxSources))
{}

RemoteSender::~RemoteSender() { stop(); }

void RemoteSender::setError (std::string text)
{
    const std::lock_guard<std::mutex> lock (errorMutex);
    error = std::move (text);
}

std::string RemoteSender::errorText() const
{
    const std::lock_guard<std::mutex> lock (errorMutex);
    return error;
}

RemoteSender::Counts RemoteSender::counts() const
{
    return { taken.load (std::memory_order_relaxed), sent.load (std::memory_order_relaxed), dropped.load (std::memory_order_relaxed),
             failures.load (std::memory_order_relaxed) };
}

bool RemoteSender::start (std::string_view destination, int firstObject)
{
    stop();
    setError ({});
    std::string host;
    int port = 0;
    std::string problem;
    if (! parseDestination (destination, host, port, problem))
    {
        setError (problem);
        return false;
    }
    if (firstObject < 1)
    {
        setError ("first object " + std::to_string (firstObject) + " is below 1");
        return false;
    }

    // Steps left from an earlier run are stale: the queue starts empty. The thread that
    // consumed them has been joined, so this thread is the queue's one consumer now.
    MotionStep stale;
    while (queue.pop (stale))
    {}
    for (auto* c : { &taken, &sent, &dropped, &failures })
        c->store (0, std::memory_order_relaxed);

    stopping.store (false);
    thread = std::thread ([this, host, port, firstObject] { run (host, std::to_string (port), firstObject); });
    accepting.store (true);
    return true;
}

void RemoteSender::stop()
{
    accepting.store (false);
    if (! thread.joinable())
        return;
    stopping.store (true);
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

void RemoteSender::run (const std::string& host, const std::string& port, int firstObject)
{
    // Created here rather than in start: a host name may take the resolver a while.
    lo_address destination = lo_address_new (host.c_str(), port.c_str());
    if (destination == nullptr)
    {
        setError ("cannot send to " + host + ":" + port);
        accepting.store (false);
        return;
    }
    lo_address_set_ttl (destination, 1);

    StepClock clock;
    bool first = true;
    MotionStep step;
    while (! stopping.load())
    {
        bool any = false;
        for (std::size_t i = 0; i < queueCapacity && queue.pop (step); ++i)
        {
            send (step, destination, firstObject, clock, first);
            any = true;
        }
        if (! any)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    lo_address_free (destination);
}

void RemoteSender::send (const MotionStep& step, lo_address destination, int firstObject, StepClock& clock, bool& first)
{
    taken.fetch_add (1, std::memory_order_relaxed);
    lo_timetag now;
    lo_timetag_now (&now);
    lo_bundle bundle = lo_bundle_new (clock.tagFor (step.samplePosition, step.sampleRate, now));
    if (bundle == nullptr)
        return;

    // The paths live until the bundle is sent.
    char paths[MotionStep::maxSources][3][24];
    int messages = 0;
    const auto add = [&] (char* path, const char* format, int object, lo_message m) {
        std::snprintf (path, 24, format, object);
        if (m != nullptr && lo_bundle_add_message (bundle, path, m) == 0)
            ++messages;
        else if (m != nullptr)
            lo_message_free (m);
    };

    const auto count = std::min (sources, std::clamp (step.sourceCount, 0, MotionStep::maxSources));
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
    first = false;

    if (messages > 0)
        (lo_send_bundle (destination, bundle) >= 0 ? sent : failures).fetch_add (1, std::memory_order_relaxed);
    lo_bundle_free_recursive (bundle);
}
} // namespace sorvane::remote

#include "core/RemoteBridge.h"

#include "core/RemoteDefaults.h"
#include "engine/Limits.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace sorvane
{
RemoteBridge::RemoteBridge (HostServices& services, WfsChangeBroadcaster& noticesTo, MarivoParameters& parameters, int sourceCount,
                            const std::atomic<double>& rate, const std::atomic<int>& block)
    : host (services),
      notices (noticesTo),
      params (parameters),
      numSources (sourceCount),
      currentRate (rate),
      blockSize (block),
      follower (std::make_unique<FollowerState>())
{
    names.resize ((size_t) juce::jmax (0, sourceCount));
    remote = host.createRemoteControl (sourceCount);
}

RemoteBridge::~RemoteBridge()
{
    timer.stopTimer();
    settingsUpdater.cancelPendingUpdate();
    gestures.endAll();
    remote.reset();
}

namespace
{
// The wall clock as a time tag, as the receiver stamps each datagram's arrival.
std::uint64_t wallNow()
{
    return follow::tagFromUnixSeconds (std::chrono::duration<double> (std::chrono::system_clock::now().time_since_epoch()).count());
}
} // namespace

namespace
{
// The names as the state stores them (core/StateFormat.h): a JSON array, no trailing empty ones;
// void when no source has a name.
juce::var encodeNames (const std::vector<juce::String>& names)
{
    auto used = names.size();
    while (used > 0 && names[used - 1].isEmpty())
        --used;
    if (used == 0)
        return {};
    juce::Array<juce::var> list;
    for (size_t i = 0; i < used; ++i)
        list.add (names[i]);
    return juce::JSON::toString (juce::var (list), true);
}

// The names stored in `value`, one per source of `names` (those beyond what it holds, or given
// as anything but text, are empty). Text that is not a JSON array names none.
void decodeNames (const juce::var& value, std::vector<juce::String>& names)
{
    std::fill (names.begin(), names.end(), juce::String());
    if (! value.isString())
        return;
    const auto parsed = juce::JSON::parse (value.toString());
    if (const auto* list = parsed.getArray())
        for (int i = 0; i < list->size() && i < (int) names.size(); ++i)
            if (list->getReference (i).isString())
                names[(size_t) i] = list->getReference (i).toString();
}
} // namespace

void RemoteBridge::applySettings()
{
    // A restored state brings the names it was saved with, or none.
    auto restored = names;
    decodeNames (params.setting (stored::sourceNames), restored);
    if (restored != names)
    {
        names.swap (restored);
        notices.changeCode = WfsChangeBroadcaster::sourcesMoved;
        notices.sendChangeMessage();
    }

    if (remote == nullptr)
        return;

    const auto number = [this] (const char* name, RemoteDefaults::Number rule) {
        const auto v = params.setting (name, rule.fallback);
        const auto n = v.isString() ? v.toString().trim().getLargeIntValue() : (juce::int64) (int) v;
        return (int) juce::jlimit ((juce::int64) rule.lowest, (juce::int64) rule.highest, n);
    };
    const auto text = [this] (const char* name) { return params.setting (name, juce::String()).toString().trim(); };

    RemoteSetup setup;
    setup.port = number (stored::remotePort, RemoteDefaults::port);
    setup.firstObject = number (stored::remoteFirstObject, RemoteDefaults::firstObject);
    setup.replyPort = number (stored::remoteReplyPort, RemoteDefaults::replyPortSetting);
    setup.allow = text (stored::remoteAllow);
    setup.group = text (stored::remoteGroup);
    setup.groupInterface = text (stored::remoteGroupInterface);
    setup.sendTo = text (stored::remoteSendTo);
    setup.follow = setup.port > 0 && number (stored::remoteFollow, RemoteDefaults::follow) != 0;

    if (setup != remoteSetup)
    {
        if (! remote->configure (setup))
        {
            const auto status = remote->status();
            reportFailure (status.receiveError.isNotEmpty() ? status.receiveError : status.sendError);
        }
        // What the settings (a project's, perhaps someone else's) open and where they send.
        juce::String opened;
        if (setup.port > 0)
            opened << "listening on UDP " << setup.port << " (all interfaces)"
                   << (setup.group.isNotEmpty() ? ", group " + setup.group : juce::String());
        if (setup.sendTo.isNotEmpty())
            opened << (opened.isEmpty() ? "" : "; ") << "sending the sources to " << setup.sendTo;
        say ("Remote control: " + (opened.isEmpty() ? juce::String ("off") : opened));
        remoteSetup = setup;
        // Switched on (or set up anew): the audio thread starts over, and what waits in the
        // queue from before is stale.
        if (setup.follow)
            followSince.store (wallNow());
        isFollowing.store (setup.follow);
        followClock.reset();
        followAnchor.store (0);
    }
    applyFollowLatency();

    if (setup.port > 0)
    {
        if (! timer.isTimerRunning())
            timer.startTimer (10);
    }
    else
    {
        timer.stopTimer();
        gestures.endAll();
    }
}

void RemoteBridge::applyFollowLatency()
{
    // Milliseconds, the same on every node of an array; absent or empty: from the block size.
    const auto v = params.setting (stored::remoteFollowLatency, juce::var());
    const auto text = v.toString().trim();
    double seconds = -1.0;
    const auto msText = [] (double ms) { return ms == std::floor (ms) ? juce::String ((juce::int64) ms) : juce::String (ms, 1); };
    if (text.isNotEmpty())
    {
        const auto ms = text.getDoubleValue();
        if (! text.containsOnly ("0123456789.") || ! std::isfinite (ms) || ms <= 0.0)
        {
            if (text != reportedFollowLatency)
                reportFailure ("RemoteFollowLatency \"" + text + "\" is no number of milliseconds from " + msText (minFollowLatencyMs) +
                               " to " + msText (maxFollowLatencyMs) + ": the hold-back follows the block size");
        }
        else
        {
            const auto used = juce::jlimit (minFollowLatencyMs, maxFollowLatencyMs, ms);
            if (used != ms && text != reportedFollowLatency)
                reportFailure ("RemoteFollowLatency " + text + " ms is beyond " + msText (minFollowLatencyMs) + " .. " +
                               msText (maxFollowLatencyMs) + " ms: " + msText (used) + " ms is used");
            seconds = used / 1000.0;
            // The same on every node, so kept; but a host whose blocks render steps further ahead
            // takes them late.
            const auto rate = currentRate.load();
            const auto needed = follow::holdBackSeconds (parameterPeriod, blockSize.load(), rate);
            if (text != reportedFollowLatency && rate > 0.0 && seconds < needed)
                say ("RemoteFollowLatency " + msText (used) + " ms is less than the " + juce::String (1000.0 * needed, 1) +
                     " ms this host's blocks of " + juce::String (blockSize.load()) + " need: steps will come late");
        }
    }
    reportedFollowLatency = text;
    followLatencySetting.store (seconds);
}

double RemoteBridge::followHoldBack (double rate) const noexcept
{
    const auto setting = followLatencySetting.load (std::memory_order_relaxed);
    return setting >= 0.0 ? setting : follow::holdBackSeconds (parameterPeriod, blockSize.load(), rate);
}

RemoteStatus RemoteBridge::status() const
{
    auto status = remote != nullptr ? remote->status() : RemoteStatus {};
    status.following = isFollowing.load();
    status.followSteps = followStepsReceived.load (std::memory_order_relaxed);
    status.followLate = followStepsLate.load (std::memory_order_relaxed);
    status.followRefused = followStepsRefused.load (std::memory_order_relaxed);
    status.followHoldBackMs = 1000.0 * followHoldBack (currentRate.load());
    status.followLatencyMs = followLatencyMs.load (std::memory_order_relaxed);
    status.followDelayMs = followDelayMs.load (std::memory_order_relaxed);
    return status;
}

void RemoteBridge::reportFollowing()
{
    // A line when the latency is first known or moves, and when steps came late: at most one a
    // second, so that a flood of late steps cannot flood the log.
    const auto latency = followLatencyMs.load (std::memory_order_relaxed);
    const auto late = followStepsLate.load (std::memory_order_relaxed);
    const auto now = juce::Time::getMillisecondCounter();
    if (latency < 0.0 || now - lastFollowReport < 1000)
        return;
    if (std::abs (latency - reportedLatencyMs) < 1.0 && late == reportedLate)
        return;
    const auto refused = followStepsRefused.load (std::memory_order_relaxed);
    say ("Following: latency " + juce::String (latency, 1) + " ms, " + juce::String ((juce::int64) late) + " steps late of " +
         juce::String ((juce::int64) followStepsReceived.load (std::memory_order_relaxed)) + ", " + juce::String ((juce::int64) refused) +
         " refused; steps arrive " + juce::String (followDelayMs.load (std::memory_order_relaxed), 1) +
         " ms after their time tags at the least" +
         (late > reportedLate ? "; steps came later than the hold-back of " +
                  juce::String (1000.0 * followHoldBack (currentRate.load()), 1) + " ms allows: raise RemoteFollowLatency"
                              : juce::String()));
    reportedLatencyMs = latency;
    reportedLate = late;
    lastFollowReport = now;
}

void RemoteBridge::observeFollowerClock (std::uint64_t wallTag)
{
    followClock.observe (wallTag, samplesSincePrepare.load (std::memory_order_relaxed), currentRate.load());
    followAnchor.store (followClock.settled() ? followClock.anchor() : 0, std::memory_order_relaxed);
}

juce::String RemoteBridge::sourceName (int source) const
{
    return source >= 0 && source < (int) names.size() ? names[(size_t) source] : juce::String();
}

int RemoteBridge::applyValues()
{
    if (remote == nullptr)
        return 0;

    // A follower's values went to its audio thread; the inbox still keeps the last of them, for
    // partial messages and queries, and names come here.
    const bool follows = isFollowing.load();
    if (follows)
        observeFollowerClock (wallNow());

    // Where each source is now, for partial messages and the answers to queries.
    for (int i = 0; follows == false && i < numSources; ++i)
    {
        const auto& c = params.sourceControls()[(size_t) i];
        if (c.XPos != nullptr && c.YPos != nullptr && c.Gain != nullptr && c.Mute != nullptr)
            remote->publishCurrent (i, plainValue (*c.XPos), plainValue (*c.YPos), plainValue (*c.Gain), isOn (*c.Mute));
    }

    bool renamed = false;
    const auto now = juce::Time::getMillisecondCounter();
    const auto applied = remote->drain (
        [this, follows, now] (int source, RemoteField field, float value) {
            if (follows || source < 0 || source >= numSources)
                return;
            const auto& c = params.sourceControls()[(size_t) source];
            juce::RangedAudioParameter* parameter = field == RemoteField::xPos ? c.XPos
                : field == RemoteField::yPos                                   ? c.YPos
                : field == RemoteField::gain                                   ? c.Gain
                                                                               : c.Mute;
            if (parameter == nullptr || ! std::isfinite (value))
                return;
            // A host-visible change, as a fader on a control surface makes it: one gesture per
            // movement, the host told at a bounded rate, so that a host in touch or write mode
            // records what it can hold.
            gestures.set (*parameter, value, now);
        },
        [this, &renamed] (int source, const juce::String& name) {
            if (source >= 0 && source < (int) names.size() && names[(size_t) source] != name)
            {
                names[(size_t) source] = name;
                renamed = true;
            }
        });

    gestures.tick (now);
    if (follows)
        reportFollowing();

    if (renamed)
    {
        // The names are kept with the state, so a saved project (or a render node's state file)
        // brings them back.
        params.setSetting (stored::sourceNames, encodeNames (names));
        notices.changeCode = WfsChangeBroadcaster::sourcesMoved;
        notices.sendChangeMessage();
    }
    return applied;
}

const follow::Followed& RemoteBridge::takeSteps (std::int64_t samplePosition) noexcept
{
    auto& f = *follower;
    const auto since = followSince.load (std::memory_order_relaxed);
    if (! f.active || f.since != since)
    {
        // Following (again): what a follower had of an earlier master is stale, and so is what
        // waited in the queue meanwhile; it starts from the parameters.
        f.placement.restart (since);
        f.since = since;
        f.active = true;
    }

    const auto rate = currentRate.load();
    const auto holdBack = follow::ticksOf (followHoldBack (rate));

    // Every step received goes into the schedule, by its time tag, or is refused.
    while (remote != nullptr && remote->popFollowStep (f.incoming))
    {
        switch (f.placement.take (f.incoming, holdBack))
        {
            case follow::Follower::Taken::stale:
                continue;
            case follow::Follower::Taken::refused:
                followStepsRefused.fetch_add (1, std::memory_order_relaxed);
                break;
            case follow::Follower::Taken::late:
                followStepsLate.fetch_add (1, std::memory_order_relaxed);
                break;
            case follow::Follower::Taken::onTime:
                break;
        }
        followStepsReceived.fetch_add (1, std::memory_order_relaxed);
    }

    // This step's time on the wall clock, and the steps due by then: those expected (their tag,
    // plus the least delay steps arrive with) a hold-back ago. Until the clocks are tied together
    // nothing is due, and the sources stay where they are.
    if (const auto anchor = followAnchor.load (std::memory_order_relaxed); anchor != 0 && rate > 0.0 && f.placement.placed())
    {
        const auto now = follow::tagAfter (anchor, samplePosition, rate);
        followDelayMs.store (1000.0 * (double) f.placement.delayTicks() / follow::ticksPerSecond, std::memory_order_relaxed);
        std::uint64_t newest = 0;
        if (f.placement.applyDue (now, holdBack, newest) > 0)
            followLatencyMs.store (1000.0 * follow::secondsBetween (newest, now), std::memory_order_relaxed);
    }
    return f.placement.followed();
}

void RemoteBridge::recordStep (size_t i, float x, float y, float gainDb, bool silent) noexcept
{
    if (i < stepX.size())
    {
        stepX[i] = x;
        stepY[i] = y;
        stepGainDb[i] = gainDb;
        stepMute[i] = silent;
    }
}

void RemoteBridge::pushStep (std::int64_t samplePosition) noexcept
{
    // The step as recordStep just recorded it for the sender.
    if (remote != nullptr)
        remote->pushStep (samplePosition, currentRate.load(), stepX.data(), stepY.data(), stepGainDb.data(), stepMute.data(),
                          juce::jmin (numSources, (int) stepX.size()));
}
} // namespace sorvane

/*
 * Joins one receiver and one sender under a single setup. A new setup is compared with the last
 * one applied, and only the side whose settings differ is restarted. Incoming values wait in the
 * receiver's inbox until drain(), follow steps wait in followQueue until popFollowStep(), and
 * outgoing steps pass from pushStep() into the sender's own queue.
 */
#include "osc/RemoteLink.h"

#include <algorithm>

namespace sorvane::remote
{
// Both later initialisers read the clamped count, so sources must stay declared ahead of receiver
// and sender.
RemoteLink::RemoteLink (int sourceCount)
    : sources (std::clamp (sourceCount, 0, maxSources)),
      receiver (sources),
      sender (sources)
{}

RemoteLink::~RemoteLink()
{
    sender.stop();
    // The receiving thread may hold a pointer to followQueue, which is declared last and so
    // destroyed first; closing here ends its use before the queue goes.
    receiver.close();
}

bool RemoteLink::configure (const RemoteSetup& setup)
{
    bool ok = true;
    const auto receiving = setup.port > 0;
    // A first setup can equal the default-constructed one; receiverWanted, false at the start,
    // still gets the port opened then.
    const auto receiverChanged = setup.port != applied.port || setup.firstObject != applied.firstObject ||
        setup.replyPort != applied.replyPort || setup.allow != applied.allow || setup.group != applied.group ||
        setup.groupInterface != applied.groupInterface || setup.follow != applied.follow || receiving != receiverWanted;
    if (receiverChanged)
    {
        receiver.close();
        if (receiving)
        {
            RemoteSettings settings;
            settings.port = setup.port;
            settings.firstObject = setup.firstObject;
            settings.replyPort = setup.replyPort;
            settings.allow = setup.allow.toStdString();
            settings.group = setup.group.toStdString();
            settings.groupInterface = setup.groupInterface.toStdString();
            settings.follow = setup.follow ? &followQueue : nullptr;
            ok = receiver.open (settings) && ok;
        }
    }

    const auto sending = setup.sendTo.trim().isNotEmpty();
    // firstObject numbers the objects in both directions, so a change restarts this side too.
    // start() stands left of && to run even when the receiver failed.
    if (setup.sendTo != applied.sendTo || setup.firstObject != applied.firstObject || sending != senderWanted)
    {
        sender.stop();
        if (sending)
            ok = sender.start (setup.sendTo.trim().toStdString(), setup.firstObject) && ok;
    }

    applied = setup;
    receiverWanted = receiving;
    senderWanted = sending;
    return ok;
}

RemoteStatus RemoteLink::status() const
{
    RemoteStatus s;
    s.receiving = receiver.isOpen();
    s.port = s.receiving ? receiver.port() : applied.port;
    if (receiverWanted && ! s.receiving)
        s.receiveError = receiver.errorText();
    s.lastSender = receiver.lastSender();
    const auto counts = receiver.counters();
    s.accepted = counts.accepted;
    s.ignored = counts.ignoredTotal();
    s.sending = sender.isRunning();
    // stop() leaves the sender's last error and address in place, so they are copied only while
    // sending is wanted.
    if (senderWanted)
    {
        s.sendError = sender.errorText();
        s.sendAddress = sender.address();
    }
    const auto sent = sender.counts();
    s.bundlesSent = sent.bundlesSent;
    s.stepsDropped = sent.stepsDropped;
    return s;
}

void RemoteLink::publishCurrent (int source, float xPos, float yPos, float gainDb, bool mute)
{
    if (source >= 0 && source < sources)
        receiver.inbox().publishCurrent (source, xPos, yPos, gainDb, mute ? 1.0f : 0.0f);
}

int RemoteLink::drain (const std::function<void (int, RemoteField, float)>& onValue,
                       const std::function<void (int, const juce::String&)>& onName)
{
    // The name's bytes last only for the callback, hence the copy into a String.
    return receiver.inbox().drain (
        onValue, [&] (int source, std::string_view name) { onName (source, juce::String::fromUTF8 (name.data(), (int) name.size())); });
}

bool RemoteLink::popFollowStep (follow::Step& into) noexcept { return followQueue.pop (into); }

void RemoteLink::pushStep (std::int64_t samplePosition, double sampleRate, const float* xPos, const float* yPos, const float* gainDb,
                           const bool* mute, int count) noexcept
{
    if (! sender.isRunning())
        return;

    // With 8 sources, a count of 12 gives 8 and -1 gives 0. Entries from n on keep older values,
    // which sourceCount tells the sender to ignore.
    const auto n = std::clamp (count, 0, std::min (sources, maxSources));
    step.samplePosition = samplePosition;
    step.sampleRate = sampleRate;
    step.sourceCount = n;
    std::copy (xPos, xPos + n, step.xPos);
    std::copy (yPos, yPos + n, step.yPos);
    std::copy (gainDb, gainDb + n, step.gainDb);
    std::copy (mute, mute + n, step.mute);
    // A full queue drops the step, which status() reports in stepsDropped.
    sender.push (step);
}
} // namespace sorvane::remote

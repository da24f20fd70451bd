/*
 * Turns a stream of remote values into one host gesture per parameter. set() opens a stream on the
 * first value and applies each later one at once; tell() notifies the host and restarts that
 * stream's interval. Values arriving too soon are marked held, and tick() or endAll() passes on
 * the latest before closing the gesture.
 */
#include "core/RemoteGestures.h"

#include <algorithm>

namespace sorvane
{
RemoteGestures::~RemoteGestures() { endAll(); }

void RemoteGestures::tell (Stream& s, std::uint32_t nowMs)
{
    // The value the parameter holds: the remote's last, unless the host or the window moved it
    // since, in which case they have told the host themselves.
    s.parameter->sendValueChangedMessageToListeners (s.parameter->getValue());
    s.lastToldMs = nowMs;
    s.held = false;
}

void RemoteGestures::set (juce::RangedAudioParameter& parameter, float plainValue, std::uint32_t nowMs)
{
    const auto normalised = parameter.convertTo0to1 (plainValue);
    auto found = std::find_if (open.begin(), open.end(), [&parameter] (const Stream& s) { return s.parameter == &parameter; });
    if (found == open.end())
    {
        parameter.beginChangeGesture();
        parameter.setValue (normalised);
        open.push_back ({ &parameter, nowMs, nowMs, false });
        tell (open.back(), nowMs);
        return;
    }
    parameter.setValue (normalised);
    found->lastValueMs = nowMs;
    found->held = true;
    // With 25 notifications a second the interval is 40 ms: told at 0, a value at 10 is held and
    // one at 40 is told. The unsigned difference stays right when the clock wraps.
    if (nowMs - found->lastToldMs >= minimumIntervalMs)
        tell (*found, nowMs);
}

void RemoteGestures::tick (std::uint32_t nowMs)
{
    for (auto it = open.begin(); it != open.end();)
    {
        if (it->held && nowMs - it->lastToldMs >= minimumIntervalMs)
            tell (*it, nowMs);
        if (nowMs - it->lastValueMs < quietMilliseconds)
        {
            ++it;
            continue;
        }
        if (it->held)
            tell (*it, nowMs);
        it->parameter->endChangeGesture();
        // erase() returns the following stream, so the iterator is not advanced here.
        it = open.erase (it);
    }
}

void RemoteGestures::endAll()
{
    for (auto& s : open)
    {
        if (s.held)
            tell (s, s.lastValueMs);
        s.parameter->endChangeGesture();
    }
    open.clear();
}
} // namespace sorvane

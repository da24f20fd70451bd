// The source motion, advanced once per parameter period of rendered audio: every source's
// motion law (engine/Motion.h) and the targets the renderers read. The audio thread advances
// it, live as offline; the timer on the message thread only reports where the sources are (the
// scene the OSC sender broadcasts, and the editor's refresh).

#include "core/ProcessorCore.h"
#include "engine/Gain.h"
#include "engine/Limits.h"
#include "engine/Motion.h"
#include "engine/Units.h"

#include <algorithm>
#include <cmath>

namespace sorvane
{
namespace
{
double plain (const juce::RangedAudioParameter& p) { return (double) plainValue (p); }

bool isFinite (const sorvane::motion::State& s)
{
    return std::isfinite (s.angle) && std::isfinite (s.offsetX) && std::isfinite (s.offsetY);
}

sorvane::motion::Controls motionControls (const SourceControl& c)
{
    return { plain (*c.XPos),     plain (*c.YPos),     plain (*c.XSpeed), plain (*c.YSpeed),
             plain (*c.MaxSpeed), plain (*c.AngSpeed), plain (*c.Radius) };
}

// Whether any source is soloed: then only the soloed ones are heard (gain::silenced).
bool anySoloed (const std::vector<SourceControl>& controls)
{
    return std::any_of (controls.begin(), controls.end(), [] (const SourceControl& c) { return isOn (*c.Solo); });
}
} // namespace

void ProcessorCore::publishTick()
{
    params.tellHostOfReplacedValues();
    refreshWhileAudioIsIdle();
    publishScene();

    notices.changeCode = WfsChangeBroadcaster::sourcesMoved;
    notices.sendChangeMessage();
}

void ProcessorCore::refreshWhileAudioIsIdle()
{
    const auto blocks = blocksRendered.load (std::memory_order_relaxed);
    idleTicks = blocks == blocksAtLastTick ? idleTicks + 1 : 0;
    blocksAtLastTick = blocks;

    // Idle: no block for a few ticks, and for longer than two of the host's blocks last.
    // The tick's period from the rate (atomic): a host may restart the timer meanwhile.
    const auto idleMs = idleTicks * juce::jmax (1, publishIntervalMs());
    const auto rate = currentRate.load();
    const auto blockMs = rate > 0.0 ? 1000.0 * blockSize.load() / rate : 0.0;
    if (idleTicks < idleTicksBeforeRefresh || idleMs < 2.0 * blockMs)
        return;

    // Nothing moves while nothing is heard; the positions follow the base positions all the
    // same. Should the audio start again meanwhile, it advances the motion a piece later.
    // A follower's sources stay where its master last put them.
    if (bridge->following() || motionBusy.exchange (true, std::memory_order_acquire))
        return;
    stepMotion (0.0);
    motionBusy.store (false, std::memory_order_release);
}

bool ProcessorCore::tryAdvanceMotion() noexcept
{
    if (motionBusy.exchange (true, std::memory_order_acquire))
        return false;

    advanceMotion();
    motionBusy.store (false, std::memory_order_release);
    return true;
}

void ProcessorCore::advanceMotion() noexcept
{
    if (bridge->following())
        followMotion();
    else
    {
        bridge->notFollowing();
        stepMotion (parameterPeriod / effectiveSampleRate());
    }
    // The step as setHeard just recorded it, for the remote sender.
    bridge->pushStep (motionSteps * parameterPeriod);
    ++motionSteps;
}

void ProcessorCore::followMotion() noexcept
{
    const auto& followed = bridge->takeSteps (motionSteps * parameterPeriod);

    const bool anySolo = anySoloed (params.sourceControls());

    for (size_t i = 0; i < (size_t) numSources; ++i)
    {
        auto& c = params.sourceControls()[i];
        const auto has = [&followed, i] (RemoteField field) { return i < (size_t) maxSources && (followed.known[i] & bitOf (field)) != 0; };
        const auto value = [&followed, i] (RemoteField field) { return followed.value[i][(size_t) field]; };

        // No motion of its own: a source the master has not named stands at its base position.
        c.currentX = has (RemoteField::xPos) ? value (RemoteField::xPos) : plainValue (*c.XPos);
        c.currentY = has (RemoteField::yPos) ? value (RemoteField::yPos) : plainValue (*c.YPos);
        const auto gainDb = has (RemoteField::gain) ? (double) value (RemoteField::gain) : plain (*c.Gain);
        const auto muted = has (RemoteField::mute) ? value (RemoteField::mute) >= 0.5f : isOn (*c.Mute);
        setHeard (i, gainDb, sorvane::gain::silenced (muted, isOn (*c.Solo), anySolo));
    }
}

void ProcessorCore::setHeard (size_t i, double gainDb, bool silent) noexcept
{
    const auto& c = params.sourceControls()[i];
    const double width = params.positionScale();
    auto& target = targets[i];
    target.x.store ((float) sorvane::units::metresFromPosition (c.currentX, width), std::memory_order_relaxed);
    target.y.store ((float) sorvane::units::metresFromPosition (c.currentY, width), std::memory_order_relaxed);
    target.gain.store (silent ? 0.0f : (float) sorvane::gain::linearFromDb (gainDb), std::memory_order_relaxed);

    // The same step for the remote sender, the sources as they are heard: a muted source,
    // or one that another's solo silences, is sent as muted.
    bridge->recordStep (i, c.currentX, c.currentY, (float) gainDb, silent);
}

void ProcessorCore::stepMotion (double period) noexcept
{
    namespace motion = sorvane::motion;

    const double width = params.positionScale();

    for (auto& c : params.sourceControls())
    {
        // Motion state that is not finite (whatever put it there) starts again from the base
        // position, so a source recovers as soon as its values are.
        motion::State state { c.angle, c.offsetX, c.offsetY };
        if (! isFinite (state))
            state = {};
        const auto controls = motionControls (c);
        auto position = motion::tick (state, controls, period, width);
        if (! std::isfinite (position.x) || ! std::isfinite (position.y))
        {
            state = {};
            position = { (float) controls.xPos, (float) controls.yPos };
        }
        c.angle = state.angle;
        c.offsetX = state.offsetX;
        c.offsetY = state.offsetY;
        c.currentX = position.x;
        c.currentY = position.y;
    }

    const bool anySolo = anySoloed (params.sourceControls());

    for (size_t i = 0; i < (size_t) numSources; ++i)
    {
        const auto& c = params.sourceControls()[i];
        setHeard (i, plain (*c.Gain), sorvane::gain::silenced (isOn (*c.Mute), isOn (*c.Solo), anySolo));
    }
}

void ProcessorCore::publishScene()
{
    SceneSnapshot snapshot;
    snapshot.areaWidth = params.positionScale();
    snapshot.sources.reserve (params.sourceControls().size());
    for (const auto& c : params.sourceControls())
        snapshot.sources.push_back ({ c.currentX, c.currentY, plainValue (*c.Gain), isOn (*c.Mute), isOn (*c.Solo) });
    publishedScene.publish (snapshot);
}
} // namespace sorvane

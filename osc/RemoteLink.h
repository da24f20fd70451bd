#pragma once

#include "core/RemoteControl.h"
#include "osc/RemoteReceiver.h"
#include "osc/RemoteSender.h"

#include <memory>

namespace sorvane::remote
{
// The processor's remote control: a receiver on the shared port and a sender, as the setup
// says. Each method's thread is the interface's.
class RemoteLink final : public RemoteControl
{
public:
    explicit RemoteLink (int sourceCount);
    ~RemoteLink() override;

    bool configure (const RemoteSetup& setup) override;
    RemoteStatus status() const override;
    void publishCurrent (int source, float xPos, float yPos, float gainDb, bool mute) override;
    int drain (const std::function<void (int, RemoteField, float)>& onValue,
               const std::function<void (int, const juce::String&)>& onName) override;
    void pushStep (std::int64_t samplePosition, double sampleRate, const float* xPos, const float* yPos, const float* gainDb,
                   const bool* mute, int count) noexcept override;
    bool popFollowStep (follow::Step& step) noexcept override;

private:
    const int sources;
    RemoteReceiver receiver;
    RemoteSender sender;
    RemoteSetup applied;
    bool receiverWanted = false, senderWanted = false;
    // The audio thread's step, filled in place (no allocation there).
    MotionStep step;
    // A follower's steps, from the receiving thread to the audio thread.
    FollowQueue followQueue;
};
} // namespace sorvane::remote

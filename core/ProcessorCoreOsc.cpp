// The OSC sender that broadcasts the scene: started, replaced and stopped on the message thread,
// in the loaders' turn, since a load tells it of the new layout.

#include "core/ProcessorCore.h"

namespace sorvane
{
bool ProcessorCore::startOsc (int port, const juce::String& address)
{
    // A load on the host's thread tells the sender about the layout: the sender is replaced
    // only in the loaders' turn.
    const std::lock_guard<std::mutex> turn (loaderMutex);
    stopOscInTurn();

    auto created = host.createOscSender();
    if (created == nullptr)
        return false;

    // Attached before its thread starts when a layout is loaded, so that the first datagram
    // already describes the sources.
    if (currentLayout() != nullptr)
    {
        publishScene();
        created->attachParameters (publishedScene);
    }

    if (! created->connect (port, address))
    {
        created->detachParameters();
        return false;
    }

    sender = std::move (created);
    return true;
}

void ProcessorCore::stopOsc()
{
    const std::lock_guard<std::mutex> turn (loaderMutex);
    stopOscInTurn();
}

void ProcessorCore::stopOscInTurn()
{
    if (sender == nullptr)
        return;

    // Deleting the sender waits for its thread to finish the current cycle.
    sender->detachParameters();
    sender.reset();
}

bool ProcessorCore::oscRunning() const { return sender != nullptr && sender->isRunning(); }
} // namespace sorvane

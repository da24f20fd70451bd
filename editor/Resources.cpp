#include "editor/Resources.h"

#include <BinaryData.h>

#include <atomic>

namespace
{
std::atomic<int> decodeCount { 0 };

// The process's hold between editors: taken with the first holder, let go by releaseIfUnused.
juce::CriticalSection processHoldLock;
std::unique_ptr<juce::SharedResourcePointer<Resources>> processHold;
} // namespace

Resources::User::User()
{
    const juce::ScopedLock lock (processHoldLock);
    if (processHold == nullptr)
        processHold = std::make_unique<juce::SharedResourcePointer<Resources>>();
    shared = std::make_unique<juce::SharedResourcePointer<Resources>>();
}

Resources::User::~User()
{
    const juce::ScopedLock lock (processHoldLock);
    shared.reset();
}

void Resources::releaseIfUnused()
{
    // Every hold is taken and let go under this lock, so the count read here is not changing.
    const juce::ScopedLock lock (processHoldLock);
    // Only the process's own hold left: no editor shows the images, which are freed here.
    if (processHold != nullptr && processHold->getReferenceCount() == 1)
        processHold.reset();
}

int Resources::decodings() noexcept { return decodeCount.load(); }

Resources::Resources()
    : cache (std::make_unique<teragon::ResourceCache>())
{
    using namespace BinaryData;

    cache->add ("indicator_light", indicator_light_active_png, indicator_light_active_pngSize, indicator_light_inactive_png,
                indicator_light_inactive_pngSize, nullptr, 0);
    cache->add ("small_knob", small_knob_135frames_png, small_knob_135frames_pngSize, nullptr, 0, nullptr, 0);
    ++decodeCount;
}

Resources::~Resources() = default;

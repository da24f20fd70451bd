#include "editor/Resources.h"

#include <BinaryData.h>

JUCE_IMPLEMENT_SINGLETON (Resources)

namespace
{
juce::CriticalSection userLock;
int userCount = 0;
} // namespace

Resources::User::User()
{
    const juce::ScopedLock lock (userLock);
    ++userCount;
    instance = Resources::getInstance();
}

Resources::User::~User()
{
    const juce::ScopedLock lock (userLock);
    --userCount;
}

void Resources::releaseIfUnused()
{
    const juce::ScopedLock lock (userLock);
    if (userCount == 0)
        Resources::deleteInstance();
}

int Resources::users() noexcept
{
    const juce::ScopedLock lock (userLock);
    return userCount;
}

Resources::Resources()
    : cache (new teragon::ResourceCache())
{
    using namespace BinaryData;

    cache->add ("indicator_light", indicator_light_active_png, indicator_light_active_pngSize, indicator_light_inactive_png,
                indicator_light_inactive_pngSize, nullptr, 0);
    cache->add ("small_knob", small_knob_135frames_png, small_knob_135frames_pngSize, nullptr, 0, nullptr, 0);
}

Resources::~Resources()
{
    delete cache;
    cache = nullptr;
    clearSingletonInstance();
}

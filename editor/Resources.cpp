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

    cache->add ("indicator_light",
                indicator_light_active_png, indicator_light_active_pngSize,
                indicator_light_inactive_png, indicator_light_inactive_pngSize,
                nullptr, 0);
    cache->add ("push_button",
                push_button_normal_png, push_button_normal_pngSize,
                push_button_pressed_png, push_button_pressed_pngSize,
                nullptr, 0);
    cache->add ("slider",
                slider_thumb_png, slider_thumb_pngSize,
                nullptr, 0,
                slider_well_png, slider_well_pngSize);
    cache->add ("toggle_button",
                toggle_button_normal_png, toggle_button_normal_pngSize,
                toggle_button_pressed_png, toggle_button_pressed_pngSize,
                nullptr, 0);
    cache->add ("large_knob",
                large_knob_135frames_png, large_knob_135frames_pngSize,
                nullptr, 0,
                nullptr, 0);
    cache->add ("small_knob",
                small_knob_135frames_png, small_knob_135frames_pngSize,
                nullptr, 0,
                nullptr, 0);
}

Resources::~Resources()
{
    delete cache;
    cache = nullptr;
    clearSingletonInstance();
}

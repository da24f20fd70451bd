#pragma once

#include <juce_events/juce_events.h>

// The processor's channel to its editor. Whoever announces a change sets `changeCode`
// (and, for a layout load, `changeText`) and then calls sendChangeMessage(); listeners
// read both when the asynchronous notification arrives, so changes sent before delivery
// coalesce into one notification carrying the last code and text.
class WfsChangeBroadcaster : public juce::ChangeBroadcaster
{
public:
    enum Code
    {
        none = 0,
        sourcesMoved = 1,
        layoutLoaded = 2
    };

    ~WfsChangeBroadcaster() override = default;

    int changeCode = none;
    juce::String changeText;
};

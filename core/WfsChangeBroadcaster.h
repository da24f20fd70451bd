#pragma once

#include <juce_events/juce_events.h>

#include <atomic>

// The processor's channel to its editor. Whoever announces a change sets `changeCode`
// (and, for a layout load, `changeText`) and then calls sendChangeMessage(); listeners
// read both when the asynchronous notification arrives, so changes sent before delivery
// coalesce into one notification carrying the last code and text.
//
// A load may run on the host's thread while the editor reads on the message thread: the code
// is atomic, and the text is handed over whole under a lock (never taken on the audio thread).
class WfsChangeBroadcaster : public juce::ChangeBroadcaster
{
public:
    enum Code
    {
        none = 0,
        sourcesMoved = 1,
        layoutLoaded = 2
    };

    // A text written and read whole from any thread but the audio thread.
    class SharedText
    {
    public:
        SharedText& operator= (const juce::String& newText)
        {
            const juce::SpinLock::ScopedLockType hold (lock);
            text = newText;
            return *this;
        }

        juce::String get() const
        {
            const juce::SpinLock::ScopedLockType hold (lock);
            return text;
        }

        operator juce::String() const { return get(); } // NOLINT(google-explicit-constructor): stands in for a String

    private:
        mutable juce::SpinLock lock;
        juce::String text;
    };

    ~WfsChangeBroadcaster() override = default;

    std::atomic<int> changeCode { none };
    SharedText changeText;
};

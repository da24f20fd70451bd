#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

// One dialog at a time, shown modally without waiting for it: the message thread goes on
// while the dialog is open, and what the user decided arrives in a callback. The owner (the
// editor) keeps this for its life; destroying it closes a dialog still open, and then
// nothing is called. Message thread only.
class AsyncDialog
{
public:
    AsyncDialog() = default;
    ~AsyncDialog();

    AsyncDialog (const AsyncDialog&) = delete;
    AsyncDialog& operator= (const AsyncDialog&) = delete;

    // Shows `dialog` (closing one still open, which then calls nothing) and returns at once.
    // When the user closes it with any result but `cancelResult`, `confirmed` runs with the
    // dialog, still alive, so that its fields can be read; the dialog is deleted afterwards.
    void open (std::unique_ptr<juce::AlertWindow> dialog, int cancelResult, std::function<void (juce::AlertWindow&)> confirmed);

    // The dialog open, or null.
    juce::AlertWindow* current() const { return window.getComponent(); }

private:
    juce::Component::SafePointer<juce::AlertWindow> window;
};

#pragma once

#include <juce_graphics/juce_graphics.h>

// What the X server shows of a window, read back as an image: the window and every child
// window in it, such as a plug-in's editor embedded by a host.
namespace XWindowCapture
{
// Sets the process up as a desktop host is: an X error is reported on standard error instead
// of ending the process (Xlib's default), and a server without a window manager gets the
// atoms a window manager would have created. Call before any window is shown.
void prepareDisplay();

// The window's current contents; on failure an invalid image and the reason in `error`.
juce::Image capture (void* nativeWindowHandle, juce::String& error);
} // namespace XWindowCapture

/*
 * Reads a window's pixels back from the X server and turns them into an image. Both public
 * functions share one lazily opened connection, which stays open until the process ends. Preparing
 * the display first matters because it installs the error handler that lets a failed request come
 * back to the capture as a null or zero result, which is then turned into an error text.
 */
#include "tools/XWindowCapture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <cstdio>

namespace
{
// Xlib ignores the returned value; what counts is that the handler returns at all, so the call
// that failed can report it.
int reportXError (Display* display, XErrorEvent* event)
{
    char text[128] = {};
    XGetErrorText (display, event->error_code, text, (int) sizeof (text));
    std::fprintf (stderr, "X error (request %d): %s\n", (int) event->request_code, text);
    return 0;
}

Display* ourDisplay()
{
    // One connection for the process's life: the server keeps the atoms it made for as long as
    // a client is connected.
    struct Connection
    {
        Display* display = XOpenDisplay (nullptr);
        ~Connection()
        {
            if (display != nullptr)
                XCloseDisplay (display);
        }
    };
    static Connection connection;
    return connection.display;
}
} // namespace

namespace XWindowCapture
{
void prepareDisplay()
{
    XSetErrorHandler (reportXError);

    if (auto* display = ourDisplay())
        for (const auto* name : { "WM_STATE", "WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "WM_CHANGE_STATE" })
            XInternAtom (display, name, False);
}

juce::Image capture (void* nativeWindowHandle, juce::String& error)
{
    auto* display = ourDisplay();
    if (display == nullptr)
    {
        error = "cannot connect to the X server (is DISPLAY set?)";
        return {};
    }

    const auto window = (Window) reinterpret_cast<std::uintptr_t> (nativeWindowHandle);
    XWindowAttributes attributes {};
    // The order matters: attributes are filled in only once the call has succeeded, so the map
    // state is tested last.
    if (window == 0 || XGetWindowAttributes (display, window, &attributes) == 0 || attributes.map_state != IsViewable)
    {
        error = "the window is not on the screen";
        return {};
    }

    auto* picture = XGetImage (display, window, 0, 0, (unsigned) attributes.width, (unsigned) attributes.height, AllPlanes, ZPixmap);
    if (picture == nullptr)
    {
        error = "the X server gave no picture of the window (is the screen smaller than the window?)";
        return {};
    }

    // TrueColor visuals: each channel is found through the picture's masks.
    const auto channel = [] (unsigned long pixel, unsigned long mask) {
        // Without this test an empty mask would keep the loop below searching for a set bit.
        if (mask == 0)
            return (juce::uint8) 0;
        int shift = 0;
        while (((mask >> shift) & 1) == 0)
            ++shift;
        const auto top = mask >> shift;
        // Scales the field to 0-255: with mask 0xF800, shift is 11 and top 31, so a field of 16
        // gives 16 * 255 / 31 = 131.
        return (juce::uint8) (((pixel >> shift) & top) * 255 / top);
    };

    // Left uncleared because the loops write every pixel.
    juce::Image image (juce::Image::RGB, attributes.width, attributes.height, false);
    for (int y = 0; y < attributes.height; ++y)
        for (int x = 0; x < attributes.width; ++x)
        {
            const auto p = XGetPixel (picture, x, y);
            image.setPixelAt (
                x, y, juce::Colour (channel (p, picture->red_mask), channel (p, picture->green_mask), channel (p, picture->blue_mask)));
        }

    // Frees the pixel data along with the structure, so it must follow the last XGetPixel.
    XDestroyImage (picture);
    return image;
}
} // namespace XWindowCapture

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>
#include <dlfcn.h>

namespace
{
// The tests' virtual X server runs without a window manager, so the atoms every window
// manager creates do not exist there. The framework reads a window's "WM_STATE" whenever a
// desktop window moves, and outside a standalone application it leaves X errors to Xlib's
// default handler, which ends the process. Creating the atom, as a window manager would,
// gives the tests the server a desktop has. The connection stays open until the tests end,
// so that the server keeps its atoms for the whole run.
struct WindowManagerAtoms
{
    void* x11 = nullptr;
    void* display = nullptr;

    WindowManagerAtoms();
    ~WindowManagerAtoms();
};

WindowManagerAtoms::WindowManagerAtoms()
{
    if (std::getenv ("DISPLAY") == nullptr)
        return;

    x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (x11 == nullptr)
        return;

    using OpenDisplay = void* (*) (const char*);
    using InternAtom = unsigned long (*) (void*, const char*, int);
    auto openDisplay = reinterpret_cast<OpenDisplay> (dlsym (x11, "XOpenDisplay"));
    auto internAtom = reinterpret_cast<InternAtom> (dlsym (x11, "XInternAtom"));
    if (openDisplay == nullptr || internAtom == nullptr)
        return;

    display = openDisplay (nullptr);
    if (display != nullptr)
        for (const auto* name : { "WM_STATE", "WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "WM_CHANGE_STATE" })
            internAtom (display, name, 0);
}

WindowManagerAtoms::~WindowManagerAtoms()
{
    using CloseDisplay = int (*) (void*);
    if (display != nullptr)
        if (auto closeDisplay = reinterpret_cast<CloseDisplay> (dlsym (x11, "XCloseDisplay")))
            closeDisplay (display);
}
} // namespace

// The processor and the framework's hosting need a message manager on the test thread,
// as they have one on a host's message thread.
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    const WindowManagerAtoms atoms;
    const auto result = [] {
        juce::ScopedJuceInitialiser_GUI framework;
        return RUN_ALL_TESTS();
    }();
    return result;
}

/*
 * Runs the plug-in with its window open for some seconds and saves what the X server shows of it
 * as a PNG file. The calling thread sets up the scene, opens the window and runs the message loop,
 * while a second thread feeds the plug-in silent blocks until `playing` turns false. The picture
 * is declared outside the inner block, so window, audio thread and plug-in are gone before it is
 * checked and written.
 */
#include "tools/Commands.h"

#include "tools/Picture.h"
#include "tools/PluginHost.h"
#include "tools/Scene.h"
#include "tools/ToolStatus.h"
#include "tools/XWindowCapture.h"

#include <atomic>
#include <chrono>
#include <iostream>
#include <thread>

namespace sorvane::tool
{
int runScreenshot (const juce::StringArray& args)
{
    Scene scene;
    std::unique_ptr<WFSlayout> layout;
    if (const auto status = readScene (args, "screenshot", "FILE.png", scene, layout); status != ok)
        return status;

    // Tested before the plug-in is loaded, so that a useless path does not cost the whole wait.
    if (scene.out.isDirectory())
        return fail ("cannot write " + scene.out.getFullPathName() + ": it is a folder");

    const auto seconds = scene.seconds.value_or (3.0);
    juce::Image picture;

    {
        const PlugInChatterToStderr chatter;

        // Before the plug-in connects to the X server: it learns the server's atoms then.
        XWindowCapture::prepareDisplay();

        std::unique_ptr<PluginHost> host;
        PluginHost::Facts facts;
        if (const auto status = loadScene (scene, *layout, host, facts); status != ok)
            return status;

        // Must follow loadScene, as preparing is when the layout in the state is loaded, and
        // precede the first processBlock on the audio thread.
        host->prepareToPlay (scene.rate, scene.block);

        // The plug-in plays silence at the pace of the audio clock while its window is open,
        // as it would in a host's transport.
        std::atomic<bool> playing { true };
        std::thread audio ([&] {
            // Inputs and outputs share one buffer, so it needs as many channels as the larger of
            // the two.
            juce::AudioBuffer<float> buffer (juce::jmax (facts.inputs, facts.outputs, 1), scene.block);
            const auto blockDuration = std::chrono::duration<double> (scene.block / scene.rate);
            // The deadline advances by whole block durations, 512 / 48000 s or about 10.7 ms by
            // default, so processing time does not add up as drift.
            auto next = std::chrono::steady_clock::now();
            while (playing.load())
            {
                // The last block's output is still in the buffer and would otherwise become the
                // next input.
                buffer.clear();
                host->processBlock (buffer);
                next += std::chrono::duration_cast<std::chrono::steady_clock::duration> (blockDuration);
                std::this_thread::sleep_until (next);
            }
        });
        // Runs on every way out of this block, early returns included. The thread has to be joined
        // before the resources are released, or processBlock could still be running; destroying an
        // unjoined thread would end the program.
        const juce::ScopeGuard stopAudio { [&] {
            playing = false;
            audio.join();
            host->releaseResources();
        } };

        std::unique_ptr<juce::AudioProcessorEditor> window (host->createEditor());
        if (window == nullptr)
            return fail (facts.effectName + " has no editor");

        window->setOpaque (true);
        window->addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
        window->setTopLeftPosition (0, 0);
        window->setVisible (true);

        // The plug-in opens its editor inside the window, then follows its moving sources.
        juce::MessageManager::getInstance()->runDispatchLoopUntil ((int) (seconds * 1000.0));

        juce::String error;
        auto* peer = window->getPeer();
        picture = XWindowCapture::capture (peer != nullptr ? peer->getNativeHandle() : nullptr, error);
        // The window closes after the capture, which needs its native handle, and before the guard
        // stops the audio.
        window.reset();

        if (! picture.isValid())
            return fail ("cannot capture the plug-in's window: " + error);
    }

    // A window the plug-in never drew into is one flat colour.
    const auto first = picture.getPixelAt (0, 0);
    bool drawn = false;
    // Looks at every seventh pixel each way and stops at the first that differs; 800 x 600 pixels
    // take at most 115 x 86 looks.
    for (int y = 0; y < picture.getHeight() && ! drawn; y += 7)
        for (int x = 0; x < picture.getWidth() && ! drawn; x += 7)
            drawn = picture.getPixelAt (x, y) != first;
    if (! drawn)
        return fail ("the plug-in's window stayed empty");

    if (const auto problem = writePng (picture, scene.out); problem.isNotEmpty())
        return fail (problem);

    std::cout << "captured " << picture.getWidth() << " x " << picture.getHeight() << " pixels of the plug-in's window after "
              << juce::String (seconds, 1) << " s into " << scene.out.getFullPathName() << std::endl;
    return ok;
}
} // namespace sorvane::tool

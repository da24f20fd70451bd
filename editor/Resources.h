#pragma once

#include "editor/TeragonKit.h"

#include <memory>

// The editor's bitmap artwork, decoded into a named image cache that every editor of every
// plug-in instance in the process shares: one instance, reached through
// juce::SharedResourcePointer, that lives while anyone holds it. Each open editor holds it
// (Resources::User); between editors the process holds it too, until a processor goes away
// (releaseIfUnused), so that reopening a window does not decode the images again.
class Resources
{
public:
    Resources();
    ~Resources();

    const std::unique_ptr<teragon::ResourceCache> cache;

    // A holder of the process's instance, made on the first request. Any thread.
    class User
    {
    public:
        User();
        ~User();
        teragon::ResourceCache* cache() const { return (*shared)->cache.get(); }

    private:
        // Taken and let go under the process's lock, as releaseIfUnused reads the holders' count
        // under it (the framework reads that count without a lock of its own).
        std::unique_ptr<juce::SharedResourcePointer<Resources>> shared;
        JUCE_DECLARE_NON_COPYABLE (User)
    };

    // Called by every processor's destructor: unless an editor still shows the images, the
    // process lets go of its hold and they are freed; the next request decodes them again.
    static void releaseIfUnused();

    // How many times the process has decoded the images.
    static int decodings() noexcept;

private:
    JUCE_DECLARE_NON_COPYABLE (Resources)
};

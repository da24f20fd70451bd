#pragma once

#include "editor/TeragonKit.h"

// The editor's bitmap artwork, decoded once per process into a named image cache that every
// editor of every plug-in instance shares. Deleting the instance (as each processor does when
// it goes away) frees the images; the next request decodes them again.
class Resources
{
public:
    Resources();
    ~Resources();

    teragon::ResourceCache* cache = nullptr; // owned

    JUCE_DECLARE_SINGLETON (Resources, false)

    // Each open editor holds one of these: a processor going away deletes the cache only when
    // no editor (of any plug-in instance in the process) still shows its pictures.
    class User
    {
    public:
        User();
        ~User();
        teragon::ResourceCache* cache() const { return instance->cache; }

    private:
        Resources* instance;
        JUCE_DECLARE_NON_COPYABLE (User)
    };

    // Called by every processor's destructor: frees the images unless an editor still uses
    // them; the next request decodes them again.
    static void releaseIfUnused();
    static int users() noexcept;

private:
    JUCE_DECLARE_NON_COPYABLE (Resources)
};

#pragma once

#include "TeragonKit.h"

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

private:
    JUCE_DECLARE_NON_COPYABLE (Resources)
};

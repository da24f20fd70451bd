#pragma once

#include <mutex>
#include <vector>

// What the world outside the plug-in is told about its sources: one plain copy of every
// source's position, gain, mute and solo and the area's width, published by the message
// thread's publishing timer from where the motion step left the sources.

struct SourceSnapshot
{
    float x = 50.0f, y = 50.0f; // current position, parameter units (0 .. 100 across the area)
    float gainDb = -3.0f;
    bool mute = false, solo = false;
};

struct SceneSnapshot
{
    float areaWidth = 0.0f; // metres spanned by the position range
    std::vector<SourceSnapshot> sources;
};

// Hands the latest scene from the thread that publishes it (the message thread's publishing
// timer and the layout loader) to readers on other threads (the OSC sender). Never used on the audio
// thread: both sides take a lock for the length of a copy.
class ScenePublisher
{
public:
    void publish (const SceneSnapshot& scene);

    // Copies the latest scene into `into`, reusing its storage.
    void read (SceneSnapshot& into) const;

    // How many sources the latest scene describes.
    int sourceCount() const;

private:
    mutable std::mutex lock;
    SceneSnapshot latest;
};

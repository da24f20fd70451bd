/*
 * Copies whole scenes in and out under one lock, so a reader never pairs one publish's width with
 * another's sources. Assigning into existing vectors allocates only when the sources outgrow their
 * capacity.
 */
#include "core/SceneSnapshot.h"

void ScenePublisher::publish (const SceneSnapshot& scene)
{
    const std::lock_guard<std::mutex> guard (lock);
    latest.areaWidth = scene.areaWidth;
    latest.sources.assign (scene.sources.begin(), scene.sources.end());
}

void ScenePublisher::read (SceneSnapshot& into) const
{
    const std::lock_guard<std::mutex> guard (lock);
    into.areaWidth = latest.areaWidth;
    into.sources.assign (latest.sources.begin(), latest.sources.end());
}

int ScenePublisher::sourceCount() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return (int) latest.sources.size();
}

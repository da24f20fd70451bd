#pragma once

#include "core/PluginProcessor.h"

#include <functional>
#include <vector>

// The plan view: the room outline, the first loudspeaker's mark, distance rings and axes, and
// one disc per source. A left click picks the nearest source, dragging moves it (writing its
// position parameters), a right click offers turning the view and the sources presets.
class WfsSourcesCanvas : public juce::Component
{
public:
    struct SourceMarker
    {
        float x = 0.0f; // -1 (left edge of the view) .. +1 (right edge)
        float y = 0.0f; // -1 (bottom) .. +1 (top)
        float radius = 5.0f;
        juce::String label;
        juce::Colour colour = juce::Colours::green;
    };

    explicit WfsSourcesCanvas (MarivoAudioProcessor* processorToUse);
    ~WfsSourcesCanvas() override;

    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void paint (juce::Graphics& g) override;

    // Screen pixels to the normalised view and back, in the current orientation.
    juce::Point<float> toNormalised (juce::Point<float> screen) const;
    juce::Point<float> toScreen (const SourceMarker& marker) const;
    // Metres of the layout to screen pixels, for a view `size` metres wide.
    juce::AffineTransform metresToScreen (float size) const;

    // The right-click menu: "Rotate layout", "Save sources layout", "Load sources layout". Its
    // actions do nothing once the canvas is gone.
    juce::PopupMenu contextMenu();

    // The menu's actions. The preset ones call the owner's handlers, when it has set them.
    void rotateLayout();
    void saveSourcesPreset();
    void loadSourcesPreset();

    std::function<void()> onSaveSourcesPreset;
    std::function<void()> onLoadSourcesPreset;

    // Picks the marker nearest to a screen point (the lower index on a tie).
    void selectNearest (juce::Point<float> screen);
    // Moves the selected marker to a screen point and writes its position parameters.
    void dragSelectedTo (juce::Point<float> screen);

    MarivoAudioProcessor* processor;
    std::vector<SourceMarker> markers;
    int selectedSource = 0;
    bool layoutRotated = false;
};

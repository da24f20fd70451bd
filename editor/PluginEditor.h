#pragma once

#include "core/PluginProcessor.h"
#include "editor/AsyncDialog.h"
#include "editor/LCDComponent.h"
#include "editor/Resources.h"
#include "editor/SorvaneComponent.h"
#include "editor/TeragonKit.h"
#include "editor/WfsLookAndFeel.h"
#include "editor/WfsSourcesCanvas.h"

#include <memory>

// The plug-in's window: the room plan with the sources, two sliders for the first source's
// position, the mixer strips, the status display, the loudspeaker-layout and OSC buttons.
// Everything here runs on the message thread; the window refreshes itself when the processor
// announces a change (a layout load, or a tick of the source motion).
class MarivoAudioProcessorEditor :
    public juce::AudioProcessorEditor,
    public juce::Slider::Listener,
    public juce::ChangeListener,
    public juce::Button::Listener,
    public juce::Timer
{
public:
    // `cache` is the process's image cache; it must outlive the editor (the editor pins it).
    MarivoAudioProcessorEditor (MarivoAudioProcessor* processorToEdit, teragon::ResourceCache* cache);
    ~MarivoAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void sliderValueChanged (juce::Slider* slider) override;
    void buttonClicked (juce::Button* button) override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void timerCallback() override;

    // Refreshes texts, sliders, discs and strips. `loadedLayoutPath` is the path of a layout
    // file that was just loaded, or empty for a plain refresh.
    void updateUI (const juce::String& loadedLayoutPath);
    void toggleOscStatusLabel (bool active);

    // Sources presets, through asynchronous file choosers (editor/FileChoosers.h).
    void saveSourcesPreset();
    void loadSourcesPreset();

    // What the choosers do with the file the user picked (an empty file: cancelled).
    void layoutFileChosen (const juce::File& file);
    void sourcesPresetSaveChosen (const juce::File& file);
    void sourcesPresetLoadChosen (const juce::File& file);

    // The renderer ID: which block of the layout's loudspeakers this instance drives. The IDs
    // the window offers (0, which drives nothing, then 1 up to the IDs the layout needs, and
    // one more); choosing one stores it and loads the layout again, so that it takes effect.
    juce::Array<int> rendererIdChoices() const;
    void chooseRendererId (int id);
    void mouseDown (const juce::MouseEvent& event) override;

    // The remote control: its state as the header shows it, the dialog that sets it (opened by
    // a click on that text; editRemoteSettings returns at once, and the fields are applied
    // when the user confirms), and what the dialog's fields are applied as ("RemotePort",
    // "RemoteFirstObject", "RemoteReplyPort", "RemoteAllow", "RemoteGroup", "RemoteSendTo",
    // "RemoteFollow", "RemoteFollowLatency").
    static juce::String remoteStatusText (const sorvane::RemoteStatus& status, const juce::String& sendTo);
    void editRemoteSettings();
    void applyRemoteSettings (const juce::StringPairArray& fields);

    // Applies the text typed into the OSC dialog ("address:port") and switches OSC on.
    void applyOscEntry (const juce::String& entry);
    // The OSC dialog's text split at ':' characters outside quotes.
    static juce::StringArray oscEntryTokens (const juce::String& entry);

    static constexpr int defaultWidth = 1250;
    static constexpr int defaultHeight = 600;
    static constexpr juce::uint32 backgroundColour = 0xff26272a;

    MarivoAudioProcessor& wfsProcessor;

private:
    // Shows the outcome of the latest layout load in the display's first row: the layout that
    // plays, or the not-loaded text, and why the latest file was refused, if it was.
    void showLayoutOutcome();
    std::uint32_t layoutAnnouncementsSeen = 0;

    // Held for the editor's life, so that neither the look-and-feel nor the images go away
    // under an open window when another plug-in instance is closed.
    WfsLookAndFeel::User lookAndFeelUser;
    Resources::User resourcesUser;

public:
    std::unique_ptr<juce::Label> idLabel;
    std::unique_ptr<juce::Label> remoteLabel;
    std::unique_ptr<juce::Label> titleLabel;
    std::unique_ptr<juce::Label> versionLabel;
    std::unique_ptr<juce::TextButton> openButton;
    std::unique_ptr<juce::TextButton> oscButton;
    std::unique_ptr<teragon::IndicatorLight> oscLight;
    std::unique_ptr<LCDComponent> lcd;
    std::unique_ptr<juce::FileChooser> fileChooser;
    std::unique_ptr<WfsSourcesCanvas> canvas;
    std::unique_ptr<juce::Slider> yposSlider;
    std::unique_ptr<juce::Slider> xposSlider;
    std::unique_ptr<juce::Viewport> mixerViewport;
    std::unique_ptr<juce::TooltipWindow> tooltipWindow;

private:
    SorvaneComponent* mixerPanel() const;
    void switchOscOff();
    void switchOscOn();
    void setLcdText (int row, bool left, const juce::String& text);
    void showRendererId();
    void showRemoteStatus();

    // The dialog open, if any; closed with the window.
    AsyncDialog dialog;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MarivoAudioProcessorEditor)
};

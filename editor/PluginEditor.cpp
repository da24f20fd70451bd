/*
 * Builds the plug-in window and keeps it in step with the processor. A change message leads to
 * updateUI, which either shows a newly announced layout or copies source positions, source names
 * and the remote state into the controls. Slider moves, button presses and clicks on the labels go
 * the other way, into the parameters and the core. Slider positions pass through metres and the
 * canvas's rotation in both directions, and refreshes set the sliders silently so that they do not
 * write back. Dialogs and file choosers return at once and finish in callbacks.
 */
#include "editor/PluginEditor.h"
#include "core/StateFormat.h"

#include "core/OscSender.h"
#include "core/Product.h"
#include "editor/FileChoosers.h"
#include "editor/OscDialog.h"
#include "editor/ParameterAssignment.h"
#include "editor/RemoteSettingsDialog.h"
#include "editor/RendererIdMenu.h"
#include "editor/SourcesPreset.h"
#include "engine/Renderers.h"
#include "engine/Units.h"

#include <iostream>

namespace
{
// The position sliders span the layout's width, centred on the origin, in steps of the
// loudspeaker spacing. A layout without a usable width keeps the sliders as they are.
void setPositionRange (juce::Slider& slider, double extent, double step)
{
    // The negated comparison turns away a NaN extent as well as zero and negative ones.
    if (! (extent > 0.0))
        return;
    // An extent of 10 gives a range of -5 to 5. A step of zero makes the slider continuous, which
    // is the fallback for a spacing that is not positive.
    slider.setRange (-extent / 2.0, extent / 2.0, step > 0.0 ? step : 0.0);
}

void styleSlider (juce::Slider& slider)
{
    slider.setColour (juce::Slider::thumbColourId, juce::Colours::grey);
    slider.setColour (juce::Slider::textBoxTextColourId, juce::Colours::black);
    slider.setColour (juce::Slider::textBoxBackgroundColourId, juce::Colours::white);
}

void styleInfoLabel (juce::Label& label)
{
    label.setJustificationType (juce::Justification::centredRight);
    // With editing off for single and double clicks, a click on the ID or remote label can act as
    // a button through mouseDown.
    label.setEditable (false, false, false);
    label.setColour (juce::Label::textColourId, juce::Colour (0xff888888));
    label.setColour (juce::Label::textWhenEditingColourId, juce::Colours::black);
    label.setColour (juce::Label::backgroundWhenEditingColourId, juce::Colour (0x00000000));
}
} // namespace

MarivoAudioProcessorEditor::MarivoAudioProcessorEditor (MarivoAudioProcessor* processorToEdit, teragon::ResourceCache* cache)
    : juce::AudioProcessorEditor (processorToEdit),
      wfsProcessor (*processorToEdit)
{
    // Without a parent component the tooltip window sits on the desktop by itself; tips appear
    // after 700 milliseconds.
    tooltipWindow = std::make_unique<juce::TooltipWindow> (nullptr, 700);

    auto& p = wfsProcessor;
    const auto model = p.core().currentLayout();
    // Without a loaded layout these values give the sliders a range of -1 to 1 in steps of 0.1.
    double step = 0.1, extent = 2.0;
    if (p.core().layoutLoaded() && model != nullptr)
    {
        step = model->speakerDistance;
        extent = model->maxDistance;
    }

    setLookAndFeel (&lookAndFeelUser.get());

    titleLabel = std::make_unique<juce::Label> ("title", "sorvane");
    titleLabel->setColour (juce::Label::textColourId, juce::Colours::white);
    titleLabel->setJustificationType (juce::Justification::centredLeft);
    addAndMakeVisible (*titleLabel);

    idLabel = std::make_unique<juce::Label> ("idLabel", "ID: " + juce::String (p.core().parameters().rendererId()));
    addAndMakeVisible (*idLabel);
    styleInfoLabel (*idLabel);
    idLabel->setTooltip ("renderer ID: click to choose which block of the layout's loudspeakers this instance drives");
    // The editor receives the label's clicks in mouseDown, where eventComponent tells this label
    // from remoteLabel. False leaves out events from the label's own children.
    idLabel->addMouseListener (this, false);

    remoteLabel = std::make_unique<juce::Label> ("remoteLabel", juce::String());
    addAndMakeVisible (*remoteLabel);
    styleInfoLabel (*remoteLabel);
    remoteLabel->setTooltip ("remote control (ADM-OSC): click to set the port it listens on, its objects and where it sends");
    remoteLabel->addMouseListener (this, false);

    versionLabel = std::make_unique<juce::Label> ("versionLabel", sorvane::product::version);
    addAndMakeVisible (*versionLabel);
    styleInfoLabel (*versionLabel);

    canvas = std::make_unique<WfsSourcesCanvas> (&p);
    // The editor owns the canvas, so the captured pointer stays valid for as long as the canvas
    // can call it.
    canvas->onSaveSourcesPreset = [this] { saveSourcesPreset(); };
    canvas->onLoadSourcesPreset = [this] { loadSourcesPreset(); };
    addAndMakeVisible (*canvas);

    xposSlider = std::make_unique<juce::Slider> ("xposSlider");
    addAndMakeVisible (*xposSlider);
    xposSlider->setTooltip ("xpos");
    setPositionRange (*xposSlider, extent, step);
    xposSlider->setSliderStyle (juce::Slider::LinearHorizontal);
    xposSlider->setTextBoxStyle (juce::Slider::TextBoxRight, false, 40, 20);
    styleSlider (*xposSlider);
    xposSlider->addListener (this);

    yposSlider = std::make_unique<juce::Slider> ("yposSlider");
    addAndMakeVisible (*yposSlider);
    yposSlider->setTooltip ("ypos");
    setPositionRange (*yposSlider, extent, step);
    yposSlider->setSliderStyle (juce::Slider::LinearVertical);
    yposSlider->setTextBoxStyle (juce::Slider::TextBoxBelow, false, 41, 20);
    styleSlider (*yposSlider);
    yposSlider->setDoubleClickReturnValue (true, 0.0); // double-click or Alt-click: centre
    yposSlider->addListener (this);

    mixerViewport = std::make_unique<juce::Viewport> ("MixerViewport");
    addAndMakeVisible (*mixerViewport);

    openButton = std::make_unique<juce::TextButton> ("openButton");
    openButton->setTooltip ("open a loudspeaker layout file");
    openButton->setButtonText ("layout");
    openButton->addListener (this);
    addAndMakeVisible (*openButton);

    // A text button starts with its name as its text, so this one needs no setButtonText;
    // openButton has a name that differs from its text.
    oscButton = std::make_unique<juce::TextButton> ("osc");
    addAndMakeVisible (*oscButton);
    oscButton->addListener (this);

    oscLight = std::make_unique<teragon::IndicatorLight> (cache, "indicator_light");
    addAndMakeVisible (*oscLight);

    lcd = std::make_unique<LCDComponent>();
    addAndMakeVisible (*lcd);

    auto panel = std::make_unique<SorvaneComponent> (p, p.core().parameters(), cache);
    // The viewport takes ownership of the panel and deletes it, which is why no member holds it
    // and mixerPanel looks it up through the viewport.
    mixerViewport->setViewedComponent (panel.release(), true);

    // The multicast sender cannot describe more loudspeakers than OscSender::maxOutputs.
    if (p.getTotalNumOutputChannels() > OscSender::maxOutputs)
        oscButton->setEnabled (false);

    // From here on the helpers dereference the labels, the LCD and the light, so those must have
    // been created above.
    showRendererId();
    showRemoteStatus();

    // The count is taken before the outcome is shown. Loads announced earlier are then not treated
    // as new, while one announced between the two steps still differs from the stored count at the
    // next change message.
    layoutAnnouncementsSeen = p.core().layoutAnnouncements();
    showLayoutOutcome();

    // OSC belongs to the processor's core and can already be running when a window opens, so the
    // light and the text start from its real state.
    const auto oscOn = p.core().oscRunning();
    toggleOscStatusLabel (oscOn);
    oscLight->setState (oscOn);

    p.addChangeListener (this);
    // Change messages are delivered later from the message loop. This one brings the sliders,
    // markers and strips to the current source state without waiting for the processor to announce
    // something.
    p.sendChangeMessage();

    // Sizing comes last because resized() uses the child controls without null checks.
    setResizable (true, true);
    setSize (defaultWidth, defaultHeight);
}

MarivoAudioProcessorEditor::~MarivoAudioProcessorEditor()
{
    // Unregistering comes first, so that no change message reaches an editor whose controls are
    // already gone.
    wfsProcessor.removeChangeListener (this);
    // Components do not own their look-and-feel, so the link is cut while lookAndFeelUser still
    // holds the object.
    setLookAndFeel (nullptr);

    tooltipWindow.reset();
    mixerViewport.reset();
    xposSlider.reset();
    yposSlider.reset();
    canvas.reset();
    fileChooser.reset();
    lcd.reset();
    oscLight.reset();
    oscButton.reset();
    openButton.reset();
    versionLabel.reset();
    titleLabel.reset();
    idLabel.reset();
    remoteLabel.reset();
}

// Writes only the right half of LCD row 1; the left half of the same row belongs to the OSC state.
void MarivoAudioProcessorEditor::showRendererId()
{
    auto& p = wfsProcessor;
    const auto id = p.core().parameters().rendererId();
    const auto shown = sorvane::renderers::shownSpeakers (id, p.getTotalNumOutputChannels(), maxOutputs);
    idLabel->setText ("ID: " + juce::String (id), juce::dontSendNotification);
    lcd->rightTexts.set (1,
                         shown.none ? juce::String ("wfs speakers: none")
                                    : "wfs speakers: " + juce::String (shown.first) + " - " + juce::String (shown.last));
    lcd->repaint();
}

juce::Array<int> MarivoAudioProcessorEditor::rendererIdChoices() const
{
    // A missing model counts as a layout with no channels, so the list can still be built.
    const auto model = wfsProcessor.core().currentLayout();
    const auto needed = sorvane::renderers::idsFor (model != nullptr ? model->nchannel : 0, maxOutputs);
    // The current ID stays in the list even when the layout needs fewer. If 2 IDs are needed and
    // the current one is 5, the list runs from 0 to 5; with a current ID of 1 it runs from 0 to 3.
    const auto highest = juce::jmax (needed + 1, wfsProcessor.core().parameters().rendererId());
    juce::Array<int> ids;
    for (int id = 0; id <= highest; ++id)
        ids.add (id);
    return ids;
}

void MarivoAudioProcessorEditor::chooseRendererId (int id)
{
    auto& p = wfsProcessor;
    // Picking the ID already in use must not reload the layout that plays.
    if (id == p.core().parameters().rendererId())
        return;

    // The ID is stored before the reload below, because a load is what puts the stored ID into
    // effect. With no loaded layout, or one without a file path, it is only stored and displayed.
    p.core().parameters().setSetting (sorvane::stored::rendererId, id);
    showRendererId();

    // The ID takes effect at the next layout load: the layout that plays is loaded again.
    if (const auto model = p.core().currentLayout(); model != nullptr && p.core().layoutLoaded() && ! model->filePath.empty())
        p.LoadConfiguration (juce::File (juce::String::fromUTF8 (model->filePath.c_str())));
}

void MarivoAudioProcessorEditor::mouseDown (const juce::MouseEvent& event)
{
    if (event.eventComponent == remoteLabel.get())
    {
        editRemoteSettings();
        return;
    }
    // The editor's own clicks arrive here too, along with those of the two labels, and are
    // ignored.
    if (event.eventComponent != idLabel.get())
        return;

    auto menu = RendererIdMenu::create (rendererIdChoices(), wfsProcessor.core().parameters().rendererId(),
                                        wfsProcessor.getTotalNumOutputChannels());
    // The menu's callback can run after the editor has been deleted. The safe pointer turns null
    // in that case, which a captured this would not.
    juce::Component::SafePointer<MarivoAudioProcessorEditor> self (this);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (idLabel.get()), [self] (int result) {
        if (const auto id = RendererIdMenu::chosenId (result); self != nullptr && id >= 0)
            self->chooseRendererId (id);
    });
}

// Joins two independent parts, receiving and sending, so "off" can be followed by a sending text.
// In the first part, following wins over plain listening, and a receive error is shown only when
// nothing is being received. Following without receiving therefore falls through to the error or
// to "off". Refusals appear only above zero, and a negative latency is left out. In the second
// part, a send error hides the resolved address and the bundle count.
juce::String MarivoAudioProcessorEditor::remoteStatusText (const sorvane::RemoteStatus& status, const juce::String& sendTo)
{
    // A status that receives on port 4001 without following, with no sender and zero counts, gives
    // "remote: listening on UDP 4001 (all interfaces), nothing heard, 0 accepted, 0 ignored".
    juce::String text = "remote: ";
    if (status.receiving && status.following)
        text << "following on port " << status.port << ", "
             << (status.lastSender.isNotEmpty() ? "master " + status.lastSender : juce::String ("nothing heard")) << ", "
             << juce::String ((juce::int64) status.followSteps) << " steps, " << juce::String ((juce::int64) status.followLate) << " late"
             << (status.followLate > 0 ? ": raise RemoteFollowLatency" : "")
             << (status.followRefused > 0 ? ", " + juce::String ((juce::int64) status.followRefused) + " refused" : juce::String())
             << (status.followLatencyMs >= 0.0 ? ", latency " + juce::String (status.followLatencyMs, 1) + " ms" : juce::String());
    else if (status.receiving)
        text << "listening on UDP " << status.port << " (all interfaces), "
             << (status.lastSender.isNotEmpty() ? "last " + status.lastSender : juce::String ("nothing heard")) << ", "
             << juce::String ((juce::int64) status.accepted) << " accepted, " << juce::String ((juce::int64) status.ignored) << " ignored";
    else if (status.receiveError.isNotEmpty())
        text << "port " << status.port << " closed: " << status.receiveError;
    else
        text << "off";

    // Where the stream goes, as the project names it and as the name resolved; or why it does
    // not go (a lookup or the network failing, tried again).
    if (status.sending && status.sendError.isNotEmpty())
        text << "; sending to " << sendTo << ": " << status.sendError;
    else if (status.sending && status.sendAddress.isEmpty())
        text << "; sending to " << sendTo << " (resolving)";
    else if (status.sending)
        text << "; sending to " << sendTo << " (resolved " << status.sendAddress << "), " << juce::String ((juce::int64) status.bundlesSent)
             << " bundles";
    else if (status.sendError.isNotEmpty())
        text << "; not sending: " << status.sendError;
    return text;
}

void MarivoAudioProcessorEditor::showRemoteStatus()
{
    const auto text =
        remoteStatusText (wfsProcessor.core().remote().status(),
                          wfsProcessor.core().parameters().setting (sorvane::stored::remoteSendTo, juce::String()).toString());
    // This runs on each refresh, so an unchanged status leaves the label alone.
    if (remoteLabel->getText() != text)
        remoteLabel->setText (text, juce::dontSendNotification);
}

void MarivoAudioProcessorEditor::editRemoteSettings()
{
    // The fields are read from the alert window inside the callback, while the window still
    // exists, and go on as plain strings that no longer depend on it.
    dialog.open (RemoteSettingsDialog::create (wfsProcessor.core().parameters()), RemoteSettingsDialog::cancelledResult,
                 [this] (juce::AlertWindow& window) { applyRemoteSettings (RemoteSettingsDialog::fields (window)); });
}

void MarivoAudioProcessorEditor::applyRemoteSettings (const juce::StringPairArray& fields)
{
    auto& p = wfsProcessor;
    // applySettings takes no arguments, so the fields have to be in the parameters before it runs.
    // The header text is then renewed at once instead of at the next refresh.
    RemoteSettingsDialog::store (p.core().parameters(), fields);
    p.core().remote().applySettings();
    showRemoteStatus();
}

void MarivoAudioProcessorEditor::paint (juce::Graphics& g) { g.fillAll (juce::Colour (backgroundColour)); }

// Cuts strips off shrinking rectangles, so the order of the cuts decides who gets the corners.
// Each cut is capped by what is left, which gives a very small window empty areas instead of
// negative ones.
void MarivoAudioProcessorEditor::resized()
{
    const auto width = juce::jmax (0, getWidth() - 20);
    const auto height = juce::jmax (0, getHeight());
    juce::Rectangle<int> area (10, 0, width, height);

    auto header = area.removeFromTop (juce::jmin (30, height));
    auto footer = area.removeFromBottom (juce::jmin (60, area.getHeight()));
    auto middle = area;
    // Subtracting 80 makes the canvas square while the window is wide enough. At 1250 by 600, left
    // is 520 and the middle band is 510 high; the sliders take 40 from the width and 30 from the
    // height, leaving 480 by 480. The mixer gets the other 710.
    const auto left = juce::jlimit (0, width, height - 80);

    idLabel->setBounds (header.withTrimmedLeft (left));
    // The remote control's text ends before the ID's, which is drawn at the right of its label.
    auto remoteArea = header.withTrimmedLeft (left);
    // At the default size the header right of the plan is 710 wide, of which this label gets 640.
    remoteLabel->setBounds (remoteArea.withTrimmedRight (juce::jmin (70, remoteArea.getWidth())));

    auto plan = middle.removeFromLeft (left);
    // Cut before the vertical slider, so the horizontal one spans the full plan width, including
    // the corner under yposSlider.
    xposSlider->setBounds (plan.removeFromBottom (juce::jmin (30, plan.getHeight())));
    yposSlider->setBounds (plan.removeFromRight (juce::jmin (40, left)));
    canvas->setBounds (plan);
    mixerViewport->setBounds (middle);

    auto footerLeft = footer.removeFromLeft (left);
    // At the default size this is 480, the canvas's width, which leaves 40 for the version label.
    titleLabel->setBounds (footerLeft.removeFromLeft (juce::jlimit (0, left, height - 120)));
    versionLabel->setBounds (footerLeft.removeFromBottom (juce::jmin (20, footerLeft.getHeight())));

    // At the default size 690 by 52 remains here: 120 for the buttons, a gap of 10, and 560 for
    // the LCD.
    auto controls = footer.reduced (10, 4);
    auto block = controls.removeFromLeft (juce::jmin (120, controls.getWidth()));
    controls.removeFromLeft (10);
    lcd->setBounds (controls);

    // The block's upper 26 pixels hold the layout button. Below it the light takes a 26-pixel
    // square at the right, and the OSC button gets the rest.
    openButton->setBounds (block.removeFromTop (juce::jmin (26, block.getHeight())).reduced (3));
    oscLight->setBounds (block.removeFromRight (juce::jmin (26, block.getWidth())).reduced (5));
    oscButton->setBounds (block.reduced (3));
}

void MarivoAudioProcessorEditor::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // Notifications coalesce, and a motion notice may follow a load's before either arrives:
    // the loads are counted, so none goes unseen.
    const auto announced = wfsProcessor.core().layoutAnnouncements();
    // Testing for a difference, not for an increase of one, lets several loads merged into one
    // message cause a single refresh, and still works if the counter wraps.
    if (announced != layoutAnnouncementsSeen)
    {
        layoutAnnouncementsSeen = announced;
        updateUI (wfsProcessor.changeText);
    }
    else
        updateUI ({});
}

void MarivoAudioProcessorEditor::showLayoutOutcome()
{
    // A refused file leaves the layout that played before playing, or, without one, an empty
    // model that renders nothing: that one is never shown as loaded.
    const auto model = wfsProcessor.core().currentLayout();
    // A model can exist and still carry a parse error, so a null check alone would show a refused
    // file as loaded.
    const bool plays = model != nullptr && model->parseError.empty();
    const auto problem = wfsProcessor.core().layoutProblem();
    // When a new file is refused while an older layout plays, both halves are filled: the left
    // names the layout still playing, the right gives the reason for the refusal.
    lcd->leftTexts.set (0,
                        plays ? "Loaded layout: " + juce::String (juce::CharPointer_UTF8 (model->filePath.c_str()))
                              : juce::String ("** layout not loaded **"));
    lcd->rightTexts.set (0, problem.isNotEmpty() ? "refused: " + problem : juce::String());
    lcd->repaint();
}

void MarivoAudioProcessorEditor::timerCallback() { updateUI ({}); }

// The path is only tested for being empty; the name displayed comes from the current model. A
// non-empty path renews the layout row and the slider ranges, and leaves positions and strips to
// the next plain refresh.
void MarivoAudioProcessorEditor::updateUI (const juce::String& loadedLayoutPath)
{
    auto& p = wfsProcessor;
    const auto model = p.core().currentLayout();
    showRemoteStatus();

    if (loadedLayoutPath.isNotEmpty())
    {
        showLayoutOutcome();
        if (model != nullptr)
        {
            // Both axes use the same extent, so the ranges hold whether or not the view is
            // rotated.
            setPositionRange (*yposSlider, model->maxDistance, model->speakerDistance);
            setPositionRange (*xposSlider, model->maxDistance, model->speakerDistance);
        }
        canvas->repaint();
    }
    else
    {
        // This return also skips the strips and the repaint. A model that exists but is not loaded
        // skips only the positions below.
        if (model == nullptr)
        {
            std::cout << "Layout not loaded.\n";
            return;
        }

        if (p.core().layoutLoaded())
        {
            namespace units = sorvane::units;
            const auto d = (double) model->maxDistance;
            const auto& first = p.core().parameters().sourceControls()[0];
            const sorvane::Point<double> metres { units::metresFromPosition (first.currentX.load(), d),
                                                  units::metresFromPosition (first.currentY.load(), d) };
            // The sliders follow the axes as the canvas draws them, so the plan position goes
            // through the same rotation that sliderValueChanged undoes.
            const auto view = units::toView (metres, canvas->layoutRotated);
            // With a notification, sliderValueChanged would write the value back to the parameters
            // after the slider had snapped it to its step, shifting the source by a mere refresh.
            xposSlider->setValue (view.x, juce::dontSendNotification);
            yposSlider->setValue (view.y, juce::dontSendNotification);

            // The smaller count bounds the loop so that neither list is read past its end: 8
            // sources with 6 markers update 6.
            const auto count = juce::jmin ((size_t) p.core().parameters().sourceCount(), canvas->markers.size());
            for (size_t i = 0; i < count; ++i)
            {
                const auto& control = p.core().parameters().sourceControls()[i];
                // Markers take normalised plan coordinates, without the toView rotation that the
                // sliders need.
                canvas->markers[i].x = (float) units::normalisedFromPosition (control.currentX.load());
                canvas->markers[i].y = (float) units::normalisedFromPosition (control.currentY.load());
            }
        }

        if (auto* panel = mixerPanel())
            for (auto* strip : panel->strips)
            {
                // The name is looked up by the strip's own index, not by its place in the list.
                strip->setSourceName (p.core().remote().sourceName (strip->index));
                strip->update();
            }
    }

    // The markers were changed without telling the canvas; repainting the editor covers its
    // children's area as well.
    repaint();
}

void MarivoAudioProcessorEditor::sliderValueChanged (juce::Slider* slider)
{
    auto& p = wfsProcessor;
    const auto model = p.core().currentLayout();
    // Converting metres to a position needs a positive extent; the negated test stops on zero,
    // negative and NaN values.
    if (! p.core().layoutLoaded() || model == nullptr || ! (model->maxDistance > 0.0f))
        return;

    // A slider moves the first source along one axis of the view; the other stays where the
    // source is.
    namespace units = sorvane::units;
    const auto d = (double) model->maxDistance;
    const auto& first = p.core().parameters().sourceControls()[0];
    const auto rotated = canvas->layoutRotated;
    const sorvane::Point<double> metres { units::metresFromPosition (first.currentX.load(), d),
                                          units::metresFromPosition (first.currentY.load(), d) };
    auto view = units::toView (metres, rotated);

    if (slider == yposSlider.get())
        view.y = slider->getValue();
    else if (slider == xposSlider.get())
        view.x = slider->getValue();
    else
        return;

    const auto moved = units::fromView (view, rotated);
    // Only the parameter along the slider's axis is written.
    const bool movesPlanX = (slider == xposSlider.get()) != rotated;
    // Unrotated, xposSlider drives XPos and yposSlider drives YPos; a rotated view swaps them. For
    // example, xposSlider with rotation gives true != true, which is false, so YPos is written.
    // Leaving the other parameter alone keeps conversion rounding from moving the source along the
    // axis the user did not touch.
    if (movesPlanX)
        assignParameter (*first.XPos, (float) units::positionFromMetres (moved.x, d));
    else
        assignParameter (*first.YPos, (float) units::positionFromMetres (moved.y, d));
}

void MarivoAudioProcessorEditor::buttonClicked (juce::Button* button)
{
    if (button == openButton.get())
    {
        // The chooser replaces the previous one and stays alive until it has called back.
        fileChooser = FileChoosers::launchLayoutChooser (FileChoosers::layoutFolder (wfsProcessor.core().parameters()),
                                                         [this] (const juce::File& file) { layoutFileChosen (file); });
        return;
    }

    if (button != oscButton.get())
        return;

    // The button works as a toggle with unequal sides: switching off happens at once, while
    // switching on only opens the dialog.
    if (wfsProcessor.core().oscRunning())
    {
        switchOscOff();
        return;
    }

    switchOscOn();
}

void MarivoAudioProcessorEditor::layoutFileChosen (const juce::File& file)
{
    if (file == juce::File())
        return;

    wfsProcessor.LoadConfiguration (file);
    // Stored whatever the outcome of the load, so after a refused file the next layout chooser
    // still starts from this folder.
    wfsProcessor.core().parameters().setSetting (sorvane::stored::lastDirectory, file.getParentDirectory().getFullPathName());
}

void MarivoAudioProcessorEditor::switchOscOff()
{
    wfsProcessor.core().stopOsc();
    // Only the left half of row 1 changes; the loudspeaker range on the right stays.
    setLcdText (1, true, "OSC: inactive");
    oscLight->setState (false);
}

// Nothing is stored or started here; both wait until applyOscEntry receives the confirmed text.
void MarivoAudioProcessorEditor::switchOscOn()
{
    // Escape also closes the dialog with 0, so it applies the entry like "Ok".
    dialog.open (OscDialog::create (wfsProcessor.core().parameters()), OscDialog::cancelledResult,
                 [this] (juce::AlertWindow& window) { applyOscEntry (OscDialog::entry (window)); });
}

// The text "host:4001" gives "host" and "4001", ":4001" gives an empty token and "4001", and an
// empty entry gives no tokens. Quote characters stay in the tokens.
juce::StringArray MarivoAudioProcessorEditor::oscEntryTokens (const juce::String& entry)
{
    juce::StringArray tokens;
    tokens.addTokens (entry, ":", "\"'");
    return tokens;
}

void MarivoAudioProcessorEditor::applyOscEntry (const juce::String& entry)
{
    auto& p = wfsProcessor;
    const auto tokens = oscEntryTokens (entry);
    // The first two tokens are stored as text and any further ones are ignored. The start below
    // reads them back through the parameters, so it uses the same values that the display and the
    // next dialog show. Because storing comes first, an entry that fails to start is still offered
    // again for correction.
    p.core().parameters().setSetting (sorvane::stored::oscAddress, tokens.size() > 0 ? tokens[0] : juce::String());
    p.core().parameters().setSetting (sorvane::stored::oscPort, tokens.size() > 1 ? tokens[1] : juce::String());

    if (p.core().startOsc (p.core().parameters().oscPort(), p.core().parameters().oscAddress()))
    {
        toggleOscStatusLabel (true);
        oscLight->setState (true);
    }
    else
    {
        // A failed start leaves the LCD text and the light as they were.
        OscDialog::showConnectionError();
    }

    repaint();
}

// Shows the state it is given; it does not flip the one displayed.
void MarivoAudioProcessorEditor::toggleOscStatusLabel (bool active)
{
    const auto& parameters = wfsProcessor.core().parameters();
    setLcdText (1, true,
                active ? "OSC: " + parameters.oscAddress() + ":" + juce::String (parameters.oscPort()) : juce::String ("OSC: inactive"));
}

// Rows 0 and 1 exist from the LCD's constructor and are replaced in place. An index past the end
// would append a text instead, and an extra left text makes the LCD divide its height among more
// rows.
void MarivoAudioProcessorEditor::setLcdText (int row, bool left, const juce::String& text)
{
    (left ? lcd->leftTexts : lcd->rightTexts).set (row, text);
    lcd->repaint();
}

// The result is null once the viewport is gone or when it shows another kind of component, so
// callers have to test it.
SorvaneComponent* MarivoAudioProcessorEditor::mixerPanel() const
{
    return mixerViewport != nullptr ? dynamic_cast<SorvaneComponent*> (mixerViewport->getViewedComponent()) : nullptr;
}

void MarivoAudioProcessorEditor::saveSourcesPreset()
{
    // The chooser replaces the previous one and stays alive until it has called back.
    fileChooser = FileChoosers::launchSourcesPresetChooser (FileChoosers::PresetAction::save,
                                                            [this] (const juce::File& file) { sourcesPresetSaveChosen (file); });
}

void MarivoAudioProcessorEditor::loadSourcesPreset()
{
    // The layout, save and load choosers share fileChooser, so opening one of them discards
    // whichever was held before.
    fileChooser = FileChoosers::launchSourcesPresetChooser (FileChoosers::PresetAction::load,
                                                            [this] (const juce::File& file) { sourcesPresetLoadChosen (file); });
}

void MarivoAudioProcessorEditor::sourcesPresetSaveChosen (const juce::File& file)
{
    if (file == juce::File())
        return;

    // The error text is empty on success, which is the only sign of it, and the window then says
    // nothing.
    const auto error = SourcesPreset::save (wfsProcessor.core().parameters(), file);
    if (error.isEmpty())
        return;

    // The old file, if any, is untouched; the user must know the preset was not stored.
    std::cerr << error << std::endl;
    juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                      .withIconType (juce::MessageBoxIconType::WarningIcon)
                                      .withTitle ("Marivo")
                                      .withMessage (error + ".")
                                      .withButton ("OK"),
                                  nullptr);
}

// A cancelled chooser delivers a default File, which must leave the current sources as they are.
void MarivoAudioProcessorEditor::sourcesPresetLoadChosen (const juce::File& file)
{
    if (file == juce::File())
        return;

    SourcesPreset::load (wfsProcessor.core().parameters(), file);
}

/*
 * Translates between one source's parameters and a column of knobs that run from 0 to 1. update()
 * carries parameter values into the knobs silently, while sliderValueChanged and buttonClicked
 * carry the user's changes the other way; all three look the source up through control() and do
 * nothing when it gives null. The functions that turn a knob value into text serve the display
 * only and have no part in what is written. resized and paint share a fixed pixel grid and must
 * change together.
 */
#include "editor/SorvaneStripComponent.h"
#include "editor/ParameterAssignment.h"
#include "editor/WfsLookAndFeel.h"
#include "engine/Gain.h"
#include "engine/Motion.h"

namespace
{
constexpr float gainRange = (float) -sorvane::gain::floorDb; // the Gain parameter runs from the floor to 0 dB

// The knobs run from 0 to 1 where their parameters run from 0 to 100. + 0.0 turns the -0 of a
// zero top speed into 0, which is what the text should say.
double speedText (double knob, double top) { return sorvane::motion::speedFromKnob (100.0 * knob, top) + 0.0; }
} // namespace

SorvaneStripComponent::SorvaneStripComponent (const teragon::ResourceCache* cache, int sourceIndex)
    : index (sourceIndex)
{
    setName ("MixerStrip" + juce::String (sourceIndex));

    soloButton = std::make_unique<WfsToggleButton> ("s", juce::Colour (0xffeebb40));
    // The joined edges match resized(), where mute ends at x = 40 and solo begins there, so the
    // two look like one control.
    soloButton->setConnectedEdges (juce::Button::ConnectedOnLeft);
    muteButton = std::make_unique<WfsToggleButton> ("m", juce::Colour (0xffdd7230));
    muteButton->setConnectedEdges (juce::Button::ConnectedOnRight);

    auto makeKnob = [&] (std::unique_ptr<teragon::ImageKnobSmall>& knob, int decimals, std::function<double (double)> display) {
        knob = std::make_unique<teragon::ImageKnobSmall> (cache, "small_knob");
        knob->setDisplayDecimals (decimals);
        knob->setValueToDisplay (std::move (display));
    };

    namespace motion = sorvane::motion;
    // Reads maxSpeedKnob each time a text is made, so the X and Y texts follow the current top
    // speed. The knob is created two calls further down, so this function must not run before
    // then.
    auto driftText = [this] (double v) { return speedText (v, motion::driftSpeedLimit (100.0 * maxSpeedKnob->getValue())); };
    makeKnob (xSpeedKnob, 2, driftText);
    makeKnob (ySpeedKnob, 2, driftText);
    makeKnob (maxSpeedKnob, 2, [] (double v) { return motion::driftSpeedLimit (100.0 * v); });
    makeKnob (angSpeedKnob, 1, [] (double v) { return speedText (v, motion::maxAngularSpeed); });
    makeKnob (radiusKnob, 2, [] (double v) { return v; });
    // A knob at 1 shows 0 dB, at 0 the floor, and at 0.5 half the floor's decibels.
    makeKnob (gainKnob, 0, [] (double v) { return (1.0 - v) * -gainRange; });

    // 0.5 is the middle of the travel and writes a parameter value of 50.
    for (auto* centred : { xSpeedKnob.get(), ySpeedKnob.get(), angSpeedKnob.get() })
        centred->setDoubleClickReturnValue (true, 0.5);

    xSpeedKnob->setPopupDisplayEnabled (true, true, xSpeedKnob.get(), 2000);

    for (auto* knob : { xSpeedKnob.get(), ySpeedKnob.get(), maxSpeedKnob.get(), angSpeedKnob.get(), radiusKnob.get(), gainKnob.get() })
    {
        // parameters is still null here; a notification arriving before the owner sets it ends at
        // the null check on control().
        knob->addListener (this);
        addAndMakeVisible (knob);
    }

    for (auto* button : { soloButton.get(), muteButton.get() })
    {
        button->addListener (this);
        addAndMakeVisible (button);
    }
}

SorvaneStripComponent::~SorvaneStripComponent() = default;

const SourceControl* SorvaneStripComponent::control() const
{
    if (parameters == nullptr || index < 0 || index >= (int) parameters->sourceControls().size())
        return nullptr;
    return &parameters->sourceControls()[(size_t) index];
}

void SorvaneStripComponent::update()
{
    const auto* c = control();
    if (c == nullptr)
        return;

    // getValue() is normalised to 0..1, so it is converted to the parameter's own range first. An
    // XSpeed of 75 then puts its knob at 0.75.
    auto plain = [] (const juce::RangedAudioParameter* p) { return (double) p->convertFrom0to1 (p->getValue()); };
    // With a notification, each setValue would come back through sliderValueChanged and write the
    // parameter that was just read.
    const auto quietly = juce::dontSendNotification;
    xSpeedKnob->setValue (plain (c->XSpeed) / 100.0, quietly);
    ySpeedKnob->setValue (plain (c->YSpeed) / 100.0, quietly);
    maxSpeedKnob->setValue (plain (c->MaxSpeed) / 100.0, quietly);
    angSpeedKnob->setValue (plain (c->AngSpeed) / 100.0, quietly);
    radiusKnob->setValue (plain (c->Radius) / 100.0, quietly);
    // The inverse of the conversion in sliderValueChanged: 0 dB gives 1, and -gainRange gives -1 +
    // 1 = 0.
    gainKnob->setValue (plain (c->Gain) / gainRange + 1.0, quietly);
}

void SorvaneStripComponent::sliderValueChanged (juce::Slider* slider)
{
    const auto v = (float) slider->getValue();
    const auto* c = control();
    if (c == nullptr)
        return;

    const std::pair<juce::Slider*, juce::RangedAudioParameter*> percentKnobs[] = {
        { xSpeedKnob.get(), c->XSpeed },     { ySpeedKnob.get(), c->YSpeed }, { maxSpeedKnob.get(), c->MaxSpeed },
        { angSpeedKnob.get(), c->AngSpeed }, { radiusKnob.get(), c->Radius },
    };

    // The first match ends the handler. A knob at 0.25 assigns 25, undoing the division by 100 in
    // update().
    for (const auto& [knob, parameter] : percentKnobs)
        if (slider == knob)
            return assignParameter (*parameter, 100.0f * v);

    if (slider == gainKnob.get())
        assignParameter (*c->Gain, (1.0f - v) * -gainRange);
}

void SorvaneStripComponent::buttonClicked (juce::Button* button)
{
    const auto* c = control();
    if (c == nullptr)
        return;

    // A button that is neither of the two leaves the parameter null, and the click is ignored.
    auto* parameter = button == soloButton.get() ? c->Solo : button == muteButton.get() ? c->Mute : nullptr;
    if (parameter == nullptr)
        return;

    // The toggle starts from the parameter, not from the button's look, so it is right even if the
    // host has changed the value since the last click.
    const auto next = parameter->getValue() >= 0.5f ? 0.0f : 1.0f;
    parameter->setValue (next);
    // setValue does not itself tell the parameter's listeners, so they are told separately.
    parameter->sendValueChangedMessageToListeners (next);
    repaint();
}

void SorvaneStripComponent::resized()
{
    const auto w = getWidth();
    auto clampW = [] (int v) { return juce::jmax (0, v); };

    // At the standard width of 80, mute gets min (56, 28) = 28 pixels and solo 80 - 52 = 28.
    // Narrower strips shrink both, and the clamp keeps the widths from going negative.
    muteButton->setBounds (12, 38, juce::jmin (clampW (w - 24), 28), 20);
    soloButton->setBounds (40, 38, clampW (w - 52), 20);

    // Each knob takes 29 pixels for its label and 66 for itself, a pitch of 95. The first sits at
    // 58 + 29 = 87 and the sixth at 562, ending at 628 within a strip of 640; in a shorter strip
    // the lower knobs are cut down to a height of 0.
    int y = 38 + 20;
    for (auto* knob : { gainKnob.get(), xSpeedKnob.get(), ySpeedKnob.get(), maxSpeedKnob.get(), angSpeedKnob.get(), radiusKnob.get() })
    {
        y += 29;
        knob->setBounds (7, y, clampW (w - 14), juce::jmax (0, juce::jmin (66, getHeight() - y)));
        y += 66;
    }
}

void SorvaneStripComponent::setSourceName (const juce::String& newName)
{
    if (newName == name)
        return;
    name = newName;
    repaint();
}

void SorvaneStripComponent::paint (juce::Graphics& g)
{
    const auto w = getWidth(), h = getHeight();
    g.fillAll (juce::Colour (0xff26272a));
    g.setColour (juce::Colours::white);

    const auto& font = faces->comfortaaLight;
    g.setFont (font.withHeight (14.0f));
    // index counts from 0 and the display from 1, so source 0 without a name is drawn as "1".
    g.drawText (name.isEmpty() ? juce::String (index + 1) : juce::String (index + 1) + " " + name, 0, 12, w, 14,
                juce::Justification::centred, true);

    g.setFont (font.withHeight (10.0f));
    // Same order as the knobs in resized(). The labels start at 70 and are 11 high, which ends the
    // first at 81, just above its knob at 87, and the pitch of 95 keeps the others in step.
    const char* labels[] = { "gain", "x spd", "y spd", "mls", "a spd", "radius" };
    for (int i = 0; i < 6; ++i)
        g.drawText (labels[i], 0, 70 + 95 * i, w, 11, juce::Justification::centred, true);

    g.drawVerticalLine (w - 1, 12.0f, (float) (h - 12));
}

#include "core/PluginParameters.h"

#include "core/LayoutFile.h"

#include <cmath>
#include <cstdlib>
#include <optional>

namespace
{
// A value that is not a finite number (NaN or an infinity, from a host or a text entry) cannot
// place, move or weigh a source: the parameter takes its default instead and tells the host so.
// The framework clamps a normalised value into 0 .. 1 before storing it, so the raw value is
// judged where it is announced, by the parameter listening to itself.
//
// The host is told of the default later, by MarivoParameters::tellHostOfReplacedValues: told
// within the host's own call, the framework's VST2 client would take the notice for the echo of
// that call and drop it, and then pass the NaN on to the host as the parameter's new value.
struct ReplacedValueFlag
{
    std::atomic<bool> replaced { false };
};

template <typename Base>
class FiniteParameter : public Base, public ReplacedValueFlag, private juce::AudioProcessorParameter::Listener
{
public:
    template <typename... Args>
    explicit FiniteParameter (Args&&... args)
        : Base (std::forward<Args> (args)...)
    {
        this->addListener (this);
    }

    ~FiniteParameter() override { this->removeListener (this); }

private:
    void parameterValueChanged (int, float newValue) override
    {
        if (std::isfinite (newValue))
            return;

        auto& parameter = static_cast<juce::AudioProcessorParameter&> (*this);
        parameter.setValue (parameter.getDefaultValue());
        this->replaced.store (true);
    }

    void parameterGestureChanged (int, bool) override {}
};

const juce::Identifier rendererIdProperty { sorvane::stored::rendererId };
const juce::Identifier oscAddressProperty { sorvane::stored::oscAddress };
const juce::Identifier oscPortProperty { sorvane::stored::oscPort };
} // namespace

const juce::Identifier MarivoParameters::stateType { sorvane::stored::stateType };

MarivoParameters::MarivoParameters (juce::AudioProcessor& processor, int sources)
    // One parameter set per input channel the processor counts while it is built: the
    // sources plus the sync input, so the last set belongs to no source.
    : treeState (processor, nullptr, stateType, createParameterLayout (processor.getTotalNumInputChannels())),
      numSources (sources),
      scale (2.0f)
{
    controls.resize ((size_t) numSources);
    bindSourceControls();

    for (auto* parameter : processor.getParameters())
        if (auto* flag = dynamic_cast<ReplacedValueFlag*> (parameter))
            replacedValueFlags.emplace_back (parameter, &flag->replaced);
}

MarivoParameters::~MarivoParameters() { cancelPendingUpdate(); }

void MarivoParameters::tellHostOfReplacedValues()
{
    for (auto& [parameter, replaced] : replacedValueFlags)
        if (replaced->exchange (false))
            parameter->setValueNotifyingHost (parameter->getValue());
}

juce::AudioProcessorValueTreeState::ParameterLayout MarivoParameters::createParameterLayout (int parameterSets)
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    for (int set = 0; set < parameterSets; ++set)
    {
        for (const auto& slot : sourceParameterSpecs)
        {
            const juce::ParameterID id { sorvane::stored::parameterId (slot.idStem, set), 0 };
            const auto name = slot.nameStem + juce::String (set + 1);

            if (slot.isSwitch)
                layout.add (std::make_unique<FiniteParameter<juce::AudioParameterBool>> (id, name, slot.defaultValue >= 0.5f));
            else
                layout.add (std::make_unique<FiniteParameter<juce::AudioParameterFloat>> (
                    id, name, juce::NormalisableRange<float> (slot.minimum, slot.maximum), slot.defaultValue));
        }
    }

    return layout;
}

void MarivoParameters::bindSourceControls()
{
    for (int k = 0; k < numSources; ++k)
    {
        auto& control = controls[(size_t) k];
        juce::RangedAudioParameter** fields[parametersPerSource] = { &control.XPos,     &control.YPos,     &control.XSpeed, &control.YSpeed,
                                                                     &control.MaxSpeed, &control.AngSpeed, &control.Radius, &control.Gain,
                                                                     &control.Mute,     &control.Solo };

        for (int slot = 0; slot < parametersPerSource; ++slot)
            *fields[slot] = treeState.getParameter (sorvane::stored::parameterId (sourceParameterSpecs[slot].idStem, k));
    }
}

int MarivoParameters::rendererId() const
{
    const auto id = setting (rendererIdProperty);
    return id.isVoid() ? 1 : (int) id;
}

juce::String MarivoParameters::oscAddress() const { return setting (oscAddressProperty, defaultOscAddress).toString(); }

int MarivoParameters::oscPort() const
{
    // atoi, as the setting has always been read: leading digits count, anything else is 0.
    const auto text = setting (oscPortProperty, defaultOscPort).toString();
    return std::atoi (text.toRawUTF8()); // NOLINT(cert-err34-c): the lenient reading is the format
}

namespace
{
// Whether the state tree may be changed here: on the message thread, or anywhere in a process
// that has none (the framework's timer then never runs).
bool mayChangeTheTree()
{
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    return messageManager == nullptr || messageManager->isThisTheMessageThread();
}
} // namespace

juce::var MarivoParameters::setting (const juce::Identifier& name, const juce::var& fallback) const
{
    const juce::ScopedLock lock (stateLock);
    if (const auto* pending = pendingSettings.getVarPointer (name))
        return *pending;
    return treeState.state.getProperty (name, fallback);
}

bool MarivoParameters::hasSetting (const juce::Identifier& name) const
{
    const juce::ScopedLock lock (stateLock);
    return pendingSettings.contains (name) || treeState.state.hasProperty (name);
}

void MarivoParameters::setSetting (const juce::Identifier& name, const juce::var& value)
{
    const juce::ScopedLock lock (stateLock);

    if (mayChangeTheTree())
    {
        pendingSettings.remove (name);
        treeState.state.setProperty (name, value, nullptr);
        return;
    }

    pendingSettings.set (name, value);
    triggerAsyncUpdate();
}

void MarivoParameters::handleAsyncUpdate()
{
    const juce::ScopedLock lock (stateLock);
    for (const auto& [name, value] : pendingSettings)
        treeState.state.setProperty (name, value, nullptr);
    pendingSettings.clear();
}

juce::ValueTree MarivoParameters::copyState()
{
    const juce::ScopedLock lock (stateLock);
    // The copy belongs to the caller alone: the settings still held aside are written into it.
    auto copy = treeState.copyState();
    for (const auto& [name, value] : pendingSettings)
        copy.setProperty (name, value, nullptr);
    return copy;
}

void MarivoParameters::replaceState (const juce::ValueTree& newState)
{
    const juce::ScopedLock lock (stateLock);
    pendingSettings.clear();
    treeState.replaceState (newState);
}

namespace
{
// A parameter value as stored text, or nothing when it is no number a float holds: NaN, an
// infinity, or beyond the float range. The text is read here rather than by the framework,
// whose reader overflows a signed int on an exponent of ten digits or more ("1e3095555555").
std::optional<double> storedValue (const juce::String& text)
{
    const auto word = text.trimStart().toLowerCase().trimCharactersAtStart ("+-");
    if (word.startsWith ("nan") || word.startsWith ("inf"))
        return {};

    bool ok = true;
    const auto value = LayoutFile::readReal (text, ok);
    if (! ok || ! std::isfinite (value))
        return {};
    return value;
}
} // namespace

void replaceNonFiniteValues (juce::XmlElement& state, const juce::AudioProcessorValueTreeState& treeState)
{
    // Every child, whatever its tag: the framework finds a parameter's element by its id alone.
    for (auto* param : state.getChildIterator())
    {
        if (! param->hasAttribute (sorvane::stored::valueAttribute))
            continue;

        // A number is written back as plain text, which is all the framework then reads.
        if (const auto value = storedValue (param->getStringAttribute (sorvane::stored::valueAttribute)))
        {
            param->setAttribute (sorvane::stored::valueAttribute, *value);
            continue;
        }

        if (auto* parameter = treeState.getParameter (param->getStringAttribute (sorvane::stored::idAttribute)))
            param->setAttribute (sorvane::stored::valueAttribute, parameter->convertFrom0to1 (parameter->getDefaultValue()));
        else
            param->removeAttribute (sorvane::stored::valueAttribute);
    }
}

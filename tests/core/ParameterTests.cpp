/*
 * Checks the parameters and settings that the processor shows to a host and to the rest of the
 * plugin. Each test builds its own TestProcessor. The parameters are reached by two routes, the
 * flat list a host indexes and the per-source control records, and both are checked by parameter
 * id. Settings are properties of the value tree state, written directly or through setSetting. The
 * last two tests depend on order: timerCallback or the message loop has to run before a deferred
 * notice or write shows up.
 */
#include "core/PluginProcessor.h"
#include "core/StateFormat.h"
#include "tests/support/TestProcessor.h"

#include <gtest/gtest.h>

#include <limits>
#include <thread>
#include <utility>
#include <vector>

// Selects the table rows and the expected sizes. The tests tell two cases apart: 32 sources, and
// otherwise a list of 90 parameters.
const int sourceCount = sorvane::plugin::variant().sources;

namespace
{
// The index is ten times the zero-based set number plus the offset within the set: Gain16 is 16 *
// 10 + 7 = 167. Ids count from zero and display names from one, so Gain16 is shown as Gain17.
struct ParameterRow
{
    int build; // the source count of the build the row belongs to
    int index;
    const char* id;
    const char* name;
    bool isSwitch;
    float minimum, maximum, defaultValue;
};

// First, a middle and the last (unused) parameter set of each build, as a host indexes them.
const ParameterRow parameterRows[] = {
    { 32, 0, "XPos0", "X position1", false, 0, 100, 50 },
    { 32, 1, "YPos0", "Y position1", false, 0, 100, 50 },
    { 32, 2, "XSpeed0", "X speed1", false, 0, 100, 50 },
    { 32, 3, "YSpeed0", "Y speed1", false, 0, 100, 50 },
    { 32, 4, "MaxSpeed0", "Max Speed1", false, 0, 100, 25 },
    { 32, 5, "AngSpeed0", "Ang speed1", false, 0, 100, 50 },
    { 32, 6, "Radius0", "Radius1", false, 0, 100, 25 },
    { 32, 7, "Gain0", "Gain1", false, -72, 0, -3 },
    { 32, 8, "Mute0", "Mute1", true, 0, 1, 0 },
    { 32, 9, "Solo0", "Solo1", true, 0, 1, 0 },
    { 32, 160, "XPos16", "X position17", false, 0, 100, 50 },
    { 32, 167, "Gain16", "Gain17", false, -72, 0, -3 },
    { 32, 319, "Solo31", "Solo32", true, 0, 1, 0 },
    { 32, 320, "XPos32", "X position33", false, 0, 100, 50 },
    { 32, 324, "MaxSpeed32", "Max Speed33", false, 0, 100, 25 },
    { 32, 327, "Gain32", "Gain33", false, -72, 0, -3 },
    { 32, 328, "Mute32", "Mute33", true, 0, 1, 0 },
    { 32, 329, "Solo32", "Solo33", true, 0, 1, 0 },

    { 8, 0, "XPos0", "X position1", false, 0, 100, 50 },
    { 8, 7, "Gain0", "Gain1", false, -72, 0, -3 },
    { 8, 9, "Solo0", "Solo1", true, 0, 1, 0 },
    { 8, 46, "Radius4", "Radius5", false, 0, 100, 25 },
    { 8, 47, "Gain4", "Gain5", false, -72, 0, -3 },
    { 8, 80, "XPos8", "X position9", false, 0, 100, 50 },
    { 8, 85, "AngSpeed8", "Ang speed9", false, 0, 100, 50 },
    { 8, 89, "Solo8", "Solo9", true, 0, 1, 0 },
};
} // namespace

TEST (Parameters, HostIndexIdNameRangeAndDefault)
{
    TestProcessor processor;
    const auto& params = processor.getParameters();
    // Ten parameters for each source and for one extra set: 33 * 10 = 330, or 9 * 10 = 90. The row
    // indices below assume this length, so a mismatch ends the test.
    ASSERT_EQ (params.size(), sourceCount == 32 ? 330 : 90);

    int checked = 0;
    for (const auto& row : parameterRows)
    {
        if (row.build != sourceCount)
            continue;

        SCOPED_TRACE (row.id);
        ++checked;
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (params[row.index]);
        ASSERT_NE (ranged, nullptr);

        EXPECT_EQ (ranged->getParameterID(), row.id);
        EXPECT_EQ (ranged->getName (64), row.name);
        EXPECT_EQ (ranged->getLabel(), "");
        EXPECT_EQ (dynamic_cast<juce::AudioParameterBool*> (ranged) != nullptr, row.isSwitch);

        const auto& range = ranged->getNormalisableRange();
        EXPECT_EQ (range.start, row.minimum);
        EXPECT_EQ (range.end, row.maximum);
        EXPECT_EQ (range.skew, 1.0f);
        EXPECT_EQ (range.interval, row.isSwitch ? 1.0f : 0.0f);
        // getDefaultValue is on the 0 to 1 scale. For Gain0 it is (-3 + 72) / 72, about 0.958,
        // which the range turns back into -3; the comparison allows for the rounding on the way.
        EXPECT_FLOAT_EQ (range.convertFrom0to1 (ranged->getDefaultValue()), row.defaultValue);
        EXPECT_FLOAT_EQ (ranged->convertFrom0to1 (ranged->getValue()), row.defaultValue);
    }

    // Without a matching row the loop would check nothing and the test would still pass.
    EXPECT_GT (checked, 0);
}

TEST (Parameters, SourceControlsReferTheirSourcesParameters)
{
    TestProcessor processor;
    auto& p = processor.core().parameters();

    EXPECT_EQ (p.sourceCount(), sourceCount);
    EXPECT_EQ (p.positionScale(), 2.0f);
    ASSERT_EQ (p.sourceControls().size(), (size_t) sourceCount);

    for (int k = 0; k < sourceCount; ++k)
    {
        const auto& c = p.sourceControls()[(size_t) k];
        const auto n = juce::String (k);
        // Pairs each pointer with its id stem, so that two swapped members, such as XPos and YPos,
        // show up as a wrong id.
        const std::pair<juce::RangedAudioParameter*, juce::String> fields[] = {
            { c.XPos, "XPos" },         { c.YPos, "YPos" },     { c.XSpeed, "XSpeed" }, { c.YSpeed, "YSpeed" }, { c.MaxSpeed, "MaxSpeed" },
            { c.AngSpeed, "AngSpeed" }, { c.Radius, "Radius" }, { c.Gain, "Gain" },     { c.Mute, "Mute" },     { c.Solo, "Solo" },
        };

        for (const auto& [param, stem] : fields)
        {
            ASSERT_NE (param, nullptr) << stem << k;
            EXPECT_EQ (param->getParameterID(), stem + n);
        }

        // Motion starts from zero although the positions default to 50: the first motion
        // tick computes the current position from the parameters.
        EXPECT_EQ (c.currentX, 0.0f);
        EXPECT_EQ (c.currentY, 0.0f);
        EXPECT_EQ (c.angle, 0.0f);
        EXPECT_EQ (c.offsetX, 0.0f);
        EXPECT_EQ (c.offsetY, 0.0f);
    }

    // The last control record is the last source's; the extra parameter set has none.
    EXPECT_EQ (p.sourceControls().back().Gain->getParameterID(), "Gain" + juce::String (sourceCount - 1));
    // Compares pointers: the record must refer to the very object held by the value tree state,
    // not to another one with the same id.
    EXPECT_EQ (p.sourceControls().back().Gain, p.valueTreeState().getParameter ("Gain" + juce::String (sourceCount - 1)));
}

namespace
{
struct AccessorRow
{
    const char* text; // null: property absent
    int rendererId;
    int oscPort;
};

// An absent property gives the defaults 1 and 7130, but one that is present without a number gives
// 0, not the default. Leading spaces are skipped and reading stops at the first character that is
// no digit, so "57120abc" gives 57120.
const AccessorRow accessorRows[] = {
    { nullptr, 1, 7130 },         { "2", 2, 2 },     { "9000", 9000, 9000 }, { "letters", 0, 0 }, { "", 0, 0 },
    { "57120abc", 57120, 57120 }, { " 42", 42, 42 },
};
} // namespace

TEST (Parameters, SettingsAccessorsReadTheStateTree)
{
    for (const auto& row : accessorRows)
    {
        SCOPED_TRACE (row.text == nullptr ? "absent" : row.text);
        TestProcessor processor;
        auto& state = processor.core().parameters().valueTreeState().state;

        if (row.text != nullptr)
        {
            // Stored as text, so the accessors have to convert it. Both properties get the same
            // text, which lets one row check both.
            state.setProperty (sorvane::stored::rendererId, row.text, nullptr);
            state.setProperty (sorvane::stored::oscPort, row.text, nullptr);
        }

        EXPECT_EQ (processor.core().parameters().rendererId(), row.rendererId);
        EXPECT_EQ (processor.core().parameters().oscPort(), row.oscPort);
    }
}

TEST (Parameters, OscAddressDefaultsToAnAdministrativelyScopedMulticastGroup)
{
    TestProcessor processor;
    const auto address = processor.core().parameters().oscAddress();

    juce::StringArray octets;
    octets.addTokens (address, ".", "");
    ASSERT_EQ (octets.size(), 4);
    EXPECT_EQ (octets[0].getIntValue(), 239); // 239.0.0.0/8, organisation-local multicast

    // Changed in the tree after a first read, so an accessor that kept the earlier address would
    // fail here.
    processor.core().parameters().valueTreeState().state.setProperty (sorvane::stored::oscAddress, "192.168.1.20", nullptr);
    EXPECT_EQ (processor.core().parameters().oscAddress(), "192.168.1.20");
}

TEST (Parameters, AHostThatSetsAValueThatIsNoNumberIsToldTheDefaultLast)
{
    // What a host hears of a parameter: every notice a processor listener gets (the VST2
    // client passes each on as automation, but drops one made within the host's own call).
    struct Host : juce::AudioProcessorListener
    {
        // Parameter index and value on the 0 to 1 scale, in order of arrival, so back() is the
        // latest notice.
        std::vector<std::pair<int, float>> told;
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override { told.emplace_back (index, value); }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    };

    // Both must end at the default. Merely limiting infinity to the 0 to 1 scale would give 1,
    // which is the default of none of the three parameters (0.5, about 0.958 and 0).
    for (const auto bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
        for (const char* id : { "XPos0", "Gain3", "Mute1" })
        {
            SCOPED_TRACE (id);
            TestProcessor processor;
            Host host;
            processor.addListener (&host);
            auto* parameter = processor.core().parameters().valueTreeState().getParameter (id);
            // Moves the parameter off its default first; otherwise finding the default after the
            // bad value would prove nothing.
            parameter->setValueNotifyingHost (0.75f);
            parameter->setValueNotifyingHost (bad);
            EXPECT_EQ (parameter->getValue(), parameter->getDefaultValue()) << "the value is replaced at once";

            processor.timerCallback();
            ASSERT_FALSE (host.told.empty());
            EXPECT_EQ (host.told.back().first, parameter->getParameterIndex());
            EXPECT_EQ (host.told.back().second, parameter->getDefaultValue()) << "the last value the host hears";

            // Told once: the next tick says nothing more.
            const auto notices = host.told.size();
            processor.timerCallback();
            EXPECT_EQ (host.told.size(), notices);
            // The host is destroyed before the processor, so it has to be taken off the listener
            // list while it still exists.
            processor.removeListener (&host);
        }
}

TEST (Parameters, ASettingWrittenOffTheMessageThreadIsReadAtOnceAndReachesTheTreeOnIt)
{
    // The framework's own timer writes into the state tree on the message thread: a setting
    // written on another thread waits to be written there, and is what is read meanwhile.
    TestProcessor processor;
    auto& parameters = processor.core().parameters();
    std::thread other ([&] { parameters.setSetting (sorvane::stored::layoutFilePath, "/layouts/hall.xml"); });
    // After the join the call has finished, but the message loop has not run, so the checks below
    // see the setting while it waits: missing from the tree, yet present in hasSetting, setting
    // and copyState.
    other.join();

    EXPECT_FALSE (parameters.valueTreeState().state.hasProperty (sorvane::stored::layoutFilePath));
    EXPECT_TRUE (parameters.hasSetting (sorvane::stored::layoutFilePath));
    EXPECT_EQ (parameters.setting (sorvane::stored::layoutFilePath).toString(), "/layouts/hall.xml");
    EXPECT_EQ (parameters.copyState()[sorvane::stored::layoutFilePath].toString(), "/layouts/hall.xml");

    // Runs the message loop for 50 ms so that the waiting write can be carried out on this thread.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_EQ (parameters.valueTreeState().state[sorvane::stored::layoutFilePath].toString(), "/layouts/hall.xml");

    // A state restored after it replaces it, written or not.
    std::thread again ([&] { parameters.setSetting (sorvane::stored::layoutFilePath, "/layouts/other.xml"); });
    again.join();
    auto restored = parameters.copyState();
    // The copy includes the waiting value, so the property is removed to get a state without the
    // setting.
    restored.removeProperty (sorvane::stored::layoutFilePath, nullptr);
    // The write of other.xml is still waiting here and has to be dropped. Carried out later, it
    // would bring the setting back over the restored state.
    parameters.replaceState (restored);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_FALSE (parameters.hasSetting (sorvane::stored::layoutFilePath));
}

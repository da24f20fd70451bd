/*
 * Checks the block in which the plug-in saves its state: its exact bytes, the round trip of
 * parameters and settings, and how loading treats damaged or unusual input. Small helpers read and
 * write the header, pull the XML text out of a block and wrap other text as a block. The tests
 * save one processor, alter the result as bytes or as XML, load it into another processor and
 * compare parameters, settings or the whole saved block. Where a test must show that loading had
 * an effect or had none, the receiving processor is first moved away from its defaults.
 */
#include "core/PluginProcessor.h"
#include "core/PluginState.h"
#include "core/StateFormat.h"
#include "tests/support/TestProcessor.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
juce::MemoryBlock stateOf (MarivoAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

// Starts with the highest byte and shifts it up, so bytes 01 02 00 00 give 0x0201, or 513. The
// cast to an unsigned byte matters: a plain char of 0x80 or more could be sign-extended and set
// all the higher bits of the result.
std::uint32_t readLE32 (const juce::MemoryBlock& b, size_t offset)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | (std::uint8_t) b[offset + (size_t) i];
    return v;
}

// Stores the low byte first, the reverse of readLE32. It overwrites four bytes in place and does
// not grow the block, so offset + 4 must lie within its size.
void writeLE32 (juce::MemoryBlock& b, size_t offset, std::uint32_t v)
{
    for (size_t i = 0; i < 4; ++i)
        b[offset + i] = (char) ((v >> (8 * i)) & 0xff);
}

// A block as the plug-in writes it, for arbitrary XML text.
juce::MemoryBlock blockWithText (const std::string& text)
{
    juce::MemoryBlock b;
    // Eight header bytes, the text and one final zero byte. The true argument clears the new
    // memory, which is what supplies that final zero; cases that need a block without it cut the
    // last byte off again.
    b.setSize (8 + text.size() + 1, true);
    writeLE32 (b, 0, PluginState::magic);
    writeLE32 (b, 4, (std::uint32_t) text.size());
    // Copies by length, not up to a terminator, so text with zero bytes inside it (the UTF-16
    // cases) arrives whole.
    std::memcpy (static_cast<char*> (b.getData()) + 8, text.data(), text.size());
    return b;
}

// Parameters hold a normalised value from 0 to 1; this converts it to the parameter's own range,
// so tests can compare with numbers such as -3. The id must name an existing parameter, because
// the pointer is used unchecked.
float plainValue (MarivoAudioProcessor& p, const juce::String& id)
{
    auto* param = p.core().parameters().valueTreeState().getParameter (id);
    return param->convertFrom0to1 (param->getValue());
}

void setPlainValue (MarivoAudioProcessor& p, const juce::String& id, float value)
{
    auto* param = p.core().parameters().valueTreeState().getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

// Moves every parameter away from its default and sets all six settings.
void makeDistinctive (MarivoAudioProcessor& p)
{
    // The fixed seed gives each processor the same sequence of values, so two processors set up
    // here agree with each other. A test that needs them to differ must change a value itself, as
    // the Gain3 test does.
    juce::Random random (1234);

    for (auto* param : p.getParameters())
        param->setValueNotifyingHost (random.nextFloat());

    auto& state = p.core().parameters().valueTreeState().state;
    state.setProperty (sorvane::stored::rendererId, 2, nullptr);
    state.setProperty (sorvane::stored::layoutFilePath, "/studio/layouts/hall.xml", nullptr);
    state.setProperty (sorvane::stored::lastDirectory, "/studio/layouts", nullptr);
    state.setProperty (sorvane::stored::oscAddress, "127.0.0.1", nullptr);
    state.setProperty (sorvane::stored::oscPort, "9001", nullptr);
    state.setProperty (sorvane::stored::layoutRotated, true, nullptr);
}
} // namespace

TEST (State, BlockLayoutByteForByte)
{
    TestProcessor processor;
    processor.core().parameters().valueTreeState().state.setProperty (sorvane::stored::rendererId, 2, nullptr);
    const auto block = stateOf (processor);

    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (std::memcmp (block.getData(), "VC2!", 4), 0);
    // The stated length counts the text alone: the block's size less 8 header bytes and the final
    // zero.
    EXPECT_EQ (readLE32 (block, 4), block.getSize() - 9);
    EXPECT_EQ (block[block.getSize() - 1], 0);

    const std::string text (static_cast<const char*> (block.getData()) + 8, block.getSize() - 9);
    EXPECT_EQ (text.find ('\n'), std::string::npos);
    EXPECT_EQ (text.find ('\0'), std::string::npos);
    // Searching backwards from position 0 can match at the very start alone, so this is a prefix
    // test. RendererId was set above so that the root has a known attribute to show.
    EXPECT_EQ (text.rfind ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMETERS RendererId=\"2\"><PARAM id=\"", 0), 0u) << text;
    EXPECT_NE (text.find ("<PARAM id=\"Gain0\" value=\"-3.0\"/>"), std::string::npos) << text;
    EXPECT_NE (text.find ("<PARAM id=\"Mute0\" value=\"0.0\"/>"), std::string::npos) << text;
    EXPECT_EQ (text.substr (text.size() - 13), "</PARAMETERS>");

    // Writing replaces whatever the block held before.
    juce::MemoryBlock reused (100000, true);
    // The old content is far longer than the new state, so a leftover tail or stale size would
    // make the comparison fail.
    processor.getStateInformation (reused);
    EXPECT_EQ (reused, block);
}

TEST (State, RoundTripRestoresEveryParameterAndSetting)
{
    TestProcessor original;
    makeDistinctive (original);
    const auto block = stateOf (original);

    TestProcessor restored;
    restored.setStateInformation (block.getData(), (int) block.getSize());

    for (auto* param : original.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param);
        // Values travel as decimal text, so a small tolerance allows for rounding on the way.
        EXPECT_NEAR (plainValue (restored, ranged->getParameterID()), plainValue (original, ranged->getParameterID()), 1e-4)
            << ranged->getParameterID();
    }

    // Restored settings are text; readers convert them back with the same meaning.
    const auto& state = restored.core().parameters().valueTreeState().state;
    // The property was set as the integer 2 but comes back from XML as the string "2", hence the
    // comparison as text.
    EXPECT_EQ (state[sorvane::stored::rendererId].toString(), "2");
    EXPECT_EQ (state[sorvane::stored::layoutFilePath].toString(), "/studio/layouts/hall.xml");
    EXPECT_EQ (state[sorvane::stored::lastDirectory].toString(), "/studio/layouts");
    EXPECT_EQ (state[sorvane::stored::oscAddress].toString(), "127.0.0.1");
    EXPECT_EQ (state[sorvane::stored::oscPort].toString(), "9001");
    EXPECT_EQ (state[sorvane::stored::layoutRotated].toString(), "1");
    EXPECT_TRUE ((bool) state[sorvane::stored::layoutRotated]);
    EXPECT_EQ (restored.core().parameters().rendererId(), 2);
    EXPECT_EQ (restored.core().parameters().oscPort(), 9001);
    EXPECT_EQ (restored.core().parameters().oscAddress(), "127.0.0.1");

    // ... and writing the restored state gives the same block again.
    EXPECT_EQ (stateOf (restored), block);
}

namespace
{
// The two outcomes a case can have: the processor's saved state stays identical, or its parameters
// return to their defaults because the block came from a default processor.
enum class Expect
{
    unchanged,
    accepted
};

struct BlockCase
{
    const char* what;
    Expect expect;
    std::function<juce::MemoryBlock (const juce::MemoryBlock& valid)> make;
};

// Cuts off the 8 header bytes and the final zero. The block must hold at least 9 bytes, since the
// unsigned subtraction would wrap below that.
std::string textOf (const juce::MemoryBlock& valid)
{
    return std::string (static_cast<const char*> (valid.getData()) + 8, valid.getSize() - 9);
}

// ASCII text as UTF-16, little-endian, after its byte-order mark.
std::string utf16 (const std::string& ascii)
{
    std::string bytes = "\xff\xfe";
    // Each ASCII character becomes its own byte followed by a zero high byte, so 'A' turns into 41
    // 00. The braces build a two-character string that keeps the zero.
    for (const auto c : ascii)
        bytes += std::string { c, '\0' };
    return bytes;
}

// Each case starts from the block of a processor at its defaults; the processor it is
// given to holds distinctive values, so an accepted block visibly resets them.
const BlockCase blockCases[] = {
    { "empty", Expect::unchanged, [] (const auto&) { return juce::MemoryBlock(); } },
    { "8 bytes", Expect::unchanged, [] (const auto& v) { return juce::MemoryBlock (v.getData(), 8); } },
    { "wrong magic", Expect::unchanged,
      [] (const auto& v) {
          auto b = v;
          b[3] = 'X';
          return b;
      } },
    { "zero length", Expect::unchanged,
      [] (const auto& v) {
          auto b = v;
          writeLE32 (b, 4, 0);
          return b;
      } },
    { "negative length", Expect::unchanged,
      [] (const auto& v) {
          auto b = v;
          // Read as a signed 32-bit number, 0xFFFFFFF0 is -16.
          writeLE32 (b, 4, 0xFFFFFFF0u);
          return b;
      } },
    { "zero byte first", Expect::unchanged,
      [] (const auto& v) {
          auto b = v;
          b[8] = 0;
          return b;
      } },
    { "not XML", Expect::unchanged, [] (const auto&) { return blockWithText ("this is not a plug-in state"); } },
    { "truncated XML", Expect::unchanged,
      [] (const auto& v) {
          auto t = textOf (v);
          return blockWithText (t.substr (0, t.size() / 2));
      } },
    { "length beyond a cut block", Expect::unchanged, [] (const auto& v) { return juce::MemoryBlock (v.getData(), v.getSize() / 2); } },
    { "other root name", Expect::unchanged,
      [] (const auto&) { return blockWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PRESET/>"); } },
    { "invalid UTF-8", Expect::unchanged, [] (const auto&) { return blockWithText ("<PARAMETERS/>\xc3"); } },
    { "UTF-16 with a lone surrogate", Expect::unchanged,
      [] (const auto& v) {
          auto t = utf16 (textOf (v));
          // Puts the unit D800, low byte first, before the closing '>'. It is the first half of a
          // surrogate pair with no second half after it. The count of 2 is needed because the
          // literal begins with a zero byte, which would otherwise end it at once.
          t.insert (t.size() - 2, "\x00\xd8", 2);
          return blockWithText (t);
      } },
    { "length shorter than the text, no zero byte", Expect::unchanged,
      [] (const auto& v) {
          // The whole valid text is present, but the length stops inside an attribute value.
          const auto text = textOf (v);
          auto b = blockWithText (text);
          b.setSize (b.getSize() - 1);
          // The 7 characters of value=" are included, so the stated text ends just after the
          // opening quote. Reading past that length would find the complete, valid text and change
          // the state, which the case would report.
          writeLE32 (b, 4, (std::uint32_t) (text.find ("value=\"") + 7));
          return b;
      } },

    { "as written", Expect::accepted, [] (const auto& v) { return v; } },
    { "length beyond the block", Expect::accepted,
      [] (const auto& v) {
          auto b = v;
          // The largest positive signed length. The text itself is complete, so loading must go by
          // the bytes the block really has.
          writeLE32 (b, 4, 0x7FFFFFFF);
          return b;
      } },
    { "no final zero byte", Expect::accepted, [] (const auto& v) { return juce::MemoryBlock (v.getData(), v.getSize() - 1); } },
    { "bytes beyond the stated length, no zero byte", Expect::accepted,
      [] (const auto& v) {
          auto b = blockWithText (textOf (v) + "<PARAMETERS><PARAM id=\"Gain0\" value=\"-40\"/></PARAMETERS>");
          b.setSize (b.getSize() - 1);
          // The length covers the first document alone. The text after it sets Gain0 to -40, so
          // reading on would either break the parse or leave a value other than the default.
          writeLE32 (b, 4, (std::uint32_t) textOf (v).size());
          return b;
      } },
    { "UTF-16 with a byte-order mark", Expect::accepted, [] (const auto& v) { return blockWithText (utf16 (textOf (v))); } },
    { "UTF-16, a zero character after the root", Expect::accepted,
      [] (const auto& v) { return blockWithText (utf16 (textOf (v)) + std::string ("\0\0<\0", 4)); } },
    { "zero byte after the root", Expect::accepted,
      [] (const auto& v) { return blockWithText (textOf (v) + std::string ("\0<junk", 6)); } },
    { "lower-case root", Expect::accepted,
      [] (const auto& v) {
          auto t = textOf (v);
          // Both tags must change together or the XML would no longer be well formed. The search
          // strings are long enough not to match the <PARAM children, which keep their case.
          for (const char* tag : { "<PARAMETERS", "</PARAMETERS" })
          {
              const auto at = t.find (tag);
              const auto name = std::string (tag);
              t.replace (at, name.size(), juce::String (name).toLowerCase().toStdString());
          }
          return blockWithText (t);
      } },
};
} // namespace

TEST (State, MalformedBlocksChangeNothingAndValidOnesApply)
{
    TestProcessor defaults;
    const auto validBlock = stateOf (defaults);

    for (const auto& c : blockCases)
    {
        SCOPED_TRACE (c.what);
        TestProcessor processor;
        makeDistinctive (processor);
        // Taken after the distinctive values are set, so the later comparison covers settings as
        // well as parameters.
        const auto before = stateOf (processor);

        const auto block = c.make (validBlock);
        // An empty block is passed as a null pointer with size 0, so that combination is tested
        // too.
        processor.setStateInformation (block.isEmpty() ? nullptr : block.getData(), (int) block.getSize());

        if (c.expect == Expect::unchanged)
        {
            EXPECT_EQ (stateOf (processor), before);
        }
        else
        {
            for (auto* param : processor.getParameters())
            {
                // Compared as plain values: a switch snaps to off or on.
                const auto& range = dynamic_cast<juce::RangedAudioParameter*> (param)->getNormalisableRange();
                const auto plain = [&] (float v) { return range.snapToLegalValue (range.convertFrom0to1 (v)); };
                EXPECT_FLOAT_EQ (plain (param->getValue()), plain (param->getDefaultValue()));
            }

            // The default block carries no layout path, so the path set earlier must be gone:
            // loading replaces the stored settings and does not merge into them.
            EXPECT_FALSE (processor.core().parameters().valueTreeState().state.hasProperty (sorvane::stored::layoutFilePath));
        }
    }
}

TEST (State, MissingParameterReturnsToItsDefault)
{
    TestProcessor original;
    makeDistinctive (original);
    auto xml = juce::parseXML (textOf (stateOf (original)));
    ASSERT_NE (xml, nullptr);

    auto* gain = xml->getChildByAttribute (sorvane::stored::idAttribute, "Gain3");
    ASSERT_NE (gain, nullptr);
    // The true argument also deletes the element, so gain must not be used after this.
    xml->removeChildElement (gain, true);

    juce::MemoryBlock block;
    PluginState::writeChunk (*xml, block);

    TestProcessor restored;
    makeDistinctive (restored);
    // Gain3 is put at a known value away from its default of -3, so staying at -50 would show that
    // the missing entry had been skipped instead of reset.
    setPlainValue (restored, "Gain3", -50.0f);
    restored.setStateInformation (block.getData(), (int) block.getSize());

    EXPECT_FLOAT_EQ (plainValue (restored, "Gain3"), -3.0f);
    EXPECT_NEAR (plainValue (restored, "Gain2"), plainValue (original, "Gain2"), 1e-4);
    EXPECT_NEAR (plainValue (restored, "XPos3"), plainValue (original, "XPos3"), 1e-4);
    EXPECT_EQ (restored.core().parameters().valueTreeState().state[sorvane::stored::oscPort].toString(), "9001");
}

TEST (State, ChildrenNamingNoParameterAreKeptAndIgnored)
{
    TestProcessor original;
    auto xml = juce::parseXML (textOf (stateOf (original)));
    ASSERT_NE (xml, nullptr);
    auto* extra = xml->createNewChildElement (sorvane::stored::parameterTag);
    extra->setAttribute (sorvane::stored::idAttribute, "Retired7");
    extra->setAttribute (sorvane::stored::valueAttribute, 3.5);

    juce::MemoryBlock block;
    PluginState::writeChunk (*xml, block);

    TestProcessor restored;
    restored.setStateInformation (block.getData(), (int) block.getSize());

    // Looking up a missing child gives an invalid tree, so isValid shows that the unknown entry
    // survived loading.
    EXPECT_TRUE (
        restored.core().parameters().valueTreeState().state.getChildWithProperty (sorvane::stored::idAttribute, "Retired7").isValid());
    // XPos0 still has its default of 50, so the extra entry did not disturb a real parameter.
    EXPECT_FLOAT_EQ (plainValue (restored, "XPos0"), 50.0f);
}

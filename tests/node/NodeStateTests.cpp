// The render node's command line and state file: what is refused and why, the forms a state is
// read in and saved back in, the command line's overrides kept out of the file, and the atomic
// replacement of the file.

#include "core/LayoutFile.h"
#include "core/PluginState.h"
#include "core/StateFormat.h"
#include "node/NodeOptions.h"
#include "node/NodeProgram.h"
#include "node/StateFile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace
{
using namespace sorvane::node;

juce::StringArray words (const juce::String& line) { return juce::StringArray::fromTokens (line, " ", "'"); }

// A folder of the test's own, removed with all it holds when the test leaves its scope. The
// temporary file only lends its unused name, which becomes a directory here; holder must stay
// declared before dir, whose initialiser reads it.
struct Folder
{
    juce::TemporaryFile holder;
    juce::File dir = holder.getFile();
    Folder() { dir.createDirectory(); }
    ~Folder() { dir.deleteRecursively(); }
};

juce::File layoutFile() { return juce::File (SORVANE_SOURCE_DIR).getChildFile ("layouts/default-192.xml"); }

// A small state with a layout path, a remote port and one parameter. It has no renderer ID and no
// address to send to, and the test of the overrides relies on that: it needs one setting the file
// has and others it lacks.
juce::XmlElement stateWith (const juce::String& layoutPath)
{
    juce::XmlElement state (sorvane::stored::stateType);
    state.setAttribute (sorvane::stored::layoutFilePath, layoutPath);
    state.setAttribute (sorvane::stored::remotePort, 9000);
    auto* param = state.createNewChildElement (sorvane::stored::parameterTag);
    param->setAttribute (sorvane::stored::idAttribute, "XPos0");
    param->setAttribute (sorvane::stored::valueAttribute, 12.5);
    return state;
}
} // namespace

// Parsing works on text alone: the folder and files named here need not exist. Relative paths are
// resolved against the directory passed in, absolute ones are kept.
TEST (NodeOptions, EveryOptionIsReadWithItsDefaults)
{
    const auto cwd = juce::File ("/some/where");
    juce::String error;
    // The state is the one option that must be given, so this shortest line shows the default of
    // all the others.
    const auto defaults = parseOptions (words ("--state s.xml"), cwd, error);
    ASSERT_TRUE (defaults.has_value()) << error;
    EXPECT_EQ (defaults->state.getFullPathName(), "/some/where/s.xml");
    EXPECT_EQ (defaults->sources, 32);
    EXPECT_EQ (defaults->clientName, "sorvane");
    EXPECT_EQ (defaults->threads, 1);
    EXPECT_EQ (defaults->saveEverySeconds, 10.0);
    EXPECT_FALSE (defaults->readOnly);
    EXPECT_FALSE (defaults->layout.has_value());
    EXPECT_FALSE (defaults->rendererId.has_value());

    // --remote may be repeated; each NAME=VALUE adds an entry to a map, its value kept as text.
    const auto all = parseOptions (words ("--state /s.bin --layout l.xml --sources 64 --renderer-id 2 --remote RemotePort=9001 "
                                          "--remote RemoteFollow=1 --name wfs2 --connect-inputs system:capture_.* "
                                          "--connect-outputs madi:playback_[0-9]+ --threads 4 --save-every 2.5 --read-only"),
                                   cwd, error);
    ASSERT_TRUE (all.has_value()) << error;
    EXPECT_EQ (all->state.getFullPathName(), "/s.bin");
    EXPECT_EQ (all->layout->getFullPathName(), "/some/where/l.xml");
    EXPECT_EQ (all->sources, 64);
    EXPECT_EQ (*all->rendererId, 2);
    EXPECT_EQ (all->remote.at ("RemotePort"), "9001");
    EXPECT_EQ (all->remote.at ("RemoteFollow"), "1");
    EXPECT_EQ (all->clientName, "wfs2");
    EXPECT_EQ (all->connectInputs, "system:capture_.*");
    EXPECT_EQ (all->connectOutputs, "madi:playback_[0-9]+");
    EXPECT_EQ (all->threads, 4);
    EXPECT_EQ (all->saveEverySeconds, 2.5);
    EXPECT_TRUE (all->readOnly);
}

// Each line has a single fault, so the message can only be about that one. The numbers lie just
// outside the limits, 0 and 65 for sources or 0 and 17 for threads, and 2.5 shows that a fraction
// is refused, not cut to 2.
TEST (NodeOptions, BadValuesAreRefusedSayingWhatIsExpected)
{
    const struct
    {
        const char* line;
        const char* saying;
    } table[] = {
        { "--state s --sources 0", "--sources must be 1 to 64" },
        { "--state s --sources 65", "--sources must be 1 to 64" },
        { "--state s --sources 2.5", "--sources must be 1 to 64" },
        { "--state s --threads 0", "--threads must be 1 to 16" },
        { "--state s --threads 17", "--threads must be 1 to 16" },
        { "--state s --renderer-id -1", "--renderer-id must be a whole renderer ID" },
        { "--state s --remote Port=1", "--remote must be NAME=VALUE" },
        { "--state s --remote RemotePort", "--remote must be NAME=VALUE" },
        { "--state s --connect-inputs (", "--connect-inputs must be an extended regular expression" },
        { "--state s --connect-outputs [a", "--connect-outputs must be an extended regular expression" },
        { "--state s --name a:b", "--name must be a client name" },
        { "--state s --save-every 0", "--save-every must be a number of seconds" },
        { "--state s --sources", "--sources needs a value" },
        { "--state s --bogus 1", "unknown option '--bogus'" },
        { "--sources 4", "--state FILE is needed" },
    };
    for (const auto& row : table)
    {
        // A fresh string for each row, so a message left by the row before cannot pass for this
        // one's.
        juce::String error;
        EXPECT_FALSE (parseOptions (words (row.line), juce::File ("/"), error).has_value()) << row.line;
        // Only the beginning is compared; the rest of the message is free to change.
        EXPECT_TRUE (error.startsWith (row.saying)) << row.line << ": " << error;
    }
}

// Round trip through a file: encode, replace, read back. The reader has to tell the form from the
// content and report it, since that is what lets a later save keep the form.
TEST (NodeStateFile, AStateIsReadAsXmlOrChunkAndSavedInTheSameForm)
{
    Folder folder;
    const auto state = stateWith (layoutFile().getFullPathName());

    for (const auto form : { StateForm::xml, StateForm::chunk })
    {
        const auto file = folder.dir.getChildFile (form == StateForm::xml ? "s.xml" : "s.bin");
        juce::String error;
        ASSERT_TRUE (replaceAtomically (file, encodeState (state, form), error)) << error;

        // Starts as the wrong form on purpose: if readState left it untouched, the comparison
        // below would fail.
        StateForm read = form == StateForm::xml ? StateForm::chunk : StateForm::xml;
        const auto back = readState (file, read, error);
        ASSERT_NE (back, nullptr) << error;
        EXPECT_EQ (read, form);
        // With false the order of the attributes counts too, so the state must come back exactly
        // as it was written.
        EXPECT_TRUE (back->isEquivalentTo (&state, false));
        // An empty text means the state can be rendered, which is why this state names a layout
        // that really exists.
        EXPECT_EQ (stateProblem (*back), "");

        // The chunk is the plug-in's own; the XML is text.
        juce::MemoryBlock bytes;
        ASSERT_TRUE (file.loadFileAsData (bytes));
        // Both sides are truth values, so one line checks that the chunk begins with the magic
        // number and that the XML does not.
        EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes.getData()) == PluginState::magic, form == StateForm::chunk);
    }
    // Nothing but the two files is left in the folder.
    EXPECT_EQ (folder.dir.getNumberOfChildFiles (juce::File::findFiles), 2);
}

// Refusal happens at two stages: readState rejects a file that yields no state, and stateProblem
// rejects a state that was read but whose layout cannot be used.
TEST (NodeStateFile, UnusableStatesAreRefusedWithTheReason)
{
    Folder folder;
    // Writes one input file and returns it, so that the tables below can create their files as
    // they are filled in.
    const auto write = [&] (const char* name, const juce::MemoryBlock& bytes) {
        const auto f = folder.dir.getChildFile (name);
        // The framework deletes a file it is asked to replace with nothing.
        EXPECT_TRUE (bytes.isEmpty() ? f.create().wasOk() : f.replaceWithData (bytes.getData(), bytes.getSize()));
        return f;
    };
    // The byte count leaves out the terminating zero, so the file holds the text alone.
    const auto text = [] (const juce::String& s) { return juce::MemoryBlock (s.toRawUTF8(), s.getNumBytesAsUTF8()); };
    juce::MemoryBlock damagedChunk;
    PluginState::writeChunk (stateWith ("/x"), damagedChunk);
    // Cut to 14 bytes, the chunk still begins with its four-byte magic number. It is therefore
    // recognised as a chunk and called damaged, not taken for unknown content.
    damagedChunk.setSize (14);

    // The rows fail one step later each time: no file, no bytes, no known form, XML with the wrong
    // root element, and a chunk that breaks off.
    const struct
    {
        juce::File file;
        const char* saying;
    } unreadable[] = {
        { folder.dir.getChildFile ("missing.xml"), "does not exist" },
        { write ("empty.xml", {}), "is empty" },
        { write ("words.xml", text ("not a state at all")), "is neither a state chunk nor XML" },
        { write ("other.xml", text ("<PRESET/>")), "holds <PRESET>, not a state" },
        { write ("cut.bin", damagedChunk), "is a damaged state chunk" },
    };
    for (const auto& row : unreadable)
    {
        StateForm form {};
        juce::String error;
        EXPECT_EQ (readState (row.file, form, error), nullptr) << row.saying;
        EXPECT_TRUE (error.contains (row.saying)) << error;
    }

    // These states are built in memory, so only the layout is at fault: no path, a path to
    // nothing, and a file that exists but whose XML is never closed.
    const struct
    {
        juce::String layout;
        const char* saying;
    } unrenderable[] = {
        { "", "names no loudspeaker layout" },
        { folder.dir.getChildFile ("nowhere.xml").getFullPathName(), "does not exist" },
        { write ("broken-layout.xml", text ("<WFSLayout")).getFullPathName(), "cannot be used" },
    };
    for (const auto& row : unrenderable)
        EXPECT_TRUE (stateProblem (stateWith (row.layout)).contains (row.saying)) << stateProblem (stateWith (row.layout));
}

// Follows one setting through all stages: the file says port 9000, the override makes it 9100 for
// rendering, and the saved state says 9000 again.
TEST (NodeStateFile, OverridesAreRenderedButTheFileKeepsItsOwnSettings)
{
    NodeOptions options;
    options.layout = layoutFile();
    options.rendererId = 2;
    options.remote["RemotePort"] = "9100";
    options.remote["RemoteSendTo"] = "127.0.0.1:9200";
    // Kept unchanged to the end, because stateToSave takes the original settings from it. Its
    // layout path need not exist, as nothing here opens it.
    const auto asRead = stateWith ("/elsewhere/layout.xml");

    // applyOverrides changes the state it is given, hence the copy.
    auto rendered = asRead;
    applyOverrides (rendered, overridesOf (options));
    EXPECT_EQ (rendered.getStringAttribute (sorvane::stored::layoutFilePath), layoutFile().getFullPathName());
    EXPECT_EQ (rendered.getIntAttribute (sorvane::stored::rendererId), 2);
    EXPECT_EQ (rendered.getIntAttribute (sorvane::stored::remotePort), 9100);
    EXPECT_EQ (rendered.getStringAttribute (sorvane::stored::remoteSendTo), "127.0.0.1:9200");

    // The processor's state after a remote change: the changed parameter and a name are saved,
    // the overridden settings are the file's again (or absent where the file had none).
    auto current = rendered;
    // The parameter goes from 12.5 to 80. It is not overridden, so saving must keep the new value.
    current.getChildElement (0)->setAttribute (sorvane::stored::valueAttribute, 80.0);
    current.setAttribute (sorvane::stored::sourceNames, "[\"vox\"]");
    // Needs all three: the current state for what changed, the overrides for which settings to put
    // back, and the state as read for what to put back.
    const auto saved = stateToSave (current, asRead, overridesOf (options));
    EXPECT_EQ (saved->getStringAttribute (sorvane::stored::layoutFilePath), "/elsewhere/layout.xml");
    // The file had no renderer ID, so the attribute must be gone altogether. Left in, the 2 from
    // the command line would become the file's own setting.
    EXPECT_FALSE (saved->hasAttribute (sorvane::stored::rendererId));
    EXPECT_EQ (saved->getIntAttribute (sorvane::stored::remotePort), 9000);
    EXPECT_FALSE (saved->hasAttribute (sorvane::stored::remoteSendTo));
    EXPECT_EQ (saved->getChildElement (0)->getDoubleAttribute (sorvane::stored::valueAttribute), 80.0);
    EXPECT_EQ (saved->getStringAttribute (sorvane::stored::sourceNames), "[\"vox\"]");
}

TEST (NodeStateFile, AReplacedFileKeepsItsPermissionsAndAFailedReplacementLeavesItAsItWas)
{
    Folder folder;
    const auto file = folder.dir.getChildFile ("s.xml");
    ASSERT_TRUE (file.replaceWithText ("old"));
    // 0640 is not what a new file gets under the common umask of 022, which gives 0644, so
    // permissions that were not carried over would show.
    ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), 0640), 0);

    juce::String error;
    ASSERT_TRUE (replaceAtomically (file, juce::MemoryBlock ("new", 3), error)) << error;
    EXPECT_EQ (file.loadFileAsString(), "new");
    // The word struct is needed here, because the function stat hides the type of the same name.
    struct stat info
    {};
    ASSERT_EQ (::stat (file.getFullPathName().toRawUTF8(), &info), 0);
    // The mask drops the bits for the file's type and leaves the nine permission bits.
    EXPECT_EQ (info.st_mode & 0777, 0640u);

    // A folder that cannot be written in: the new file cannot be made, the old one stays.
    const auto missing = folder.dir.getChildFile ("gone").getChildFile ("s.xml");
    EXPECT_FALSE (replaceAtomically (missing, juce::MemoryBlock ("new", 3), error));
    EXPECT_TRUE (error.contains ("cannot create a new file")) << error;
    EXPECT_EQ (file.loadFileAsString(), "new");
    // Still one file: neither the successful replacement nor the failed one leaves a temporary
    // file behind.
    EXPECT_EQ (folder.dir.getNumberOfChildFiles (juce::File::findFiles), 1);
}

// speakersOfOutputs gives one entry per output, 192 of them whatever the layout. Each holds the
// number of the loudspeaker driven, counted from 1, or 0 for an output that gets no port.
TEST (NodePorts, EachOutputIsNamedAfterTheLoudspeakerItDrivesAndOnlyLoudspeakersTheLayoutHasGetOne)
{
    const auto rectangle = LayoutFile::read (juce::File (SORVANE_SOURCE_DIR).getChildFile ("layouts/rectangle-384.xml"));
    ASSERT_EQ (rectangle->nchannel, 384);

    // Renderer 2 drives the second half of the 384 loudspeakers: its output 1 is loudspeaker 193
    // and its output 192 is loudspeaker 384. An ID that drives nothing still yields 192 entries,
    // all zero.
    const struct
    {
        int rendererId, first, last, count;
    } table[] = {
        { 1, 1, 192, 192 },
        { 2, 193, 384, 192 },
        { 3, 0, 0, 0 }, // beyond the layout
        { 0, 0, 0, 0 }, // drives nothing
    };
    for (const auto& row : table)
    {
        const auto speakers = speakersOfOutputs (*rectangle, row.rendererId);
        ASSERT_EQ (speakers.size(), 192u);
        EXPECT_EQ (speakers.front(), row.first) << row.rendererId;
        EXPECT_EQ (speakers.back(), row.last) << row.rendererId;
        EXPECT_EQ (std::count_if (speakers.begin(), speakers.end(), [] (int k) { return k > 0; }), row.count) << row.rendererId;
    }

    // A layout of three entries whose second the file left empty: outputs 1 and 3 have ports.
    WFSlayout gap;
    // The count and the list are separate fields, so both are set to three. The second entry keeps
    // its default renderer.
    gap.nchannel = 3;
    gap.channels.resize (3);
    gap.channels[0].renderer = 1;
    gap.channels[2].renderer = 1;
    // A gap does not move the later loudspeakers up: the third stays on output 3 and output 2 is
    // left with 0.
    const auto speakers = speakersOfOutputs (gap, 1);
    EXPECT_EQ (speakers[0], 1);
    EXPECT_EQ (speakers[1], 0);
    EXPECT_EQ (speakers[2], 3);
    // Counted over all outputs, so this also shows that those past the third entry drive nothing.
    EXPECT_EQ (std::count_if (speakers.begin(), speakers.end(), [] (int k) { return k > 0; }), 2);
}

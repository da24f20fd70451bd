// Markup from users is checked before the framework's XML reader sees it: the inputs that
// made that reader read out of bounds or loop for ever are refused with a reason, by the
// checker itself and by each loader that uses it, and ordinary documents still parse.

#include "core/CheckedXml.h"
#include "core/LayoutFile.h"
#include "core/PluginProcessor.h"
#include "core/PluginState.h"
#include "tests/support/ProcessorFixture.h"
#include "tests/support/TestProcessor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace
{
struct MarkupCase
{
    const char* what;
    std::string text;
    const char* reason; // empty: the text is accepted
};

const MarkupCase markupCases[] = {
    // Found by fuzzing: each read past its input or hung the framework's reader.
    { "lead byte at the end", "<u>\xff", "not valid UTF-8 at byte 3" },
    { "cut multi-byte sequence", "<S\xe9", "not valid UTF-8 at byte 2" },
    { "malformed UTF-8 in a document type", std::string ("<?\?><!DOCTYPE<<\x8a>>?><S e=\"&;", 28), "not valid UTF-8" },
    { "document type", "<!DOCTYPE a [<!ENTITY e \"x\">]><a v=\"&e;\"/>", "markup declaration at byte 0" },
    { "processing instruction before text", "<WFSLayout><?y?>z</WFSLayout>", "processing instruction at byte 11" },
    { "unfinished hex reference at the end", "<PARAMETERS>&#x", "unfinished reference at byte 12" },
    { "reference without its semicolon", "<a v=\"&amp\"/>", "unfinished reference" },
    { "bare ampersand", "<a v=\"R&D\"/>", "unfinished reference" },
    { "zero byte", std::string ("<a/>\0<b/>", 9), "zero byte at byte 4" },
    { "overlong encoding", "<a v=\"\xc0\xaf\"/>", "not valid UTF-8" },
    { "surrogate", "<a v=\"\xed\xa0\x80\"/>", "not valid UTF-8" },
    { "unclosed comment", "<a/><!-- note", "comment is not closed" },
    { "processing instruction in a CDATA section within a tag", "<S><c x<![CDATA[<?x>?>b]]>", "markup declaration at byte 7" },
    { "processing instruction in a comment", "<S><!-- <?x?> -->b</S>", "processing instruction at byte 8" },
    { "unclosed declaration", "<?xml version=\"1.0\"", "declaration is not closed" },

    // Documents as users and the plug-in write them.
    { "declaration, byte-order mark, references", "\xef\xbb\xbf<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a v=\"&lt;&amp;&#x41;&#66;&quot;\"/>", "" },
    { "comments", "<!-- speakers, clockwise --><a><!-- left &amp; right --><b/></a>", "" },
    { "non-ASCII names and values", "<a v=\"S\xc3\xa4le \xe2\x80\x93 \xf0\x9f\x8e\xb5\"/>", "" },
};
} // namespace

TEST (CheckedXml, RefusesWhatTheReaderCannotTakeAndParsesTheRest)
{
    for (const auto& c : markupCases)
    {
        SCOPED_TRACE (c.what);
        const auto parsed = CheckedXml::parse (c.text.data(), c.text.size());

        if (*c.reason == 0)
        {
            ASSERT_NE (parsed.root, nullptr) << parsed.error;
            EXPECT_TRUE (parsed.error.isEmpty());
        }
        else
        {
            EXPECT_EQ (parsed.root, nullptr);
            EXPECT_THAT (parsed.error.toStdString(), testing::HasSubstr (c.reason));
        }
    }

    // References still mean what they say once checked.
    const std::string references = "<a v=\"&lt;&amp;&#x41;&#66;&quot;\"/>";
    const auto parsed = CheckedXml::parse (references.data(), references.size());
    ASSERT_NE (parsed.root, nullptr);
    EXPECT_EQ (parsed.root->getStringAttribute ("v"), "<&AB\"");
}

namespace
{
// The inputs that once broke a fuzz target, kept in the repository beside its seeds.
juce::Array<juce::File> regressionsOf (const char* target)
{
    return juce::File (SORVANE_SOURCE_DIR).getChildFile ("fuzz/regressions").getChildFile (target).findChildFiles (juce::File::findFiles, false);
}
} // namespace

TEST (CheckedXml, EveryLayoutThatBrokeTheReaderIsRefusedWithAReason)
{
    const auto files = regressionsOf ("fuzz_layout");
    ASSERT_FALSE (files.isEmpty());

    for (const auto& file : files)
    {
        SCOPED_TRACE (file.getFileName());
        const auto layout = LayoutFile::read (file);
        EXPECT_FALSE (layout->parseError.empty());
        EXPECT_TRUE (layout->channels.empty());
    }
}

TEST (CheckedXml, EveryChunkThatBrokeTheReaderChangesNothing)
{
    const auto files = regressionsOf ("fuzz_state");
    ASSERT_FALSE (files.isEmpty());

    for (const auto& file : files)
    {
        SCOPED_TRACE (file.getFileName());
        juce::MemoryBlock chunk;
        ASSERT_TRUE (file.loadFileAsData (chunk));
        EXPECT_EQ (PluginState::readChunk (chunk.getData(), (int) chunk.getSize()), nullptr);

        TestProcessor processor;
        processor.getParameters()[0]->setValueNotifyingHost (0.25f);
        juce::MemoryBlock before;
        processor.getStateInformation (before);
        processor.setStateInformation (chunk.getData(), (int) chunk.getSize());
        juce::MemoryBlock after;
        processor.getStateInformation (after);
        EXPECT_EQ (after, before);
    }
}

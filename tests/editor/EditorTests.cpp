// The editor window against a real processor in a real X server: its layout, its refresh from
// the processor's announcements, the position sliders, the OSC switch and dialog, and the
// file choosers.

#include "core/ProcessorCoreTesting.h"
#include "core/Product.h"
#include "core/StateFormat.h"
#include "editor/PluginEditor.h"
#include "osc/WfsOscCodec.h"
#include "tests/support/ProcessorFixture.h"
#include "tests/support/TestProcessor.h"

#include <gtest/gtest.h>

namespace
{
// Runs the message loop for the given time, blocking the test. Async updates, timers and dialog
// callbacks happen only while it runs, so a test that expects one of them has to pump first; what
// is checked without pumping must have happened in the call itself.
void pumpMessages (int milliseconds = 50) { juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds); }

// While it exists, runs `action` once on the first modal component that appears, from a timer
// while messages are dispatched.
class WhenModalAppears : juce::Timer
{
public:
    // Looks for a modal component every 10 ms, so it has to exist before the messages that show
    // the dialog are pumped. Whatever the action captures by reference must outlive it.
    explicit WhenModalAppears (std::function<void (juce::Component&)> actionToRun)
        : action (std::move (actionToRun))
    {
        startTimer (10);
    }
    // Stops the timer while `action` still exists, as members are destroyed after this body.
    ~WhenModalAppears() override { stopTimer(); }

private:
    void timerCallback() override
    {
        if (auto* modal = juce::Component::getCurrentlyModalComponent())
        {
            // Stopped before the action runs, so that an action which dispatches messages or
            // leaves the dialog open is not called a second time.
            stopTimer();
            action (*modal);
        }
    }

    std::function<void (juce::Component&)> action;
};

// The dialog the window shows, when one is open: the foremost modal window.
juce::AlertWindow* openDialog() { return dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent()); }

// Clicks the dialog's button labelled `text`, as the user does, and lets the dialog's callback
// run. False when it has no such button.
bool press (juce::AlertWindow& dialog, const juce::String& text)
{
    for (auto* child : dialog.getChildren())
        if (auto* button = dynamic_cast<juce::Button*> (child); button != nullptr && button->getButtonText() == text)
        {
            // The click is posted, not carried out here, so it takes the pump to reach the dialog.
            // After that the dialog may be gone, which is why the function returns at once instead
            // of going on to the next child.
            button->triggerClick();
            pumpMessages();
            return true;
        }
    return false;
}

// Searches depth first: a child is tested, then what lies below it, before its next sibling.
// `parent` itself is not tested, and null means there is no such component at any depth.
template <typename Type>
Type* findChild (juce::Component& parent)
{
    for (auto* child : parent.getChildren())
    {
        if (auto* found = dynamic_cast<Type*> (child))
            return found;
        if (auto* deeper = findChild<Type> (*child))
            return deeper;
    }
    return nullptr;
}

struct Editor : testing::Test
{
    TestProcessor processor;
    std::unique_ptr<MarivoAudioProcessorEditor> editor;

    void SetUp() override { prepareLikeAHost (processor, 48000.0, 512); }

    void TearDown() override
    {
        // The window goes first, while its processor is whole. The OSC sender outlives a window,
        // so it is stopped separately.
        editor.reset();
        processor.core().stopOsc();
    }

    // The processor's OSC sender as the plug-in layer makes it, or null.
    WfsOscCodecBroadcaster* sender()
    {
        return dynamic_cast<WfsOscCodecBroadcaster*> (sorvane::ProcessorCoreTesting (processor.core()).oscSender());
    }

    // Reset `editor` before calling this again: createEditorIfNeeded hands back the active window
    // while there is one, and resetting the pointer to the window it already owns would delete it.
    // The ASSERT leaves only this function, not the test that called it.
    void open()
    {
        // As a host opens the window: the processor then knows it as its active editor.
        editor.reset (dynamic_cast<MarivoAudioProcessorEditor*> (processor.createEditorIfNeeded()));
        ASSERT_NE (editor, nullptr);
    }

    // A ValueTree is a handle to shared data, so properties set on this copy reach the processor's
    // own state.
    juce::ValueTree state() { return processor.core().parameters().valueTreeState().state; }

    // `source` counts from 0, so "XPos0" belongs to the source that the window calls 1. The result
    // is on the parameter's own scale, where positions run from 0 to 100 and 50 is the centre.
    float plain (const char* stem, int source = 0)
    {
        auto* p = processor.core().parameters().valueTreeState().getParameter (stem + juce::String (source));
        return p->convertFrom0to1 (p->getValue());
    }

    // Row 0 tells about the layout, with the reason for a refusal on the right; row 1 has the OSC
    // state on the left and the speaker range on the right.
    juce::String lcdText (int row, bool left) const { return (left ? editor->lcd->leftTexts : editor->lcd->rightTexts)[row]; }
};
} // namespace

TEST_F (Editor, ChildRectanglesAtTheDefaultSize)
{
    open();
    EXPECT_EQ (editor->getWidth(), 1250);
    EXPECT_EQ (editor->getHeight(), 600);
    EXPECT_TRUE (editor->isResizable());
    ASSERT_NE (editor->resizableCorner, nullptr);
    EXPECT_TRUE (editor->resizableCorner->isVisible());

    // The rectangles fit edge to edge: the canvas ends at x = 490 where the y slider starts, that
    // one ends at 530 where the mixer starts, and 530 + 710 = 1240 leaves a margin of 10 on the
    // right. Changing one width means moving its neighbours too.
    struct Row
    {
        juce::Component* child;
        const char* name;
        juce::Rectangle<int> bounds;
    };

    for (const auto& row :
         { Row { editor->idLabel.get(), "idLabel", { 530, 0, 710, 30 } },
           Row { editor->canvas.get(), "WfsSourceCanvas", { 10, 30, 480, 480 } },
           Row { editor->yposSlider.get(), "yposSlider", { 490, 30, 40, 480 } },
           Row { editor->xposSlider.get(), "xposSlider", { 10, 510, 520, 30 } },
           Row { editor->mixerViewport.get(), "MixerViewport", { 530, 30, 710, 510 } },
           Row { editor->titleLabel.get(), "title", { 10, 540, 480, 60 } },
           Row { editor->versionLabel.get(), "versionLabel", { 490, 580, 40, 20 } },
           Row { editor->openButton.get(), "openButton", { 543, 547, 114, 20 } }, Row { editor->oscLight.get(), "", { 639, 575, 16, 16 } },
           Row { editor->oscButton.get(), "osc", { 543, 573, 88, 20 } }, Row { editor->lcd.get(), "LCDComponent", { 670, 544, 560, 52 } } })
    {
        EXPECT_EQ (row.child->getName(), row.name);
        EXPECT_EQ (row.child->getBounds(), row.bounds) << row.name;
        EXPECT_TRUE (row.child->isVisible()) << row.name;
    }

    EXPECT_EQ (editor->titleLabel->getText(), "sorvane");
    EXPECT_EQ (editor->versionLabel->getText(), sorvane::product::version);
    EXPECT_EQ (editor->idLabel->getText(), "ID: 1");
    EXPECT_EQ (editor->openButton->getButtonText(), "layout");
    EXPECT_EQ (editor->oscButton->getButtonText(), "osc");
    // Compares addresses: the window must use the one shared look-and-feel object, not another of
    // the same type.
    EXPECT_EQ (&editor->getLookAndFeel(), &WfsLookAndFeel::User().get());

    auto* panel = dynamic_cast<SorvaneComponent*> (editor->mixerViewport->getViewedComponent());
    ASSERT_NE (panel, nullptr);
    // One strip for each source of the variant the test is built for. The panel's height of 640
    // exceeds the viewport's 510, so the strips have to be scrolled.
    EXPECT_EQ (panel->strips.size(), sorvane::plugin::variant().sources);
    EXPECT_EQ (panel->getHeight(), 640);
}

TEST_F (Editor, TheCanvasStaysSquareAsTheWindowWidensAndSmallSizesAreSafe)
{
    open();
    for (const auto& size : { juce::Point<int> (1600, 600), juce::Point<int> (2400, 600), juce::Point<int> (1250, 800) })
    {
        // The side follows from the height alone: 600 - 120 = 480 at both widths, and 800 - 120 =
        // 680. The 120 are the 30 above the canvas and the 90 below it for the x slider and the
        // title row.
        editor->setSize (size.x, size.y);
        EXPECT_EQ (editor->canvas->getWidth(), size.y - 120) << size.toString();
        EXPECT_EQ (editor->canvas->getHeight(), size.y - 120) << size.toString();
        EXPECT_EQ (editor->canvas->getPosition(), juce::Point<int> (10, 30));
    }

    // Shrunk below what the layout needs: nothing gets a negative size.
    for (const auto& size : { juce::Point<int> (0, 0), juce::Point<int> (15, 200), juce::Point<int> (300, 50) })
    {
        editor->setSize (size.x, size.y);
        for (auto* child : editor->getChildren())
        {
            EXPECT_GE (child->getWidth(), 0) << child->getName() << " at " << size.toString();
            EXPECT_GE (child->getHeight(), 0) << child->getName() << " at " << size.toString();
        }
    }
}

TEST_F (Editor, BeforeTheFirstLayout)
{
    testing::internal::CaptureStdout();
    open();
    pumpMessages();
    EXPECT_EQ (testing::internal::GetCapturedStdout(), "Layout not loaded.\n");

    EXPECT_EQ (lcdText (0, true), "** layout not loaded **");
    EXPECT_EQ (lcdText (1, true), "OSC: inactive");
    EXPECT_FALSE (editor->oscLight->getState());
    // Without a layout there is no distance to take the range from, so the sliders fall back to
    // -1..1 in steps of 0.1.
    EXPECT_DOUBLE_EQ (editor->xposSlider->getMinimum(), -1.0);
    EXPECT_DOUBLE_EQ (editor->yposSlider->getMaximum(), 1.0);
    EXPECT_DOUBLE_EQ (editor->yposSlider->getInterval(), 0.1);

    // The sliders move nothing while no layout is loaded.
    editor->yposSlider->setValue (1.0, juce::sendNotificationSync);
    editor->xposSlider->setValue (-1.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (plain ("XPos"), 50.0f);
    EXPECT_FLOAT_EQ (plain ("YPos"), 50.0f);
}

TEST_F (Editor, LoudspeakerRangeAndOscButtonByRendererAndOutputs)
{
    struct Row
    {
        int rendererId, outputs;
        const char* range;
        bool oscEnabled;
    };

    // Blocks start 192 speakers apart whatever the number of outputs: renderer 3 starts at 2 * 192
    // + 1 = 385, and with 16 outputs it ends at 400. The OSC button is on for 64 and 16 outputs
    // and off for 192. ID 0 drives no speakers.
    for (const auto& row : { Row { 1, 192, "wfs speakers: 1 - 192", false }, Row { 2, 192, "wfs speakers: 193 - 384", false },
                             Row { 1, 64, "wfs speakers: 1 - 64", true }, Row { 3, 16, "wfs speakers: 385 - 400", true },
                             Row { 0, 192, "wfs speakers: none", false } })
    {
        // The window is opened anew for each row, since the outputs and the ID are set directly on
        // the processor and have to be in place when it opens.
        editor.reset();
        processor.setPlayConfigDetails (processor.getTotalNumInputChannels(), row.outputs, 48000.0, 512);
        ASSERT_EQ (processor.getTotalNumOutputChannels(), row.outputs);
        state().setProperty (sorvane::stored::rendererId, row.rendererId, nullptr);
        open();
        EXPECT_EQ (lcdText (1, false), row.range);
        EXPECT_EQ (editor->oscButton->isEnabled(), row.oscEnabled) << row.outputs;
        EXPECT_EQ (editor->idLabel->getText(), "ID: " + juce::String (row.rendererId));
    }
}

// The renderer ID is chosen in the window: the choice is stored, shown, and takes effect at
// once, through a new load of the layout that plays.
TEST_F (Editor, ChoosingARendererIdDrivesItsBlockOfTheLayout)
{
    open();
    loadQuietly (processor, exampleLayout ("rectangle-384.xml"));
    pumpMessages();
    // The choices go one past the two blocks that this layout fills, so an ID without speakers can
    // be chosen as well.
    EXPECT_EQ (editor->rendererIdChoices(), juce::Array<int> ({ 0, 1, 2, 3 }));

    struct Row
    {
        int id;
        const char* range;
        int outputs, firstSpeaker;
    };
    // The display counts speakers from 1 but `firstSpeaker` from 0, so ID 2 reads 193 and starts
    // at 192. ID 3 lies beyond the layout: its range is still shown, but it gets 0 outputs and -1
    // as its first index, just as ID 0 does.
    for (const auto& row : { Row { 2, "wfs speakers: 193 - 384", 192, 192 }, Row { 0, "wfs speakers: none", 0, -1 },
                             Row { 3, "wfs speakers: 385 - 576", 0, -1 }, Row { 1, "wfs speakers: 1 - 192", 192, 0 } })
    {
        SCOPED_TRACE (row.id);
        testing::internal::CaptureStdout();
        editor->chooseRendererId (row.id);
        testing::internal::GetCapturedStdout();
        pumpMessages();
        EXPECT_EQ (processor.core().parameters().rendererId(), row.id);
        EXPECT_EQ (editor->idLabel->getText(), "ID: " + juce::String (row.id));
        EXPECT_EQ (lcdText (1, false), row.range);
        EXPECT_TRUE (processor.core().layoutLoaded());
        EXPECT_EQ (sorvane::ProcessorCoreTesting (processor.core()).statics()._noutp, row.outputs);
        EXPECT_EQ (sorvane::ProcessorCoreTesting (processor.core()).statics()._cindex[0], row.firstSpeaker);
    }
}

// The header tells what the remote control does; its dialog's fields become the state's
// settings, and the receiver opens at once.
TEST_F (Editor, TheRemoteControlIsShownAndSetInTheWindow)
{
    // A default status means off. The ones below set only the fields that their text depends on.
    sorvane::RemoteStatus off;
    sorvane::RemoteStatus listening;
    listening.receiving = true;
    listening.port = 4001;
    listening.lastSender = "10.0.0.5:50123";
    listening.accepted = 120;
    listening.ignored = 3;
    sorvane::RemoteStatus refused;
    refused.port = 4001;
    refused.receiveError = "port 4001 is taken";
    sorvane::RemoteStatus sending;
    sending.sending = true;
    sending.sendAddress = "127.0.0.1";
    sending.bundlesSent = 42;
    sorvane::RemoteStatus resolving;
    // Sending with no address known so far reads as "resolving".
    resolving.sending = true;
    sorvane::RemoteStatus unresolved;
    unresolved.sending = true;
    unresolved.sendError = "cannot resolve \"show.local\": Name or service not known, retrying every 5 s";
    sorvane::RemoteStatus badDestination;
    badDestination.sendError = "not a destination";
    sorvane::RemoteStatus following;
    following.receiving = following.following = true;
    following.port = 4001;
    following.lastSender = "10.0.0.5:50123";
    following.followSteps = 900;
    following.followLatencyMs = 75.0;
    // Steps later than the hold-back allows, and steps refused: the header says to raise it.
    auto lateFollowing = following;
    lateFollowing.followLate = 3;
    lateFollowing.followRefused = 12;

    struct Row
    {
        const sorvane::RemoteStatus& status;
        const char* text;
    };
    // A port with an error but no reception reads as closed. The destination as typed comes from
    // the argument and the resolved address from the status, so the two can differ. While
    // following, the late steps are shown even at 0, the refused ones only when there are some.
    for (const auto& row :
         { Row { off, "remote: off" },
           Row { listening, "remote: listening on UDP 4001 (all interfaces), last 10.0.0.5:50123, 120 accepted, 3 ignored" },
           Row { refused, "remote: port 4001 closed: port 4001 is taken" },
           Row { sending, "remote: off; sending to 127.0.0.1:9000 (resolved 127.0.0.1), 42 bundles" },
           Row { resolving, "remote: off; sending to 127.0.0.1:9000 (resolving)" },
           Row { unresolved,
                 "remote: off; sending to 127.0.0.1:9000: cannot resolve \"show.local\": Name or service not known, retrying every 5 s" },
           Row { badDestination, "remote: off; not sending: not a destination" },
           Row { following, "remote: following on port 4001, master 10.0.0.5:50123, 900 steps, 0 late, latency 75.0 ms" },
           Row { lateFollowing,
                 "remote: following on port 4001, master 10.0.0.5:50123, 900 steps, 3 late: raise RemoteFollowLatency, "
                 "12 refused, latency 75.0 ms" } })
        EXPECT_EQ (MarivoAudioProcessorEditor::remoteStatusText (row.status, "127.0.0.1:9000"), row.text);

    open();
    EXPECT_EQ (editor->remoteLabel->getText(), "remote: off");

    // Port 0 lets the system pick a free port. The probe is shut down before the number is used,
    // since it would otherwise still hold the port the receiver has to bind.
    juce::DatagramSocket probe;
    ASSERT_TRUE (probe.bindToPort (0));
    const auto port = probe.getBoundPort();
    probe.shutdown();

    juce::StringPairArray fields;
    fields.set ("port", juce::String (port));
    fields.set ("firstObject", "33");
    editor->applyRemoteSettings (fields);
    // Nothing is pumped before these checks: by the time the call returns, the settings are
    // stored, the receiver is open and the label is rewritten. The port is compared as text.
    EXPECT_EQ (state()[sorvane::stored::remotePort].toString(), juce::String (port));
    EXPECT_EQ (state()[sorvane::stored::remoteFirstObject].toString(), "33");
    EXPECT_TRUE (processor.core().remote().status().receiving);
    EXPECT_EQ (editor->remoteLabel->getText(),
               "remote: listening on UDP " + juce::String (port) + " (all interfaces), nothing heard, 0 accepted, 0 ignored");

    // Port 0 means off: it closes the receiver within the same call.
    fields.set ("port", "0");
    editor->applyRemoteSettings (fields);
    EXPECT_FALSE (processor.core().remote().status().receiving);
    EXPECT_EQ (editor->remoteLabel->getText(), "remote: off");
}

TEST_F (Editor, TheRemoteDialogOpensWithoutWaitingAndAppliesWhatIsConfirmed)
{
    open();
    juce::DatagramSocket probe;
    ASSERT_TRUE (probe.bindToPort (0));
    const auto port = probe.getBoundPort();
    probe.shutdown();
    const auto portBefore = state()[sorvane::stored::remotePort].toString();

    // A click on the remote text opens the dialog and returns; the fields show the stored
    // settings, or what an absent one means.
    editor->editRemoteSettings();
    auto* dialog = openDialog();
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->getName(), "Remote control");
    struct Row
    {
        const char* field;
        const char* shown;
    };
    for (const auto& row : { Row { "port", "0" }, Row { "firstObject", "1" }, Row { "replyPort", "4002" }, Row { "allow", "" },
                             Row { "group", "" }, Row { "sendTo", "" }, Row { "follow", "0" }, Row { "followLatency", "" } })
        EXPECT_EQ (dialog->getTextEditorContents (row.field), row.shown) << row.field;

    // "Cancel" stores nothing.
    dialog->getTextEditor ("port")->setText (juce::String (port));
    EXPECT_TRUE (press (*dialog, "Cancel"));
    EXPECT_EQ (openDialog(), nullptr);
    EXPECT_EQ (state()[sorvane::stored::remotePort].toString(), portBefore);
    EXPECT_EQ (editor->remoteLabel->getText(), "remote: off");

    // "Ok" stores the fields, trimmed, and the receiver opens.
    editor->editRemoteSettings();
    dialog = openDialog();
    ASSERT_NE (dialog, nullptr);
    dialog->getTextEditor ("port")->setText (juce::String (port));
    dialog->getTextEditor ("firstObject")->setText (" 33 ");
    EXPECT_TRUE (press (*dialog, "Ok"));
    EXPECT_EQ (openDialog(), nullptr);
    EXPECT_EQ (state()[sorvane::stored::remotePort].toString(), juce::String (port));
    EXPECT_EQ (state()[sorvane::stored::remoteFirstObject].toString(), "33");
    EXPECT_EQ (editor->remoteLabel->getText(),
               "remote: listening on UDP " + juce::String (port) + " (all interfaces), nothing heard, 0 accepted, 0 ignored");

    // The window closed while the dialog is open takes the dialog with it, and applies
    // nothing.
    editor->editRemoteSettings();
    dialog = openDialog();
    ASSERT_NE (dialog, nullptr);
    dialog->getTextEditor ("port")->setText ("0");
    // The port field holds 0 at this moment, so applying it would close the receiver. That it
    // still receives below shows that nothing was applied, and that the receiver does not depend
    // on the window.
    editor.reset();
    pumpMessages();
    EXPECT_EQ (openDialog(), nullptr);
    EXPECT_EQ (state()[sorvane::stored::remotePort].toString(), juce::String (port));
    EXPECT_TRUE (processor.core().remote().status().receiving);
}

TEST_F (Editor, ARefusedLayoutIsNeverShownAsLoadedAndTheDisplaySaysWhy)
{
    const juce::TemporaryFile broken (".xml");
    ASSERT_TRUE (broken.getFile().replaceWithText ("<WFSLayout maxDistance=\"17\"><loudspeakers>"));
    const auto good = exampleLayout ("square-16.xml");
    open();
    pumpMessages();

    // Refused with nothing playing: the processor renders nothing, and says so.
    loadQuietly (processor, broken.getFile());
    pumpMessages();
    EXPECT_EQ (lcdText (0, true), "** layout not loaded **");
    EXPECT_TRUE (lcdText (0, false).startsWith ("refused: ")) << lcdText (0, false);

    // A successful load has to clear the reason for the earlier refusal as well.
    loadQuietly (processor, good);
    pumpMessages();
    EXPECT_EQ (lcdText (0, true), "Loaded layout: " + good.getFullPathName());
    EXPECT_EQ (lcdText (0, false), "");

    // Refused while a layout plays: that one goes on playing, and the display says both.
    loadQuietly (processor, broken.getFile());
    pumpMessages();
    EXPECT_EQ (lcdText (0, true), "Loaded layout: " + good.getFullPathName());
    EXPECT_TRUE (lcdText (0, false).startsWith ("refused: ")) << lcdText (0, false);

    // The same in a window opened afterwards.
    editor.reset();
    open();
    // Nothing is pumped before this: the new window missed the notices, so it has to read both the
    // playing layout and the last refusal from the processor while it is being built.
    EXPECT_EQ (lcdText (0, true), "Loaded layout: " + good.getFullPathName());
    EXPECT_TRUE (lcdText (0, false).startsWith ("refused: "));
}

TEST_F (Editor, ALayoutLoadIsShownWhateverMotionNoticesFollowItBeforeItArrives)
{
    open();
    pumpMessages();
    const auto file = exampleLayout ("square-16.xml");
    loadQuietly (processor, file);
    // The publishing timer's notice overtakes the load's before the message thread reads either.
    processor.timerCallback();
    // Two ticks, with nothing pumped between them and the load, leave several notices waiting. If
    // a later one replaced the load's, the window would go on showing that no layout is loaded.
    processor.timerCallback();
    pumpMessages();
    EXPECT_EQ (lcdText (0, true), "Loaded layout: " + file.getFullPathName());
    // This layout's distance is 10 metres, so the slider ends at half of that.
    EXPECT_DOUBLE_EQ (editor->xposSlider->getMaximum(), 5.0);
}

TEST_F (Editor, ALayoutLoadAndMotionTicksRefreshTheWindow)
{
    open();
    pumpMessages();
    const auto file = exampleLayout ("default-192.xml");
    loadQuietly (processor, file);
    pumpMessages();

    EXPECT_EQ (lcdText (0, true), "Loaded layout: " + file.getFullPathName());
    // This layout's distance is 24, so the sliders span -12 to 12, and their step is 0.25 instead
    // of the 0.1 used without a layout.
    EXPECT_DOUBLE_EQ (editor->xposSlider->getMinimum(), -12.0);
    EXPECT_DOUBLE_EQ (editor->yposSlider->getMaximum(), 12.0);
    EXPECT_DOUBLE_EQ (editor->xposSlider->getInterval(), 0.25);

    // Motion-timer ticks: sliders follow source 1, discs follow every source, strips their values.
    auto set = [&] (const char* id, float normalised) {
        processor.core().parameters().valueTreeState().getParameter (id)->setValueNotifyingHost (normalised);
    };
    // Slider metres are (p - 0.5) * 24: 0.75 gives 6 and 0.25 gives -6. Canvas markers run from -1
    // to 1 as 2p - 1: 0.75 gives 0.5, 0.1 gives -0.8 and 0.9 gives 0.8.
    set ("XPos0", 0.75f);
    set ("YPos0", 0.25f);
    set ("XPos2", 0.1f);
    set ("YPos2", 0.9f);
    set ("Gain2", 0.25f);
    struct Counter : juce::Slider::Listener
    {
        int calls = 0;
        void sliderValueChanged (juce::Slider*) override { ++calls; }
    } counter;
    // Added after the layout's refresh and before the ticks, so it counts only what the motion
    // refresh would send.
    editor->xposSlider->addListener (&counter);
    editor->yposSlider->addListener (&counter);
    pumpMessages (300);

    EXPECT_DOUBLE_EQ (editor->xposSlider->getValue(), 6.0);
    EXPECT_DOUBLE_EQ (editor->yposSlider->getValue(), -6.0);
    EXPECT_NEAR (editor->canvas->markers[0].x, 0.5f, 1e-6f);
    EXPECT_NEAR (editor->canvas->markers[2].x, -0.8f, 1e-6f);
    EXPECT_NEAR (editor->canvas->markers[2].y, 0.8f, 1e-6f);
    auto* panel = dynamic_cast<SorvaneComponent*> (editor->mixerViewport->getViewedComponent());
    EXPECT_FLOAT_EQ ((float) panel->strips[2]->gainKnob->getValue(), 0.25f);
    // A refresh sets the sliders silently, so nothing feeds back into the parameters.
    EXPECT_EQ (counter.calls, 0);
    // The counter is a local and is destroyed before the window, so it must not stay registered.
    editor->xposSlider->removeListener (&counter);
    editor->yposSlider->removeListener (&counter);

    // The window as drawn, for a person to look at.
    const auto picture = juce::File (SORVANE_TEST_OUTPUT_DIR).getChildFile ("editor.png");
    picture.getParentDirectory().createDirectory();
    picture.deleteFile();
    juce::FileOutputStream out (picture);
    if (out.openedOk())
        juce::PNGImageFormat().writeImageToStream (editor->createComponentSnapshot (editor->getLocalBounds()), out);

    // Turned view: x shows (0.5 - py) D, y shows (px - 0.5) D.
    editor->canvas->rotateLayout();
    editor->updateUI ({});
    // With D = 24, x is (0.5 - 0.25) * 24 = 6, the same as before the turn. It is y, going from -6
    // to (0.75 - 0.5) * 24 = 6, that shows the change of view.
    EXPECT_DOUBLE_EQ (editor->xposSlider->getValue(), 6.0);
    EXPECT_DOUBLE_EQ (editor->yposSlider->getValue(), 6.0);
}

TEST_F (Editor, PositionSlidersMoveTheFirstSourceInBothViews)
{
    loadQuietly (processor, exampleLayout ("square-16.xml")); // maxDistance 10
    open();
    pumpMessages();

    struct Row
    {
        bool rotated;
        bool ySlider;
        double metres;
        const char* parameter;
        float expected;
    };

    // The way back from metres to a parameter is 50 + 100 * metres / 10, so 5 gives 100 and -2.5
    // gives 25. In the turned view the sliders swap parameters, and the x slider also changes
    // sign: -2.5 gives 50 + 25 = 75, and 5 gives 0.
    for (const auto& row :
         { Row { false, true, 5.0, "YPos", 100.0f }, Row { true, true, 5.0, "XPos", 100.0f }, Row { false, false, -2.5, "XPos", 25.0f },
           Row { true, false, -2.5, "YPos", 75.0f }, Row { true, false, 5.0, "YPos", 0.0f } })
    {
        editor->canvas->layoutRotated = row.rotated;
        auto& slider = row.ySlider ? *editor->yposSlider : *editor->xposSlider;
        // A slider notifies only when its value changes. The second row sets the y slider to 5.0
        // just as the first did, so without this silent return to 0 its listener would not run.
        slider.setValue (0.0, juce::dontSendNotification);
        slider.setValue (row.metres, juce::sendNotificationSync);
        EXPECT_FLOAT_EQ (plain (row.parameter), row.expected) << row.rotated << row.ySlider << row.metres;
        EXPECT_FLOAT_EQ (plain (row.parameter, 1), 50.0f); // only source 1 follows the sliders
    }
}

TEST_F (Editor, OscEntryTokens)
{
    struct Row
    {
        const char* entry;
        juce::StringArray tokens;
    };

    // A colon separates tokens unless it stands inside single or double quotes, and the quotes
    // stay part of the token. A colon at the end yields an empty last token.
    for (const auto& row : { Row { "127.0.0.1:9000", { "127.0.0.1", "9000" } }, Row { "239.255.71.30", { "239.255.71.30" } },
                             Row { "a:1:2", { "a", "1", "2" } }, Row { "\"x:y\":7", { "\"x:y\"", "7" } },
                             Row { "'h:o':8", { "'h:o'", "8" } }, Row { "", {} }, Row { "host:", { "host", "" } } })
    {
        EXPECT_EQ (MarivoAudioProcessorEditor::oscEntryTokens (row.entry), row.tokens) << row.entry;
    }
}

TEST_F (Editor, OscEntriesAreStoredAsTextAndStartTheSender)
{
    open();
    struct Row
    {
        const char* entry;
        const char* address;
        const char* port;
        int portRead;
    };

    // The second token is the port. Without one the stored text is empty and the sender reads it
    // as 0, which the display then shows; a third token is ignored.
    for (const auto& row : { Row { "127.0.0.1:7140", "127.0.0.1", "7140", 7140 }, Row { "127.0.0.1", "127.0.0.1", "", 0 },
                             Row { "127.0.0.1:7141:99", "127.0.0.1", "7141", 7141 } })
    {
        // From the second row on, an entry is applied while the previous row's sender still runs,
        // so the port check below also shows that the new destination replaced the old one.
        editor->applyOscEntry (row.entry);
        EXPECT_EQ (state()[sorvane::stored::oscAddress].toString(), row.address);
        EXPECT_TRUE (state()[sorvane::stored::oscAddress].isString());
        EXPECT_EQ (state()[sorvane::stored::oscPort].toString(), row.port);
        EXPECT_TRUE (state()[sorvane::stored::oscPort].isString());
        ASSERT_NE (sender(), nullptr);
        EXPECT_EQ (sender()->destinationPort(), row.portRead);
        EXPECT_EQ (lcdText (1, true), "OSC: 127.0.0.1:" + juce::String (row.portRead));
        EXPECT_TRUE (editor->oscLight->getState());
    }

    // Without a layout the sender idles; it renders once a layout arrives.
    EXPECT_EQ (sender()->attachedScene(), nullptr);
}

TEST_F (Editor, TheOscButtonStopsARunningSenderAndTheDialogRestartsIt)
{
    loadQuietly (processor, exampleLayout ("square-16.xml"));
    open();
    editor->applyOscEntry ("127.0.0.1:7150");
    ASSERT_NE (sender(), nullptr);
    // With a layout loaded beforehand, the sender is tied to the processor's own scene, compared
    // here by address.
    EXPECT_EQ (sender()->attachedScene(), &sorvane::ProcessorCoreTesting (processor.core()).scene());
    // Running from the moment it is switched on: the button stops it at once.
    EXPECT_TRUE (processor.core().oscRunning());

    // The button is a switch: with a sender running it stops it without asking, with none it opens
    // the dialog. Both ways are used in turn below, so the order of the clicks matters.
    editor->buttonClicked (editor->oscButton.get());
    EXPECT_EQ (sorvane::ProcessorCoreTesting (processor.core()).oscSender(), nullptr);
    EXPECT_EQ (lcdText (1, true), "OSC: inactive");
    EXPECT_FALSE (editor->oscLight->getState());

    // Pressed again: the dialog opens, prefilled with the stored destination, and the click
    // returns while it is open (nothing is applied yet). Escape closes it like "Ok", so the
    // edited entry applies.
    editor->buttonClicked (editor->oscButton.get());
    auto* dialog = openDialog();
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->getName(), "Activate OSC communication");
    EXPECT_EQ (dialog->getTextEditorContents ("addrPort"), "127.0.0.1:7150");
    EXPECT_EQ (sorvane::ProcessorCoreTesting (processor.core()).oscSender(), nullptr);
    dialog->getTextEditor ("addrPort")->setText ("127.0.0.1:7151");
    // The key goes straight to the dialog, through the Component base where keyPressed is public,
    // so the test needs no keyboard focus. The pump then lets the dialog's callback apply the
    // entry.
    static_cast<juce::Component*> (dialog)->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    pumpMessages();
    EXPECT_EQ (openDialog(), nullptr);
    ASSERT_NE (sender(), nullptr);
    EXPECT_EQ (sender()->destinationPort(), 7151);
    EXPECT_EQ (state()[sorvane::stored::oscPort].toString(), "7151");
    EXPECT_EQ (lcdText (1, true), "OSC: 127.0.0.1:7151");
    EXPECT_TRUE (editor->oscLight->getState());

    // "Cancel" changes nothing.
    editor->buttonClicked (editor->oscButton.get()); // stops it again
    editor->buttonClicked (editor->oscButton.get());
    dialog = openDialog();
    ASSERT_NE (dialog, nullptr);
    dialog->getTextEditor ("addrPort")->setText ("10.0.0.1:1");
    EXPECT_TRUE (press (*dialog, "Cancel"));
    EXPECT_EQ (openDialog(), nullptr);
    EXPECT_EQ (sorvane::ProcessorCoreTesting (processor.core()).oscSender(), nullptr);
    EXPECT_EQ (state()[sorvane::stored::oscPort].toString(), "7151");
    EXPECT_EQ (lcdText (1, true), "OSC: inactive");

    // The sender belongs to the processor: it keeps running after the window closes.
    editor->applyOscEntry ("127.0.0.1:7152");
    editor.reset();
    ASSERT_NE (sender(), nullptr);
    EXPECT_TRUE (sender()->isRunning());
}

namespace
{
// The test binary's host, but with no OSC sender to give: switching OSC on fails.
struct NoSenderHost : sorvane::HostServices
{
    // Apart from the sender, the calls are passed on to the test binary's own host, so the failing
    // sender is the only difference.
    juce::AudioProcessorEditor* createEditor (MarivoAudioProcessor& p) override { return sorvane::test::host().createEditor (p); }
    std::unique_ptr<OscSender> createOscSender() override { return nullptr; }
    std::unique_ptr<sorvane::RemoteControl> createRemoteControl (int sourceCount) override
    {
        return sorvane::test::host().createRemoteControl (sourceCount);
    }
    void releaseEditorResources() override { sorvane::test::host().releaseEditorResources(); }
    void log (LogKind kind, const juce::String& line) override { sorvane::test::host().log (kind, line); }
};
} // namespace

TEST (EditorWithoutSender, ASenderThatCannotStartIsReportedInAWarningBox)
{
    // Declared first, so that it outlives the processor it is given to.
    NoSenderHost host;
    MarivoAudioProcessor processor (sorvane::plugin::variant(), host);
    prepareLikeAHost (processor, 48000.0, 512);
    std::unique_ptr<MarivoAudioProcessorEditor> editor (dynamic_cast<MarivoAudioProcessorEditor*> (processor.createEditorIfNeeded()));
    ASSERT_NE (editor, nullptr);

    // The entry is stored; the box says the sender did not start, and the switch stays off.
    editor->applyOscEntry ("127.0.0.1:7160");
    pumpMessages();
    auto* box = openDialog();
    ASSERT_NE (box, nullptr);
    EXPECT_EQ (box->getName(), "Marivo");
    // The display and the light have to follow what really happened, not what was asked for.
    EXPECT_EQ (editor->lcd->leftTexts[1], "OSC: inactive");
    EXPECT_FALSE (editor->oscLight->getState());
    EXPECT_FALSE (processor.core().oscRunning());
    EXPECT_EQ (processor.core().parameters().oscPort(), 7160);

    // The box is closed before the window it came from, so no modal dialog is left over for the
    // next test.
    EXPECT_TRUE (press (*box, "OK"));
    EXPECT_EQ (openDialog(), nullptr);
    editor.reset();
}

TEST_F (Editor, TheLayoutChooserOpensInTheLastFolderAndRemembersTheNext)
{
    if (juce::FileChooser::isPlatformDialogAvailable())
        GTEST_SKIP() << "a desktop file dialog program is installed; this test drives the framework's own dialog";

    const auto layouts = exampleLayout ("square-16.xml").getParentDirectory();
    state().setProperty (sorvane::stored::lastDirectory, layouts.getFullPathName(), nullptr);
    open();
    pumpMessages();

    juce::String title;
    juce::File root;
    // Plays the user: notes the title and the starting folder, enters a name and leaves with 1,
    // the result for a confirmed choice; the 0 further down means cancelled. It acts only once
    // messages are pumped, so it can be set up before the click.
    const WhenModalAppears chooseTheSquareLayout ([&] (juce::Component& modal) {
        title = modal.getName();
        auto* browser = findChild<juce::FileBrowserComponent> (modal);
        ASSERT_NE (browser, nullptr);
        // Read before the name is set, so it is the folder the chooser opened in.
        root = browser->getRoot();
        browser->setFileName ("square-16.xml");
        modal.exitModalState (1);
    });
    editor->buttonClicked (editor->openButton.get());
    // The click returns while the chooser still waits for an answer. The window keeps the chooser
    // object, which has to live until its callback has run.
    EXPECT_NE (editor->fileChooser, nullptr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // Leaves time for the 10 ms poll to find the dialog and for the callback to load the layout.
    // What is printed meanwhile is dropped.
    pumpMessages (300);
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();

    EXPECT_EQ (title, "Please select the loudspeaker layout file to load...");
    EXPECT_EQ (root, layouts);
    EXPECT_TRUE (processor.core().layoutLoaded());
    EXPECT_EQ (processor.core().currentLayout()->filePath, layouts.getChildFile ("square-16.xml").getFullPathName());
    EXPECT_EQ (lcdText (0, true), "Loaded layout: " + layouts.getChildFile ("square-16.xml").getFullPathName());

    // Cancelled: nothing changes. A remembered folder that is not a full path falls back.
    state().setProperty (sorvane::stored::lastDirectory, "relative/folder", nullptr);
    // The first helper is still in scope, but its timer stopped after its one action, so only this
    // one answers the second dialog.
    const WhenModalAppears cancelTheChooser ([&] (juce::Component& modal) {
        root = findChild<juce::FileBrowserComponent> (modal)->getRoot();
        modal.exitModalState (0);
    });
    editor->buttonClicked (editor->openButton.get());
    pumpMessages (200);
    // (The browser shows the nearest existing folder when the documents folder is missing.)
    const auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    EXPECT_TRUE (root == documents || documents.isAChildOf (root)) << root.getFullPathName();
    EXPECT_EQ (state()[sorvane::stored::lastDirectory].toString(), "relative/folder");
}

TEST_F (Editor, PresetsThroughTheChoosers)
{
    if (juce::FileChooser::isPlatformDialogAvailable())
        GTEST_SKIP() << "a desktop file dialog program is installed; this test drives the framework's own dialog";

    const auto folder = juce::File::createTempFile ("presets");
    folder.createDirectory();
    const auto file = folder.getChildFile ("stage.wfslayout");
    open();
    pumpMessages();

    // Opens a chooser through `launch`, picks the preset file in it and returns the dialog's
    // title. The helper must exist before the pump and until it ends, so all of it happens within
    // this one call. The browser is moved to the test's own folder before the name is set, so the
    // name refers to that folder.
    auto choose = [&] (std::function<void()> launch) {
        juce::String title;
        const WhenModalAppears pickThePresetFile ([&] (juce::Component& modal) {
            title = modal.getName();
            auto* browser = findChild<juce::FileBrowserComponent> (modal);
            browser->setRoot (folder);
            browser->setFileName (file.getFileName());
            modal.exitModalState (1);
        });
        launch();
        pumpMessages (200);
        return title;
    };

    // This 0.9 is what the preset has to bring back. The value is changed to 0.1 between saving
    // and loading; otherwise the final 90 would prove nothing.
    processor.core().parameters().valueTreeState().getParameter ("XPos3")->setValueNotifyingHost (0.9f);
    // Through the canvas menu's actions, which reach the processor's open editor.
    EXPECT_EQ (choose ([&] { editor->canvas->saveSourcesPreset(); }), "Please choose a Wfs sources preset file:");
    ASSERT_TRUE (file.existsAsFile());

    processor.core().parameters().valueTreeState().getParameter ("XPos3")->setValueNotifyingHost (0.1f);
    EXPECT_EQ (choose ([&] { editor->canvas->loadSourcesPreset(); }), "Please choose a Wfs sources preset file:");
    EXPECT_FLOAT_EQ (plain ("XPos", 3), 90.0f);

    // A failed save says so (on standard error and in a warning box) and keeps the old file.
    const auto before = file.loadFileAsString();
    testing::internal::CaptureStderr();
    // The target lies below a regular file, as if that were a folder, so it cannot be created
    // whatever the permissions are. Calling the function directly leaves the chooser out.
    editor->sourcesPresetSaveChosen (file.getChildFile ("below-a-file.wfslayout"));
    EXPECT_NE (testing::internal::GetCapturedStderr().find ("below-a-file.wfslayout"), std::string::npos);
    pumpMessages();
    auto* box = dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent());
    ASSERT_NE (box, nullptr);
    EXPECT_EQ (box->getName(), "Marivo");
    // Ends the modal state, as otherwise the box would still be open when the fixture takes the
    // window down.
    box->exitModalState (0);
    pumpMessages();
    EXPECT_EQ (file.loadFileAsString(), before);

    folder.deleteRecursively();
}

#include "headless/HeadlessHost.h"
#include "tests/support/TestProcessor.h"

#include <gtest/gtest.h>

// The headless host (headless/) as a program without a window sees it. The core's tests are all
// served by it (support/HeadlessTestHost.cpp): their OSC, remote-control and log checks are its
// sender's, its remote control's and its log's.

TEST (HeadlessHost, AProcessorItServesOpensNoWindow)
{
    ASSERT_EQ (&sorvane::test::host(), &sorvane::headless::services());
    TestProcessor processor;
    EXPECT_EQ (processor.createEditorIfNeeded(), nullptr);
    EXPECT_EQ (processor.getActiveEditor(), nullptr);
}

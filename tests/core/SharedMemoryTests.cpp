#include "core/PluginProcessor.h"
#include "core/ProcessorCoreTesting.h"
#include "tests/support/TestProcessor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

// These tests use the machine's real "wfs" object in /dev/shm. The test runner keeps every
// test that creates a processor from running at the same time as this file.

namespace
{
bool regionNameExists()
{
    const int fd = shm_open ("wfs", O_RDONLY, 0);
    if (fd < 0)
        return false;
    close (fd);
    return true;
}

struct CleanRegionName : testing::Test
{
    void SetUp() override { shm_unlink ("wfs"); }
    void TearDown() override { shm_unlink ("wfs"); }
};

using SharedMemory = CleanRegionName;
} // namespace

TEST_F (SharedMemory, FreshRegionIsCreatedZeroedAndRemovedWithTheProcessor)
{
    ASSERT_FALSE (regionNameExists());

    {
        TestProcessor processor;
        ASSERT_NE (sorvane::ProcessorCoreTesting (processor.core()).sharedMemory(), nullptr);
        ASSERT_NE (sorvane::ProcessorCoreTesting (processor.core()).sharedMemory()->address, nullptr);
        EXPECT_EQ (sorvane::ProcessorCoreTesting (processor.core()).sharedMemory()->size, 4096u);
        EXPECT_STREQ (sorvane::ProcessorCoreTesting (processor.core()).sharedMemory()->name, "wfs");

        const auto* bytes = static_cast<const std::uint8_t*> (sorvane::ProcessorCoreTesting (processor.core()).sharedMemory()->address);
        EXPECT_TRUE (std::all_of (bytes, bytes + 4096, [] (auto b) { return b == 0; }));

        struct stat info
        {};
        const int fd = shm_open ("wfs", O_RDONLY, 0);
        ASSERT_GE (fd, 0);
        ASSERT_EQ (fstat (fd, &info), 0);
        close (fd);
        EXPECT_EQ (info.st_size, 4096);
        EXPECT_EQ (info.st_mode & 0777, 0770u);
    }

    EXPECT_FALSE (regionNameExists());
}

TEST_F (SharedMemory, ExistingRegionIsOpenedNotRecreated)
{
    // Another process created the region and left a mark in it.
    const int fd = shm_open ("wfs", O_RDWR | O_CREAT, 0660);
    ASSERT_GE (fd, 0);
    ASSERT_EQ (ftruncate (fd, 4096), 0);
    auto* other = static_cast<std::uint8_t*> (mmap (nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    close (fd);
    ASSERT_NE (other, MAP_FAILED);
    other[0] = 0xAB;
    other[4095] = 0xCD;

    {
        TestProcessor processor;
        ASSERT_NE (sorvane::ProcessorCoreTesting (processor.core()).sharedMemory(), nullptr);
        const auto* bytes = static_cast<const std::uint8_t*> (sorvane::ProcessorCoreTesting (processor.core()).sharedMemory()->address);
        EXPECT_EQ (bytes[0], 0xAB);
        EXPECT_EQ (bytes[4095], 0xCD);

        // Both mappings are the same memory.
        other[100] = 0x5A;
        EXPECT_EQ (bytes[100], 0x5A);
    }

    // The processor removed the name; the other process's mapping stays valid.
    EXPECT_FALSE (regionNameExists());
    EXPECT_EQ (other[0], 0xAB);
    munmap (other, 4096);
}

TEST_F (SharedMemory, RefusedRegionIsReportedAndThePluginCarriesOn)
{
    // A directory where the object would be makes shm_open fail, whoever runs the test.
    ASSERT_EQ (mkdir ("/dev/shm/wfs", 0700), 0);

    testing::internal::CaptureStderr();
    auto processor = std::make_unique<TestProcessor>();
    std::fflush (stderr);
    const auto errors = testing::internal::GetCapturedStderr();

    rmdir ("/dev/shm/wfs");

    // perror's line with the system's reason, then the plug-in's own words (no line end).
    EXPECT_THAT (errors, testing::MatchesRegex ("shm_open: [A-Za-z ]+\nCannot open shared memory\\."));
    EXPECT_EQ (sorvane::ProcessorCoreTesting (processor->core()).sharedMemory(), nullptr);

    // Everything else works: blocks are processed and the state round-trips.
    testing::internal::CaptureStderr();
    processor->prepareToPlay (48000.0, 256);
    testing::internal::GetCapturedStderr();
    juce::AudioBuffer<float> buffer (193, 256);
    juce::MidiBuffer midi;
    processor->processBlock (buffer, midi);

    juce::MemoryBlock block;
    processor->getStateInformation (block);
    TestProcessor other;
    other.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_EQ (other.core().parameters().valueTreeState().state.getNumChildren(),
               processor->core().parameters().valueTreeState().state.getNumChildren());

    processor.reset();
}

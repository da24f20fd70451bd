#pragma once

#include <cstdint>
#include <memory>

// A POSIX shared memory object mapped into this process. Other processes on the machine
// (sync and monitoring tools) read the running sample counter from it; the plug-in itself
// never reads the region.
struct SharedMemoryRegion
{
    static constexpr std::uint64_t regionSize = 4096;
    static constexpr std::uint64_t sampleCounterOffset = 8;

    char name[64] {};
    void* address = nullptr;
    std::uint64_t size = 0;

    SharedMemoryRegion() = default;
    SharedMemoryRegion (const SharedMemoryRegion&) = delete;
    SharedMemoryRegion& operator= (const SharedMemoryRegion&) = delete;

    // Unmaps the region when it is mapped and removes its name from the system in every
    // case; another process's mapping of the same object stays valid.
    ~SharedMemoryRegion();

    // Opens (creating it when absent) and maps the object `regionName`, reporting each failing
    // call on standard error. Returns null when the region could not be mapped; the name has
    // then been unlinked again.
    static std::unique_ptr<SharedMemoryRegion> open (const char* regionName);
};

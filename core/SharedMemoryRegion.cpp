#include "core/SharedMemoryRegion.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

SharedMemoryRegion::~SharedMemoryRegion()
{
    if (address != nullptr)
        munmap (address, size);

    shm_unlink (name);
}

std::unique_ptr<SharedMemoryRegion> SharedMemoryRegion::open (const char* regionName)
{
    auto region = std::make_unique<SharedMemoryRegion>();

    // Group members (the audio group on a studio machine) may open the region too.
    umask (002);
    std::strncpy (region->name, regionName, sizeof (region->name) - 1);

    const int fd = shm_open (region->name, O_RDWR | O_CREAT, 0770);

    if (fd < 0)
    {
        perror ("shm_open");
    }
    else
    {
        [[maybe_unused]] const int truncated = ftruncate (fd, (off_t) regionSize);
        region->size = regionSize;

        region->address = mmap (nullptr, region->size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);

        if (region->address == MAP_FAILED)
        {
            perror ("mmap");
            region->address = nullptr;
            region->size = 0;
        }

        close (fd);
    }

    if (region->address != nullptr)
    {
        // Keep the page resident so the audio thread's store never faults.
        if (mlock (region->address, region->size) != 0)
            std::fprintf (stderr, "Error locking shared memory (%s): %s.", region->name, std::system_category().message (errno).c_str());

        return region;
    }

    std::fputs ("Cannot open shared memory.", stderr);
    return nullptr; // destroying the region unlinks the name
}

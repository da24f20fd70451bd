// The processor maps the machine's "wfs" shared memory region, which sync and monitoring tools
// read, and which the shared-memory tests of anyone testing on this machine create and remove.
// A fuzzing process lives for minutes and writes its sample counter on every block: it is given
// a region of its own instead, named after the process. The name is removed as soon as the
// region is open (the mapping stays valid), so that a process the fuzzer ends on a crash leaves
// nothing behind; the processor's own removal then finds no name, which it ignores.

#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace
{
std::string privateName (const char* name)
{
    const std::string base (name != nullptr && name[0] == '/' ? name + 1 : (name != nullptr ? name : ""));
    return "sorvane-fuzz-" + std::to_string (getpid()) + "-" + base;
}

template <typename Function>
Function next (const char* name)
{
    return reinterpret_cast<Function> (dlsym (RTLD_NEXT, name));
}

int realUnlink (const char* name)
{
    static const auto real = next<int (*) (const char*)> ("shm_unlink");
    return real (name);
}
} // namespace

extern "C" int shm_open (const char* name, int flags, mode_t mode)
{
    static const auto real = next<int (*) (const char*, int, mode_t)> ("shm_open");
    const auto privateRegion = privateName (name);
    const int fd = real (privateRegion.c_str(), flags, mode);

    if (fd >= 0)
        realUnlink (privateRegion.c_str());

    return fd;
}

extern "C" int shm_unlink (const char* name) { return realUnlink (privateName (name).c_str()); }

/*
 * Runs child processes with their output captured, and on top of them a jackd for the test.
 * Process forks the program, a reader thread collects what it writes, and poll() reaps it and
 * keeps its exit status, on which running(), wait() and stop() rest. JackServer starts jackd, with
 * real-time scheduling and then without, and asks through a separate jack_wait process whether
 * clients can join. A server that had to be killed is followed by release(), which clears what it
 * left on the machine.
 */
#include "tests/support/JackServer.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves the declaration of this variable to the program that uses it.
extern char** environ;

namespace sorvane::test
{
namespace
{
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
} // namespace

//==============================================================================
Process::Process (std::vector<std::string> arguments, const Environment& environment)
    : args (std::move (arguments))
{
    // pid stays -1, so started() is false and wait() and stop() answer 127.
    if (args.empty())
        return;

    // The environment: the test's own, less the names given, plus the names given.
    std::vector<std::string> variables;
    for (auto** v = environ; *v != nullptr; ++v)
    {
        const std::string entry (*v);
        const auto name = entry.substr (0, entry.find ('='));
        bool replaced = false;
        for (const auto& [n, value] : environment)
            replaced = replaced || n == name;
        if (! replaced)
            variables.push_back (entry);
    }
    for (const auto& [name, value] : environment)
        variables.push_back (name + "=" + value);

    // These arrays point into args and variables, which must not change until the exec. They are
    // built before the fork because the child of a threaded process must not allocate: another
    // thread may have held the allocator's lock.
    std::vector<char*> argv, envp;
    for (auto& a : args)
        argv.push_back (a.data());
    argv.push_back (nullptr);
    for (auto& v : variables)
        envp.push_back (v.data());
    envp.push_back (nullptr);

    int fds[2];
    // Close-on-exec keeps the pipe out of other children started at the same time; one holding the
    // write end would delay the end of file. The copies that dup2 makes on 1 and 2 do not carry
    // the flag.
    if (pipe2 (fds, O_CLOEXEC) != 0)
        return;

    // The child ends with the test process, however that ends (a crash, a sanitizer's abort):
    // the kernel sends it SIGTERM when its parent goes, so that a jackd still unregisters.
    const auto parent = getpid();
    const pid_t child = fork();
    if (child == 0)
    {
        prctl (PR_SET_PDEATHSIG, SIGTERM);
        // If the parent went before prctl took effect, no signal will come, so the child checks
        // for a new parent and leaves by itself.
        if (getppid() != parent)
            _exit (127);
        const auto nothing = open ("/dev/null", O_RDONLY);
        dup2 (nothing, 0);
        dup2 (fds[1], 1);
        dup2 (fds[1], 2);
        // The program is looked up on the test process's own PATH, not on one passed in the
        // environment. The call returns only on failure, and the message then reaches output()
        // through the pipe.
        execvpe (argv[0], argv.data(), envp.data());
        static const char message[] = "cannot start the program\n";
        [[maybe_unused]] const auto written = write (2, message, sizeof (message) - 1);
        // _exit skips the exit handlers and stream buffers copied from the test process, which
        // would otherwise run or be written twice.
        _exit (127);
    }
    // The parent must drop its write end, or the reader would never see the end of file.
    close (fds[1]);

    if (child < 0)
    {
        close (fds[0]);
        text = "cannot start " + args[0] + ": " + std::strerror (errno) + "\n";
        return;
    }

    pid = child;
    pipeRead = fds[0];
    // Reading all the time keeps a talkative child from blocking on a full pipe. The loop ends
    // when the last holder of the write end closes it, which may be a process the child started
    // itself.
    reader = std::thread ([this] {
        char buffer[4096];
        for (;;)
        {
            const auto n = read (pipeRead, buffer, sizeof (buffer));
            if (n > 0)
            {
                const std::lock_guard<std::mutex> guard (lock);
                text.append (buffer, (size_t) n);
            }
            else if (n == 0 || errno != EINTR)
                break;
        }
    });
}

Process::~Process()
{
    // The order matters: stopping the child lets the reader reach the end of file, and the
    // descriptor may be closed only once the reader has finished with it.
    if (started())
        stop();
    if (reader.joinable())
        reader.join();
    if (pipeRead >= 0)
        close (pipeRead);
}

std::string Process::output() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return text;
}

bool Process::waitForOutput (const std::string& wanted, std::chrono::milliseconds timeout) const
{
    const auto end = Clock::now() + timeout;
    for (;;)
    {
        // The whole text is searched each time, so output from before the call counts too, and a
        // timeout of zero still gets one look.
        if (output().find (wanted) != std::string::npos)
            return true;
        if (Clock::now() >= end)
            return false;
        std::this_thread::sleep_for (10ms);
    }
}

void Process::poll (bool block)
{
    // Once reaped, the pid may be given to another process, so a known status ends all further use
    // of it.
    if (! started() || status.has_value())
        return;
    int raw = 0;
    const auto r = waitpid (pid, &raw, block ? 0 : WNOHANG);
    // A program ended by SIGKILL (9) gives 137, as in a shell; waitpid returns 0 while the child
    // still runs, and status stays empty.
    if (r == pid)
        status = WIFEXITED (raw) ? WEXITSTATUS (raw) : 128 + WTERMSIG (raw);
}

void Process::signal (int number)
{
    // Polling first keeps the signal from a process that has ended; one not yet reaped still holds
    // its pid, so the number cannot have passed to another.
    poll (false);
    if (started() && ! status.has_value())
        ::kill (pid, number);
}

bool Process::running()
{
    poll (false);
    return started() && ! status.has_value();
}

std::optional<int> Process::wait (std::chrono::milliseconds timeout)
{
    if (! started())
        return 127;
    const auto end = Clock::now() + timeout;
    for (;;)
    {
        // The poll comes before the look at the clock, so even a timeout of zero notices a process
        // that has ended.
        poll (false);
        if (status.has_value() || Clock::now() >= end)
            break;
        std::this_thread::sleep_for (5ms);
    }
    if (status.has_value() && reader.joinable())
        reader.join(); // the whole output is there once the process has gone
    return status;
}

int Process::stop (std::chrono::milliseconds grace)
{
    if (! started())
        return 127;
    // For a process already ended this sends nothing, and wait() returns the stored status at
    // once.
    signal (SIGTERM);
    if (const auto s = wait (grace))
        return *s;
    signal (SIGKILL);
    // SIGKILL cannot be caught, so this wait may block; it also reaps the child.
    poll (true);
    if (reader.joinable())
        reader.join();
    return status.value_or (-1);
}

Finished runToEnd (std::vector<std::string> args, const Environment& environment, std::chrono::milliseconds timeout)
{
    Process process (std::move (args), environment);
    Finished finished;
    if (const auto s = process.wait (timeout))
        finished.exitCode = *s;
    else
        finished.exitCode = process.stop (500ms);
    finished.output = process.output();
    return finished;
}

bool installed (const std::string& program)
{
    const auto* path = std::getenv ("PATH");
    std::string folders = path != nullptr ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= folders.size())
    {
        // The last folder has no colon after it, so the missing position becomes the length.
        // "/usr/bin:/bin" (13 characters) gives ends at 8 and 13, then start is 14 and the loop
        // stops.
        const auto end = std::min (folders.find (':', start), folders.size());
        const auto candidate = folders.substr (start, end - start) + "/" + program;
        if (access (candidate.c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

std::vector<std::string> listPorts (const Environment& server)
{
    const auto run = runToEnd ({ "jack_lsp" }, server, 10s);
    std::vector<std::string> ports;
    size_t start = 0;
    while (run.exitCode == 0 && start < run.output.size())
    {
        const auto end = std::min (run.output.find ('\n', start), run.output.size());
        const auto line = run.output.substr (start, end - start);
        // Port names have the form "client:port", so this drops the messages that share the
        // output. A port with a space in its name is dropped as well, and a failed run gives an
        // empty list.
        if (line.find (':') != std::string::npos && line.find (' ') == std::string::npos)
            ports.push_back (line);
        start = end + 1;
    }
    return ports;
}

//==============================================================================
namespace
{
std::string uniqueServerName()
{
    static std::atomic<int> count { 0 };
    return "sorvane-test-" + std::to_string (getpid()) + "-" + std::to_string (++count);
}

// Whether a client can join the named server now (never starting one). Asked by JACK's own
// jack_wait in a process of its own: libjack joins one server per process, so a client of
// this process on another server would answer for that one instead.
bool canJoin (const std::string& server)
{
    const auto run = runToEnd ({ "jack_wait", "--server", server, "--check" }, {}, 10s);
    // Searching backwards from position 0 tests the beginning alone, so "not running" does not
    // match.
    return run.exitCode == 0 && run.output.rfind ("running", 0) == 0;
}
} // namespace

JackServer::JackServer (int period, int rate)
    : serverName (uniqueServerName()),
      periodSize (period),
      sampleRate (rate)
{
    // Each attempt has its own 15 s. The reason for a failed first attempt stays in why after the
    // second succeeds, so problem() has a meaning only when ready() is false.
    joined = start (true) || start (false);
}

bool JackServer::start (bool realtime)
{
    std::vector<std::string> args { "jackd", "--name", serverName };
    if (! realtime)
        args.emplace_back ("--no-realtime");
    // These follow the server's options because jackd hands everything after "-d dummy" to the
    // driver.
    for (const auto& a : { std::string ("-d"), std::string ("dummy"), std::string ("-r"), std::to_string (sampleRate), std::string ("-p"),
                           std::to_string (periodSize) })
        args.push_back (a);

    jackd = std::make_unique<Process> (args);
    if (! jackd->started())
    {
        why = jackd->output();
        return false;
    }

    const auto end = Clock::now() + 15s;
    while (Clock::now() < end)
    {
        // A jackd that gives up at once, as it may when real-time scheduling is refused, is
        // noticed here without waiting out the 15 s.
        if (! jackd->running())
        {
            why = "jackd" + std::string (realtime ? "" : " --no-realtime") + " ended: " + jackd->output();
            return false;
        }
        if (canJoin (serverName))
            return true;
        std::this_thread::sleep_for (50ms);
    }
    why = "no client could join " + serverName + " within 15 s: " + jackd->output();
    jackd->stop();
    return false;
}

namespace
{
// What a jackd ended by SIGKILL leaves in /dev/shm: its socket and its clients' semaphores,
// named after the server.
void removeLeftovers (const std::string& server)
{
    auto* folder = opendir ("/dev/shm");
    if (folder == nullptr)
        return;
    // The closing underscore keeps servers apart: the prefix for a name ending in "-1" does not
    // match one ending in "-10".
    const auto socket = "jack_" + server + "_";
    const auto semaphores = "jack_sem." + std::to_string (getuid()) + "_" + server + "_";
    std::vector<std::string> doomed;
    while (auto* entry = readdir (folder))
    {
        const std::string name (entry->d_name);
        if (name.rfind (socket, 0) == 0 || name.rfind (semaphores, 0) == 0)
            doomed.push_back ("/dev/shm/" + name);
    }
    closedir (folder);
    // Deleted after the listing is closed, so the folder does not change while it is being read.
    for (const auto& path : doomed)
        unlink (path.c_str());
}
} // namespace

JackServer::~JackServer()
{
    if (jackd != nullptr && jackd->started() && jackd->running())
        if (jackd->stop() == 128 + SIGKILL)
            release();
}

std::string JackServer::problem() const { return why; }

void JackServer::kill()
{
    if (jackd != nullptr)
    {
        jackd->signal (SIGKILL);
        // release() needs the old process gone, since it starts another under the same name;
        // kill() returns after that one has been stopped too.
        if (jackd->wait (5000ms).has_value())
            release();
    }
}

// A jackd ended by SIGKILL keeps its slot in JACK's registry of servers (/dev/shm/
// jack-shm-registry, 8 slots for the whole machine), which only a server of the same name
// reclaims: one is started under the name and stopped as a server stops, which frees it.
// Then what is left in /dev/shm goes.
void JackServer::release()
{
    Process reclaim ({ "jackd", "--no-realtime", "--name", serverName, "-d", "dummy", "-r", std::to_string (sampleRate), "-p",
                       std::to_string (periodSize) });
    const auto end = Clock::now() + 10s;
    // The new server must be up before it is stopped, or it might not have claimed the slot yet.
    // The wait also ends if it exits or 10 s pass.
    while (reclaim.running() && ! canJoin (serverName) && Clock::now() < end)
        std::this_thread::sleep_for (50ms);
    reclaim.stop (5000ms);
    // Comes last, because the files of a running server of this name match the same prefixes.
    removeLeftovers (serverName);
}

std::string JackServer::log() const { return jackd != nullptr ? jackd->output() : std::string(); }
} // namespace sorvane::test

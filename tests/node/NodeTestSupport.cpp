/*
 * Makes test signals, compares recordings with what was expected, and runs the programs the node
 * tests need as separate processes. A typical test writes a scene with writeState, renders it with
 * renderScene for the expected samples, starts a node on the same state, and compares what it
 * recorded through firstDifference, or through alignLoosely when the signal crossed a Bridge. A
 * child process finds its JACK server through the environment taken from a JackServer, so one test
 * can use two servers at once. Failures come back as return values or text, and the calling test
 * decides what to assert.
 */
#include "tests/node/NodeTestSupport.h"

#include "tests/support/RendererHarness.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <atomic>
#include <cmath>
#include <dirent.h>
#include <fstream>
#include <netinet/in.h>
#include <random>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace sorvane::test
{
using namespace std::chrono_literals;

// Positions outside [0, length) are skipped, and a position given twice still yields 1.0, since
// the sample is set and not added to.
std::vector<float> impulses (int length, const std::vector<int>& at)
{
    std::vector<float> v ((size_t) length, 0.0f);
    for (const auto t : at)
        if (t >= 0 && t < length)
            v[(size_t) t] = 1.0f;
    return v;
}

// The generator is seeded afresh on each call, so the same seed and length give the same samples
// again, and a longer signal begins with the shorter one.
std::vector<float> noise (int length, std::uint32_t seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> uniform (-0.25f, 0.25f);
    std::vector<float> v ((size_t) length);
    for (auto& s : v)
        s = uniform (rng);
    return v;
}

// Samples are drawn in order from one ProgrammeSignal, so its state carries from sample to sample.
// A player process given the same seed can therefore make the same signal without it being sent
// over.
std::vector<float> programme (int length, std::uint32_t seed)
{
    ProgrammeSignal signal (seed);
    std::vector<float> v ((size_t) length);
    for (auto& s : v)
        s = signal.next();
    return v;
}

long firstDifference (const std::vector<float>& heard, const std::vector<float>& expected, int lag, float tolerance)
{
    for (size_t t = 0; t < expected.size(); ++t)
    {
        // With lag 3, expected[0] is compared with heard[3]. A position before the start of
        // `heard` counts as 0, as one past its end does.
        const auto at = (long) t + lag;
        const auto got = at >= 0 && at < (long) heard.size() ? heard[(size_t) at] : 0.0f;
        // Written as "not within tolerance" so that a NaN counts as a difference; a plain "greater
        // than" would let it pass.
        if (! (std::abs (got - expected[t]) <= tolerance))
            return (long) t;
    }
    return -1;
}

Fit alignLoosely (const std::vector<float>& heard, const std::vector<float>& played, int minLag, int maxLag)
{
    // `played` between its samples, at twentieths of a sample: a Hann-windowed sinc over 16
    // samples either side (exact at whole positions, flat to within 0.1 dB to about 0.8 of
    // half the rate), one kernel per twentieth.
    constexpr int taps = 16, fractions = 20;
    // Row f holds the 32 weights for a position f/20 after a sample. Weight k, from -15 to 16, is
    // stored at k + 15.
    std::vector<std::array<double, 2 * taps>> kernels (fractions);
    for (int f = 0; f < fractions; ++f)
        for (int k = -taps + 1; k <= taps; ++k)
        {
            // For f = 5 the neighbours at k = 0 and k = 1 lie at x = -0.25 and 0.75. The range of
            // k is lopsided because the position read lies between those two, which keeps |x|
            // within 16, where the Hann window reaches zero.
            const auto x = (double) k - (double) f / fractions;
            // Only f = 0 with k = 0 gives x = 0, where the sinc's limit of 1 replaces a division
            // of zero by zero.
            kernels[(size_t) f][(size_t) (k + taps - 1)] =
                x == 0.0 ? 1.0 : (0.5 + 0.5 * std::cos (pi * x / taps)) * std::sin (pi * x) / (pi * x);
        }
    // `played` counts as silent beyond its ends, so a lag may reach past either of them.
    const auto get = [&] (long k) { return k >= 0 && k < (long) played.size() ? (double) played[(size_t) k] : 0.0; };
    // played[t + whole + fraction / 20]
    const auto at = [&] (long t, long whole, int fraction) {
        // Whole positions are read straight from `played`, which is exact and spares the 32
        // multiplications.
        if (fraction == 0)
            return get (t + whole);
        const auto& kernel = kernels[(size_t) fraction];
        double sum = 0.0;
        for (int k = -taps + 1; k <= taps; ++k)
            sum += get (t + whole + k) * kernel[(size_t) (k + taps - 1)];
        return sum;
    };

    // Coarse: the whole-sample lag of the largest correlation over 25 ms of the recording.
    const long window = std::min<long> ((long) heard.size() / 2, 1200);
    const long first = (long) heard.size() / 4;
    // Lower than any sum expected here, so the first lag tried is taken; on a tie the smaller lag
    // stays.
    double best = -1e300;
    int bestLag = minLag;
    for (int lag = minLag; lag <= maxLag; ++lag)
    {
        double sum = 0.0;
        for (long t = first; t < first + window; ++t)
            sum += (double) heard[(size_t) t] * get (t + lag);
        if (sum > best)
        {
            best = sum;
            bestLag = lag;
        }
    }

    Fit fit;
    // The lag reported is this whole-sample one. The finer search below only affects the error.
    fit.lag = bestLag;
    double hp = 0.0, hh = 0.0, pp = 0.0;
    for (size_t t = 0; t < heard.size(); ++t)
    {
        const auto expected = get ((long) t + bestLag);
        hp += (double) heard[t] * expected;
        hh += (double) heard[t] * heard[t];
        pp += (double) expected * expected;
    }
    // Normalised by both energies, so a difference in gain does not lower it. If either signal is
    // silent the result is 0 and not a division by zero.
    fit.correlation = hh > 0.0 && pp > 0.0 ? hp / std::sqrt (hh * pp) : 0.0;

    // Fine: the bridge follows the other server's clock, so its delay wanders by a fraction
    // of a sample; window by window (50 ms), the lag within 3 samples of the coarse one with
    // the smallest error, whole samples first, then twentieths within a sample either side.
    // The error is the RMS of the difference over the RMS of the signal, in the worst window
    // (the first and last twentieth of the recording left out: what the bridge did before it
    // followed).
    constexpr long piece = 2400;
    // The lag comes in twentieths of a sample, so whole and fractional lags share one measure.
    const auto errorAt = [&] (long from, int twentieths) {
        // Rounding down keeps the fraction within 0 to 19 for negative lags too: -7 twentieths
        // becomes whole -1 and fraction 13, where truncation would give 0 and -7, an index outside
        // the kernels.
        const auto whole = (long) std::floor (twentieths / (double) fractions);
        const auto fraction = twentieths - (int) whole * fractions;
        double error = 0.0, level = 0.0;
        for (long t = from; t < from + piece; ++t)
        {
            const auto expected = at (t, whole, fraction);
            error += ((double) heard[(size_t) t] - expected) * ((double) heard[(size_t) t] - expected);
            level += expected * expected;
        }
        // The floor under the level avoids dividing by zero where `played` is silent; anything
        // heard there then counts as a very large error.
        return std::sqrt (error / std::max (level, 1e-30));
    };
    double worstRatio = 0.0;
    // For 24000 samples the margins are 1200 each, giving nine windows starting at 1200, 3600 and
    // so on up to 20400. A remainder shorter than a window is not measured.
    for (long from = (long) heard.size() / 20; from + piece <= (long) heard.size() - (long) heard.size() / 20; from += piece)
    {
        int bestWhole = bestLag;
        double bestHere = 1e300;
        // Seven whole lags, cheap because they need no interpolation, choose the centre for the
        // finer search.
        for (int lag = bestLag - 3; lag <= bestLag + 3; ++lag)
            if (const auto e = errorAt (from, lag * fractions); e < bestHere)
            {
                bestHere = e;
                bestWhole = lag;
            }
        // Steps of -19 to 19 twentieths around the best whole lag; step 0 was measured above. With
        // bestWhole 5, step -7 asks for 93 twentieths, that is whole 4 and fraction 13.
        for (int step = -fractions + 1; step < fractions; ++step)
            if (step != 0)
                bestHere = std::min (bestHere, errorAt (from, bestWhole * fractions + step));
        worstRatio = std::max (worstRatio, bestHere);
    }
    // The floor keeps the logarithm finite: a perfect match gives -240 dB, as does a recording too
    // short to hold one window.
    fit.errorDb = 20.0 * std::log10 (std::max (worstRatio, 1e-12));
    return fit;
}

// Summed in double so that small squares are not lost in a long signal. A `from` at or past the
// end gives 0.
double energy (const std::vector<float>& signal, size_t from)
{
    double sum = 0.0;
    for (size_t t = from; t < signal.size(); ++t)
        sum += (double) signal[t] * (double) signal[t];
    return sum;
}

// The index counts from 0, so callers add 1 for the loudspeaker's number. Silent or empty outputs
// give -1, since an output must exceed 0 to be chosen, and on a tie the first one stays.
int loudest (const Signals& outputs)
{
    int best = -1;
    double most = 0.0;
    for (size_t m = 0; m < outputs.size(); ++m)
        if (const auto e = energy (outputs[m]); e > most)
        {
            most = e;
            best = (int) m;
        }
    return best;
}

int freeUdpPort()
{
    const auto s = socket (AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    // Port 0 asks the kernel to pick a free port; getsockname then reads back which one it chose.
    address.sin_port = 0;
    socklen_t size = sizeof (address);
    int port = 0;
    if (s >= 0 && bind (s, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0 &&
        getsockname (s, reinterpret_cast<sockaddr*> (&address), &size) == 0)
        port = ntohs (address.sin_port);
    // Closed before returning so that the program given the port can bind it. From then on nothing
    // reserves the port. A failure above returns 0.
    if (s >= 0)
        close (s);
    return port;
}

// Reads each process's command line from /proc. The program must equal the file name of the first
// word, whatever its folder, and `argument` must follow a space. If several processes match, the
// last one listed is returned.
pid_t findProcess (const std::string& program, const std::string& argument)
{
    auto* proc = opendir ("/proc");
    if (proc == nullptr)
        return -1;
    pid_t found = -1;
    while (auto* entry = readdir (proc))
    {
        const std::string name (entry->d_name);
        // Only the directories named by a number are processes.
        if (name.empty() || name.find_first_not_of ("0123456789") != std::string::npos)
            continue;
        std::ifstream file ("/proc/" + name + "/cmdline", std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        auto line = text.str();
        // The kernel separates arguments with null bytes; as spaces they can be searched as one
        // line. A process that ended meanwhile gives an empty line, which matches no program name.
        std::replace (line.begin(), line.end(), '\0', ' ');
        const auto space = line.find (' ');
        const auto first = line.substr (0, space);
        const auto base = first.substr (first.find_last_of ('/') == std::string::npos ? 0 : first.find_last_of ('/') + 1);
        if (base == program && line.find (" " + argument) != std::string::npos)
        {
            // A zombie has left; only a process that still runs counts.
            std::ifstream stat ("/proc/" + name + "/stat");
            std::string pidText, comm, state;
            stat >> pidText >> comm >> state;
            if (state != "Z")
                found = (pid_t) std::stol (name);
        }
    }
    closedir (proc);
    return found;
}

bool waitForPorts (const JackClient& probe, const std::string& pattern, size_t count, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;)
    {
        // Checked before the clock, so even a zero timeout looks once.
        if (probe.ports (pattern).size() >= count)
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for (20ms);
    }
}

std::unique_ptr<Process> startPlayer (const JackServer& server, int channels, std::uint32_t seed, int length, const std::string& prefix)
{
    char self[4096] = {};
    // readlink does not terminate the string, so its return value serves as the length below; a
    // failure (-1) becomes an empty path.
    const auto n = readlink ("/proc/self/exe", self, sizeof (self) - 1);
    auto environment = server.environment();
    // The helper test gets its settings as one line of four fields, such as "1 40 96000 j2n-1:in_"
    // for one channel, seed 40, 96000 samples and the first bridge's inputs.
    environment.emplace_back ("SORVANE_TEST_PLAYER",
                              std::to_string (channels) + " " + std::to_string (seed) + " " + std::to_string (length) + " " + prefix);
    return std::make_unique<Process> (std::vector<std::string> { std::string (self, (size_t) std::max<ssize_t> (n, 0)),
                                                                 "--gtest_filter=JackHelper.DISABLED_Play",
                                                                 "--gtest_also_run_disabled_tests" },
                                      environment);
}

//==============================================================================
Bridge::Bridge (const JackServer& from, const JackServer& to, int port, int channels)
{
    static std::atomic<int> bridges { 0 };
    // Counted across the whole test process, so two bridges alive at once have different client
    // names.
    number = ++bridges;
    std::string list;
    // zita-n2j takes a list of channels, "1,2,3" for three, while zita-j2n below takes just their
    // count.
    for (int c = 1; c <= channels; ++c)
        list += (c > 1 ? "," : "") + std::to_string (c);
    // The receiver's reports, line by line (stdbuf), say when it follows the sender.
    receiver = std::make_unique<Process> (std::vector<std::string> { "stdbuf", "-oL", "zita-n2j", "--jname",
                                                                     "n2j-" + std::to_string (number), "--chan", list, "--buff", "40",
                                                                     "--info", "127.0.0.1", std::to_string (port) },
                                          to.environment());
    sender =
        std::make_unique<Process> (std::vector<std::string> { "zita-j2n", "--jname", "j2n-" + std::to_string (number), "--chan",
                                                              std::to_string (channels), "--float", "127.0.0.1", std::to_string (port) },
                                   from.environment());

    const auto both = [&] {
        const auto sending = listPorts (from.environment()), receiving = listPorts (to.environment());
        // The name passed in ends with a colon, so "j2n-1:" does not also count the ports of
        // j2n-10.
        const auto count = [] (const std::vector<std::string>& ports, const std::string& client) {
            return std::count_if (ports.begin(), ports.end(), [&] (const std::string& p) { return p.rfind (client, 0) == 0; });
        };
        return count (sending, "j2n-" + std::to_string (number) + ":") >= channels &&
            count (receiving, "n2j-" + std::to_string (number) + ":") >= channels;
    };
    const auto end = std::chrono::steady_clock::now() + 10s;
    // If the ports are not up after 10 s the constructor still returns, with portsUp false, and
    // ready() tells the test.
    while (! (portsUp = both()) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for (50ms);
}

bool Bridge::ready() const { return portsUp && receiver->started() && sender->started(); }

bool Bridge::waitLocked (std::chrono::milliseconds timeout) const
{
    // zita-n2j says "Receiving." once it has synced, then reports its delay and resampling
    // ratio several times a second; ten reports later its ratio has settled.
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end)
    {
        const auto text = receiver->output();
        const auto receiving = text.find ("Receiving.");
        // The newline ending the "Receiving." line is counted too, so more than 10 means that line
        // and ten reports after it.
        if (receiving != std::string::npos && std::count (text.begin() + (long) receiving, text.end(), '\n') > 10)
            return true;
        std::this_thread::sleep_for (20ms);
    }
    return false;
}

std::string Bridge::output() const { return "zita-n2j: " + receiver->output() + "\nzita-j2n: " + sender->output(); }

//==============================================================================
std::string tool() { return SORVANE_TOOL; }
std::string plugin() { return SORVANE_PLUGIN_I32; }
std::string layoutFile (const std::string& name) { return std::string (SORVANE_LAYOUTS_DIR) + "/" + name; }

// Returns as soon as the process is launched. The caller waits for the node's output and ports
// before connecting anything.
std::unique_ptr<Process> startNode (const JackServer& server, const std::vector<std::string>& args)
{
    std::vector<std::string> command { tool(), "node" };
    command.insert (command.end(), args.begin(), args.end());
    return std::make_unique<Process> (command, server.environment());
}

std::string writeState (const std::vector<std::string>& scene, const std::string& file)
{
    std::vector<std::string> command { tool(), "state", "scene", plugin() };
    command.insert (command.end(), scene.begin(), scene.end());
    command.insert (command.end(), { "--out", file });
    const auto run = runToEnd (command);
    return run.exitCode == 0 ? std::string() : "sorvane state scene: exit " + std::to_string (run.exitCode) + ": " + run.output;
}

// Each input becomes a mono WAV file in `folder`, the tool renders them to render.wav, and that
// file is read back as one vector per output. The input files stay in the folder.
Signals renderScene (const std::vector<std::string>& scene, const Signals& inputs, const std::string& folder, double seconds,
                     std::string& problem, long long* preRoll)
{
    std::vector<std::string> command { tool(), "render", plugin() };
    command.insert (command.end(), scene.begin(), scene.end());
    for (size_t i = 0; i < inputs.size(); ++i)
    {
        const auto file = juce::File (folder).getChildFile ("input" + juce::String ((int) i + 1) + ".wav");
        // A JUCE output stream on an existing file starts at its end, so an input left by an
        // earlier render must go first.
        file.deleteFile();
        juce::WavAudioFormat wav;
        // At 32 bits JUCE writes floating-point WAV, so samples reach the tool unrounded, which
        // the sample-by-sample comparisons need. The writer takes over the stream and closes the
        // file at the end of each pass, before the tool reads it.
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (file.createOutputStream().release(), 48000.0, 1, 32, {}, 0));
        const float* channels[] = { inputs[i].data() };
        if (writer == nullptr || ! writer->writeFromFloatArrays (channels, 1, (int) inputs[i].size()))
        {
            problem = "cannot write " + file.getFullPathName().toStdString();
            return {};
        }
        // The tool numbers its inputs from 1, so inputs[0] is passed as "1:" and its path.
        command.insert (command.end(), { "--input", std::to_string (i + 1) + ":" + file.getFullPathName().toStdString() });
    }
    const auto out = juce::File (folder).getChildFile ("render.wav");
    command.insert (command.end(), { "--seconds", std::to_string (seconds), "--out", out.getFullPathName().toStdString() });
    const auto run = runToEnd (command, {}, 300s);
    if (run.exitCode != 0)
    {
        problem = "sorvane render: exit " + std::to_string (run.exitCode) + ": " + run.output;
        return {};
    }
    if (preRoll != nullptr)
    {
        // "... s of pre-roll (N samples), ..."
        const auto said = juce::String (run.output).fromFirstOccurrenceOf ("of pre-roll (", false, false);
        *preRoll = said.isNotEmpty() ? said.getLargeIntValue() : -1;
        // Missing text gives -1 and text without a number gives 0. Both fail here, because a test
        // would otherwise start its signals at the wrong frame.
        if (*preRoll <= 0)
        {
            problem = "sorvane render did not say its pre-roll: " + run.output;
            return {};
        }
    }

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (out.createInputStream().release(), true));
    if (reader == nullptr)
    {
        problem = "cannot read " + out.getFullPathName().toStdString();
        return {};
    }
    juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    Signals outputs ((size_t) audio.getNumChannels());
    // JUCE keeps each channel in its own block, so output m is copied whole, with loudspeaker
    // output 1 at index 0.
    for (int m = 0; m < audio.getNumChannels(); ++m)
        outputs[(size_t) m].assign (audio.getReadPointer (m), audio.getReadPointer (m) + audio.getNumSamples());
    // The samples are copied by now. Removing the file keeps a later render in the same folder
    // from being confused with this one.
    out.deleteFile();
    return outputs;
}

// A file that cannot be opened gives an empty string, so a state file absent both before and after
// a run compares as unchanged.
std::string contents (const std::string& file)
{
    std::ifstream in (file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}
} // namespace sorvane::test

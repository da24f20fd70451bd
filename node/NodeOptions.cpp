/*
 * Turns the words after `node` into a NodeOptions, or into an error naming the first word found
 * wrong. parseOptions walks the list once and checks each value as it meets it, through number and
 * wholeNumber for figures and regexProblem for port patterns. Options not given keep the defaults
 * of NodeOptions, and only the state file is required. Apart from the `error` text nothing outside
 * is changed, so the caller can stop before anything has started.
 */
#include "node/NodeOptions.h"

#include "core/StateFormat.h"

#include <regex.h>

#include <algorithm>
#include <cmath>

namespace sorvane::node
{
namespace
{
std::optional<double> number (const juce::String& text)
{
    const auto t = text.trim();
    // Needed because strtod converts nothing in an empty text and leaves `end` on the terminator,
    // which would pass below as 0.
    if (t.isEmpty())
        return std::nullopt;
    char* end = nullptr;
    const auto utf8 = t.toStdString();
    const auto v = std::strtod (utf8.c_str(), &end);
    // The whole text must be consumed, so "12x" is refused; "inf", "nan" and overflowing figures
    // such as "1e999" fail the finite check.
    if (end == nullptr || *end != '\0' || ! std::isfinite (v))
        return std::nullopt;
    return v;
}

std::optional<int> wholeNumber (const juce::String& text, int lowest, int highest)
{
    const auto v = number (text);
    // Judged by value, not spelling: "8.0" and "1e1" pass as 8 and 10, "2.5" does not. The range
    // is checked before the cast, which is undefined for a double that int cannot hold.
    if (! v.has_value() || *v != std::floor (*v) || *v < lowest || *v > highest)
        return std::nullopt;
    return (int) *v;
}

// Why `pattern` is not an extended regular expression JACK can match port names with; empty
// when it is one.
juce::String regexProblem (const juce::String& pattern)
{
    regex_t compiled;
    const auto code = regcomp (&compiled, pattern.toRawUTF8(), REG_EXTENDED | REG_NOSUB);
    if (code == 0)
    {
        // Only a successful regcomp leaves something to free.
        regfree (&compiled);
        return {};
    }
    char message[256] = {};
    regerror (code, &compiled, message, sizeof (message));
    return juce::String::fromUTF8 (message);
}
} // namespace

std::optional<NodeOptions> parseOptions (const juce::StringArray& args, const juce::File& cwd, juce::String& error)
{
    NodeOptions o;
    bool stateGiven = false;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& option = args[i];

        if (option == "--read-only")
        {
            o.readOnly = true;
            continue;
        }

        // Keep in step with the branches below: a name listed here without a branch would have its
        // value swallowed silently.
        static const juce::StringArray valued { "--state", "--layout",         "--sources",         "--renderer-id", "--remote",
                                                "--name",  "--connect-inputs", "--connect-outputs", "--threads",     "--save-every" };
        if (! valued.contains (option))
        {
            error = "unknown option '" + option + "'";
            return std::nullopt;
        }
        if (i + 1 >= args.size())
        {
            error = option + " needs a value";
            return std::nullopt;
        }
        // Steps past the value, whatever it looks like: `--name --read-only` names the client
        // "--read-only". A repeated option overwrites the earlier one.
        const auto& value = args[++i];
        const auto bad = [&] (const juce::String& expected) {
            error = option + " must be " + expected + " (not '" + value + "')";
            return std::nullopt;
        };

        if (option == "--state")
        {
            if (value.isEmpty())
                return bad ("a file");
            o.state = cwd.getChildFile (value);
            stateGiven = true;
        }
        else if (option == "--layout")
        {
            if (value.isEmpty())
                return bad ("a file");
            o.layout = cwd.getChildFile (value);
        }
        else if (option == "--sources")
        {
            const auto v = wholeNumber (value, 1, mostSources);
            if (! v.has_value())
                return bad ("1 to " + juce::String (mostSources));
            o.sources = *v;
        }
        else if (option == "--renderer-id")
        {
            const auto v = wholeNumber (value, 0, 1000);
            if (! v.has_value())
                return bad ("a whole renderer ID from 0 (drives nothing) to 1000");
            // A given 0 is stored, unlike a missing option, which leaves the optional empty and
            // the state's ID in force.
            o.rendererId = *v;
        }
        else if (option == "--remote")
        {
            // Split at the first "=", so "a=b=c" gives name "a" and value "b=c". Different names
            // accumulate in the map.
            const auto name = value.upToFirstOccurrenceOf ("=", false, false).trim();
            if (! value.contains ("=") || ! stored::isRemoteSetting (name))
                return bad ("NAME=VALUE with NAME one of " + stored::remoteSettingNames());
            o.remote[name] = value.fromFirstOccurrenceOf ("=", false, false).trim();
        }
        else if (option == "--name")
        {
            // JACK's own limit on a client name, and the characters its port names are split at.
            if (value.isEmpty() || value.getNumBytesAsUTF8() > 63 || value.contains (":"))
                return bad ("a client name of 1 to 63 bytes without ':'");
            o.clientName = value;
        }
        else if (option == "--connect-inputs" || option == "--connect-outputs")
        {
            if (value.isEmpty())
                return bad ("a regular expression");
            // Compiled here because runNode uses the pattern only once the client is already
            // active.
            if (const auto problem = regexProblem (value); problem.isNotEmpty())
                return bad ("an extended regular expression: " + problem);
            (option == "--connect-inputs" ? o.connectInputs : o.connectOutputs) = value;
        }
        else if (option == "--threads")
        {
            const auto v = wholeNumber (value, 1, mostThreads);
            if (! v.has_value())
                return bad ("1 to " + juce::String (mostThreads));
            o.threads = *v;
        }
        else if (option == "--save-every")
        {
            const auto v = number (value);
            if (! v.has_value() || *v < 1.0 || *v > 86400.0)
                return bad ("a number of seconds from 1 to 86400");
            o.saveEverySeconds = *v;
        }
    }

    // Checked after the loop, so `--state` may stand anywhere among the words.
    if (! stateGiven)
    {
        error = "--state FILE is needed";
        return std::nullopt;
    }
    return o;
}
} // namespace sorvane::node

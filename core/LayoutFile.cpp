#include "core/LayoutFile.h"

#include "core/CheckedXml.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace LayoutFile
{
namespace
{
const char* skipSpace (const char* p)
{
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v')
        ++p;
    return p;
}

bool isDigit (char c) { return c >= '0' && c <= '9'; }
} // namespace

double readReal (const juce::String& text, bool& ok)
{
    // Only the longest decimal prefix is read, so "inf", "nan" and hexadecimal forms, which
    // strtod would accept, read as 0 like any other non-number.
    const auto utf8 = text.toStdString();
    const char* start = skipSpace (utf8.c_str());
    const char* p = start;

    if (*p == '+' || *p == '-')
        ++p;

    const char* digitsStart = p;
    while (isDigit (*p))
        ++p;
    bool anyDigits = p != digitsStart;

    if (*p == '.')
    {
        const char* fraction = ++p;
        while (isDigit (*p))
            ++p;
        anyDigits = anyDigits || p != fraction;
    }

    if (! anyDigits)
        return 0.0;

    if (*p == 'e' || *p == 'E')
    {
        const char* exponent = p + 1;
        if (*exponent == '+' || *exponent == '-')
            ++exponent;
        if (isDigit (*exponent))
        {
            p = exponent;
            while (isDigit (*p))
                ++p;
        }
    }

    // The prefix is plain decimal text now; from_chars reads it exactly and independently of
    // the process's locale. A leading '+' is the one thing it does not take.
    double value = 0.0;
    const auto* first = *start == '+' ? start + 1 : start;
    const auto result = std::from_chars (first, p, value, std::chars_format::general);

    if (result.ec == std::errc::result_out_of_range)
    {
        // Underflow reads as 0 like C does; overflow cannot be stored.
        const auto exponentNegative =
            std::string (first, p).find ("e-") != std::string::npos || std::string (first, p).find ("E-") != std::string::npos;
        if (exponentNegative)
            return 0.0;
        ok = false;
        return 0.0;
    }

    if (! std::isfinite (value) || std::abs (value) > (double) std::numeric_limits<float>::max())
    {
        ok = false;
        return 0.0;
    }

    return value;
}

int readInteger (const juce::String& text, bool& ok)
{
    const auto utf8 = text.toStdString();
    const char* p = skipSpace (utf8.c_str());
    const bool negative = *p == '-';

    if (*p == '+' || *p == '-')
        ++p;

    long long value = 0;

    for (; isDigit (*p); ++p)
    {
        value = value * 10 + (*p - '0');

        if (value > std::numeric_limits<int>::max())
        {
            ok = false;
            return 0;
        }
    }

    return (int) (negative ? -value : value);
}

namespace
{
// A length in metres as a user wrote it: no exponent, no trailing zeros.
juce::String metres (double v)
{
    auto text = juce::String (v, 3);
    while (text.containsChar ('.') && (text.endsWithChar ('0') || text.endsWithChar ('.')))
        text = text.dropLastCharacters (1);
    return text;
}

struct Reader
{
    juce::String problem;

    double real (const juce::XmlElement& e, const char* name)
    {
        bool ok = true;
        const auto v = readReal (e.getStringAttribute (name), ok);
        if (! ok && problem.isEmpty())
            problem = juce::String ("\"") + name + "\" of <" + e.getTagName() + "> is out of range";
        return v;
    }

    // A position in metres from the centre, within what the renderer computes with.
    double coordinate (const juce::XmlElement& e, const char* name)
    {
        const auto v = real (e, name);
        if (std::abs (v) > maxCoordinate && problem.isEmpty())
            problem = juce::String ("\"") + name + "\" of <" + e.getTagName() + "> is " + metres (v) + " m, farther than the " +
                metres (maxCoordinate) + " m from the centre a layout may place anything";
        return v;
    }

    // One of the layout's distances, in metres, read before: no larger in size than the
    // longest path (a negative one would otherwise pass the bound on the longest path).
    void checkDistance (const juce::XmlElement& e, const char* name, double v)
    {
        if (std::abs (v) > maxLongestPath && problem.isEmpty())
            problem = juce::String ("\"") + name + "\" of <" + e.getTagName() + "> is " + metres (v) + " m, beyond the " +
                metres (maxLongestPath) + " m a distance may be either way";
    }

    int integer (const juce::XmlElement& e, const char* name)
    {
        bool ok = true;
        const auto v = readInteger (e.getStringAttribute (name), ok);
        if (! ok && problem.isEmpty())
            problem = juce::String ("\"") + name + "\" of <" + e.getTagName() + "> is out of range";
        return v;
    }

    // Resizes `table` to the count the list declares (entries that fit keep their values,
    // new ones are zero) and calls `fill` for its matching children in document order.
    template <typename Entry, typename Fill>
    int readList (const juce::XmlElement& list, const char* countName, const char* childTag, std::vector<Entry>& table, Fill fill)
    {
        const auto count = integer (list, countName);

        if (count < 0)
        {
            problem = juce::String ("<") + list.getTagName() + "> declares " + juce::String (count) + " entries";
            return 0;
        }

        if (count > maxEntries)
        {
            problem = juce::String ("<") + list.getTagName() + "> declares " + juce::String (count) + " entries, more than the " +
                juce::String (maxEntries) + " a layout may have";
            return 0;
        }

        table.resize ((size_t) count);
        int index = 0;

        for (auto* child : list.getChildIterator())
        {
            if (! child->getTagName().equalsIgnoreCase (childTag))
                continue;

            if (index >= count)
            {
                problem = juce::String ("<") + list.getTagName() + "> declares " + juce::String (count) + " entries but holds more <" +
                    childTag + "> elements";
                return count;
            }

            fill (*child, table[(size_t) index]);
            ++index;
        }

        return count;
    }
};
} // namespace

juce::String readLayout (const juce::XmlElement& root, WFSlayout& layout)
{
    Reader r;
    layout.speakerDistance = (float) r.real (root, "speakerDistance");
    const auto maxDistance = r.real (root, "maxDistance");
    const auto addDistance = r.real (root, "addDistance");
    layout.maxDistance = (float) maxDistance;
    layout.addDistance = (float) addDistance;

    // Every delay line holds the longest path; beyond the bound a load would take memory and
    // time without end.
    const auto longestPath = (double) layout.maxDistance + (double) layout.addDistance;
    if (r.problem.isEmpty() && longestPath > maxLongestPath)
        r.problem = "maxDistance + addDistance is " + metres (longestPath) + " m, longer than the " + metres (maxLongestPath) +
            " m a delay line may hold";
    r.checkDistance (root, "maxDistance", maxDistance);
    r.checkDistance (root, "addDistance", addDistance);

    for (auto* list : root.getChildIterator())
    {
        if (r.problem.isNotEmpty())
            break;

        const auto tag = list->getTagName();

        if (tag.equalsIgnoreCase ("chanlist"))
        {
            layout.nchannel =
                r.readList (*list, "nchannel", "channel", layout.channels, [&] (const juce::XmlElement& e, SpeakerChannel& c) {
                    c.x = (float) r.coordinate (e, "xpos");
                    c.y = (float) r.coordinate (e, "ypos");
                    c.renderer = 1;
                });
        }
        else if (tag.equalsIgnoreCase ("segmlist"))
        {
            layout.nsegment =
                r.readList (*list, "nsegment", "segment", layout.segments, [&] (const juce::XmlElement& e, SpeakerSegment& s) {
                    // A vertex copies the position its loudspeaker has now,
                    // so the loudspeakers must already have been read.
                    const auto ref = r.integer (e, "channelRef");
                    if (ref < 0 || ref >= (int) layout.channels.size())
                    {
                        if (r.problem.isEmpty())
                            r.problem = "a <segment> names channelRef " + juce::String (ref) + " but " +
                                juce::String ((int) layout.channels.size()) + " loudspeakers are listed before it";
                        return;
                    }
                    s.x = layout.channels[(size_t) ref].x;
                    s.y = layout.channels[(size_t) ref].y;
                });
        }
        else if (tag.equalsIgnoreCase ("room"))
        {
            r.readList (*list, "nwalls", "wall", layout.walls, [&] (const juce::XmlElement& e, RoomWall& w) {
                w.x = (float) r.coordinate (e, "x");
                w.y = (float) r.coordinate (e, "y");
            });
        }
    }

    return r.problem;
}

namespace
{
// The width of the area the source positions span sizes every position the plug-in renders
// and the area the editor draws: a layout must give one, finite and positive. Its text is
// quoted as the file has it (cut short when long), with the file's name.
juce::String maxDistanceProblem (const juce::XmlElement& root, const juce::File& file)
{
    const auto where = "\"maxDistance\" of <" + root.getTagName() + "> in " + file.getFileName();

    if (! root.hasAttribute ("maxDistance"))
        return where + " is missing: it gives the width in metres of the area the source positions span";

    const auto& text = root.getStringAttribute ("maxDistance");
    const auto quoted = "\"" + (text.length() > 40 ? text.substring (0, 40) + "..." : text) + "\"";
    bool ok = true;
    const auto width = readReal (text, ok);

    if (! ok)
        return where + " is " + quoted + ", beyond any finite width";

    if (width <= 0.0)
        return where + " is " + quoted + ", not a width of more than 0 m";

    return {};
}
} // namespace

std::unique_ptr<WFSlayout> read (const juce::File& file, const std::function<void()>& onParsed)
{
    auto layout = std::make_unique<WFSlayout>();
    const auto parsed = CheckedXml::parse (file);
    const auto& root = parsed.root;

    if (root == nullptr)
    {
        layout->parseError = parsed.error.toStdString();
    }
    else
    {
        if (onParsed)
            onParsed();

        if (root->getTagName().equalsIgnoreCase ("WFSLayout"))
        {
            auto problem = maxDistanceProblem (*root, file);
            if (problem.isEmpty())
                problem = readLayout (*root, *layout);

            if (problem.isNotEmpty())
            {
                layout = std::make_unique<WFSlayout>();
                layout->parseError = problem.toStdString();
                return layout;
            }
        }

        layout->filePath = file.getFullPathName().toStdString();
    }

    layout->computeDerivedGeometry();
    return layout;
}
} // namespace LayoutFile

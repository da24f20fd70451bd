#include "core/HostLog.h"

#include <iostream>
#include <string>

namespace sorvane
{
void writeHostLog (HostServices::LogKind kind, const juce::String& line)
{
    auto& stream = kind == HostServices::LogKind::progress ? std::cout : std::cerr;
    // One insertion of the whole line: the standard streams, synchronised with C's, pass it to
    // the C library as a single locked write.
    const auto whole = line.toStdString() + '\n';
    stream << whole << std::flush;
}
} // namespace sorvane

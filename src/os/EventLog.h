// Entries of the system's application event log, for what plant IT must see in Event Viewer
// (Windows). Other systems keep no such log: the program's own log lines say the same there.
#pragma once

#include <string>

namespace vestrel {

enum class TEventLevel { Information, Warning };

// Writes an entry under the event source `source` with the message table's id (its low 16 bits;
// the level sets the severity bits) and text as its one insertion string. Failures are ignored:
// the log line beside it stands.
void WriteApplicationEvent(const std::string& source, unsigned id, TEventLevel level, const std::string& text);

}  // namespace vestrel

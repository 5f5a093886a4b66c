// How the program's outgoing calls reach the outside: section "Network" of the configuration file
// (extra trust anchors, the plant's proxy). Never written into the file.
#pragma once

#include "config/ConfigFile.h"
#include "net/HttpClient.h"

namespace vestrel {

// The section as the file holds it now. A relative CaFile is taken beside the configuration file.
// A Proxy text that cannot be read is kept as it stands, so every call says why it cannot go
// rather than going around the proxy the plant asked for.
// Throws EReadError when the file cannot be read.
TNetSettings ReadNetSettings(const TConfigFile& config);

// ReadNetSettings, or none (straight, the system's anchors) when the file cannot be read: the
// program's state is made before the start checks the file, and that check says why it stops.
TNetSettings NetSettingsIfReadable(const TConfigFile& config);

}  // namespace vestrel

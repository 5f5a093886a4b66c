// The name and version of the operating system, for a support request.
#pragma once

#include <string>

namespace vestrel {

// "Linux 6.1.0-18-amd64 x86_64", "Windows 10.0.19045", ...
std::string SystemName();

}  // namespace vestrel

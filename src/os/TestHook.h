// The one place where a test points the program at its own folder and clock. Production code never
// calls InstallTestHook; everything else reads the hook only through ExePath() and CurrentClock().
#pragma once

#include <filesystem>

namespace vestrel {

class TClock;

// Makes ExePath() answer exePath (so the configuration file and the "logs" folder live beside it)
// and, when clock is not null, CurrentClock() answer *clock, which the caller keeps alive for the
// rest of the process. Call once, before anything reads either; a second call throws logic_error.
void InstallTestHook(const std::filesystem::path& exePath, const TClock* clock = nullptr);

// The hooked executable path, or an empty path when no hook is installed.
std::filesystem::path TestHookExePath();

// The hooked clock, or null.
const TClock* TestHookClock();

}  // namespace vestrel

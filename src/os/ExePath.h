// Where the running executable lives: the configuration file and the "logs" folder are beside it.
#pragma once

#include <filesystem>
#include <string>

namespace vestrel {

// Full path of the executable module of this process, as the system gives it (empty when it gives
// none). Only a host asks: the rest of the program is handed its program's path.
std::filesystem::path ExePath();

// The folder that holds the executable.
std::filesystem::path ExeFolder();

// The executable's file name without its extension, as UTF-8 ("VestrelAutoService").
std::string ExeBaseName();

// A path's text as UTF-8 (paths are wide on Windows).
std::string PathToUtf8(const std::filesystem::path& path);

// A path from UTF-8 text.
std::filesystem::path Utf8ToPath(const std::string& utf8);

}  // namespace vestrel

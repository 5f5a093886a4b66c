/*
 * Derives folder and name from ExePath; an empty path gives empty results.
 */
#include "os/ExePath.h"

#include "os/CodePage.h"

namespace vestrel {

std::filesystem::path ExeFolder() { return ExePath().parent_path(); }

std::string ExeBaseName() { return PathToUtf8(ExePath().stem()); }

}  // namespace vestrel

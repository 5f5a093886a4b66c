#include "sync/ProgramState.h"

namespace vestrel {

TProgramState::TProgramState(const std::filesystem::path& folder) : FJournal(folder / "journal") {}

}  // namespace vestrel

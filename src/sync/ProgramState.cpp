#include "sync/ProgramState.h"

namespace vestrel {

TProgramState::TProgramState(const std::filesystem::path& exePath, const TClock& clock)
    : FProgramPath(exePath), FClock(clock), FConfig(exePath, clock), FJournal(exePath.parent_path() / "journal"),
      FParked(FJournal.Folder()),
      FActivity(clock),
      FPushes(clock) {}

}  // namespace vestrel

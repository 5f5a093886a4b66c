// The desktop run on Windows: the control window (a Win32 view of TControlWindow) over the program,
// on the main thread's event loop, whose wait dispatches the window's messages.
#pragma once

#include "scheduler/Program.h"
#include "service/ControlWindow.h"

namespace vestrel {

// Shows the control window and runs the loop until the window is closed (after the form's
// FormClose has stopped the local API). Returns the run's exit code, 0; 1 when no window could be
// made (said on stderr and in the log).
int RunDesktop(TProgram& program, TEventLoop& loop);

}  // namespace vestrel

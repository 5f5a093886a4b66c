// The part of a run that is the same on every system: the logger and its start-up warning, the
// program with its environment knobs, serving until a stop request, the stop itself.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "os/NamedMutex.h"

#include "scheduler/Program.h"

namespace vestrel {

// Runs an operator's command when the command line asks for one ("--drain", "--check"): no
// single-instance guard, since it works beside a running service. Returns its exit code, or none
// when the command line asks for a run.
std::optional<int> RunCommandIfAsked(const std::vector<std::string>& args);

// Takes the single-instance guard (kept in guard for the life of the process) unless installing.
// False when another instance holds it: reportSecond has said so, and the process then ends with
// exit code 0.
bool TakeInstanceGuard(bool installing, std::unique_ptr<TNamedMutex>& guard, const std::function<void()>& reportSecond);

// Starts the logger; says in a WARNING line when the build reports to a loopback platform.
void StartLogging();

// Says in a WARNING line each argument of a run that is ignored.
void WarnUnknownArguments(const std::vector<std::string>& args);

// Creates the program (the heartbeat timed as configured), runs work with it, then frees it
// and ends the logger. Returns work's exit code.
int WithProgram(const std::function<int(TProgram&, TEventLoop&)>& work);

// Starts the program and serves on the loop until RequestStop, then stops it. armStop installs the
// system's way of calling RequestStop once serving has begun. Returns 0, or 1 when the program could
// not start (said on stderr and in the log) or could not stop.
int Serve(TProgram& program, TEventLoop& loop, const std::function<void()>& armStop);

// Runs the loop until RequestStop (also one made just before the loop began). The platform calls
// stay refused afterwards until ResumeAfterStop.
void ServeUntilStop(TEventLoop& loop);

// Forgets a stop request and lets platform calls through again (a stop that failed, serving on).
void ResumeAfterStop();

// Asks the serving loop to end, from any thread: platform calls in flight end at once (a heartbeat
// waiting for a slow platform on the main thread included), so the stop takes moments. The loop
// served and its program's platform calls are known process-wide: a signal or the service control
// manager asks with no context of its own.
void RequestStop();

// Asks the program being served to read its configuration file anew (a signal, the service's
// control): the reload runs on the program's own thread and is said in the log. Any thread; never
// waits; nothing while nothing is served.
void RequestReload(const std::string& who);

}  // namespace vestrel

// The program: the one object through which it runs, the assembly of its parts. Creation prepares the
// configuration and the heartbeat's platform session; DoStart opens the local API and arms the
// heartbeat; DoStop closes the local API.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <mutex>
#include <thread>
#include <vector>

#include "scheduler/AlertWatch.h"
#include "scheduler/EventLoop.h"
#include "scheduler/PushSchedule.h"
#include "scheduler/SettingsWatch.h"
#include "config/ClientRules.h"
#include "webapi/HttpListener.h"
#include "webapi/PlatformActions.h"

namespace vestrel {

// How the heartbeat is timed (the program's own values unless a test gives others).
struct THeartbeatTiming {
  std::chrono::milliseconds First{10000};
  std::chrono::milliseconds Every{480000};
};

// Where the local API listens when not as configured: one address only (tests use loopback) and
// a port that overrides "APIPort" (0: the system chooses; ListenerPort tells which). Unset: every
// address and "APIPort".
struct TListenPlace {
  std::string Address;
  std::optional<uint16_t> Port;
};

// What the host (or a test) gives a run of the program instead of process-wide values: the
// session factory, and so the platform transport; the heartbeat's timing; where the local
// API listens. The time comes from the event loop's clock.
struct TProgramEnv {
  TSessionFactory Sessions;  // empty: ProgramSessions of the program's state
  THeartbeatTiming Heartbeat;
  TListenPlace Listen;
  // How often the configuration file is looked at for a save while serving.
  std::chrono::milliseconds SettingsLookEvery{2000};
};

class TProgram {
 public:
  // Creation: the configuration file's defaults written, the heartbeat's platform session opened
  // through DoDatabaseConfig. A failure is logged and leaves the program failed; nothing escapes. Timers tick on loop, which the caller runs on the main thread. The program's state
  // outlives the program.
  TProgram(TEventLoop& loop, TProgramState& state, TProgramEnv env = {});
  // Destruction: waits for heartbeat workers (run it after the loop has stopped), frees the
  // heartbeat's session and the listener.
  ~TProgram();

  TProgram(const TProgram&) = delete;
  TProgram& operator=(const TProgram&) = delete;

  // Opens the local API on "APIPort", reads "Mixing_Station", starts the schedule when
  // "[Schedule]" asks for it, logs "DoStart OK" and arms the heartbeat when the database is connected. False when creation failed; an error of the
  // listener (port taken) is logged and thrown.
  bool DoStart();
  // Stops the schedule, closes the local API and logs "DoStop OK"; the heartbeat goes on. Throws what it logs.
  bool DoStop();

  // The token refresh step (main thread): logs in again once the stored token time lies 2 hours
  // back or on another day.
  void RefreshToken();
  // The beat step (main thread): the platform session's SynOnLine.
  void Beat();
  // The journal step (the heartbeat's worker, once a day): removes the delivery journal's days
  // older than "JournalDays".
  void SweepJournal();
  // Names in the log, health and the page each batch the journal holds open from the program
  // before (stopped between its request and the answer): its rows may have been taken unmarked.
  void NameOpenBatches();

  // A reload of the configuration file on the watch's thread, said as asked by who (a signal, the
  // service's control); nothing while not serving. Any thread; never waits.
  void AskReload(const std::string& who);

  bool CreateError() const { return FCreateError; }
  // The local API's port while it listens, else 0.
  uint16_t ListenerPort() const;

  // The heartbeat timer: first interval the environment's Heartbeat.First (10 s unless a test or
  // "HeartbeatFirstMs" says otherwise), disabled until DoStart; ticks run OnHeartbeatTick.
  TTimer HeartbeatTimer;
  void OnHeartbeatTick();

 private:
  // The worker of one tick: holds the heartbeat's lock for the beat and has the main thread run both steps.
  void RunWorker();
  // The parts take what a reload changed: the account's token dropped, the API's clients and
  // origins, the schedule and the alerts from their next round or look. The reload's thread.
  void ApplySettings(const TReloadResult& result);
  // The clients [Service] AllowedClients names, from now on. Throws std::runtime_error naming the key.
  void SetClients(const std::string& list);

  // Who may call the local API, read by the listener at each connection and swapped by a reload.
  struct TClientsHeld {
    std::mutex Lock;
    std::shared_ptr<const TClientRules> Rules;
  };

  TEventLoop& FLoop;
  TProgramState& FState;
  TProgramEnv FEnv;
  bool FCreateError = false;
  bool FStartingWorker = false;  // a tick is starting a worker (the loop may tick within it)
  std::unique_ptr<TPlatformSession> FHeartbeatSession;
  // Raised by the alert watch, shown by health; kept across a stop and start. Before the listener
  // and the watch, which read it until they go.
  TAlertStates FAlerts;
  std::unique_ptr<THttpListener> FListener;
  std::unique_ptr<TWebEngine> FWebEngine;
  std::shared_ptr<TClientsHeld> FClients = std::make_shared<TClientsHeld>();
  // The schedule and the alert watch as a reload reaches them from its thread; DoStart and DoStop
  // set them under it.
  std::mutex FPartsLock;
  bool FServing = false;  // under FPartsLock
  std::unique_ptr<TSettingsWatch> FSettingsWatch;  // while started
  std::unique_ptr<TPushSchedule> FSchedule;  // while started with "[Schedule]" on
  std::shared_ptr<THealthProbe> FProbe;       // the database as health, the metrics and the alerts see it
  std::unique_ptr<TAlertWatch> FAlertWatch;   // while started
  struct TWorker {
    std::thread Thread;
    std::shared_ptr<std::atomic<bool>> Done;
  };
  bool FOpenBatchesNamed = false;  // once per process, at the first start
  std::string FJournalSweptOn;  // the day of the last sweep; the workers hold the heartbeat's lock
  std::mutex FWorkersLock;
  std::vector<TWorker> FWorkers;
};

}  // namespace vestrel

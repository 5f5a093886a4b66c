// The fixture of the local API's tests: listener, engine and controller in-process over loopback,
// with a scripted platform and the SQLite plant database.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include "PlatformSim.h"
#include "errors/ConvertError.h"
#include "dbutil/OdbcError.h"
#include "os/ExePath.h"
#include "platform/HttpTransport.h"
#include "platform/PlatformCalls.h"

#include "config/ProfileFile.h"
#include "support/FakeTransport.h"
#include "support/HttpClient.h"
#include "support/PlantDb.h"
#include "webapi/HttpListener.h"
#include "webapi/WebEngine.h"
#include "webapi/PlatformActions.h"

namespace vestrel::test {

// Carries a request from the loopback listener into the engine's Handle, where platform actions
// get sessions from a factory that puts each one on the same fake transport. What a test scripts
// on that transport therefore reaches the sessions. SetUp starts it all with default options, and
// port is 0 until Start has run.
class WebApiFixture : public testing::Test {
 protected:
  void SetUp() override {
    UsePlantDbAsDatabase();
    Start(TListenerOptions{});
  }
  void Start(TListenerOptions options) {
    options.Address = "127.0.0.1";
    // Overrides the caller's port: 0 lets the system pick a free one, read back after Activate.
    options.Port = 0;
    // A local copy, so the factory shares ownership instead of reaching through the fixture.
    auto transport = this->transport;
    web = std::make_unique<TWebEngine>(TestFolder() / "www", State().Metrics());
    AddPlatformActions(*web, [transport] { return std::make_unique<TPlatformSession>(State(), transport); });
    listener = std::make_unique<THttpListener>(
        options, [this](const THttpRequest& r) { return web->Handle(r); },
        [](int status, const std::string& message) { return ErrorAnswer(status, message, "EMVCException"); });
    listener->Activate();
    port = listener->Port();
  }
  // The listener goes first because its handler dereferences web.
  void TearDown() override { listener.reset(); }

  std::shared_ptr<TFakeTransport> transport = std::make_shared<TFakeTransport>();
  std::unique_ptr<TWebEngine> web;
  std::unique_ptr<THttpListener> listener;
  unsigned short port = 0;
};

}  // namespace vestrel::test

// The fixture of the push tests: a SQLite plant database with one registered project and
// production order, a scripted platform, and readers of what was sent.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "support/FakeTransport.h"
#include "support/PlantRows.h"
#include "sync/PlatformSession.h"

namespace vestrel::test {

using TLines = std::vector<std::string>;
inline const std::string kAccepted = R"({"Result":0,"Msg":"上传成功"})";

inline std::string Stamp(int day, int second) {
  char text[64];
  std::snprintf(text, sizeof text, "2026-%02d-%02d %02d:%02d:%02d", 7 + day / 28, 1 + day % 28, second / 3600,
                second / 60 % 60, second % 60);
  return text;
}

class PushFixture : public testing::Test {
 protected:
  void SetUp() override {
    ReadyForOperations(session);  // window from 2026-06-15
    rows.Project("{P1}", "一号楼", "城建公司", std::string("HT-1"));
    rows.Task("{T1}", "{P1}");
  }

  // The "data" parameter of the i-th request, read back.
  TJson Payload(size_t i) const {
    const auto sent = transport->Sent();
    EXPECT_LT(i, sent.size());
    if (i >= sent.size()) return TJson();
    EXPECT_EQ(sent[i].Query.size(), 2u);
    EXPECT_EQ(sent[i].Query[0].first, "token");
    EXPECT_EQ(sent[i].Query[1].first, "data");
    auto json = ParseJson(sent[i].Query[1].second);
    EXPECT_TRUE(json.has_value());
    return json ? *json : TJson();
  }
  // One member of every row of the i-th payload, as text.
  std::vector<std::string> Sent(size_t i, const char* member) const {
    std::vector<std::string> values;
    const TJson payload = Payload(i);
    if (const TJson* r = payload.Find("rows")) {
      for (const TJson& row : r->Items()) values.push_back(row.Find(member) ? MemberText(*row.Find(member)) : "-");
    }
    return values;
  }

  std::unique_ptr<TOdbcConnection> db = test::OpenPlantDb();
  test::TPlantRows rows{*db};
  std::shared_ptr<test::TFakeTransport> transport = std::make_shared<test::TFakeTransport>();
  TPlatformSession session{test::State(), transport};
};

}  // namespace vestrel::test

// The push kinds' registry: every kind's condition and keys agree with what its push marks.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "support/TestEnv.h"
#include "sync/PushKind.h"

namespace vestrel {
namespace {

// A resend tells which rows the pushes will send again by turning each kind's test of an
// unreported row into the mark's test: the test must stand in the condition as written.
TEST(PushKinds, EachConditionHoldsItsTestOfAnUnreportedRow) {
  ASSERT_EQ(PushKinds().size(), 3u);
  for (const TPushKind& kind : PushKinds()) {
    EXPECT_FALSE(kind.DueTest.empty()) << kind.Operation;
    EXPECT_NE(kind.ConditionNow(test::State().Config(), test::TestClock().Now()).find(kind.DueTest), std::string::npos) << kind.Operation;
  }
}

// A kind whose key counts disagree would mark or leave out other rows than it sent: the registry
// refuses to build it.
TEST(PushKinds, KeyCountsThatDisagreeAreRefused) {
  for (const TPushKind& kind : PushKinds()) EXPECT_NO_THROW(CheckKindKeys(kind)) << kind.Operation;
  const std::vector<std::function<void(TPushKind&)>> faults = {
      [](TPushKind& k) { k.KeyColumns = 1; },
      [](TPushKind& k) { k.SelectKeys.pop_back(); },
      [](TPushKind& k) { k.Mark.Keys.pop_back(); },
      [](TPushKind& k) { k.Fields = "top 50 GKJL_PNO,GKJL_FID,GCKH.GCKH_合同号 RegNum"; },
  };
  for (size_t i = 0; i < faults.size(); ++i) {
    TPushKind kind = ProductionInfoKind();
    faults[i](kind);
    EXPECT_THROW(CheckKindKeys(kind), std::logic_error) << "fault " << i;
  }
  EXPECT_EQ(UnknownKindText("SynNothing"), "unknown kind 'SynNothing' (SynProductionInfo, SynCheckData, SynProductionData)");
  EXPECT_EQ(KindMustBeText(), "kind must be SynProductionInfo, SynCheckData or SynProductionData");
}

}  // namespace
}  // namespace vestrel

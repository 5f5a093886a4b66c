// The push kinds' registry: every kind's condition and keys agree with what its push marks.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "support/TestEnv.h"
#include "push/DueRows.h"
#include "push/PushKind.h"
#include "push/RowKeys.h"

namespace vestrel {
namespace {

// A resend tells which rows the pushes will send again from the kind's own condition with the
// mark's test in place of the test of an unreported row, everything else as the push selects.
TEST(PushKinds, TheReportedRowsAreTheDueRowsWithTheMarksTest) {
  ASSERT_EQ(PushKinds().size(), 3u);
  const TPushSettings settings = ReadPushSettings(test::State().Config());
  for (const TPushKind& kind : PushKinds()) {
    SCOPED_TRACE(kind.Operation);
    // One parked row of the kind, whose key has as many fields as the kind's.
    std::vector<TField> key;
    for (size_t k = 0; k < kind.KeyColumns; ++k) key.push_back(TField{"", TFieldKind::Integer, false, std::to_string(7 + k), 0});
    TParkedRow row;
    row.Kind = kind.Operation;
    row.Fields = ParkedFields(key);
    const std::vector<TParkedRow> parked = {row};
    ASSERT_FALSE(kind.DueTest.empty());
    const TDueRows due = DueRows(kind, settings, test::TestClock().Now(), parked);
    const TDueRows reported = DueRows(kind, settings, test::TestClock().Now(), parked, TReportState::Reported);
    const size_t at = due.Condition.find(kind.DueTest);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(due.Condition.find(kind.DueTest, at + 1), std::string::npos) << "the test stands once";
    std::string expected = due.Condition;
    expected.replace(at, kind.DueTest.size(), "(" + kind.Mark.Assignment + ")");
    EXPECT_EQ(reported.Condition, expected);
    EXPECT_EQ(reported.Params, due.Params);
    EXPECT_NE(due.Condition.find(":Parked0K0"), std::string::npos) << "the parked rows are left out of both";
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

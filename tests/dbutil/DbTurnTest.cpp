#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "dbutil/DbTurn.h"
#include "dbutil/OdbcError.h"
#include "os/FileLock.h"
#include "support/PlantDb.h"

namespace vestrel {
namespace {

using namespace std::chrono_literals;

// Two connections of one database: the second waits for the first's turn, gets a bounded no with
// the holder's own description, and takes the turn once it is given back; turns of other names
// are free meanwhile.
TEST(DbTurn, OneHolderAtATimePerNameAcrossConnections) {
  const auto pool = test::UsePlantDbAsDatabase();
  auto first = pool->Acquire();
  auto second = pool->Acquire();
  std::string holder;
  auto held = TDbTurn::Take(*first, "Vestrel.SynCheckData", 0ms, "drain (process 7)", holder);
  ASSERT_TRUE(held);
  EXPECT_EQ(holder, "");

  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(TDbTurn::Take(*second, "Vestrel.SynCheckData", 200ms, "service", holder));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
  EXPECT_EQ(holder, "drain (process 7)");
  EXPECT_TRUE(TDbTurn::Take(*second, "Vestrel.SynProductionData", 0ms, "service", holder));

  held.reset();
  EXPECT_TRUE(TDbTurn::Take(*second, "Vestrel.SynCheckData", 0ms, "service", holder));
}

// Removing the file that notes the holder (a person tidying the folder) neither lets a second
// taker in nor leaves a stale name: the note goes with the turn.
TEST(DbTurn, AHeldTurnSurvivesItsNoteFileBeingRemoved) {
  const auto pool = test::UsePlantDbAsDatabase();
  auto first = pool->Acquire();
  auto second = pool->Acquire();
  const std::filesystem::path note = first->DatabaseFile() + "-Vestrel.SynProductionInfo.turn";
  std::string holder;
  auto held = TDbTurn::Take(*first, "Vestrel.SynProductionInfo", 0ms, "push (process 7)", holder);
  ASSERT_TRUE(held);
  EXPECT_EQ(FileLockNote(note), "push (process 7)");
  held.reset();
  EXPECT_EQ(FileLockNote(note), "") << "no holder is named once the turn is given back";

  held = TDbTurn::Take(*first, "Vestrel.SynProductionInfo", 0ms, "push (process 7)", holder);
  ASSERT_TRUE(held);
  ASSERT_TRUE(std::filesystem::remove(note));
  EXPECT_FALSE(TDbTurn::Take(*second, "Vestrel.SynProductionInfo", 100ms, "drain", holder));
  held.reset();
  auto again = TDbTurn::Take(*second, "Vestrel.SynProductionInfo", 0ms, "drain", holder);
  EXPECT_TRUE(again);
  EXPECT_EQ(FileLockNote(note), "drain");
}

TEST(DbTurn, AStandInWithoutAFileIsAnError) {
  auto connection = test::OpenPlantDb();  // made without a definition: no file named
  std::string holder;
  EXPECT_THROW(TDbTurn::Take(*connection, "Vestrel.SynCheckData", 0ms, "x", holder), EDatabaseError);
}

}  // namespace
}  // namespace vestrel

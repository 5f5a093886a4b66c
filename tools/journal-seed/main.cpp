// journal-seed: writes a delivery journal as a busy plant's pushes would have written it over
// DAYS days up to today: pot batches of 50 rows, each with its outcome. Prints one pot key from
// the middle of the year, for a lookup.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "log/DeliveryJournal.h"
#include "os/Clock.h"
#include "os/DateTime.h"

using namespace vestrel;

namespace {

// Builds a braced version 4 style GUID from two 64-bit draws, with the digits 4 and 8 fixed in the
// third and fourth groups. If a is 0x0123456789ABCDEF, the text starts {01234567-89AB-4DEF. It is
// 38 characters long, which fits the buffer with its terminator.
std::string Guid(std::mt19937_64& random) {
  char text[40];
  const unsigned long long a = random(), b = random();
  std::snprintf(text, sizeof text, "{%08llX-%04llX-4%03llX-8%03llX-%012llX}", a >> 32, (a >> 16) & 0xFFFF,
                a & 0xFFF, b >> 52, b & 0xFFFFFFFFFFFFULL);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  long long rows = 1000000;
  int days = 365;
  std::string folder;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--rows" && i + 1 < argc) {
      // Text that is no number becomes 0 here and is turned away by the check after the loop.
      rows = std::atoll(argv[++i]);
    } else if (arg == "--days" && i + 1 < argc) {
      days = std::atoi(argv[++i]);
    } else if (arg == "--help" || arg == "-h") {
      std::printf("usage: journal-seed [--rows N] [--days D] FOLDER\n"
                  "Writes a delivery journal of N journaled pot rows (default 1000000) in batches of 50\n"
                  "over the D days up to today (default 365) into FOLDER, and prints a pot key from\n"
                  "the middle of that time.\n");
      return 0;
    } else {
      folder = arg;
    }
  }
  if (folder.empty() || rows <= 0 || days <= 0) {
    std::fprintf(stderr, "usage: journal-seed [--rows N] [--days D] FOLDER\n");
    return 2;
  }
  std::filesystem::create_directories(folder);
  // A fixed seed, so the order GUIDs are the same on each run with the same arguments.
  std::mt19937_64 random(20261216);
  // Rounds up to whole batches: 101 rows become 3 batches, hence 150 rows.
  const long long batches = (rows + 49) / 50;
  const TDateTime today = TSystemClock().Now();
  std::string probe;
  long long made = 0;
  for (int d = days - 1; d >= 0; --d) {
    TDateTime day = AddMillis(today, -static_cast<int64_t>(d) * 86400000);
    day.Hour = 6;
    day.Minute = day.Second = day.Millisecond = 0;
    // The difference of two running totals, so rounding loses nothing and the days add up to
    // exactly `batches`. With 20000 batches over 365 days, the first day gets 54 - 0 = 54 and the
    // second 109 - 54 = 55.
    const long long ofTheDay = batches * (days - d) / days - batches * (days - d - 1) / days;
    // Truncates, so a day file already in the folder is replaced. A day without batches still gets
    // a file with just its start.
    std::ofstream out(JournalDayFile(folder, day), std::ios::binary | std::ios::trunc);
    out << JournalFileStart();
    for (long long b = 0; b < ofTheDay; ++b, ++made) {
      TJournalRecord attempt;
      attempt.Time = AddMillis(day, b * 60000);
      attempt.Record = "attempt";
      attempt.Kind = "SynProductionInfo";
      attempt.Batch = NewBatchId(attempt.Time);
      std::string order;
      for (int k = 0; k < 50; ++k) {
        // A new order every ten rows: a batch holds five orders with pots 1 to 10, and k = 23 is
        // pot 4 of the third.
        if (k % 10 == 0) order = Guid(random);
        attempt.Keys.push_back(order + "/" + std::to_string(k % 10 + 1));
      }
      attempt.PayloadBytes = 12000;
      // Takes pot 4 of the first order in the middle batch of the middle day; it stays empty if
      // that day has no batches.
      if (d == days / 2 && b == ofTheDay / 2) probe = attempt.Keys[3];
      // The copy keeps the batch id, which ties the outcome to its attempt once the keys are
      // cleared.
      TJournalRecord outcome = attempt;
      outcome.Record = "outcome";
      outcome.Keys.clear();
      outcome.Result = 0;
      outcome.Msg = "上传成功";
      outcome.HttpStatus = 200;
      outcome.Marked = 50;
      outcome.Milliseconds = 40;
      out << JournalLine(attempt) << JournalLine(outcome);
    }
    // Stream errors stick, so one check per day also catches a failed open. Files of earlier days
    // stay behind.
    if (!out) {
      std::fprintf(stderr, "journal-seed: cannot write into %s\n", folder.c_str());
      return 1;
    }
  }
  std::printf("%lld batches, %lld rows; a key: %s\n", made, made * 50, probe.c_str());
  return 0;
}

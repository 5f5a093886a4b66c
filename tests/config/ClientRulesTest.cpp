/*
 * Checks the two gates of the local API: which client addresses a configured list admits, and
 * which web page origins may call. The rules are parsed from text as a user would type it, with
 * stray blanks, empty entries and mixed case. Some origin cases use the host name of the machine
 * running the tests, so they need no fixed name.
 */
#include <gtest/gtest.h>

#include <boost/asio/ip/host_name.hpp>
#include <stdexcept>

#include "os/AsciiText.h"
#include "config/ClientRules.h"

namespace vestrel {
namespace {

TEST(ClientRules, AddressesAndRangesOfBothFamilies) {
  // The blanks and the empty entry between the two commas are part of the test: they must neither
  // fail the parse nor admit anyone.
  const TClientRules rules = TClientRules::Parse(" 192.168.10.0/24 ,10.1.2.3,, fd00::/8 , ::1 ");
  const struct {
    const char* client;
    bool allowed;
  } cases[] = {
      {"192.168.10.77", true},   {"192.168.11.1", false},  {"10.1.2.3", true},       {"10.1.2.4", false},
      {"::ffff:10.1.2.3", true}, {"fd12:3456::9", true},   {"fe80::1%1", false},     {"::1", true},
      {"127.0.0.1", false},      {"", false},              {"not an address", false},
  };
  for (const auto& c : cases) EXPECT_EQ(rules.Allows(c.client), c.allowed) << c.client;

  EXPECT_TRUE(TClientRules::Parse("").Everyone());
  // Only blanks and a comma leave no entry, which means the same as an empty list: everyone is
  // allowed.
  EXPECT_TRUE(TClientRules::Parse(" , ").Allows("203.0.113.9"));
  EXPECT_TRUE(TClientRules::Parse("0.0.0.0/0").Allows("203.0.113.9"));
  EXPECT_FALSE(TClientRules::Parse("0.0.0.0/0").Allows("2001:db8::1"));  // a family of its own
  EXPECT_TRUE(TClientRules::Parse("fe80::/10").Allows("fe80::1%1"));  // a zone (by number on Windows)
}

TEST(ClientRules, AnEntryThatIsNoAddressIsNamed) {
  // In turn: a prefix above 32, a missing prefix, one above 128, a host name, and a bad address
  // after a good range, which must not be skipped.
  for (const char* list : {"10.0.0.0/33", "10.0.0.0/", "fd00::/129", "plant-pc-3", "10.0.0.0/8,10.0.0.300"}) {
    try {
      TClientRules::Parse(list);
      ADD_FAILURE() << list;
    } catch (const std::invalid_argument& e) {
      // Takes the text after the last comma; without a comma rfind gives npos, and npos + 1 is 0,
      // so the whole list is the entry.
      const std::string entry = std::string(list).substr(std::string(list).rfind(',') + 1);
      EXPECT_NE(std::string(e.what()).find("'" + entry + "'"), std::string::npos) << e.what();
    }
  }
}

TEST(ClientRules, OriginsOwnListedOrNone) {
  // The second entry ends in "/" although a browser's Origin has none; the LAB case below needs it
  // to match all the same, whatever the letter case.
  const std::vector<std::string> allowed = SplitList("http://erp.plant.local:8080, https://lab.plant.local/");
  EXPECT_TRUE(OriginAllowed("", "127.0.0.1:7020", allowed));                          // no browser
  EXPECT_TRUE(OriginAllowed("http://127.0.0.1:7020", "127.0.0.1:7020", allowed));     // the status page
  const std::string machine = boost::asio::ip::host_name();
  EXPECT_TRUE(OriginAllowed("http://" + AsciiUpper(machine) + ":7020", machine + ":7020", allowed));
  EXPECT_TRUE(OriginAllowed("https://LAB.plant.local", "127.0.0.1:7020", allowed));
  EXPECT_TRUE(OriginAllowed("http://erp.plant.local:8080", "10.0.0.5:7020", allowed));
  // Without a port the origin means port 80, while the list names 8080.
  EXPECT_FALSE(OriginAllowed("http://erp.plant.local", "10.0.0.5:7020", allowed));     // another port
  EXPECT_FALSE(OriginAllowed("http://127.0.0.1:7021", "127.0.0.1:7020", allowed));
  EXPECT_FALSE(OriginAllowed("https://127.0.0.1:7020", "127.0.0.1:7020", allowed));   // another scheme
  EXPECT_FALSE(OriginAllowed("null", "127.0.0.1:7020", allowed));                     // a file or sandbox
  EXPECT_FALSE(OriginAllowed("http://evil.example", "", allowed));
  // A domain that resolves here for the moment (DNS rebinding) is not this machine's own page.
  EXPECT_FALSE(OriginAllowed("http://rebind.evil.example:7020", "rebind.evil.example:7020", allowed));
  EXPECT_TRUE(OriginAllowed("http://[::1]:7020", "[::1]:7020", allowed));
  EXPECT_TRUE(NamesThisMachine(boost::asio::ip::host_name() + ":7020"));
  // A literal address counts although the test machine need not hold it: no DNS name is involved
  // that could be pointed elsewhere.
  EXPECT_TRUE(NamesThisMachine("192.168.1.20"));
  EXPECT_FALSE(NamesThisMachine("plant-pc.evil.example"));
}

}  // namespace
}  // namespace vestrel

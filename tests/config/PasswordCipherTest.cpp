/*
 * Checks the password cipher against hand-worked values, round trips and malformed input, and the
 * helper that splits a text at a separator. EncipherWithStart takes the start value as an
 * argument, which makes results repeatable, while EncryptionStr picks its own and is tested only
 * by shape and by deciphering back. Texts go in and out as UTF-8, but the cipher counts UTF-16
 * units, so lengths are compared after conversion.
 */
#include <set>

#include <gtest/gtest.h>

#include "config/PasswordCipher.h"
#include "os/CodePage.h"

namespace vestrel {
namespace {

std::string Text(const std::u16string& units) { return Utf16ToUtf8(units); }

TEST(Cipher, KnownCipherText) {
  // Worked by hand: start 0x10, key "Z" (0x5A).
  EXPECT_EQ(EncipherWithStart("abc", "Z", 0x10), "102BD761");
  EXPECT_EQ(DecryptionStr("102BD761", "Z"), "abc");
  EXPECT_EQ(DecryptionStr("102bd761", "Z"), "abc");
  EXPECT_EQ(EncryptionStr("", "Z"), "");
  EXPECT_EQ(DecryptionStr("", "Z"), "");
}

TEST(Cipher, FreshStartValueEveryTimeAndTheRightShape) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    const std::string cipher = EncryptionStr("passwd", CipherKey());
    ASSERT_EQ(cipher.size(), 14u);
    EXPECT_EQ(cipher.find_first_not_of("0123456789ABCDEF"), std::string::npos) << cipher;
    EXPECT_EQ(DecryptionStr(cipher, CipherKey()), "passwd");
    seen.insert(cipher);
  }
  EXPECT_GT(seen.size(), 1u);
}

TEST(Cipher, Latin1RoundTripsUnderEveryStartValueAndKeyPosition) {
  std::u16string all;
  // Zero and U+00FF are left out because they do not survive every start value.
  for (char16_t c = 1; c <= 0xFE; ++c) all.push_back(c);
  // The three-character key makes the key position move along the text; the last key is a single
  // U+00FF.
  for (const std::string& key : {std::string("Z"), Text(u"k\u00E9y"), Text(std::u16string(1, char16_t(255)))}) {
    for (int start = 0; start <= 255; ++start) {
      ASSERT_EQ(DecryptionStr(EncipherWithStart(Text(all), key, start), key), Text(all)) << start;
    }
  }
}

TEST(Cipher, CharactersThatDoNotSurvive) {
  const std::string ff = Text(u"\u00FF");
  // Modulo 255 the values 0 and 255 fall together, so the start value decides which of them comes
  // back.
  EXPECT_EQ(DecryptionStr(EncipherWithStart(ff, "Z", 0), "Z"), ff);
  EXPECT_EQ(DecryptionStr(EncipherWithStart(ff, "Z", 255), "Z"), std::string(1, '\0'));
  EXPECT_EQ(DecryptionStr(EncipherWithStart(std::string(1, '\0'), "Z", 7), "Z"), ff);
  // U+4E2D: 20013 mod 255 = 123, "{".
  EXPECT_EQ(DecryptionStr(EncipherWithStart("中", "Z", 7), "Z"), "{");
}

TEST(Cipher, AnotherKeyGivesAnotherTextOfTheSameLength) {
  const std::string cipher = EncipherWithStart("secret", "Z", 42);
  const std::string wrong = DecryptionStr(cipher, "Q");
  EXPECT_NE(wrong, "secret");
  // Counted in UTF-16 units, since a wrong character may take more than one byte in UTF-8.
  EXPECT_EQ(Utf8ToUtf16(wrong).size(), 6u);
}

// The first two digits are the start value, so "AB" has nothing left to decipher and fails, while
// "102BD76" gives two characters from 2B and D7.
TEST(Cipher, MalformedCipherTexts) {
  const struct {
    const char* cipher;
    const char* error;  // nullptr: no error
    size_t characters;
  } cases[] = {
      {"A", "'$' is not a valid integer value", 0},
      {"AB", "'$' is not a valid integer value", 0},
      {"ABC", nullptr, 1},  // the single last digit makes one character
      {"102BD76", nullptr, 2},  // a lone last digit after full pairs is ignored
      {"10ZZ", "'$ZZ' is not a valid integer value", 0},
      {"G02B", "'$G0' is not a valid integer value", 0},
      {"10 2", "'$ 2' is not a valid integer value", 0},
      {"10中B", "'$中B' is not a valid integer value", 0},
  };
  for (const auto& c : cases) {
    if (c.error) {
      try {
        DecryptionStr(c.cipher, "Z");
        ADD_FAILURE() << c.cipher << ": no error";
      } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), c.error) << c.cipher;
      }
    } else {
      EXPECT_EQ(Utf8ToUtf16(DecryptionStr(c.cipher, "Z")).size(), c.characters) << c.cipher;
    }
  }
  // Arbitrary bytes never read past the end or crash: a text or the conversion error.
  int refused = 0;
  for (int length = 0; length < 40; ++length) {
    std::string junk;
    // Depends on the length too, so each round has different bytes, many of them no hexadecimal
    // digits.
    for (int i = 0; i < length; ++i) junk.push_back(static_cast<char>((i * 97 + length) % 256));
    try {
      const std::string plain = DecryptionStr(junk, "Z");
      EXPECT_LE(Utf8ToUtf16(plain).size(), std::max<size_t>(1, junk.size() / 2)) << length;
    } catch (const EConvertError& e) {
      ++refused;
      EXPECT_EQ(std::string(e.what()).rfind("'$", 0), 0u) << e.what();
    }
  }
  EXPECT_GT(refused, 0);
}

TEST(Cipher, EncipheringAlwaysKeepsTheText) {
  // U+00FF is lost under a start value of 255; the stored text must decipher back every time.
  const std::string ff = Text(u"\u00FF\u00FF");
  // Repeated because the start value changes from call to call and only some values lose the
  // character.
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(DecryptionStr(EncryptionStr(ff, CipherKey()), CipherKey()), ff) << i;
}

TEST(BreakValue, SplitsAtTheFirstSeparator) {
  const struct {
    const char* text;
    const char* sep;
    bool trim;
    const char* expected;
  } cases[] = {
      {"#", "#", true, ""},
      {"#  0A1B \t", "#", true, "0A1B"},
      {"  plain ", "#", true, "plain"},
      {"  plain ", "#", false, "  plain "},
      {"a#b#c", "#", false, "b#c"},
      {"Server=srv", "=", false, "srv"},
  };
  for (const auto& c : cases) {
    // Without a separator the whole text comes back; with several, the later ones stay in the
    // result, as in "b#c". Both functions must agree.
    EXPECT_EQ(BreakValue(c.text, c.sep, c.trim), c.expected) << c.text;
    EXPECT_EQ(BreakRightStr(c.text, c.sep, c.trim), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace vestrel

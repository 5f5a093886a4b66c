/*
 * Turns a text into hexadecimal cipher text and back, and cuts the value out of a text at a
 * separator. Callers pass and receive UTF-8, while the work is done on UTF-16 units. Cipher text
 * opens with two digits for a start value, followed by two for each unit; each pair's value enters
 * the calculation of the next, so deciphering has to run from the front. Enciphering through
 * TEncryption deciphers each try and compares it with the input before accepting it.
 */
#include "config/PasswordCipher.h"


#include "BuildSettings.h"
#include "os/CodePage.h"
#include "os/Random.h"

namespace vestrel {

namespace {

const char kHex[] = "0123456789ABCDEF";

// Writes exactly two digits, the low eight bits of v; Decipher relies on this fixed width when it
// steps through the pairs.
void AppendHex(std::u16string& out, unsigned v) {
  out.push_back(static_cast<char16_t>(kHex[(v >> 4) & 0xF]));
  out.push_back(static_cast<char16_t>(kHex[v & 0xF]));
}

// Reads the units as a hexadecimal number the way the conversion routine does ("$" + units);
// anything else, the empty text included, is a conversion error naming what was read.
unsigned HexValue(std::u16string_view units) {
  // Decipher passes at most two units, so v stays within 0-255.
  unsigned v = 0;
  bool ok = !units.empty();
  for (char16_t c : units) {
    if (c >= u'0' && c <= u'9') v = v * 16 + (c - u'0');
    else if (c >= u'a' && c <= u'f') v = v * 16 + (c - u'a' + 10);
    else if (c >= u'A' && c <= u'F') v = v * 16 + (c - u'A' + 10);
    else ok = false;
  }
  if (!ok) throw EConvertError("'$" + Utf16ToUtf8(units) + "' is not a valid integer value");
  return v;
}

// Each unit is added to the previous value modulo 255, then XORed with the next key unit, the key
// repeating as needed. With start 10 and key "k" (107), "A" (65) gives 75, and 75 XOR 107 is 32,
// so the output is "0A20".
std::u16string Encipher(std::u16string_view plain, std::u16string_view key, unsigned start) {
  std::u16string out;
  AppendHex(out, start);
  unsigned prev = start;
  size_t q = 0;
  for (char16_t c : plain) {
    unsigned v = (static_cast<unsigned>(c) + prev) % 255;
    q = q < key.size() ? q + 1 : 1;
    v ^= key.empty() ? 0u : static_cast<unsigned>(key[q - 1]);
    AppendHex(out, v);
    prev = v;
  }
  return out;
}

std::u16string Decipher(std::u16string_view cipher, std::u16string_view key) {
  std::u16string out;
  unsigned prev = HexValue(cipher.substr(0, 2));
  size_t q = 0;
  size_t pos = 3;  // 1-based, as the algorithm counts
  const size_t length = cipher.size();
  do {
    // The guard gives HexValue an empty text when no pair follows the start value, so a cipher
    // text that is too short ends in EConvertError.
    const std::u16string_view pair = pos - 1 < length ? cipher.substr(pos - 1, 2) : std::u16string_view();
    const unsigned v = HexValue(pair);
    q = q < key.size() ? q + 1 : 1;
    unsigned t = v ^ (key.empty() ? 0u : static_cast<unsigned>(key[q - 1]));
    // Undoes the modulo: 200 after a previous value of 100 was stored as 300 % 255 = 45, and 45 +
    // 255 - 100 gives 200 again. Equality belongs here too, as 255 leaves the previous value
    // unchanged.
    if (t <= prev) t = t + 255 - prev;
    else t = t - prev;
    out.push_back(static_cast<char16_t>(t));
    prev = v;
    pos += 2;
  } while (pos < length);
  return out;
}

unsigned RandomStart() {
  unsigned char byte = 0;
  FillRandomBytes(&byte, 1);
  return byte;
}

// A cipher text that deciphers back to plain exactly. Some start values lose a character (U+00FF
// after a start value of 255 comes back as U+0000): another start value is drawn then. A text no
// start value keeps (characters above U+00FF) gives the last try.
std::u16string EncipherKept(std::u16string_view plain, std::u16string_view key) {
  std::u16string out;
  for (int attempt = 0; attempt < 64; ++attempt) {
    out = Encipher(plain, key, RandomStart());
    if (Decipher(out, key) == plain) return out;
  }
  // If the random tries all fail, every possible start value is tried in turn, so a usable one
  // cannot be missed.
  for (unsigned start = 0; start < 256; ++start) {
    out = Encipher(plain, key, start);
    if (Decipher(out, key) == plain) return out;
  }
  return out;
}

bool IsTrimmed(char16_t c) { return c <= 32; }

}  // namespace

// Input, key and action must be set before this call and the output read after it. Empty input
// gives empty output at once, since a start value with no pairs after it could not be deciphered.
// When deciphering throws, the earlier output remains.
void TEncryption::Execute() {
  if (FInputString.empty()) {
    FOutputString.clear();
    return;
  }
  const std::u16string input = Utf8ToUtf16(FInputString);
  const std::u16string key = Utf8ToUtf16(FKeyString);
  FOutputString = Utf16ToUtf8(FAction == TCrActionType::atEncryption ? EncipherKept(input, key)
                                                                     : Decipher(input, key));
}

std::string EncryptionStr(const std::string& theStr, const std::string& keyStr) {
  TEncryption encryption;
  encryption.SetInput(theStr);
  encryption.SetKey(keyStr);
  encryption.SetAction(TCrActionType::atEncryption);
  encryption.Execute();
  return encryption.Output();
}

// Expects the hexadecimal digits alone: a leading "#" raises EConvertError.
std::string DecryptionStr(const std::string& theStr, const std::string& keyStr) {
  TEncryption encryption;
  encryption.SetInput(theStr);
  encryption.SetKey(keyStr);
  encryption.SetAction(TCrActionType::atDecryption);
  encryption.Execute();
  return encryption.Output();
}

// Takes the low byte of startValue (256 acts as 0) and does not check that the result deciphers
// back; equal arguments give equal cipher text.
std::string EncipherWithStart(const std::string& plain, const std::string& key, int startValue) {
  if (plain.empty()) return {};
  return Utf16ToUtf8(Encipher(Utf8ToUtf16(plain), Utf8ToUtf16(key), static_cast<unsigned>(startValue) & 0xFF));
}

// Returns what follows the first separator, so "a=b=c" cut at "=" gives "b=c". Without a match, or
// with an empty separator, the whole text is the result. Trimming comes after the cut and removes
// blanks and control characters at both ends.
std::string BreakValue(const std::string& nameValue, const std::string& sepStr, bool trimV) {
  const std::u16string text = Utf8ToUtf16(nameValue);
  const std::u16string sep = Utf8ToUtf16(sepStr);
  const size_t at = sep.empty() ? std::u16string::npos : text.find(sep);
  std::u16string result = at == std::u16string::npos ? text : text.substr(at + sep.size());
  if (trimV) {
    size_t b = 0;
    size_t e = result.size();
    while (b < e && IsTrimmed(result[b])) ++b;
    while (e > b && IsTrimmed(result[e - 1])) --e;
    result = result.substr(b, e - b);
  }
  return Utf16ToUtf8(result);
}

std::string BreakRightStr(const std::string& nameValue, const std::string& sepStr, bool trimV) {
  return BreakValue(nameValue, sepStr, trimV);
}

std::string CipherKey() {
  return Utf16ToUtf8(std::u16string(1, static_cast<char16_t>(VESTREL_CIPHER_KEY_CODE)));
}

}  // namespace vestrel

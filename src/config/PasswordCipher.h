// The program's own small text cipher (it keeps the stored database password unreadable) and the
// text splitter that takes the cipher text out of a stored value. Texts are UTF-8; the cipher works
// on their UTF-16 code units.
#pragma once

#include <string>

#include "errors/ConvertError.h"

namespace vestrel {

enum class TCrActionType { atEncryption, atDecryption };

// One enciphering or deciphering run: set Input, Key and Action, call Execute, read Output.
class TEncryption {
 public:
  TEncryption() = default;

  std::string Input() const { return FInputString; }
  void SetInput(const std::string& value) { FInputString = value; }
  std::string Output() const { return FOutputString; }
  std::string Key() const { return FKeyString; }
  void SetKey(const std::string& value) { FKeyString = value; }
  TCrActionType Action() const { return FAction; }
  void SetAction(TCrActionType value) { FAction = value; }

  // Output becomes empty for an empty Input, else the cipher text (atEncryption, from a fresh
  // random start value) or the plain text (atDecryption) of Input under Key.
  // Throws EConvertError when deciphering meets a pair that is no hexadecimal number.
  void Execute();

 private:
  std::string FInputString;
  std::string FOutputString;
  std::string FKeyString;
  TCrActionType FAction = TCrActionType::atEncryption;
};

// The cipher text of theStr under keyStr ("" for ""); 2 + 2n upper-case hexadecimal digits.
std::string EncryptionStr(const std::string& theStr, const std::string& keyStr);

// The plain text of the cipher text theStr under keyStr ("" for ""). Throws EConvertError.
std::string DecryptionStr(const std::string& theStr, const std::string& keyStr);

// Enciphering with a given start value (0-255) instead of a random one, for reproducible checks.
std::string EncipherWithStart(const std::string& plain, const std::string& key, int startValue);

// The part of nameValue after the first sepStr, or all of nameValue when sepStr does not occur;
// when trimV, without leading and trailing characters of codes 0 to 32.
std::string BreakValue(const std::string& nameValue, const std::string& sepStr, bool trimV);

// The same as BreakValue.
std::string BreakRightStr(const std::string& nameValue, const std::string& sepStr, bool trimV);

// The deployment's fixed one-character key of the configuration's password cipher.
std::string CipherKey();

}  // namespace vestrel

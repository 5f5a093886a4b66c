// The password cipher's reading side and BreakValue on any text; enciphering keeps any Latin-1 text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "config/PasswordCipher.h"
#include "os/CodePage.h"
#include "errors/ConvertError.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vestrel;
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    DecryptionStr(text, CipherKey());
  } catch (const EConvertError&) {
  }
  BreakValue(text, "#", true);
  BreakRightStr(text, "=", false);
  // Bytes as Latin-1 characters: a stored password of them must decipher back exactly.
  std::u16string latin;
  for (size_t i = 0; i < size && i < 64; ++i) latin.push_back(static_cast<char16_t>(data[i] ? data[i] : 1));
  const std::string plain = Utf16ToUtf8(latin);
  if (DecryptionStr(EncryptionStr(plain, CipherKey()), CipherKey()) != plain) __builtin_trap();
  return 0;
}

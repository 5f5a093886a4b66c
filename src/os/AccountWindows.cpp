#include "os/Account.h"

#include <windows.h>

#include "os/CodePage.h"

namespace vestrel {

std::string OperatorAccount() {
  wchar_t name[257];
  DWORD size = static_cast<DWORD>(sizeof name / sizeof name[0]);
  if (!GetUserNameW(name, &size) || size == 0) return "unknown";
  return WideToUtf8(std::wstring_view(name, size - 1));  // size counts the closing zero
}

}  // namespace vestrel

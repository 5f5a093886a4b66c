// The account a program runs under, as the system names it: who set flags back or released rows
// when an auditor asks.
#pragma once

#include <string>

namespace vestrel {

// The name of the account this process runs under ("DOMAIN\\user" is not asked for: the name
// alone, as the system's logon gives it); "uid N" / "unknown" when the system cannot tell.
std::string OperatorAccount();

}  // namespace vestrel

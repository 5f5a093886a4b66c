/*
 * Runs date texts through GetdateTimeToStr: accepted ones must come back in the normal form,
 * refused ones must raise EConvertError with the exact message quoting the input.
 */
#include <gtest/gtest.h>

#include "os/ConvertError.h"
#include "dbutil/UlmaraCommand.h"

namespace vestrel {
namespace {

TEST(GetdateTimeToStr, NormalisesOrRefuses) {
  const struct {
    const char* text;
    const char* normal;  // nullptr: conversion error
  } cases[] = {
      {"", "1900-01-01"},
      {"2024-03-05", "2024-03-05 00:00:00"},
      {"2024-03-05 08:09:10", "2024-03-05 08:09:10"},
      {"2024-3-5 8:09", "2024-03-05 08:09:00"},
      {"2024/03/05", nullptr},
      {"24-03-05", nullptr},
      {"2024-02-30", nullptr},
      {"yesterday", nullptr},
  };
  for (const auto& c : cases) {
    if (c.normal) {
      EXPECT_EQ(GetdateTimeToStr(c.text), c.normal) << c.text;
      continue;
    }
    try {
      GetdateTimeToStr(c.text);
      // Reached only if the call returned without throwing; without it, a wrongly accepted text
      // would pass unnoticed.
      ADD_FAILURE() << c.text;
    } catch (const EConvertError& e) {
      EXPECT_EQ(std::string(e.what()), "'" + std::string(c.text) + "' is not a valid date and time");
    }
  }
}

}  // namespace
}  // namespace vestrel

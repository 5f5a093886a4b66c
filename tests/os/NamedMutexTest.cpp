// The single-instance guard between two holders of one name.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "os/NamedMutex.h"
#include "os/Random.h"

#ifdef _WIN32
#include <windows.h>

#include "os/CodePage.h"
#endif

namespace vestrel {
namespace {

std::string FreshName() {
  std::uint64_t tag = 0;
  FillRandomBytes(&tag, sizeof tag);
  return "VestrelTestGuard" + std::to_string(tag);
}

TEST(NamedMutex, TheSecondHolderOfANameFindsTheFirst) {
  const std::string name = FreshName();
  TNamedMutex first(name);
  EXPECT_FALSE(first.AlreadyExists());
  TNamedMutex second(name);
  EXPECT_TRUE(second.AlreadyExists());
  TNamedMutex other(FreshName());
  EXPECT_FALSE(other.AlreadyExists());
}

#ifdef _WIN32
// An elevated run's mutex denies a run without elevation even the open: that is another instance
// too. Shown with a mutex whose empty access list denies everyone.
TEST(NamedMutex, AMutexThatMayNotBeOpenedIsAnotherInstance) {
  const std::string name = FreshName();
  SECURITY_DESCRIPTOR descriptor;
  ASSERT_TRUE(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
  ACL acl;
  ASSERT_TRUE(InitializeAcl(&acl, sizeof acl, ACL_REVISION));
  ASSERT_TRUE(SetSecurityDescriptorDacl(&descriptor, TRUE, &acl, FALSE));
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, &descriptor, FALSE};
  const HANDLE held = CreateMutexW(&attributes, TRUE, Utf8ToWide(name).c_str());
  ASSERT_NE(held, nullptr);
  ASSERT_EQ(CreateMutexW(nullptr, TRUE, Utf8ToWide(name).c_str()), nullptr) << "the open was not denied";
  ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  TNamedMutex second(name);
  EXPECT_TRUE(second.AlreadyExists());
  CloseHandle(held);
}
#endif

}  // namespace
}  // namespace vestrel

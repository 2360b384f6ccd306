// string_resource_test.cpp: string tables by module, with the platform's truncation rules.
#include "platform/win32/string_resource.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/win32/last_error.h"
#include "platform/win32/module.h"

namespace {

using quorvel::platform::RegisterStringTable;
using quorvel::platform::StringResource;
using quorvel::platform::UnregisterStringTable;

// A table registered for the test's duration under a made-up module handle.
class StringTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The euro sign takes three UTF-8 bytes and one UTF-16 unit, the emoji four bytes and two
    // units, so byte and unit limits cut at different places. "5" is a separate literal because it
    // would otherwise be read as another digit of the hex escape.
    const StringResource entries[] = {
        {1, "Quorvel"}, {2, "\xE2\x82\xAC" "5"}, {3, "\xF0\x9F\x98\x80" "x"}, {4, ""}};
    ASSERT_TRUE(RegisterStringTable(module_, entries));
  }
  // Also runs after a test that has already removed the table; erasing an absent key does nothing.
  void TearDown() override { UnregisterStringTable(module_); }

  // Serves only as a map key here and is not dereferenced by the table code.
  HMODULE module_ = reinterpret_cast<HMODULE>(0x5000);
};

TEST_F(StringTableTest, AnsiCopiesAreCutToWholeCharactersAndTerminated) {
  struct Case {
    UINT id;
    int capacity;
    int result;
    std::string text;
  } cases[] = {
      {1, 64, 7, "Quorvel"}, {1, 8, 7, "Quorvel"}, {1, 7, 6, "Quorve"}, {1, 1, 0, ""},
      {2, 64, 4, "\xE2\x82\xAC" "5"}, {2, 3, 0, ""},     // the euro sign does not fit in 2 bytes
      {2, 4, 3, "\xE2\x82\xAC"},
      {9, 64, 0, ""},                                     // missing
  };
  for (const Case& c : cases) {
    char buffer[64];
    // The filler shows that the terminator was written by the call and was not there by chance.
    std::memset(buffer, 'X', sizeof buffer);
    EXPECT_EQ(LoadStringA(module_, c.id, buffer, c.capacity), c.result) << c.id << "/" << c.capacity;
    EXPECT_EQ(std::string(buffer), c.text) << c.id << "/" << c.capacity;
  }
}

TEST_F(StringTableTest, WideCopiesKeepSurrogatePairsWhole) {
  struct Case {
    UINT id;
    int capacity;
    int result;
    std::u16string text;
  } cases[] = {
      {1, 64, 7, u"Quorvel"}, {1, 4, 3, u"Quo"}, {2, 64, 2, u"\u20AC5"},
      {3, 64, 3, u"\U0001F600x"}, {3, 3, 2, u"\U0001F600"}, {3, 2, 0, u""},
  };
  for (const Case& c : cases) {
    WCHAR buffer[64];
    EXPECT_EQ(LoadStringW(module_, c.id, buffer, c.capacity), c.result) << c.id << "/" << c.capacity;
    EXPECT_EQ(std::u16string(buffer), c.text) << c.id << "/" << c.capacity;
  }
}

TEST_F(StringTableTest, WideZeroCapacityGivesAPointerToTheText) {
  LPCWSTR text = nullptr;
  // The address of the pointer is passed as the buffer, and capacity 0 makes the call store a
  // pointer there.
  EXPECT_EQ(LoadStringW(module_, 1, reinterpret_cast<LPWSTR>(&text), 0), 7);
  ASSERT_NE(text, nullptr);
  // The length is given explicitly because the contract does not promise a terminator.
  EXPECT_EQ(std::u16string(text, 7), u"Quorvel");
}

TEST_F(StringTableTest, TablesBelongToTheirModule) {
  char buffer[16];
  // No table is registered under this handle, so id 1 is missing although the fixture's module has
  // it.
  EXPECT_EQ(LoadStringA(reinterpret_cast<HMODULE>(0x6000), 1, buffer, sizeof buffer), 0);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  EXPECT_EQ(LoadStringA(module_, 4, buffer, sizeof buffer), 0);  // an empty text reads as missing
  UnregisterStringTable(module_);
  EXPECT_EQ(LoadStringA(module_, 1, buffer, sizeof buffer), 0);
}

TEST(StringTable, RefusesInvalidUtf8) {
  // The byte 0xC0 cannot occur in valid UTF-8, so the conversion fails and no table is installed.
  const StringResource entries[] = {{1, "bad \xC0\xAF"}};
  EXPECT_FALSE(RegisterStringTable(reinterpret_cast<HMODULE>(0x7000), entries));
}

TEST(StringTable, ProgramTableIsFoundWithNull) {
  // Being static, the object lies in the program's image, from which its module is derived. The
  // table is registered when this line first runs and stays until exit.
  static const quorvel::platform::StringTableRegistration programStrings{{500, "from the program"}};
  EXPECT_EQ(programStrings.Module(), GetModuleHandleA(nullptr));
  char buffer[32];
  EXPECT_EQ(LoadStringA(nullptr, 500, buffer, sizeof buffer), 16);
  EXPECT_STREQ(buffer, "from the program");
}

}  // namespace

// form_fields_test.cpp
#include "sdk/stencil/form_fields.h"

#include <gtest/gtest.h>

namespace quorvel::stencil {
namespace {

// Runs FormField over a table of queries covering repeated, empty, missing, badly escaped and
// percent-encoded fields.
TEST(FormField, DecodesTheFirstFieldOfThatName) {
  struct Case {
    std::string query;
    std::string name;
    std::optional<std::string> value;
  } cases[] = {
      {"direction=f2c&value=212", "value", "212"},
      {"value=1&value=2", "value", "1"},
      {"value=a+b%21%3c%3E", "value", "a b!<>"},
      {"value=%zz%4", "value", "%zz%4"},
      {"value", "value", ""},
      {"value=", "value", ""},
      {"xvalue=1&values=2", "value", std::nullopt},
      {"", "value", std::nullopt},
      {"v%61lue=3", "value", "3"},
      {"a=1&&value=%E2%82%AC", "value", "\xE2\x82\xAC"},
  };
  // Comparing optionals keeps a present but empty value, as in "value=", distinct from
  // std::nullopt for an absent field.
  for (const Case& c : cases) EXPECT_EQ(FormField(c.query, c.name), c.value) << c.query;
}

}  // namespace
}  // namespace quorvel::stencil

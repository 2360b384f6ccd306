// variant_test.cpp: clearing and copying variants gives back what they own.
#include "platform/com/variant.h"

#include <gtest/gtest.h>

#include "platform/testing/counted_object.h"

namespace quorvel::com {
namespace {

using testing::CountedObject;

// Uses a count of live objects to show when VariantClear and VariantCopy give up references, then
// covers scalars, refused tags and by-reference values. A plain VARIANT needs VariantInit first
// and an explicit clear, while Variant does both itself.
TEST(Variant, ClearReleasesTheUnknown) {
  std::atomic<int> live = 0;
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_UNKNOWN;
  v.punkVal = new CountedObject(&live);  // the variant takes the creation reference
  EXPECT_EQ(live, 1);
  EXPECT_EQ(VariantClear(&v), S_OK);
  EXPECT_EQ(live, 0);
  EXPECT_EQ(v.vt, VT_EMPTY);
}

TEST(Variant, CopyTakesItsOwnReferenceAndString) {
  std::atomic<int> live = 0;
  auto* object = new CountedObject(&live);
  {
    Variant source(object);
    // source took its own reference, so dropping the creation one leaves the object owned by
    // variants alone.
    object->Release();
    Variant copy;
    ASSERT_EQ(VariantCopy(&copy, &source), S_OK);
    EXPECT_EQ(copy.punkVal, object);
    EXPECT_EQ(VariantClear(&source), S_OK);
    EXPECT_EQ(live, 1);  // the copy still holds it

    Variant text;
    text.vt = VT_BSTR;
    text.bstrVal = SysAllocString(u"value");
    ASSERT_EQ(VariantCopy(&copy, &text), S_OK);  // also releases the object
    EXPECT_EQ(live, 0);
    // Different pointers with equal text prove a new string, so each Variant can free its own.
    EXPECT_NE(copy.bstrVal, text.bstrVal);
    EXPECT_EQ(std::u16string_view(copy.bstrVal), u"value");
  }
}

TEST(Variant, ScalarsCopyAndUnknownTypesAreRefused) {
  Variant number;
  number.vt = VT_I4;
  number.lVal = -42;
  Variant flag;
  flag.vt = VT_BOOL;
  flag.boolVal = VARIANT_TRUE;
  Variant copy;
  ASSERT_EQ(VariantCopy(&copy, &number), S_OK);
  EXPECT_EQ(V_I4(&copy), -42);
  ASSERT_EQ(VariantCopy(&copy, &flag), S_OK);
  EXPECT_EQ(V_VT(&copy), VT_BOOL);
  EXPECT_EQ(V_BOOL(&copy), VARIANT_TRUE);

  VARIANT odd;
  VariantInit(&odd);
  // This tag is not in the known list and lacks the VT_BYREF bit, 0x4000, so both calls refuse it.
  odd.vt = 0x0FFE;
  EXPECT_EQ(VariantClear(&odd), DISP_E_BADVARTYPE);
  EXPECT_EQ(VariantCopy(&copy, &odd), DISP_E_BADVARTYPE);
  EXPECT_EQ(V_VT(&copy), VT_BOOL);  // untouched
}

TEST(Variant, ByReferenceOwnsNothing) {
  LONG target = 7;
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4 | VT_BYREF;
  // With VT_BYREF set, clearing drops only the pointer and leaves target as it was.
  v.byref = &target;
  EXPECT_EQ(VariantClear(&v), S_OK);
  EXPECT_EQ(target, 7);
}

}  // namespace
}  // namespace quorvel::com

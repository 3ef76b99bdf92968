// The table that picks the digests' block-function forms: each row, the
// fall-back when a processor lacks a row's form, and the unknown processor.
#include <gtest/gtest.h>

#include <cstring>

// The table, compiled in here to be asked about processors other than this
// one (the digest tests link against this copy too).
#include "soft/digest_forms.cpp"

namespace {

using velkor::BlockForm;

velkor::ProcessorIdentity Identity(const char* vendor, unsigned family, unsigned model) {
  velkor::ProcessorIdentity identity;
  std::memset(&identity, 0, sizeof identity);
  std::strncpy(identity.vendor, vendor, sizeof identity.vendor - 1);
  identity.family = family;
  identity.model = model;
  return identity;
}

TEST(DigestForms, TableRowsAndFallBacks) {
  struct Case {
    const char* vendor;
    unsigned family, model;
    bool ternary, bmi2;
    BlockForm md5, dha;
    const char* row;
  };
  const Case cases[] = {
      // Skylake-SP: both digests on vector registers.
      {"GenuineIntel", 6, 0x55, true, true, BlockForm::kTernary, BlockForm::kTernary, "Skylake-SP"},
      // The same model with AVX-512 hidden (a virtual machine may), then BMI2 too.
      {"GenuineIntel", 6, 0x55, false, true, BlockForm::kScalarBmi2, BlockForm::kScalarBmi2,
       "Skylake-SP"},
      {"GenuineIntel", 6, 0x55, false, false, BlockForm::kPortable, BlockForm::kPortable,
       "Skylake-SP"},
      // Zen 4: MD5 on the scalar chain, DHA on vector registers.
      {"AuthenticAMD", 0x19, 0x11, true, true, BlockForm::kScalarBmi2, BlockForm::kTernary,
       "Zen 3/Zen 4"},
      {"AuthenticAMD", 0x19, 0x61, true, false, BlockForm::kPortable, BlockForm::kTernary,
       "Zen 3/Zen 4"},
      // Zen 3 (same family, no AVX-512).
      {"AuthenticAMD", 0x19, 0x21, false, true, BlockForm::kScalarBmi2, BlockForm::kScalarBmi2,
       "Zen 3/Zen 4"},
      // Processors not in the table: other Intel models, another family,
      // another maker, a processor that cannot be asked.
      {"GenuineIntel", 6, 0x8F, true, true, BlockForm::kScalarBmi2, BlockForm::kTernary,
       "unknown processor"},
      {"GenuineIntel", 6, 0x56, true, true, BlockForm::kScalarBmi2, BlockForm::kTernary,
       "unknown processor"},
      {"AuthenticAMD", 0x1A, 0x02, true, true, BlockForm::kScalarBmi2, BlockForm::kTernary,
       "unknown processor"},
      {"AuthenticAMD", 6, 0x55, true, true, BlockForm::kScalarBmi2, BlockForm::kTernary,
       "unknown processor"},
      {"", 0, 0, false, false, BlockForm::kPortable, BlockForm::kPortable, "unknown processor"},
  };
  for (const Case& c : cases) {
    velkor::DigestForms forms =
        velkor::ChooseDigestForms(Identity(c.vendor, c.family, c.model), c.ternary, c.bmi2);
    const std::string what = std::string(c.vendor) + " " + std::to_string(c.family) + "/" +
                             std::to_string(c.model) + (c.ternary ? " ternary" : "") +
                             (c.bmi2 ? " bmi2" : "");
    EXPECT_EQ(forms.md5, c.md5) << what;
    EXPECT_EQ(forms.dha, c.dha) << what;
    EXPECT_STREQ(forms.row, c.row) << what;
  }
}

// This processor's choice is the table's for its identity and features,
// every form chosen runs here, and the kept choice is returned again.
TEST(DigestForms, ThisProcessorsChoiceIsTheTablesAndRuns) {
  const velkor::DigestForms expected =
      velkor::ChooseDigestForms(velkor::ThisProcessorIdentity(),
                                velkor::BlockFormRuns(BlockForm::kTernary),
                                velkor::BlockFormRuns(BlockForm::kScalarBmi2));
  for (int call = 0; call < 2; ++call) {
    const velkor::DigestForms forms = velkor::DigestFormsOfThisProcessor();
    EXPECT_EQ(forms.md5, expected.md5) << call;
    EXPECT_EQ(forms.dha, expected.dha) << call;
    EXPECT_STREQ(forms.row, expected.row) << call;
    EXPECT_TRUE(velkor::BlockFormRuns(forms.md5)) << call;
    EXPECT_TRUE(velkor::BlockFormRuns(forms.dha)) << call;
  }
}

#if defined(__x86_64__) || defined(__i386__)
TEST(DigestForms, IdentityOfThisProcessor) {
  const velkor::ProcessorIdentity identity = velkor::ThisProcessorIdentity();
  EXPECT_EQ(std::strlen(identity.vendor), 12u) << identity.vendor;
  EXPECT_GE(identity.family, 4u);
}
#endif

}  // namespace

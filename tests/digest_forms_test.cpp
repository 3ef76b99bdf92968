// The table that picks the digests' block-function forms: each row, the
// fall-back when a processor lacks a row's form, and the unknown processor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

// The table, compiled in here to be asked about processors other than this
// one (the digest tests link against this copy too).
#include "soft/digest_forms.cpp"

namespace {

using velkor::BlockForm;

velkor::ProcessorIdentity Identity(const char* vendor, unsigned family, unsigned model) {
  velkor::ProcessorIdentity identity;
  std::memset(&identity, 0, sizeof identity);
  std::memcpy(identity.vendor, vendor, std::min(std::strlen(vendor), sizeof identity.vendor - 1));
  identity.family = family;
  identity.model = model;
  return identity;
}

TEST(DigestForms, TableRowsAndFallBacks) {
  constexpr BlockForm P = BlockForm::kPortable, S = BlockForm::kScalarBmi2,
                      T = BlockForm::kTernary, V = BlockForm::kVectorSchedule;
  struct Case {
    const char* vendor;
    unsigned family, model;
    bool ternary, vector, bmi2;
    BlockForm md5, dha;
    const char* row;
  };
  const Case cases[] = {
      // Skylake-SP: both digests on vector registers.
      {"GenuineIntel", 6, 0x55, true, true, true, T, T, "Skylake-SP"},
      // The same model with AVX-512 hidden (a virtual machine may), then
      // AVX2 too, then BMI2: never a form the processor lacks.
      {"GenuineIntel", 6, 0x55, false, true, true, S, V, "Skylake-SP"},
      {"GenuineIntel", 6, 0x55, false, false, true, S, S, "Skylake-SP"},
      {"GenuineIntel", 6, 0x55, false, false, false, P, P, "Skylake-SP"},
      // Zen 4, each range of models: MD5 on the scalar chain, DHA on vector
      // registers; without BMI2 the portable MD5.
      {"AuthenticAMD", 0x19, 0x11, true, true, true, S, T, "Zen 4"},
      {"AuthenticAMD", 0x19, 0x10, true, true, true, S, T, "Zen 4"},
      {"AuthenticAMD", 0x19, 0x1f, true, true, true, S, T, "Zen 4"},
      {"AuthenticAMD", 0x19, 0x61, true, true, false, P, T, "Zen 4"},
      {"AuthenticAMD", 0x19, 0x74, true, true, true, S, T, "Zen 4"},
      {"AuthenticAMD", 0x19, 0xa0, true, true, true, S, T, "Zen 4"},
      {"AuthenticAMD", 0x19, 0x61, false, true, true, S, V, "Zen 4"},
      // Zen 3, each range of models: the vector schedule for DHA, and no
      // three-input form even where AVX-512 were reported.
      {"AuthenticAMD", 0x19, 0x01, false, true, true, S, V, "Zen 3"},
      {"AuthenticAMD", 0x19, 0x00, false, true, true, S, V, "Zen 3"},
      {"AuthenticAMD", 0x19, 0x21, false, true, true, S, V, "Zen 3"},
      {"AuthenticAMD", 0x19, 0x2f, false, true, true, S, V, "Zen 3"},
      {"AuthenticAMD", 0x19, 0x44, false, true, true, S, V, "Zen 3"},
      {"AuthenticAMD", 0x19, 0x50, true, true, true, S, V, "Zen 3"},
      {"AuthenticAMD", 0x19, 0x21, false, false, true, S, S, "Zen 3"},
      {"AuthenticAMD", 0x19, 0x21, false, false, false, P, P, "Zen 3"},
      // Zen 2: the portable MD5 form, the vector schedule for DHA.
      {"AuthenticAMD", 0x17, 0x31, false, true, true, P, V, "Zen 2"},
      {"AuthenticAMD", 0x17, 0x71, false, true, true, P, V, "Zen 2"},
      {"AuthenticAMD", 0x17, 0xa0, false, false, true, P, S, "Zen 2"},
      // Processors not in the table, by features: other Intel models,
      // models of family 19h between the ranges, other families, another
      // maker, a processor that cannot be asked.
      {"GenuineIntel", 6, 0x8F, true, true, true, S, T, "unknown processor"},
      {"GenuineIntel", 6, 0x56, true, true, true, S, T, "unknown processor"},
      {"GenuineIntel", 6, 0x9E, false, true, true, S, V, "unknown processor"},
      {"AuthenticAMD", 0x19, 0x30, false, true, true, S, V, "unknown processor"},
      {"AuthenticAMD", 0x19, 0x80, true, true, true, S, T, "unknown processor"},
      {"AuthenticAMD", 0x17, 0x18, false, true, true, S, V, "unknown processor"},
      {"AuthenticAMD", 0x1A, 0x02, true, true, true, S, T, "unknown processor"},
      {"AuthenticAMD", 6, 0x55, true, true, true, S, T, "unknown processor"},
      {"GenuineIntel", 6, 0x3C, false, false, true, S, S, "unknown processor"},
      {"", 0, 0, false, false, false, P, P, "unknown processor"},
  };
  for (const Case& c : cases) {
    velkor::DigestForms forms = velkor::ChooseDigestForms(Identity(c.vendor, c.family, c.model),
                                                          {c.ternary, c.vector, c.bmi2});
    const std::string what = std::string(c.vendor) + " " + std::to_string(c.family) + "/" +
                             std::to_string(c.model) + (c.ternary ? " ternary" : "") +
                             (c.vector ? " vector" : "") + (c.bmi2 ? " bmi2" : "");
    EXPECT_EQ(forms.md5, c.md5) << what;
    EXPECT_EQ(forms.dha, c.dha) << what;
    EXPECT_STREQ(forms.row, c.row) << what;
  }
}

// Whatever the row, no form is chosen that the features rule out, and MD5
// never gets the vector schedule, which it does not have.
TEST(DigestForms, NeverAFormTheProcessorLacks) {
  const velkor::ProcessorIdentity identities[] = {
      Identity("GenuineIntel", 6, 0x55), Identity("AuthenticAMD", 0x19, 0x11),
      Identity("AuthenticAMD", 0x19, 0x61), Identity("AuthenticAMD", 0x19, 0x21),
      Identity("AuthenticAMD", 0x17, 0x31), Identity("GenuineIntel", 6, 0x9E),
      Identity("", 0, 0)};
  auto allowed = [](BlockForm form, const velkor::FormsThatRun& runs) {
    switch (form) {
      case BlockForm::kPortable:
        return true;
      case BlockForm::kScalarBmi2:
        return runs.bmi2;
      case BlockForm::kTernary:
        return runs.ternary;
      case BlockForm::kVectorSchedule:
        return runs.vectorSchedule;
    }
    return false;
  };
  for (const velkor::ProcessorIdentity& identity : identities) {
    for (int bits = 0; bits < 8; ++bits) {
      const velkor::FormsThatRun runs = {(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0};
      const velkor::DigestForms forms = velkor::ChooseDigestForms(identity, runs);
      const std::string what = std::string(identity.vendor) + " " +
                               std::to_string(identity.family) + "/" +
                               std::to_string(identity.model) + " features " + std::to_string(bits);
      EXPECT_TRUE(allowed(forms.md5, runs)) << what;
      EXPECT_TRUE(allowed(forms.dha, runs)) << what;
      EXPECT_NE(forms.md5, BlockForm::kVectorSchedule) << what;
    }
  }
}

// This processor's choice is the table's for its identity and features,
// every form chosen runs here, and the kept choice is returned again.
TEST(DigestForms, ThisProcessorsChoiceIsTheTablesAndRuns) {
  const velkor::DigestForms expected =
      velkor::ChooseDigestForms(velkor::ThisProcessorIdentity(), velkor::FormsThatRunHere());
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

// The choice of the digests' block-function forms by timing them: the
// fastest of the timed forms wins, only forms that run here are timed, the
// choice is made once per process (under many threads at once too), and a
// forced form is the one the digests then run.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "soft/dha.h"
#include "soft/md5.h"

// The choice, compiled in here (the digest tests link against this copy too).
#include "soft/digest_forms.cpp"

namespace {

using velkor::BlockForm;

constexpr BlockForm kAllForms[] = {BlockForm::kPortable, BlockForm::kScalarBmi2,
                                   BlockForm::kTernary, BlockForm::kVectorSchedule};

std::vector<std::uint8_t> Pattern(std::size_t length) {
  std::vector<std::uint8_t> message(length);
  for (std::size_t i = 0; i < length; ++i) message[i] = static_cast<std::uint8_t>(i * 29 + 3);
  return message;
}

TEST(DigestForms, FastestTimedFormWins) {
  constexpr BlockForm P = BlockForm::kPortable, S = BlockForm::kScalarBmi2,
                      T = BlockForm::kTernary, V = BlockForm::kVectorSchedule;
  struct Case {
    const char* what;
    double md5[4], dha[4];
    BlockForm wantMd5, wantDha;
  };
  const Case cases[] = {
      {"vector schedule fastest for DHA, scalar for MD5", {1.3, 1.2, 2.4, 0}, {1.6, 1.5, 1.9, 1.0}, S, V},
      {"three-input fastest for both", {1.3, 1.2, 1.0, 0}, {1.6, 1.5, 0.9, 1.0}, T, T},
      {"portable fastest", {1.0, 1.2, 2.4, 0}, {1.1, 1.5, 1.9, 1.2}, P, P},
      {"a tie goes to the simpler form", {1.2, 1.2, 1.2, 0}, {2.0, 1.5, 1.5, 1.5}, P, S},
      {"untimed forms are never chosen", {0, 1.2, 0, 0}, {0, 0, 0, 3.0}, S, V},
      {"nothing timed: portable", {0, 0, 0, 0}, {0, 0, 0, 0}, P, P},
  };
  for (const Case& c : cases) {
    velkor::FormTimings timings = {};
    std::memcpy(timings.md5, c.md5, sizeof c.md5);
    std::memcpy(timings.dha, c.dha, sizeof c.dha);
    const velkor::DigestForms forms = velkor::FastestForms(timings);
    EXPECT_EQ(forms.md5, c.wantMd5) << c.what;
    EXPECT_EQ(forms.dha, c.wantDha) << c.what;
  }
}

// A measurement times exactly the forms that run here (MD5 never its
// missing vector schedule) and picks the fastest of them.
TEST(DigestForms, MeasurementTimesTheFormsThatRunHere) {
  velkor::FormTimings timings;
  std::memset(&timings, 0xFF, sizeof timings);
  const velkor::DigestForms forms = velkor::MeasureDigestForms(&timings);
  for (BlockForm form : kAllForms) {
    const int i = static_cast<int>(form);
    const bool runs = velkor::BlockFormRuns(form);
    EXPECT_EQ(timings.dha[i] > 0, runs) << velkor::BlockFormName(form);
    EXPECT_EQ(timings.md5[i] > 0, runs && form != BlockForm::kVectorSchedule)
        << velkor::BlockFormName(form);
  }
  EXPECT_EQ(timings.md5[static_cast<int>(BlockForm::kVectorSchedule)], 0.0);
  const velkor::DigestForms fastest = velkor::FastestForms(timings);
  EXPECT_EQ(forms.md5, fastest.md5);
  EXPECT_EQ(forms.dha, fastest.dha);
  EXPECT_TRUE(velkor::BlockFormRuns(forms.md5));
  EXPECT_TRUE(velkor::BlockFormRuns(forms.dha));
}

// The process's choice is measured once and kept: the same forms at every
// call, the fastest of its own timings.
TEST(DigestForms, ThisProcessMeasuresOnceAndKeepsTheFastest) {
  const velkor::DigestForms first = velkor::DigestFormsOfThisProcessor();
  const velkor::FormTimings timings = velkor::DigestFormTimingsOfThisProcess();
  EXPECT_EQ(timings.measurements, 1u);
  const velkor::DigestForms fastest = velkor::FastestForms(timings);
  EXPECT_EQ(first.md5, fastest.md5);
  EXPECT_EQ(first.dha, fastest.dha);
  for (int call = 0; call < 3; ++call) {
    const velkor::DigestForms again = velkor::DigestFormsOfThisProcessor();
    EXPECT_EQ(again.md5, first.md5) << call;
    EXPECT_EQ(again.dha, first.dha) << call;
  }
  EXPECT_EQ(velkor::DigestFormTimingsOfThisProcess().measurements, 1u);
}

// Every form that runs here can be forced, and the digests then run it; a
// form that does not run here, or MD5's missing vector schedule, is refused
// and changes nothing.
TEST(DigestForms, ForcedFormIsHonoured) {
  const velkor::DigestForms measured = velkor::DigestFormsOfThisProcessor();
  const std::vector<std::uint8_t> message = Pattern(2000);
  std::uint8_t wantMd5[16];
  std::uint32_t wantDha[4];
  velkor::Md5DigestInForm(BlockForm::kPortable, message.data(), 2000, wantMd5);
  velkor::DhaChainingInForm(BlockForm::kPortable, message.data(), 2000, wantDha);
  for (BlockForm form : kAllForms) {
    const bool runs = velkor::BlockFormRuns(form);
    const BlockForm md5Form = form == BlockForm::kVectorSchedule ? BlockForm::kPortable : form;
    EXPECT_EQ(velkor::ForceDigestForms({md5Form, form}), runs) << velkor::BlockFormName(form);
    if (!runs) {
      EXPECT_EQ(velkor::DigestFormsOfThisProcessor().dha, measured.dha);
      continue;
    }
    const velkor::DigestForms forced = velkor::DigestFormsOfThisProcessor();
    EXPECT_EQ(forced.md5, md5Form) << velkor::BlockFormName(form);
    EXPECT_EQ(forced.dha, form) << velkor::BlockFormName(form);
    std::uint8_t md5[16];
    std::uint32_t dha[4];
    velkor::Md5Digest(message.data(), 2000, md5);
    velkor::DhaChaining(message.data(), 2000, dha);
    EXPECT_EQ(std::memcmp(md5, wantMd5, 16), 0) << velkor::BlockFormName(form);
    EXPECT_EQ(std::memcmp(dha, wantDha, 16), 0) << velkor::BlockFormName(form);
  }
  const velkor::DigestForms before = velkor::DigestFormsOfThisProcessor();
  EXPECT_FALSE(velkor::ForceDigestForms({BlockForm::kVectorSchedule, BlockForm::kPortable}));
  EXPECT_FALSE(velkor::ForceDigestForms({BlockForm::kPortable, static_cast<BlockForm>(7)}));
  EXPECT_EQ(velkor::DigestFormsOfThisProcessor().md5, before.md5);
  EXPECT_EQ(velkor::DigestFormsOfThisProcessor().dha, before.dha);
  EXPECT_EQ(velkor::DigestFormTimingsOfThisProcess().measurements, 1u);
  ASSERT_TRUE(velkor::ForceDigestForms(measured));
}

// In a fresh process, sixteen threads digest at once before anything else:
// one measurement, one choice for all, the same digest everywhere.
int DigestAtFirstUseFromManyThreads() {
  constexpr int kThreads = 16;
  const std::vector<std::uint8_t> message = Pattern(5000);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  std::vector<velkor::DigestForms> forms(kThreads);
  std::vector<std::string> digests(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) {
      }
      std::uint8_t digest[32];
      velkor::softDHA(message.data(), 5000, digest, 16);
      velkor::Md5Digest(message.data(), 5000, digest + 16);
      forms[t] = velkor::DigestFormsOfThisProcessor();
      digests[t].assign(reinterpret_cast<char*>(digest), 32);
    });
  }
  for (std::thread& thread : threads) thread.join();
  if (velkor::DigestFormTimingsOfThisProcess().measurements != 1) return 2;
  for (int t = 1; t < kThreads; ++t) {
    if (forms[t].md5 != forms[0].md5 || forms[t].dha != forms[0].dha) return 3;
    if (digests[t] != digests[0]) return 4;
  }
  return 0;
}

TEST(DigestFormsDeathTest, ChosenOnceUnderManyThreadsAtFirstUse) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(DigestAtFirstUseFromManyThreads()), testing::ExitedWithCode(0), "");
}

#if defined(__x86_64__) || defined(__i386__)
TEST(DigestForms, IdentityOfThisProcessor) {
  const velkor::ProcessorIdentity identity = velkor::ThisProcessorIdentity();
  EXPECT_EQ(std::strlen(identity.vendor), 12u) << identity.vendor;
  EXPECT_GE(identity.family, 4u);
}
#endif

}  // namespace

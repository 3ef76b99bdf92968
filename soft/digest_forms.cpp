// The block-function forms chosen by timing them. Feature flags alone do not
// decide: the three-input form needs one-cycle vector rotations to pay, the
// vector schedule needs free vector ports, and each new processor has
// changed one of these. Feature flags do forbid: no form is timed, or
// chosen, that the processor cannot run.
#include "soft/digest_forms.h"

#include <atomic>
#include <chrono>

#include "soft/dha.h"
#include "soft/md5.h"

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace velkor {
namespace {

// A message that stays in the first-level cache, long enough that the run
// of blocks and not its start and end is timed; each form runs once untimed
// (its code fetched, a wide vector unit powered up), then in alternating
// rounds, so that an interruption spoils one round of one form, not the
// choice.
constexpr std::uint32_t kMeasuredBytes = 4096;
constexpr int kMeasuredRounds = 5;

std::uint64_t Ticks() {
#if defined(__x86_64__) || defined(__i386__)
  return __rdtsc();
#else
  return static_cast<std::uint64_t>(
      std::chrono::steady_clock::now().time_since_epoch().count());
#endif
}

// The chosen forms, packed (bits 0-1 MD5, bits 2-3 DHA): atomic, because a
// forced choice may be stored while other threads digest.
std::atomic<std::uint8_t> chosen{0};

// The once-flag of the measurement: not yet, under way (in the thread that
// came first; the others wait), made. Not std::call_once: in the 32-bit
// build it keeps its callable in emulated thread-local storage, whose slot
// outlives the DLL, and every load and unload would use up one more.
enum : std::uint8_t { kNotMeasured, kMeasuring, kMeasured };
std::atomic<std::uint8_t> measuredState{kNotMeasured};
FormTimings measured;  // written once, by the thread that measures

std::uint8_t Pack(DigestForms forms) {
  return static_cast<std::uint8_t>(static_cast<unsigned>(forms.md5) |
                                   static_cast<unsigned>(forms.dha) << 2);
}

DigestForms Unpack(std::uint8_t packed) {
  return {static_cast<BlockForm>(packed & 3), static_cast<BlockForm>(packed >> 2 & 3)};
}

void MeasureAndKeep() {
  FormTimings timings;
  const DigestForms forms = MeasureDigestForms(&timings);
  timings.measurements = 1;
  measured = timings;
  chosen.store(Pack(forms), std::memory_order_relaxed);
}

BlockForm Fastest(const double (&times)[kBlockFormCount]) {
  BlockForm best = BlockForm::kPortable;
  double bestTime = 0;
  for (int form = 0; form < kBlockFormCount; ++form) {
    if (times[form] > 0 && (bestTime == 0 || times[form] < bestTime)) {
      best = static_cast<BlockForm>(form);
      bestTime = times[form];
    }
  }
  return best;
}

}  // namespace

DigestForms FastestForms(const FormTimings& timings) {
  return {Fastest(timings.md5), Fastest(timings.dha)};
}

DigestForms MeasureDigestForms(FormTimings* timings) {
  std::uint8_t message[kMeasuredBytes];
  for (std::uint32_t i = 0; i < kMeasuredBytes; ++i) {
    message[i] = static_cast<std::uint8_t>(i * 131 + 7);
  }
  bool md5Runs[kBlockFormCount], dhaRuns[kBlockFormCount];
  for (int form = 0; form < kBlockFormCount; ++form) {
    dhaRuns[form] = BlockFormRuns(static_cast<BlockForm>(form));
    md5Runs[form] = dhaRuns[form] && static_cast<BlockForm>(form) != BlockForm::kVectorSchedule;
  }
  std::uint64_t md5Best[kBlockFormCount], dhaBest[kBlockFormCount];
  std::uint8_t digest[16];
  std::uint32_t chaining[4];
  for (int round = -1; round < kMeasuredRounds; ++round) {
    for (int form = 0; form < kBlockFormCount; ++form) {
      const BlockForm which = static_cast<BlockForm>(form);
      if (md5Runs[form]) {
        const std::uint64_t start = Ticks();
        Md5DigestInForm(which, message, kMeasuredBytes, digest);
        const std::uint64_t ticks = Ticks() - start;
        if (round < 0 || ticks < md5Best[form]) md5Best[form] = ticks;
      }
      if (dhaRuns[form]) {
        const std::uint64_t start = Ticks();
        DhaChainingInForm(which, message, kMeasuredBytes, chaining);
        const std::uint64_t ticks = Ticks() - start;
        if (round < 0 || ticks < dhaBest[form]) dhaBest[form] = ticks;
      }
    }
  }
  // The digests are not wanted, but must not be optimised away.
  __asm__ __volatile__("" : : "r"(digest), "r"(chaining) : "memory");
  FormTimings result = {};
  for (int form = 0; form < kBlockFormCount; ++form) {
    // At least one tick, so that a timed form is never taken for an untimed one.
    if (md5Runs[form]) result.md5[form] = (md5Best[form] + 1.0) / kMeasuredBytes;
    if (dhaRuns[form]) result.dha[form] = (dhaBest[form] + 1.0) / kMeasuredBytes;
  }
  if (timings != nullptr) *timings = result;
  return FastestForms(result);
}

namespace {

// Returns once the measurement is made: made here by the first caller,
// waited for by the others (a fifth of a millisecond).
void MeasuredOnce() {
  if (measuredState.load(std::memory_order_acquire) == kMeasured) return;
  std::uint8_t expected = kNotMeasured;
  if (measuredState.compare_exchange_strong(expected, kMeasuring, std::memory_order_acquire)) {
    MeasureAndKeep();
    measuredState.store(kMeasured, std::memory_order_release);
    return;
  }
  while (measuredState.load(std::memory_order_acquire) != kMeasured) {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
  }
}

}  // namespace

DigestForms DigestFormsOfThisProcessor() {
  MeasuredOnce();
  return Unpack(chosen.load(std::memory_order_relaxed));
}

FormTimings DigestFormTimingsOfThisProcess() {
  MeasuredOnce();
  return measured;
}

bool ForceDigestForms(DigestForms forms) {
  if (!BlockFormRuns(forms.md5) || !BlockFormRuns(forms.dha) ||
      forms.md5 == BlockForm::kVectorSchedule) {
    return false;
  }
  // Measured first, so that a first measurement cannot overwrite the force.
  MeasuredOnce();
  chosen.store(Pack(forms), std::memory_order_relaxed);
  return true;
}

bool BlockFormRuns(BlockForm form) {
  switch (form) {
    case BlockForm::kPortable:
      return true;
    case BlockForm::kScalarBmi2:
#ifdef VELKOR_HAVE_BMI2_FORM
      return Bmi2Available();
#else
      return false;
#endif
    case BlockForm::kTernary:
#ifdef VELKOR_HAVE_TERNARY_FORM
      return TernaryLogicAvailable();
#else
      return false;
#endif
    case BlockForm::kVectorSchedule:
#ifdef VELKOR_HAVE_VECTOR_SCHEDULE_FORM
      return VectorScheduleAvailable();
#else
      return false;
#endif
  }
  return false;
}

FormsThatRun FormsThatRunHere() {
  return {BlockFormRuns(BlockForm::kTernary), BlockFormRuns(BlockForm::kVectorSchedule),
          BlockFormRuns(BlockForm::kScalarBmi2)};
}

const char* BlockFormName(BlockForm form) {
  switch (form) {
    case BlockForm::kPortable:
      return "portable";
    case BlockForm::kScalarBmi2:
      return "scalar BMI2";
    case BlockForm::kTernary:
      return "three-input AVX-512VL";
    case BlockForm::kVectorSchedule:
#if defined(__x86_64__)
      return "vector schedule AVX2";
#else
      return "vector schedule SSE2";
#endif
  }
  return "?";
}

}  // namespace velkor

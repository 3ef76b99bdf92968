// Fuzz target: the random pool against the file contents of the input.
//
// Input: [file kind][length][file bytes], then operations: 0 GetRandom, 1
// SetRandom with the next 16 bytes, 2 replace the file with new contents.
// File kinds: contents as given (0-40 bytes), no file, or a directory in its
// place (which can be neither read nor written). A model of the pool, as
// the library documents it, predicts every value that GetRandom hands out:
// the file's first bytes replace the start of the in-memory pool, a missing
// or unusable file gives the fill byte, SetRandom stores pool XOR input as
// exactly 16 bytes.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/support/guarded_buffer.h"
#include "fuzz/support/library_under_test.h"

using fuzz_support::GuardedBuffer;
using fuzz_support::Require;

namespace {

fuzz_support::Exports Api;
std::string PoolFile;
std::uint8_t FillByte;

enum class FileKind { kContents, kMissing, kDirectory };

struct Model {
  FileKind kind = FileKind::kMissing;
  std::vector<std::uint8_t> contents;
  std::uint8_t memory[16] = {};

  void Load() {
    if (kind != FileKind::kContents) {
      std::memset(memory, FillByte, sizeof(memory));
      return;
    }
    std::memcpy(memory, contents.data(), contents.size() < 16 ? contents.size() : 16);
  }
};

std::size_t Cursor;

bool Take(const std::uint8_t* data, std::size_t size, std::uint8_t* out, std::size_t count) {
  if (size - Cursor < count) return false;
  std::memcpy(out, data + Cursor, count);
  Cursor += count;
  return true;
}

void RemoveFile() {
  unlink(PoolFile.c_str());
  rmdir(PoolFile.c_str());
}

void PlaceFile(Model& model, const std::uint8_t* data, std::size_t size) {
  std::uint8_t header[2] = {};
  Take(data, size, header, 2);
  RemoveFile();
  model.contents.clear();
  switch (header[0] % 8) {
    case 6:
      model.kind = FileKind::kMissing;
      return;
    case 7:
      model.kind = FileKind::kDirectory;
      Require(mkdir(PoolFile.c_str(), 0700) == 0, "cannot make", "a directory as pool file");
      return;
    default:
      break;
  }
  model.kind = FileKind::kContents;
  std::size_t length = header[1] % 41;
  model.contents.resize(length);
  if (!Take(data, size, model.contents.data(), length)) {
    length = size - Cursor;
    model.contents.resize(length);
    Take(data, size, model.contents.data(), length);
  }
  FILE* file = std::fopen(PoolFile.c_str(), "wb");
  Require(file != nullptr, "cannot write", "the pool file");
  if (length != 0) std::fwrite(model.contents.data(), 1, length, file);
  std::fclose(file);
}

void GetRandom(Model& model) {
  GuardedBuffer out(16);
  Api.GetRandom(out.data());
  out.Check("GetRandom");
  model.Load();
  Require(std::memcmp(out.data(), model.memory, 16) == 0, "an unexpected pool value from",
          "GetRandom");
}

void SetRandom(Model& model, const std::uint8_t* bytes) {
  GuardedBuffer in(16);
  in.CopyFrom(bytes, 16);
  Api.SetRandom(in.data());
  in.Check("SetRandom");
  Require(std::memcmp(in.data(), bytes, 16) == 0, "the caller's bytes changed by", "SetRandom");
  model.Load();
  for (int i = 0; i < 16; ++i) model.memory[i] ^= bytes[i];
  if (model.kind == FileKind::kDirectory) return;  // nothing can be stored
  model.kind = FileKind::kContents;
  model.contents.assign(model.memory, model.memory + 16);
  // The file holds exactly the pool.
  FILE* file = std::fopen(PoolFile.c_str(), "rb");
  Require(file != nullptr, "no pool file after", "SetRandom");
  std::uint8_t stored[17];
  std::size_t length = std::fread(stored, 1, sizeof(stored), file);
  std::fclose(file);
  Require(length == 16 && std::memcmp(stored, model.memory, 16) == 0,
          "the pool file does not hold the mixed pool after", "SetRandom");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_support::LoadLibraryUnderTest(Api);
  Require(Api.GetRandom != nullptr && Api.SetRandom != nullptr, "the library lacks", "the pool");
  PoolFile = fuzz_support::UsePrivateSystemDirectory() + "/tempR.txt";
  GuardedBuffer out(16);
  Api.GetRandom(out.data());
  FillByte = out.data()[0];
  for (int i = 0; i < 16; ++i)
    Require(out.data()[i] == FillByte, "no fill bytes from", "GetRandom");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (Api.GetRandom == nullptr) return 0;
  Cursor = 0;
  // The in-memory pool outlives calls: start every input from a known one.
  Model model;
  model.kind = FileKind::kContents;
  model.contents.assign(16, 0x5D);
  RemoveFile();
  FILE* file = std::fopen(PoolFile.c_str(), "wb");
  Require(file != nullptr, "cannot write", "the pool file");
  std::fwrite(model.contents.data(), 1, 16, file);
  std::fclose(file);
  GetRandom(model);

  PlaceFile(model, data, size);
  for (int step = 0; step < 32 && Cursor < size; ++step) {
    std::uint8_t operation = data[Cursor++] % 3;
    if (operation == 0) {
      GetRandom(model);
    } else if (operation == 1) {
      std::uint8_t bytes[16];
      if (!Take(data, size, bytes, 16)) break;
      SetRandom(model, bytes);
    } else {
      PlaceFile(model, data, size);
    }
  }
  GetRandom(model);
  return 0;
}

// Fuzz target: the record parses (bank header, bank entry, stream header) and what is derived
// from them, each checked against the field's meaning stated on the raw bytes. Every record is
// parsed from a buffer of exactly its size, so a read past its end is caught.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bank/records.h"
#include "bank/stream_part.h"
#include "fuzz_input.h"

namespace {

namespace bank = sb0::bank;

[[noreturn]] void Fault(const char* what) {
  std::fprintf(stderr, "fuzz_records: %s\n", what);
  std::abort();
}

void Check(bool ok, const char* what) {
  if (!ok) Fault(what);
}

using sb0::fuzz::Le32;

// A record's bytes from the input, zero where the input runs out, in a buffer of its own size.
template <std::size_t N>
std::vector<std::uint8_t> Take(const std::uint8_t*& data, std::size_t& size) {
  std::vector<std::uint8_t> raw(N, 0);
  const std::size_t n = std::min(N, size);
  if (n > 0) std::memcpy(raw.data(), data, n);
  data += n;
  size -= n;
  return raw;
}

void CheckHeader(const std::vector<std::uint8_t>& raw, std::uint32_t positionAfterHeader) {
  const bank::BankHeader h =
      bank::ParseBankHeader(std::span<const std::uint8_t, 28>(raw.data(), 28));
  static const std::uint8_t kA[4] = {0x06, 0x00, 0x12, 0x00};
  static const std::uint8_t kB[4] = {0x09, 0x00, 0x12, 0x00};
  const bool accepted = std::memcmp(raw.data(), kA, 4) == 0 || std::memcmp(raw.data(), kB, 4) == 0;
  Check(bank::IsAcceptedVersion(h.Version) == accepted, "version test");
  Check((h.EntryCount < 0) == ((raw[11] & 0x80) != 0), "EntryCount is signed");

  // Position arithmetic, done here in 64 bits and reduced at the end.
  const std::uint64_t tableStart =
      (positionAfterHeader + std::uint64_t{Le32(&raw[4])} * 108) % (std::uint64_t{1} << 32);
  Check(bank::EntryTableStart(positionAfterHeader, h) == tableStart, "entry table start");
  const std::uint64_t dataArea = (tableStart + std::uint64_t{Le32(&raw[8])} * 132 +
                                  std::uint64_t{Le32(&raw[12])} * 8 + Le32(&raw[16])) %
                                 (std::uint64_t{1} << 32);
  Check(bank::ComputeDataAreaStart(static_cast<std::uint32_t>(tableStart), h) == dataArea,
        "data area start");
}

bank::BankEntry CheckEntry(const std::vector<std::uint8_t>& raw) {
  const bank::BankEntry e =
      bank::ParseBankEntry(std::span<const std::uint8_t, 132>(raw.data(), 132));
  const bool sound = Le32(&raw[4]) == 1;
  const bool streamed = Le32(&raw[36]) == 1;
  const bank::EntryRole kind = bank::RoleOf(e);
  Check(kind == (!sound     ? bank::EntryRole::Skipped
                 : streamed ? bank::EntryRole::StreamedPart
                            : bank::EntryRole::InBankSound),
        "entry kind");
  Check(e.DataSize == Le32(&raw[8]) && e.DataOffset == Le32(&raw[16]), "entry sizes");
  Check(static_cast<std::uint32_t>(e.SampleRate) == Le32(&raw[68]) &&
            static_cast<std::uint32_t>(e.BitsPerSample) == Le32(&raw[72]) &&
            static_cast<std::uint32_t>(e.Channels) == Le32(&raw[76]),
        "entry format");

  const std::uint8_t* name = &raw[84];
  const void* nul = std::memchr(name, 0, 40);
  const std::size_t length = nul ? static_cast<const std::uint8_t*>(nul) - name : 40;
  const std::string text = bank::EntryFileName(e);
  Check(text.size() == length && std::memcmp(text.data(), name, length) == 0, "entry name");

  const std::uint32_t body = bank::PartBodyBytes(e);
  Check(e.DataSize >= 28 ? body == e.DataSize - 28 : body == 0, "body bytes");
  return e;
}

void CheckStreamHeader(const std::vector<std::uint8_t>& raw, const bank::BankEntry& entry) {
  const bank::StreamHeader h =
      bank::ParseStreamHeader(std::span<const std::uint8_t, 28>(raw.data(), 28));
  const bool stereo = raw[12] == 1;
  const std::uint32_t leadInSamples = raw[14] | raw[15] << 8;
  const std::uint32_t body = bank::PartBodyBytes(entry);
  const std::uint32_t leadIn = bank::PartLeadInBytes(h, body);
  Check(leadIn == std::min<std::uint32_t>(leadInSamples * (stereo ? 4 : 2), body), "lead-in");

  const sb0::audio::AdpcmState s = bank::InitialAdpcmState(h);
  const auto predictor = [&](std::size_t at) {
    return static_cast<std::int32_t>(static_cast<std::int16_t>(raw[at] | raw[at + 1] << 8));
  };
  Check(s.Channels[0].Predictor == predictor(16) && s.Channels[1].Predictor == predictor(20),
        "predictors are sign-extended");
  // An index from 0 to 88 is kept; what lies above is brought into the step table.
  const auto index = [](std::uint8_t stored) { return std::min<std::int32_t>(stored, 88); };
  Check(s.Channels[0].StepIndex == index(raw[18]) && s.Channels[1].StepIndex == index(raw[22]),
        "step indexes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // One byte for the position after the header (a short bank stops before 28), then the records.
  std::uint32_t positionAfterHeader = 28;
  if (size > 0) {
    positionAfterHeader = data[0] % 29;
    ++data;
    --size;
  }
  const auto header = Take<28>(data, size);
  const auto entry = Take<132>(data, size);
  const auto stream = Take<28>(data, size);
  CheckHeader(header, positionAfterHeader);
  CheckStreamHeader(stream, CheckEntry(entry));
  return 0;
}

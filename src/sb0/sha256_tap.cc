// The SHA-256 tap, over Nettle.
#include "sb0/sha256_tap.h"

#include <nettle/sha2.h>

namespace sb0 {

namespace {

// Hashes a file's bytes as they pass, in one Nettle context: Begin starts it afresh, FileBytes
// adds pieces in order, Complete stores the digest. The context is shared, so files must come one
// after another, never interleaved.
class Sha256Tap final : public unpack::OutputTap {
 public:
  void Begin(const unpack::OutputFile&, const unpack::SampleFormat&) override {
    sha256_init(&context_);
  }
  void FileBytes(std::span<const std::uint8_t> bytes) override {
    sha256_update(&context_, bytes.size(), bytes.data());
  }
  void Complete(unpack::WrittenFile& written) override {
    std::array<std::uint8_t, SHA256_DIGEST_SIZE> digest{};
    sha256_digest(&context_, digest.size(), digest.data());
    written.Sha256 = digest;
  }

 private:
  sha256_ctx context_{};
};

}  // namespace

std::unique_ptr<unpack::OutputTap> MakeSha256Tap() { return std::make_unique<Sha256Tap>(); }

}  // namespace sb0

// The extraction run.
#include "sb0decode/extract.h"

#include "unpack/bank_walk.h"
#include "unpack/decode_sink.h"
#include "unpack/output_dir.h"
#include "unpack/output_writer.h"

namespace sb0::decode {

namespace {

constexpr std::string_view kDot = ".";

// A file the writer could not complete, carried to the run's one handler.
struct FileFailed {};

// Every step of the run up to the closing of the bank.
void UnpackBank(platform::Console& console, const std::string& bankPath,
                const std::string& outDirText) {
  const std::string outDir = unpack::PrepareOutputDir(outDirText);
  console.Print("--- " + bankPath + " - ");
  unpack::BankWalk walk(bankPath, unpack::WalkNames::None);
  if (!walk.VersionAccepted()) {
    console.Print(kVersionMessage);
  } else if (walk.HasTable()) {
    walk.Start();
    unpack::DecodeSink sink(bankPath, walk.BankIdentity(), outDir,
                            [&console] { console.Print(kDot); });
    unpack::OutputWriter writer;
    // The reader ends the walk: after EntryCount entries or where the table is cut short.
    if (unpack::WriteAsWalked(walk, writer, sink)) throw FileFailed{};
  }
  walk.Bank().CloseBank();
}

}  // namespace

void ExtractBank(platform::Console& console, const std::string& bankPath, std::string outDir) {
  try {
    UnpackBank(console, bankPath, outDir);
  } catch (...) {
    // The one handler of the run: nothing is completed, closed or removed on the way here.
    console.Print(kFailureMessage);
  }
  console.Print(kLineEnd);
}

}  // namespace sb0::decode

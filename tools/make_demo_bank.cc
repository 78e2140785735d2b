// make_demo_bank: writes a small bank and its stream file, to try the tool on.
//
//   make_demo_bank DIR   writes DIR/demo.sb0 and DIR/demo.str
//
// The bank holds two in-bank sounds (16-bit PCM tones), two streamed parts of one format that the
// tool joins into one group file, a skipped entry, and a stereo streamed part of its own.
#include <cstdio>
#include <exception>

#include "fixtures/demo_bank.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_demo_bank DIR\n");
    return 2;
  }
  try {
    sb0::testing::WriteDemoBank(argv[1]);
  } catch (const std::exception&) {
    std::fprintf(stderr, "make_demo_bank: cannot write into %s\n", argv[1]);
    return 1;
  }
  return 0;
}

// The SSE2 body's derived lookup tables, built at compile time.
#include "audio/adpcm_sse2_tables.h"

namespace sb0::audio::detail {

alignas(64) constexpr CodeTable kCodeTable = MakeCodeTable();
alignas(64) constexpr ByteTable kByteTable = MakeByteTable(kCodeTable);
alignas(64) constexpr PairTable kPairTable = MakePairTable(kCodeTable);
alignas(64) constexpr PairColumnTable kPairColumnTable = MakePairColumnTable();

}  // namespace sb0::audio::detail

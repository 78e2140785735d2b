// The FLAC encoder: every format FLAC holds comes back from libFLAC's decoder as the WAV data it
// was given, whatever the chunks and whether the target can go back; the header's blocks and
// tags; the formats FLAC cannot hold; and the failures: a target that throws, a frame count
// that was wrong, data cut inside a frame, an encoder given up.
#include "audio/flac/flac_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "flac_test_support.h"
#include "platform/io_error.h"

namespace sb0::audio {
namespace {

using testing::Bytes;
using testing::DecodeFlac;
using testing::Layout;
using testing::TestPcm;

// FLAC marks a missing signature with sixteen zero bytes, so this tells "no MD5 was stored" from
// "an MD5 is there".
bool Unset(const std::array<std::uint8_t, 16>& md5) {
  return std::all_of(md5.begin(), md5.end(), [](auto b) { return b == 0; });
}

// One row of the round-trip table. `frames` counts one sample per channel, so 10000 frames of
// 16-bit stereo are 40000 bytes of WAV data, and `what` goes into the failure trace.
struct FormatCase {
  const char* what;
  PcmLayout layout;
  std::size_t frames;
};

// Every kind of sample FLAC holds, at the edges of its ranges, and lengths around its blocks.
const FormatCase kFormats[] = {
    {"8-bit mono 11025 Hz", Layout(11025, 1, 8), 5000},
    {"8-bit stereo 22050 Hz", Layout(22050, 2, 8), 4097},
    {"16-bit mono 22050 Hz", Layout(22050, 1, 16), 4096},
    {"16-bit stereo 44100 Hz", Layout(44100, 2, 16), 10000},
    {"16-bit stereo 48000 Hz, one frame", Layout(48000, 2, 16), 1},
    {"16-bit stereo, no frames", Layout(44100, 2, 16), 0},
    {"16-bit mono at 1 Hz", Layout(1, 1, 16), 100},
    {"16-bit mono at 32001 Hz, a rate the frame header cannot give", Layout(32001, 1, 16), 3000},
    {"16-bit mono at 700000 Hz, beyond the streamable subset", Layout(700000, 1, 16), 3000},
    {"16-bit mono at 1048575 Hz, the highest FLAC stores", Layout(1048575, 1, 16), 3000},
    {"16-bit, 3 channels", Layout(32000, 3, 16), 3000},
    {"8-bit, 8 channels", Layout(8000, 8, 8), 3000},
    {"24-bit stereo 96000 Hz", Layout(96000, 2, 24), 6000},
    {"24-bit, 6 channels 48000 Hz", Layout(48000, 6, 24), 2000},
    {"32-bit mono 48000 Hz", Layout(48000, 1, 32), 3000},
    {"32-bit stereo 44100 Hz, side channels of 33 bits", Layout(44100, 2, 32), 3000},
};

// Each format is encoded twice from the same bytes, to a target with a Rewrite callback and to one
// without. The decoded file is checked against both the input and the encoder's own account of
// what it wrote.
TEST(FlacEncoderTest, EveryFormatComesBackAsTheWavDataGiven) {
  for (const FormatCase& c : kFormats) {
    const Bytes pcm = TestPcm(c.layout, c.frames, 3);
    for (const bool rewritable : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (rewritable ? ", to a file" : ", to a stream"));
      FlacSettings settings;
      settings.Frames = c.frames;
      settings.HoldBytes = 0;  // a stream gets its bytes at once
      const testing::Encoded e = testing::Encode(c.layout, pcm, settings, rewritable);
      const testing::DecodedFlac d = DecodeFlac(e.File);
      // ASSERT ends the whole test at the first file that does not decode, as the checks below
      // would only compare half-filled fields.
      ASSERT_EQ(d.Error, "");
      EXPECT_EQ(d.Channels, c.layout.Channels);
      EXPECT_EQ(d.Bits, c.layout.BitsPerSample);
      EXPECT_EQ(d.Rate, c.layout.SampleRate);
      EXPECT_EQ(d.TotalInHeader, c.frames);
      // The decoder's samples are packed back into WAV bytes before comparing. With == inside
      // EXPECT_TRUE, a mismatch reports just the failure and the trace, not the contents of two
      // large buffers.
      EXPECT_TRUE(testing::WavDataOf(d.Samples, d.Bits) == pcm);
      EXPECT_EQ(e.Written.Frames, c.frames);
      EXPECT_EQ(e.Written.Bytes, e.File.size());
      // Only a target that can go back gets the MD5 of the samples.
      EXPECT_EQ(e.Written.Completed, rewritable);
      // This holds for the case without frames too: the MD5 of no data is not all zeros, so a
      // completed empty file still counts as checked.
      EXPECT_EQ(d.Md5Checked, rewritable);
      if (!rewritable) {
        EXPECT_TRUE(Unset(d.Md5));
      }
    }
  }
}

// How the caller cuts its data must not show in the file. The file made from one single Append is
// the reference, and every other way of feeding the same bytes has to match it byte for byte,
// header included.
TEST(FlacEncoderTest, AnyChunkingGivesTheSameFile) {
  const PcmLayout stereo24 = Layout(44100, 2, 24), stereo16 = Layout(44100, 2, 16);
  const Bytes pcm24 = TestPcm(stereo24, 9000, 5), pcm16 = TestPcm(stereo16, 9000, 5);
  const FlacSettings settings;
  const Bytes whole24 = testing::Encode(stereo24, pcm24, settings, true, pcm24.size()).File;
  const Bytes whole16 = testing::Encode(stereo16, pcm16, settings, true, pcm16.size()).File;
  // A frame is 6 bytes at 24-bit stereo and 4 at 16-bit stereo, so the small chunks end inside
  // samples and frames. 4096 is 1024 whole frames of 16-bit but leaves 4 bytes over at 24-bit, and
  // 24577 is one byte past 4096 frames of 24-bit.
  for (const std::size_t chunk : {1, 2, 3, 5, 4096, 24577}) {
    SCOPED_TRACE(chunk);
    EXPECT_TRUE(testing::Encode(stereo24, pcm24, settings, true, chunk).File == whole24);
    EXPECT_TRUE(testing::Encode(stereo16, pcm16, settings, true, chunk).File == whole16);
  }

  // 16-bit samples as numbers, alone and after bytes that end inside a sample (a lead-in of
  // an odd length): the file is that of the same bytes.
  std::vector<std::int16_t> samples(pcm16.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // WAV data is little-endian: the low byte comes first, and the shift binds tighter than the |.
    // The bytes FF FF make 65535, which the cast turns into -1.
    samples[i] = static_cast<std::int16_t>(pcm16[2 * i] | pcm16[2 * i + 1] << 8);
  }
  // 0 starts on a sample, 1 inside the first sample, 4 after one whole frame, and 7 inside the
  // second sample of the second frame. After the odd ones, the encoder holds half a sample when
  // the first number arrives.
  for (const std::size_t leadIn : {0, 1, 4, 7}) {
    SCOPED_TRACE("lead-in of " + std::to_string(leadIn) + " bytes");
    Bytes file;
    // The target writes to memory: Write appends, and Rewrite copies over bytes that are already
    // there without making the file longer.
    FlacTarget target{
        [&](std::span<const std::uint8_t> b) { file.insert(file.end(), b.begin(), b.end()); },
        [&](std::uint64_t at, std::span<const std::uint8_t> b) {
          std::copy(b.begin(), b.end(), file.begin() + static_cast<std::ptrdiff_t>(at));
        }};
    FlacEncoder encoder(stereo16, settings, target);
    encoder.Append(std::span(pcm16).first(leadIn));
    // The rest as samples shifted by the lead-in's bytes, which a WAV file would hold alike.
    Bytes rest(pcm16.begin() + static_cast<std::ptrdiff_t>(leadIn), pcm16.end());
    // Rounds down to whole 16-bit values. pcm16 has 36000 bytes, so a lead-in of 1 leaves 35999,
    // of which 35998 go as samples and the last byte by the final Append. With an even lead-in
    // nothing is left for that call.
    const std::size_t whole = rest.size() / 2 * 2;
    std::vector<std::int16_t> restSamples(whole / 2);
    for (std::size_t i = 0; i < restSamples.size(); ++i) {
      // After an odd lead-in, each of these numbers joins the high byte of one real sample with
      // the low byte of the next, so only the byte order matters here, not the values.
      restSamples[i] = static_cast<std::int16_t>(rest[2 * i] | rest[2 * i + 1] << 8);
    }
    // Two calls, so that the second has to go on from whatever the first left unfinished.
    encoder.AppendSamples(std::span(restSamples).first(restSamples.size() / 2));
    encoder.AppendSamples(std::span(restSamples).subspan(restSamples.size() / 2));
    encoder.Append(std::span(rest).subspan(whole));
    encoder.Finish();
    EXPECT_TRUE(file == whole16);
  }
  // Samples given as 16-bit numbers have no place in a 24-bit layout; the call is refused with a
  // logic_error instead of being converted.
  EXPECT_THROW(
      FlacEncoder(stereo24, settings, {[](auto) {}, {}}).AppendSamples(std::span(samples).first(2)),
      std::logic_error);
}

TEST(FlacEncoderTest, TheHeaderHoldsTheTagsSmallPaddingAndASeekTableOnlyForLongSounds) {
  FlacSettings settings;
  // The list covers what a tag writer could lose: the order, a name used twice, UTF-8 in a value,
  // a backslash followed by plain letters, and an empty value, which must come back as "EMPTY=".
  settings.Tags = {{"TITLE", "beep.wav"},
                   {"ALBUM", "level1.sb0"},
                   {"SB0_ENTRY", "3"},
                   {"TITLE", "a second value of one name"},
                   {"COMMENT", "caf\xC3\xA9 \\xff"},
                   {"EMPTY", ""}};
  const PcmLayout mono = Layout(8000, 1, 16);
  const Bytes shortPcm = TestPcm(mono, 8000, 1);
  // 8000 frames at 8000 Hz are one second, too short for a seek table, so the block list below has
  // none.
  settings.Frames = 8000;
  const testing::DecodedFlac tagged =
      DecodeFlac(testing::Encode(mono, shortPcm, settings, true).File);
  ASSERT_EQ(tagged.Error, "");
  EXPECT_EQ(tagged.Tags,
            (std::vector<std::string>{"TITLE=beep.wav", "ALBUM=level1.sb0", "SB0_ENTRY=3",
                                      "TITLE=a second value of one name",
                                      "COMMENT=caf\xC3\xA9 \\xff", "EMPTY="}));
  EXPECT_EQ(tagged.BlockTypes,
            (std::vector<std::string>{"STREAMINFO", "VORBIS_COMMENT", "PADDING"}));
  EXPECT_EQ(tagged.PaddingBytes, kFlacPaddingBytes);

  // A minute and a half of sound whose length is known: a point every 10 s, all filled in where
  // the target can go back, none on a stream (it could never fill them in).
  settings.Tags.clear();
  settings.Frames = 90 * 8000;
  const Bytes longPcm = TestPcm(mono, 90 * 8000, 2);
  const testing::DecodedFlac seekable =
      DecodeFlac(testing::Encode(mono, longPcm, settings, true).File);
  ASSERT_EQ(seekable.Error, "");
  EXPECT_EQ(seekable.BlockTypes,
            (std::vector<std::string>{"STREAMINFO", "VORBIS_COMMENT", "SEEKTABLE", "PADDING"}));
  // 90 s at one point every 10 s make 9 points. The next check shows that none of them was left as
  // a placeholder.
  EXPECT_EQ(seekable.SeekPoints, 9u);
  EXPECT_EQ(seekable.Placeholders, 0u);
  const testing::DecodedFlac streamed =
      DecodeFlac(testing::Encode(mono, longPcm, settings, false).File);
  EXPECT_EQ(streamed.BlockTypes,
            (std::vector<std::string>{"STREAMINFO", "VORBIS_COMMENT", "PADDING"}));
  // Its length unknown, a long sound gets none either.
  settings.Frames.reset();
  // The target can go back here, yet there is no table: metadata blocks stand before the audio
  // frames, so room for the points has to be set aside before the sound's length is known.
  EXPECT_EQ(DecodeFlac(testing::Encode(mono, longPcm, settings, true).File).SeekPoints, 0u);
}

// Without Rewrite, HoldBytes decides whether the header can still be corrected. While the whole
// file is held, the encoder can finish its header before anything goes out; once the hold is
// exceeded, the header leaves with what was known at the start.
TEST(FlacEncoderTest, AStreamHeldWholeIsCompletedAndOneTooLongForTheHoldIsNot) {
  const PcmLayout stereo = Layout(44100, 2, 16);
  const Bytes pcm = TestPcm(stereo, 20000, 4);
  struct Case {
    const char* what;
    std::optional<std::uint64_t> frames;
    std::size_t hold;
    bool completed;
    // The frame count the decoder finds in STREAMINFO. 0 is FLAC's way of saying that the length
    // is unknown.
    std::uint64_t totalInHeader;
  };
  // The sound is 20000 frames, or 80000 bytes of PCM. A hold of 1 << 20 bytes takes the whole
  // file, and one of 4096 is exceeded long before the end.
  const Case cases[] = {
      {"held whole, its length not given", std::nullopt, 1 << 20, true, 20000},
      {"held whole, a wrong length given is put right", 19000, 1 << 20, true, 20000},
      {"longer than the hold, its length given", 20000, 4096, false, 20000},
      {"longer than the hold, its length unknown", std::nullopt, 4096, false, 0},
      {"nothing held, its length unknown", std::nullopt, 0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FlacSettings settings;
    settings.Frames = c.frames;
    settings.HoldBytes = c.hold;
    // Chunks of 1000 bytes are 250 frames each, so the data reaches the encoder in 80 calls and
    // the hold fills up little by little.
    const testing::Encoded e = testing::Encode(stereo, pcm, settings, false, 1000);
    const testing::DecodedFlac d = DecodeFlac(e.File);
    ASSERT_EQ(d.Error, "");
    EXPECT_TRUE(testing::WavDataOf(d.Samples, 16) == pcm);
    EXPECT_EQ(e.Written.Completed, c.completed);
    // An uncompleted file decodes without an error but has no signature to check, so this follows
    // `completed` exactly.
    EXPECT_EQ(d.Md5Checked, c.completed);
    EXPECT_EQ(d.TotalInHeader, c.totalInHeader);
    // Held whole, the file goes out in one write at the end.
    if (c.completed) {
      EXPECT_EQ(e.Writes, 1u);
    }
  }
}

// FlacMisfit gives the reason as text, or nothing where the format fits. The table pins the exact
// wording, and the encoder's constructor must refuse the same layouts.
TEST(FlacEncoderTest, SaysWhichFormatsItCannotHold) {
  struct Case {
    const char* what;
    PcmLayout layout;
    std::optional<std::uint64_t> dataBytes;
    const char* reason;  // empty: FLAC holds it
  };
  // Braced layouts give channels, bits, block align and rate in that order. They spell out values
  // by hand where Layout, which works out the block align itself, could not make the case: 2
  // channels of 16 bits need 4 bytes, so the 2 given there is a misfit.
  const Case cases[] = {
      {"16-bit stereo", Layout(44100, 2, 16), 40000, ""},
      {"8 channels, the most", Layout(44100, 8, 16), std::nullopt, ""},
      {"1048575 Hz, the highest rate", Layout(1048575, 1, 8), 7, ""},
      {"32 bits", Layout(8000, 1, 32), std::nullopt, ""},
      {"no data", Layout(8000, 2, 24), 0, ""},
      {"12 bits",
       {1, 12, 1, 8000},
       std::nullopt,
       "12 bits per sample are not a whole number of bytes"},
      {"0 bits",
       {1, 0, 0, 8000},
       std::nullopt,
       "0 bits per sample are not a whole number of bytes"},
      {"40 bits", {1, 40, 5, 8000}, std::nullopt, "40 bits per sample: FLAC holds at most 32"},
      {"9 channels", Layout(8000, 9, 16), std::nullopt, "9 channels: FLAC holds 1 to 8"},
      {"no channels", {0, 16, 0, 8000}, std::nullopt, "0 channels: FLAC holds 1 to 8"},
      {"rate 0", {1, 16, 2, 0}, std::nullopt, "a sample rate of 0 Hz: FLAC holds 1 to 1048575 Hz"},
      {"rate 1048576",
       {1, 16, 2, 1048576},
       std::nullopt,
       "a sample rate of 1048576 Hz: FLAC holds 1 to 1048575 Hz"},
      {"a block align of another count",
       {2, 16, 2, 8000},
       std::nullopt,
       "a block align of 2 bytes, not channels times bytes per sample"},
      {"data ending inside a frame", Layout(8000, 2, 16), 4001,
       "data of 4001 bytes, which ends inside a frame of 4 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<std::string> misfit = FlacMisfit(c.layout, c.dataBytes);
    EXPECT_EQ(misfit.value_or(""), c.reason);
    // The constructor is given no data size, so only misfits of the layout itself can make it
    // throw. The case of 4001 bytes, 1000 frames and one byte, is left out for that reason.
    if (misfit && !c.dataBytes) {
      EXPECT_THROW(FlacEncoder(c.layout, {}, {[](auto) {}, {}}), std::invalid_argument);
    }
  }
  // The WAV writer's own fields, taken as they are.
  WaveHeader header;
  // SetWaveFormat takes bits, channels, rate, while Layout takes rate, channels, bits.
  SetWaveFormat(header, 24, 6, 96000);
  EXPECT_EQ(LayoutOf(header), Layout(96000, 6, 24));
  // 65552 bits do not fit the 16-bit field, which keeps 16, but 65552 / 8 = 8194 does fit the
  // block align. LayoutOf passes both on unchanged, so FlacMisfit sees them disagree.
  SetWaveFormat(header, 16 + 65536, 1, 8000);  // 16 bits in the field, 8194 in the block align
  EXPECT_EQ(FlacMisfit(LayoutOf(header)).value_or(""),
            "a block align of 8194 bytes, not channels times bytes per sample");
}

TEST(FlacEncoderTest, RefusesSettingsAndTagsItCannotWrite) {
  const PcmLayout mono = Layout(8000, 1, 16);
  // The nearest values outside libFLAC's compression levels, 0 to 8.
  for (const int level : {-1, 9}) {
    FlacSettings s;
    s.CompressionLevel = level;
    EXPECT_THROW(FlacEncoder(mono, s, {[](auto) {}, {}}), std::invalid_argument) << level;
  }
  // A name may not hold "=", which separates it from the value, nor be empty, nor go beyond ASCII.
  // A value must be valid UTF-8 without a zero byte; the explicit length 3 keeps the zero byte in
  // the string, which would otherwise end at "a".
  const FlacTag bad[] = {{"A=B", "x"},
                         {"", "x"},
                         {"T\xC3\xA9", "x"},
                         {"TITLE", "\xFF\xFE"},
                         {"TITLE", std::string("a\0b", 3)}};
  for (const FlacTag& tag : bad) {
    FlacSettings s;
    s.Tags = {tag};
    EXPECT_THROW(FlacEncoder(mono, s, {[](auto) {}, {}}), std::invalid_argument) << tag.Name;
  }
}

// Once a write has thrown, the encoder is finished with: the target's exception reaches the caller
// unchanged, and later calls are refused without touching the target.
TEST(FlacEncoderTest, ATargetThatFailsFailsTheFileAndNothingMoreIsTaken) {
  const PcmLayout mono = Layout(8000, 1, 16);
  const Bytes pcm = TestPcm(mono, 20000, 6);
  // A type of the test's own, so that catching it proves the exception came from the target and
  // not from the encoder.
  struct Refused : std::runtime_error {
    using std::runtime_error::runtime_error;
  };
  for (const std::size_t failAt : {1, 3, 6}) {
    SCOPED_TRACE("failing at write " + std::to_string(failAt));
    std::size_t writes = 0;
    FlacTarget target{[&](auto) {
                        // Throws at that one write only. A later write would succeed and raise the
                        // count, so the comparison below would notice it.
                        if (++writes == failAt) throw Refused("disk full");
                      },
                      [](std::uint64_t, auto) {}};
    FlacSettings settings;
    bool thrown = false;
    try {
      // The encoder is built inside the outer try because the first write may already happen in
      // its constructor. The inner try keeps it in scope after a failure, so that it can be called
      // again.
      FlacEncoder encoder(mono, settings, target);
      try {
        encoder.Append(pcm);
        encoder.Finish();
      } catch (const Refused&) {
        thrown = true;
        const std::size_t before = writes;
        // Both calls now fail with logic_error, not with Refused, which shows that the encoder
        // itself turns them away.
        EXPECT_THROW(encoder.Append(pcm), std::logic_error);
        EXPECT_THROW(encoder.Finish(), std::logic_error);
        EXPECT_EQ(writes, before);
      }
    } catch (const Refused&) {
      thrown = true;  // while the header went out
    }
    EXPECT_TRUE(thrown);
  }
}

TEST(FlacEncoderTest, AWrongLengthOrACutFrameFailsWhereTheHeaderCannotBePutRight) {
  const PcmLayout stereo = Layout(8000, 2, 16);
  const Bytes pcm = TestPcm(stereo, 10000, 7);
  // Encodes the first `bytes` bytes of the sound while announcing `frames` frames. With nothing
  // held, a target without Rewrite has the header before the real count is known.
  const auto run = [&](std::size_t bytes, std::uint64_t frames, bool rewritable) {
    FlacSettings settings;
    settings.Frames = frames;
    settings.HoldBytes = 0;
    return testing::Encode(stereo, std::span(pcm).first(bytes), settings, rewritable);
  };
  // To a stream, the header is out with the count given.
  EXPECT_THROW(run(pcm.size(), 9999, false), platform::IoError);
  // 4 bytes are one frame of 16-bit stereo, so this is 9999 frames against 10000 announced: too
  // few fails just as too many does.
  EXPECT_THROW(run(pcm.size() - 4, 10000, false), platform::IoError);
  // To a file, it is put right.
  EXPECT_EQ(DecodeFlac(run(pcm.size(), 9999, true).File).TotalInHeader, 10000u);
  // The same two mismatches pass here, and the header ends up with the number of frames really
  // given.
  EXPECT_EQ(DecodeFlac(run(pcm.size() - 4, 10000, true).File).TotalInHeader, 9999u);
  // A frame cut short cannot be written anywhere.
  for (const std::size_t cut : {1, 2, 3}) {
    // Even a cut of 2, which ends on a whole sample, leaves half a stereo frame. The target can go
    // back here, so the failure is not about the header.
    EXPECT_THROW(run(pcm.size() - cut, 10000, true), platform::IoError) << cut;
  }
}

// Destroying an encoder without Finish must neither flush what is left nor correct the header, so
// an abandoned file stays as it was.
TEST(FlacEncoderTest, AnEncoderGivenUpSendsNothingMore) {
  const PcmLayout stereo = Layout(44100, 2, 16);
  const Bytes pcm = TestPcm(stereo, 10000, 8);
  for (const bool rewritable : {true, false}) {
    SCOPED_TRACE(rewritable);
    std::size_t bytes = 0, atGivingUp = 0, rewrites = 0;
    // An empty Rewrite makes the target a stream; the next line adds one for the other round.
    FlacTarget target{[&](auto b) { bytes += b.size(); }, {}};
    if (rewritable) target.Rewrite = [&](std::uint64_t, auto) { ++rewrites; };
    {
      FlacSettings settings;
      settings.HoldBytes = 0;
      FlacEncoder encoder(stereo, settings, target);
      encoder.Append(pcm);
      // Taken before the closing brace destroys the encoder, so any byte sent by the destructor
      // would make the two counts differ.
      atGivingUp = bytes;
    }
    // Shows that some of the file was already out, without which the next check would prove
    // little.
    EXPECT_GT(atGivingUp, 0u);
    EXPECT_EQ(bytes, atGivingUp);
    EXPECT_EQ(rewrites, 0u);
  }
}

}  // namespace
}  // namespace sb0::audio

// Line reader over plain and gzip files: boundaries across buffers, every gzip
// member, damaged streams, long lines in parts, files that are not regular.
#include "data/gzip_lines.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using thalren::lines::LineReader;

std::string temp_path(const std::string& name) {
  // The process id in the name keeps test processes running at once from sharing files.
  return ::testing::TempDir() + "gzip_lines_" + std::to_string(::getpid()) + "_" + name;
}

void write_file(const std::string& path, const std::string& bytes) {
  // The temporary stream is closed at the end of the statement, so the whole file is on disk
  // before a reader opens it.
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string gzip(const std::string& data) {
  z_stream zs{};
  // 16 + MAX_WBITS asks zlib for a gzip header and trailer rather than a zlib wrapper.
  EXPECT_EQ(deflateInit2(&zs, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound is the worst-case output for one call, plus a margin. A single Z_FINISH call must
  // therefore finish the stream, which the next check asserts.
  std::string out(deflateBound(&zs, data.size()) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  // Trims the buffer to the bytes deflate actually wrote.
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// Collects every line from next(). The failed flag is read only after next has returned false.
std::vector<std::string> read_all(const std::string& path, LineReader::Format format, bool* failed = nullptr) {
  LineReader reader;
  EXPECT_EQ(reader.open(path, format), 0);
  std::vector<std::string> out;
  std::string_view line;
  while (reader.next(line)) out.emplace_back(line);
  // Callers that pass no flag do not check the verdict.
  if (failed) *failed = reader.failed();
  return out;
}

std::vector<std::string> random_lines(std::mt19937& rng, int n) {
  std::vector<std::string> lines;
  for (int i = 0; i < n; ++i) {
    // About one line in four is up to 19999 bytes long, so line ends fall at widely varying
    // offsets within the reader's reads.
    std::size_t len = rng() % 4 == 0 ? rng() % 20000 : rng() % 300;
    std::string s(len, 'a');
    for (char& c : s) c = static_cast<char>('a' + rng() % 26);
    // About one line in five ends in '\r'. Just before the '\n', the reader strips it, and the
    // expected lines are built to match.
    if (rng() % 5 == 0) s += '\r';
    lines.push_back(s);
  }
  return lines;
}

TEST(LineReader, PlainAndGzipAgreeAcrossBufferBoundaries) {
  std::mt19937 rng(1);
  auto lines = random_lines(rng, 2000);
  std::string text;
  for (auto& l : lines) text += l + "\n";
  std::vector<std::string> expected;
  for (auto l : lines) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    expected.push_back(l);
  }
  const std::string plain = temp_path("plain"), packed = temp_path("packed.gz");
  write_file(plain, text);
  write_file(packed, gzip(text));
  EXPECT_EQ(read_all(plain, LineReader::Format::kPlain), expected);
  // Starts true so the check shows the reader actually reported success.
  bool failed = true;
  EXPECT_EQ(read_all(packed, LineReader::Format::kGzip, &failed), expected);
  EXPECT_FALSE(failed);
}

TEST(LineReader, LastLineWithoutFeedAndCarriageReturns) {
  const std::string path = temp_path("ends");
  // Traced: "a\r\n" gives "a", "\r\n" gives "", "\n" gives "". "b\r\r\n" loses only the last '\r'
  // and gives "b\r". "last\r" has no feed, so its '\r' stays.
  write_file(path, "a\r\n\r\n\nb\r\r\nlast\r");
  EXPECT_EQ(read_all(path, LineReader::Format::kPlain),
            (std::vector<std::string>{"a", "", "", "b\r", "last\r"}));
  write_file(path, "");
  EXPECT_TRUE(read_all(path, LineReader::Format::kPlain).empty());
  // An empty file yields no lines, whether read as plain text or as gzip.
  EXPECT_TRUE(read_all(path, LineReader::Format::kGzip).empty());
}

TEST(LineReader, ReadsEveryGzipMember) {
  const std::string path = temp_path("members.gz");
  // The first member ends in the middle of "two", so a line joins across members. The empty member
  // adds nothing, and the last member's line has no feed.
  write_file(path, gzip("one\ntw") + gzip("o\nthree\n") + gzip("") + gzip("four"));
  bool failed = true;
  EXPECT_EQ(read_all(path, LineReader::Format::kGzip, &failed),
            (std::vector<std::string>{"one", "two", "three", "four"}));
  EXPECT_FALSE(failed);
}

TEST(LineReader, DamagedGzipEndsTheFileKeepingCompleteLines) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + "\n";
  const std::string blob = gzip(text);
  const std::string path = temp_path("cut.gz");
  // Cuts fall inside the 10-byte header, midway through the deflate data, and 4 bytes short of the
  // end. The last cut drops the trailer's length field but keeps its CRC.
  for (std::size_t cut : {std::size_t{5}, blob.size() / 2, blob.size() - 4}) {
    write_file(path, blob.substr(0, cut));
    bool failed = false;
    auto got = read_all(path, LineReader::Format::kGzip, &failed);
    EXPECT_TRUE(failed) << cut;
    // Whatever was returned must be whole lines, in order, from the start of the text. No partial
    // line may appear.
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], "line " + std::to_string(i));
  }
  // Bytes after a good member that do not form another member make the file count as failed. The
  // member's lines are still returned.
  write_file(path, gzip("a\nb\n") + "trailing garbage");
  bool failed = false;
  EXPECT_EQ(read_all(path, LineReader::Format::kGzip, &failed), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(failed);
}

TEST(LineReader, LongLinesComeInPartsOfTheBuffersSize) {
  // Lines around the buffer's size, with carriage returns where a part may
  // end: only the one just before a line feed is removed.
  std::vector<std::string> lines;
  // Lengths sit just below, at and above kWholeLine and kBufferSize. One length spans more than
  // three buffers.
  for (std::size_t n : {LineReader::kWholeLine - 2, LineReader::kWholeLine - 1, LineReader::kWholeLine,
                        LineReader::kBufferSize - 1, LineReader::kBufferSize, 3 * LineReader::kBufferSize + 7}) {
    // A '\r' at the last position is followed by the "\r\n" added below. That line therefore ends
    // "\r\r\n" and must keep one '\r'.
    for (std::size_t cr_at : {std::size_t{0}, n / 2, n - 1}) {
      std::string line(n, 'x');
      line[cr_at] = '\r';
      lines.push_back(line);
      lines.push_back("short");
    }
  }
  // A line made only of '\r' bytes, twice the buffer size. Part boundaries fall inside a run of
  // carriage returns, and only the final one may go.
  lines.push_back(std::string(2 * LineReader::kBufferSize, '\r'));
  std::string text;
  for (const auto& l : lines) text += l + "\r\n";
  text += std::string(LineReader::kBufferSize * 2, 'z');  // the last line, without a feed
  lines.push_back(std::string(LineReader::kBufferSize * 2, 'z'));
  const std::string plain = temp_path("parts"), packed = temp_path("parts.gz");
  write_file(plain, text);
  write_file(packed, gzip(text));
  for (const auto& [path, format] : {std::pair{plain, LineReader::Format::kPlain},
                                     std::pair{packed, LineReader::Format::kGzip}}) {
    LineReader reader;
    ASSERT_EQ(reader.open(path, format), 0);
    std::vector<std::string> got;
    std::string line;
    std::string_view part;
    bool line_end = false;
    while (reader.next_part(part, line_end)) {
      // No part may be larger than the buffer.
      EXPECT_LE(part.size(), LineReader::kBufferSize);
      line.append(part);
      if (!line_end) continue;
      // Lines shorter than kWholeLine must arrive as a single part. Longer ones may be split
      // anywhere.
      if (line.size() < LineReader::kWholeLine) {
        EXPECT_EQ(part.size(), line.size());  // whole, in one part
      }
      got.push_back(line);
      line.clear();
    }
    EXPECT_FALSE(reader.failed());
    EXPECT_EQ(got, lines);
    // next() must give the same lines as joining the parts from next_part.
    EXPECT_EQ(read_all(path, format), lines);
  }
  // The end of the file ends a line given in parts, even with nothing left.
  write_file(plain, std::string(LineReader::kBufferSize - LineReader::kReadSize + 1, 'y'));
  // The file is one feedless line of this length, and next() must return it whole.
  EXPECT_EQ(read_all(plain, LineReader::Format::kPlain),
            (std::vector<std::string>{std::string(LineReader::kBufferSize - LineReader::kReadSize + 1, 'y')}));
}

TEST(LineReader, DamagedGzipLeavesALongLineIncomplete) {
  // A long line of five buffers sits between two short ones. The test expects the cut at half the
  // compressed size to land inside that long line.
  const std::string blob = gzip("a\n" + std::string(5 * LineReader::kBufferSize, 'x') + "\nb\n");
  const std::string path = temp_path("cutlong.gz");
  write_file(path, blob.substr(0, blob.size() / 2));
  LineReader reader;
  ASSERT_EQ(reader.open(path, LineReader::Format::kGzip), 0);
  std::string_view part;
  bool line_end = false;
  ASSERT_TRUE(reader.next_part(part, line_end));
  EXPECT_EQ(part, "a");
  EXPECT_TRUE(line_end);
  while (reader.next_part(part, line_end)) EXPECT_FALSE(line_end);
  EXPECT_TRUE(reader.failed());
}

// What zlib makes of a gzip file, as lines: every member inflated in turn
// until the input ends between members (clean) or zlib reports an error or
// the input ends inside a member (failed: the line under way is dropped).
std::vector<std::string> zlib_lines(const std::string& blob, bool& failed) {
  std::string out;
  z_stream zs{};
  // Accepts only gzip-wrapped input, like the compression helper above.
  EXPECT_EQ(inflateInit2(&zs, 16 + MAX_WBITS), Z_OK);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(blob.data()));
  zs.avail_in = static_cast<uInt>(blob.size());
  failed = false;
  // Starting between members makes an empty input end at once: no lines, and not failed.
  bool between = true;
  char chunk[4096];
  while (!failed) {
    if (between) {
      // Input that runs out exactly at a member boundary is a clean end.
      if (zs.avail_in == 0) break;
      // After Z_STREAM_END the stream must be reset so the next member's header is parsed afresh.
      inflateReset(&zs);
      between = false;
    }
    zs.next_out = reinterpret_cast<Bytef*>(chunk);
    zs.avail_out = sizeof chunk;
    const int rc = inflate(&zs, Z_NO_FLUSH);
    // Output is kept even when this call fails, so lines completed before the damage survive.
    out.append(chunk, sizeof chunk - zs.avail_out);
    if (rc == Z_STREAM_END) {
      between = true;
    } else if (rc != Z_OK || (zs.avail_in == 0 && zs.avail_out != 0)) {
      failed = true;  // an error, or the input ended inside a member
    }
  }
  inflateEnd(&zs);
  std::vector<std::string> lines;
  std::size_t at = 0;
  // Splits on '\n' and drops one '\r' before it, matching the reader.
  for (std::size_t nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1) {
    std::string line = out.substr(at, nl - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  // A final line without a feed is kept only on a clean end. On failure it counts as unfinished.
  if (!failed && at < out.size()) lines.push_back(out.substr(at));
  return lines;
}

// The lines of `lines` that are lines of the original text, in order.
std::vector<std::string> original(const std::vector<std::string>& lines, const std::set<std::string>& text_lines) {
  std::vector<std::string> out;
  for (const auto& line : lines) {
    // Keeps only lines found in the source text, filtering out garbage decoded from damaged bytes.
    if (text_lines.count(line) != 0) out.push_back(line);
  }
  return out;
}

TEST(LineReader, GzipAgreesWithZlibOnDamagedFiles) {
  // Cut, member-joined and odd-headed streams give the same lines as zlib and
  // the same verdict on the file. Where bytes inside the stream are damaged,
  // the two decoders notice at points a few bytes apart, so only the lines
  // decoded intact must agree (with the verdict); what the damage turned into
  // may differ.
  std::mt19937 rng(9);
  std::string text;
  std::set<std::string> text_lines;
  for (int i = 0; i < 20000; ++i) {
    // Lines may repeat; the set holds each distinct line once.
    const std::string line = "{\"session_id\":\"s" + std::to_string(rng() % 50) + "\",\"n\":" + std::to_string(rng()) + "}";
    text += line + "\n";
    text_lines.insert(line);
  }
  // The second blob is three members split at byte offsets 7000 and 307000 of the text.
  const std::string one = gzip(text), two = gzip(text.substr(0, 7000)) + gzip(text.substr(7000, 300000)) +
                                                 gzip(text.substr(307000));
  // Cases in order: one member, three members, trailing zero bytes, an extra empty member, and a
  // bare 10-byte header before a good stream. Then come a lone magic byte, magic plus method byte,
  // and plain garbage after the stream.
  std::vector<std::string> exact = {one, two, one + std::string(4, '\0'), one + gzip(""), one.substr(0, 10) + two,
                                    one + "\x1f", one + "\x1f\x8b\x08", one + "garbage"};
  // Prefixes at random strides cut inside headers, deflate data and trailers.
  for (std::size_t cut = 0; cut < two.size(); cut += 1 + rng() % 797) exact.push_back(two.substr(0, cut));
  // Header and trailer fields zlib checks: a name, a header CRC (right or
  // wrong), reserved flags, a wrong length or CRC in the trailer.
  std::string named = one;
  // Byte 3 is the flag byte. Setting FNAME needs a NUL-terminated name right after the 10-byte
  // header, and the inserted 10 bytes include that NUL.
  named[3] = 0x08;  // FNAME
  named.insert(10, std::string("log.jsonl\0", 10));
  exact.push_back(named);
  std::string reserved = one;
  // 0xE0 sets the three reserved flag bits.
  reserved[3] = static_cast<char>(0xE0);
  exact.push_back(reserved);
  // The reserved-flag member follows a good member, so the damage appears only in the second
  // member.
  exact.push_back(one + reserved);
  for (bool right : {true, false}) {
    std::string header = one.substr(0, 10);
    header[3] = 0x02;  // FHCRC
    // The header CRC is the low 16 bits of CRC32 over the 10 header bytes, stored low byte first.
    // XOR with 1 makes it wrong when right is false.
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(header.data()), 10) ^ (right ? 0 : 1);
    exact.push_back(header + static_cast<char>(crc & 0xFF) + static_cast<char>((crc >> 8) & 0xFF) + one.substr(10));
  }
  std::string wrong_length = one;
  // The last trailer byte is the top byte of the uncompressed length.
  wrong_length[wrong_length.size() - 1] ^= 1;
  exact.push_back(wrong_length);
  std::string wrong_crc = one;
  // Eight bytes from the end is the first byte of the trailer's CRC32.
  wrong_crc[wrong_crc.size() - 8] ^= 1;
  exact.push_back(wrong_crc);
  std::vector<std::string> damaged;
  for (int i = 0; i < 300; ++i) {
    std::string b = rng() % 2 ? one : two;
    // One to three edits, each flipping a bit, zeroing a byte, or deleting 1 to 8 bytes.
    for (int k = 1 + static_cast<int>(rng() % 3); k > 0; --k) {
      const std::size_t at = rng() % b.size();
      switch (rng() % 3) {
        case 0: b[at] = static_cast<char>(b[at] ^ (1 << (rng() % 8))); break;
        case 1: b[at] = 0; break;
        default: b.erase(at, 1 + rng() % 8);
      }
    }
    damaged.push_back(b);
  }
  const std::string path = temp_path("damaged.gz");
  // Exact blobs must match zlib line for line. Damaged blobs need only match on intact lines. Both
  // must match zlib's verdict.
  for (const auto* blobs : {&exact, &damaged}) {
    for (std::size_t i = 0; i < blobs->size(); ++i) {
      const std::string& blob = (*blobs)[i];
      write_file(path, blob);
      bool want_failed = false, failed = false;
      const auto want = zlib_lines(blob, want_failed);
      const auto got = read_all(path, LineReader::Format::kGzip, &failed);
      if (blobs == &exact) {
        ASSERT_EQ(got, want) << "exact " << i << " of " << blob.size() << " bytes";
      } else {
        ASSERT_EQ(original(got, text_lines), original(want, text_lines)) << "damaged " << i;
      }
      ASSERT_EQ(failed, want_failed) << i;
    }
  }
}

TEST(LineReader, OnlyRegularFilesOpen) {
  LineReader reader;
  // A directory is refused with EISDIR.
  EXPECT_EQ(reader.open(::testing::TempDir(), LineReader::Format::kPlain), EISDIR);
  const std::string fifo = temp_path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(reader.open(fifo, LineReader::Format::kPlain), ENODEV);  // without waiting for a writer
  ::unlink(fifo.c_str());
  // /dev/null is a device, not a regular file, and is refused with ENODEV even in gzip mode.
  EXPECT_EQ(reader.open("/dev/null", LineReader::Format::kGzip), ENODEV);
  EXPECT_EQ(reader.open(temp_path("missing"), LineReader::Format::kPlain), ENOENT);
  // The 13-byte view holds a NUL inside the path. The call must fail with EINVAL rather than open
  // the path before the NUL.
  EXPECT_EQ(reader.open(std::string_view("/etc/passwd\0x", 13), LineReader::Format::kPlain), EINVAL);
  std::string_view line;
  // After a failed open the reader yields nothing.
  EXPECT_FALSE(reader.next(line));
}

}  // namespace

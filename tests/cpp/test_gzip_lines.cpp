// Line reader over plain and gzip files: boundaries across buffers, every gzip
// member, damaged streams, long lines, files that are not regular.
#include "data/gzip_lines.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using thalren::lines::LineReader;

std::string temp_path(const std::string& name) {
  return ::testing::TempDir() + "gzip_lines_" + std::to_string(::getpid()) + "_" + name;
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string gzip(const std::string& data) {
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&zs, data.size()) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

std::vector<std::string> read_all(const std::string& path, LineReader::Format format, bool* failed = nullptr,
                                  std::size_t max_line = LineReader::kNoLimit) {
  LineReader reader;
  EXPECT_EQ(reader.open(path, format, max_line), 0);
  std::vector<std::string> out;
  std::string_view line;
  while (reader.next(line)) out.emplace_back(line);
  if (failed) *failed = reader.failed();
  return out;
}

std::vector<std::string> random_lines(std::mt19937& rng, int n) {
  std::vector<std::string> lines;
  for (int i = 0; i < n; ++i) {
    std::size_t len = rng() % 4 == 0 ? rng() % 20000 : rng() % 300;
    std::string s(len, 'a');
    for (char& c : s) c = static_cast<char>('a' + rng() % 26);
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
  bool failed = true;
  EXPECT_EQ(read_all(packed, LineReader::Format::kGzip, &failed), expected);
  EXPECT_FALSE(failed);
}

TEST(LineReader, LastLineWithoutFeedAndCarriageReturns) {
  const std::string path = temp_path("ends");
  write_file(path, "a\r\n\r\n\nb\r\r\nlast\r");
  EXPECT_EQ(read_all(path, LineReader::Format::kPlain),
            (std::vector<std::string>{"a", "", "", "b\r", "last\r"}));
  write_file(path, "");
  EXPECT_TRUE(read_all(path, LineReader::Format::kPlain).empty());
  EXPECT_TRUE(read_all(path, LineReader::Format::kGzip).empty());
}

TEST(LineReader, ReadsEveryGzipMember) {
  const std::string path = temp_path("members.gz");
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
  for (std::size_t cut : {std::size_t{5}, blob.size() / 2, blob.size() - 4}) {
    write_file(path, blob.substr(0, cut));
    bool failed = false;
    auto got = read_all(path, LineReader::Format::kGzip, &failed);
    EXPECT_TRUE(failed) << cut;
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], "line " + std::to_string(i));
  }
  write_file(path, gzip("a\nb\n") + "trailing garbage");
  bool failed = false;
  EXPECT_EQ(read_all(path, LineReader::Format::kGzip, &failed), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(failed);
}

// A file cut inside a member keeps every complete line zlib decodes from the
// bytes that are there, also when the cut comes while output that zlib holds
// back waits for room (a long match across the 8 KiB output boundary).
TEST(LineReader, TruncatedGzipKeepsEveryLineDecodedBeforeTheCut) {
  std::string text;
  for (int i = 0; i < 60; ++i) text += "{\"session_id\":\"s1\",\"event_type\":\"tool_call\"}\r\n{\"n\":3}\n\n" + std::string(300, 'x') + "\n";
  const std::string blob = gzip(text);
  const std::string path = temp_path("truncated.gz");
  for (std::size_t cut = 1; cut < blob.size(); ++cut) {
    // What the bytes before the cut decode to, in one call with room for all.
    std::string decoded(text.size(), '\0');
    z_stream zs{};
    ASSERT_EQ(inflateInit2(&zs, 16 + MAX_WBITS), Z_OK);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(blob.data()));
    zs.avail_in = static_cast<uInt>(cut);
    zs.next_out = reinterpret_cast<Bytef*>(decoded.data());
    zs.avail_out = static_cast<uInt>(decoded.size());
    inflate(&zs, Z_NO_FLUSH);
    decoded.resize(zs.total_out);
    inflateEnd(&zs);
    std::vector<std::string> expected;
    for (std::size_t start = 0, nl; (nl = decoded.find('\n', start)) != std::string::npos; start = nl + 1) {
      expected.push_back(decoded.substr(start, nl - start - (nl > start && decoded[nl - 1] == '\r')));
    }
    write_file(path, blob.substr(0, cut));
    bool failed = false;
    const auto got = read_all(path, LineReader::Format::kGzip, &failed);
    ASSERT_TRUE(got == expected) << "cut at " << cut << ": " << got.size() << " lines, " << expected.size()
                                 << " decoded";
    EXPECT_TRUE(failed);
  }
}

TEST(LineReader, LinesLongerThanTheLimitAreSkipped) {
  const std::string path = temp_path("long");
  const std::string big(3 * 1024 * 1024, 'x');
  write_file(path, "a\n" + big + "\nb\n" + big);
  EXPECT_EQ(read_all(path, LineReader::Format::kPlain, nullptr, 1 << 20), (std::vector<std::string>{"a", "b"}));
  auto all = read_all(path, LineReader::Format::kPlain);
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[1], big);
  EXPECT_EQ(all[3], big);
}

TEST(LineReader, OnlyRegularFilesOpen) {
  LineReader reader;
  EXPECT_EQ(reader.open(::testing::TempDir(), LineReader::Format::kPlain), EISDIR);
  const std::string fifo = temp_path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(reader.open(fifo, LineReader::Format::kPlain), ENODEV);  // without waiting for a writer
  ::unlink(fifo.c_str());
  EXPECT_EQ(reader.open("/dev/null", LineReader::Format::kGzip), ENODEV);
  EXPECT_EQ(reader.open(temp_path("missing"), LineReader::Format::kPlain), ENOENT);
  EXPECT_EQ(reader.open(std::string_view("/etc/passwd\0x", 13), LineReader::Format::kPlain), EINVAL);
  std::string_view line;
  EXPECT_FALSE(reader.next(line));
}

}  // namespace

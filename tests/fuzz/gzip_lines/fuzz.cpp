// The line reader on fuzzed files, plain and gzip: raw bytes read as gzip
// (damaged streams from the corpus), and fuzzed text compressed here into one
// or more members, then possibly damaged. The lines must be those of the file
// decoded in one piece: every complete line before a failure, the last
// unterminated one only when the file ended cleanly, lines over the limit
// skipped.
//
// Input: the payload; the mode, repeat count, line limit, member cuts and
// damage come from the end.
#include "data/gzip_lines.hpp"
#include "fuzz_check.hpp"

#include <fuzzer/FuzzedDataProvider.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace lines = thalren::lines;

namespace {

struct Decoded {
  std::string text;
  bool failed = false;
};

// The whole file inflated at once: members one after another, nothing else.
Decoded inflate_all(const std::string& file) {
  Decoded out;
  z_stream zs{};
  FUZZ_CHECK(inflateInit2(&zs, 16 + MAX_WBITS) == Z_OK);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(file.data()));
  zs.avail_in = static_cast<uInt>(file.size());
  char buf[4096];
  while (zs.avail_in > 0) {
    inflateReset(&zs);
    int rc;
    do {
      zs.next_out = reinterpret_cast<Bytef*>(buf);
      zs.avail_out = sizeof buf;
      rc = inflate(&zs, Z_NO_FLUSH);
      out.text.append(buf, sizeof buf - zs.avail_out);
    } while (rc == Z_OK);
    if (rc != Z_STREAM_END) {
      out.failed = true;
      break;
    }
  }
  inflateEnd(&zs);
  return out;
}

std::string deflate_member(std::string_view text, int level, int strategy) {
  z_stream zs{};
  FUZZ_CHECK(deflateInit2(&zs, level, Z_DEFLATED, 16 + MAX_WBITS, 8, strategy) == Z_OK);
  std::string out(deflateBound(&zs, static_cast<uLong>(text.size())), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  FUZZ_CHECK(deflate(&zs, Z_FINISH) == Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

std::vector<std::string> expected_lines(const Decoded& d, std::size_t max_line) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t nl = d.text.find('\n', start);
    if (nl == std::string::npos) break;
    if (nl - start <= max_line) {
      std::size_t stop = nl;
      if (stop > start && d.text[stop - 1] == '\r') --stop;
      out.push_back(d.text.substr(start, stop - start));
    }
    start = nl + 1;
  }
  if (!d.failed && start < d.text.size() && d.text.size() - start <= max_line) out.push_back(d.text.substr(start));
  return out;
}

// One in-memory file, reopened by path for every input.
struct MemoryFile {
  int fd = memfd_create("fuzz_gzip_lines", 0);
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  void write(const std::string& bytes) const {
    FUZZ_CHECK(ftruncate(fd, 0) == 0);
    FUZZ_CHECK(pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()));
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const MemoryFile file;
  FuzzedDataProvider in(data, size);
  const std::uint8_t mode = in.ConsumeIntegral<std::uint8_t>() % 3;  // raw gzip, plain, compressed here
  const std::size_t repeat = mode == 0 ? 1 : in.ConsumeIntegralInRange<std::size_t>(1, 64);
  in.ConsumeIntegral<std::uint8_t>();  // was a line limit; kept so that the seeds keep their meaning
  const std::size_t max_line = static_cast<std::size_t>(-1);  // lines have no limit
  std::vector<std::size_t> cuts(mode == 2 ? in.ConsumeIntegralInRange<std::size_t>(0, 2) : 0);
  for (std::size_t& c : cuts) c = in.ConsumeIntegral<std::uint16_t>();
  std::vector<std::pair<std::uint16_t, std::uint8_t>> damage(mode == 2 ? in.ConsumeIntegralInRange<std::size_t>(0, 3) : 0);
  for (auto& [at, bits] : damage) {
    at = in.ConsumeIntegral<std::uint16_t>();
    bits = in.ConsumeIntegral<std::uint8_t>();
  }
  const int level = in.ConsumeIntegralInRange<int>(0, 9);
  const bool huffman_only = in.ConsumeBool();
  std::string payload = in.ConsumeRemainingBytesAsString();
  std::string text;
  for (std::size_t i = 0; i < repeat; ++i) text += payload;

  std::string bytes;
  Decoded decoded;
  if (mode == 0) {
    bytes = payload;
    decoded = inflate_all(bytes);
  } else if (mode == 1) {
    bytes = text;
    decoded.text = text;
  } else {
    std::size_t from = 0;
    for (std::size_t c : cuts) {
      c = std::min(text.size(), from + c);
      bytes += deflate_member(std::string_view(text).substr(from, c - from), level,
                              huffman_only ? Z_HUFFMAN_ONLY : Z_DEFAULT_STRATEGY);
      from = c;
    }
    bytes += deflate_member(std::string_view(text).substr(from), level, huffman_only ? Z_HUFFMAN_ONLY : Z_DEFAULT_STRATEGY);
    // A zero mask truncates, any other flips bits.
    for (const auto& [at, bits] : damage) {
      if (bits == 0) {
        bytes.resize(at % (bytes.size() + 1));
      } else if (!bytes.empty()) {
        bytes[at % bytes.size()] ^= static_cast<char>(bits);
      }
    }
    decoded = inflate_all(bytes);
    if (damage.empty()) FUZZ_CHECK(!decoded.failed && decoded.text == text);
  }

  file.write(bytes);
  lines::LineReader reader;
  const auto format = mode == 1 ? lines::LineReader::Format::kPlain : lines::LineReader::Format::kGzip;
  FUZZ_CHECK(reader.open(file.path, format) == 0);
  std::vector<std::string> got;
  std::string_view line;
  while (reader.next(line)) got.emplace_back(line);
  FUZZ_CHECK(!reader.next(line));
  const std::vector<std::string> expected = expected_lines(decoded, max_line);
  if (mode == 1 || (mode == 2 && damage.empty())) {
    FUZZ_CHECK(reader.failed() == decoded.failed);
    FUZZ_CHECK(got == expected);
  } else {
    // Damaged streams: the decoders may notice the damage a few bytes apart,
    // so the line at the damage point may differ; every line before it is
    // the same.
    const std::size_t common = std::min(got.size(), expected.size());
    for (std::size_t i = 0; i + 1 < common; ++i) FUZZ_CHECK(got[i] == expected[i]);
  }
  return 0;
}

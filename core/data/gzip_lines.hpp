// Line-by-line reading of plain and gzip-compressed files.
//
// Streams: plain files are read 8 KiB at a time; gzip files through a 32 KiB
// buffer of compressed input, inflated 8 KiB at a time. Memory is bounded by
// the longest line (the buffer doubles as a line grows, so a line of n bytes
// costs O(n) copying in total, and each byte is searched for the line end
// once), never by the file size.
//
// A gzip file may hold several members one after another (`cat a.gz b.gz`, as
// log rotation writes them); every member is read, like `gzip -d` does.
//
// Only regular files are opened (see base/file.hpp). A read error, a corrupt
// or truncated gzip stream ends the file: next() returns false, failed()
// tells, and the incomplete last line read before the failure is dropped.
// Memory: at most about 2 x the longest line kept + 56 KiB (+ zlib's state).
#pragma once

#include "base/file.hpp"

#include <cstddef>
#include <memory>
#include <string_view>

struct z_stream_s;

namespace thalren::lines {

class LineReader {
 public:
  enum class Format { kPlain, kGzip };

  LineReader();
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // Opens `path`; returns 0 or an errno value (base/file.hpp). Replaces any
  // file opened before. Lines longer than `max_line` bytes are skipped
  // without being held, which bounds the memory a file can make us use.
  int open(std::string_view path, Format format, std::size_t max_line = kNoLimit);

  // The next line, without its "\n" and one "\r" just before it; the last
  // line need not end with "\n". The view is valid until the next call.
  // False at the end of the file or after a failure.
  bool next(std::string_view& line);

  bool failed() const { return failed_; }

  static constexpr std::size_t kNoLimit = ~std::size_t{0};
  static constexpr std::size_t kReadSize = 8 * 1024;
  static constexpr std::size_t kCompressedSize = 32 * 1024;

 private:
  void fill();
  void fill_plain();
  void fill_gzip();
  void make_room();

  file::ReadOnlyFile file_;
  Format format_ = Format::kPlain;
  // Decoded bytes: [begin_, end_) not yet returned; [begin_, scanned_) known
  // to hold no line feed.
  std::unique_ptr<char[]> buf_;
  std::size_t capacity_ = 0, begin_ = 0, scanned_ = 0, end_ = 0;
  std::size_t max_line_ = kNoLimit;
  bool skipping_ = false;  // inside a line longer than max_line_
  bool eof_ = false;
  bool failed_ = false;
  // gzip state
  std::unique_ptr<z_stream_s> zs_;
  std::unique_ptr<char[]> in_;
  bool inflate_ready_ = false;
  bool input_eof_ = false;
  bool between_members_ = true;
};

}  // namespace thalren::lines

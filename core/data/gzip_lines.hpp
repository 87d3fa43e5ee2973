// Line-by-line reading of plain and gzip-compressed files.
//
// Streams: plain files are read into one fixed 64 KiB buffer, filling the
// room it has (at least 8 KiB a read);
// gzip files through a 32 KiB buffer of compressed input, inflated with
// ISA-L into a 128 KiB staging area and moved to the same buffer. A line that fits in the buffer is given whole; a longer one is
// given in parts as its bytes arrive, so memory never depends on line length
// or file size (next_part). Each byte is searched for the line end once.
//
// A gzip file may hold several members one after another (`cat a.gz b.gz`, as
// log rotation writes them); every member is read, like `gzip -d` does.
//
// Only regular files are opened (see base/file.hpp). A read error, a corrupt
// or truncated gzip stream ends the file: next_part() returns false, failed()
// tells, and the line under way (whose end was not reached) stays incomplete.
// A gzip stream gives the lines zlib gives: every complete line up to a
// truncation or a damaged block, and the same verdict on the file.
// Memory: 64 KiB (+ 246 KiB for gzip: input, staging and inflate state).
#pragma once

#include "base/file.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct inflate_state;

namespace thalren::lines {

class LineReader {
 public:
  enum class Format { kPlain, kGzip };

  LineReader();
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // Opens `path`; returns 0 or an errno value (base/file.hpp). Replaces any
  // file opened before.
  int open(std::string_view path, Format format);

  // The next part of a line: lines end at "\n", which is removed with one
  // "\r" just before it; the last line need not end with "\n". `line_end`
  // is set on a line's last part. A line shorter than kWholeLine bytes
  // comes in one part. The view is valid until the next call. False at the end of
  // the file or after a failure.
  bool next_part(std::string_view& part, bool& line_end);

  // The next whole line, gathered from its parts (a long line costs its
  // length in memory here). Same ends as next_part().
  bool next(std::string_view& line);

  bool failed() const { return failed_; }

  static constexpr std::size_t kReadSize = 8 * 1024;
  static constexpr std::size_t kCompressedSize = 32 * 1024;
  static constexpr std::size_t kBufferSize = 64 * 1024;
  static constexpr std::size_t kWholeLine = kBufferSize - kReadSize;
  static constexpr std::size_t kInflateSize = 128 * 1024;

 private:
  bool fill();
  void fill_plain();
  void fill_gzip();
  void inflate_more();
  bool read_input(std::size_t keep);

  file::ReadOnlyFile file_;
  Format format_ = Format::kPlain;
  // Decoded bytes: [begin_, end_) not yet returned; [begin_, scanned_) known
  // to hold no line feed.
  std::unique_ptr<char[]> buf_;
  std::size_t begin_ = 0, scanned_ = 0, end_ = 0;
  bool in_line_ = false;  // parts of the line at begin_ were given already
  std::string line_;      // next(): a line gathered from parts
  bool eof_ = false;
  bool failed_ = false;
  // gzip state
  std::unique_ptr<inflate_state> inflate_;  // ISA-L's streaming inflate
  std::unique_ptr<char[]> in_;
  // Decoded bytes staged for buf_: [out_begin_, out_end_) not yet moved.
  std::unique_ptr<std::uint8_t[]> out_;
  std::size_t out_begin_ = 0, out_end_ = 0;
  bool inflate_done_ = false, inflate_failed_ = false;  // the stream's end, told once out_ is empty
  bool input_eof_ = false;
  bool between_members_ = true;
};

}  // namespace thalren::lines

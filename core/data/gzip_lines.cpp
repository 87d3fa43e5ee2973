// Line-by-line reading of plain and gzip-compressed files (see gzip_lines.hpp).
#include "data/gzip_lines.hpp"

#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace thalren::lines {

LineReader::LineReader() = default;

LineReader::~LineReader() = default;

int LineReader::open(std::string_view path, Format format) {
  begin_ = scanned_ = end_ = 0;
  in_line_ = false;
  eof_ = failed_ = false;
  input_eof_ = false;
  between_members_ = true;
  format_ = format;
  if (int err = file_.open(path)) {
    eof_ = true;
    return err;
  }
  if (!buf_) buf_ = std::make_unique<char[]>(kBufferSize);
  if (format == Format::kGzip) {
    if (!inflate_) {
      inflate_ = std::make_unique<inflate_state>();
      in_ = std::make_unique<char[]>(kCompressedSize);
      out_ = std::make_unique<std::uint8_t[]>(kInflateSize);
    }
    isal_inflate_init(inflate_.get());
    inflate_->next_in = nullptr;
    inflate_->avail_in = 0;
    out_begin_ = out_end_ = 0;
    inflate_done_ = inflate_failed_ = false;
  }
  return 0;
}

bool LineReader::next_part(std::string_view& part, bool& line_end) {
  for (;;) {
    if (scanned_ < end_) {
      const char* start = buf_.get();
      const void* nl = std::memchr(start + scanned_, '\n', end_ - scanned_);
      if (nl != nullptr) {
        const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(nl) - start);
        std::size_t stop = at;
        if (stop > begin_ && start[stop - 1] == '\r') --stop;
        part = std::string_view(start + begin_, stop - begin_);
        line_end = true;
        in_line_ = false;
        begin_ = scanned_ = at + 1;
        return true;
      }
      scanned_ = end_;
    }
    if (eof_) {
      if (failed_ || (begin_ == end_ && !in_line_)) return false;
      part = std::string_view(buf_.get() + begin_, end_ - begin_);
      line_end = true;
      in_line_ = false;
      begin_ = scanned_ = end_;
      return true;
    }
    if (!fill()) {
      // No room for more without a line feed: give what is held as a part,
      // keeping a final "\r" that a line feed may follow.
      std::size_t stop = end_;
      if (buf_[stop - 1] == '\r') --stop;
      part = std::string_view(buf_.get() + begin_, stop - begin_);
      line_end = false;
      in_line_ = true;
      begin_ = stop;
      return true;
    }
  }
}

bool LineReader::next(std::string_view& line) {
  std::string_view part;
  bool line_end = false;
  if (!next_part(part, line_end)) return false;
  if (line_end) {
    line = part;
    return true;
  }
  line_.assign(part);
  do {
    if (!next_part(part, line_end)) return false;
    line_.append(part);
  } while (!line_end);
  line = line_;
  return true;
}

// Reads more decoded bytes after end_, first moving the pending partial line
// to the front when that makes room. False when the partial line leaves no
// room for a read: it must be given as a part.
bool LineReader::fill() {
  if (kBufferSize - end_ < kReadSize) {
    if (end_ - begin_ > kWholeLine) return false;
    std::memmove(buf_.get(), buf_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    scanned_ -= begin_;
    begin_ = 0;
  }
  if (format_ == Format::kPlain) {
    fill_plain();
  } else {
    fill_gzip();
  }
  return true;
}

// Reads as much as the buffer has room for (at least kReadSize): a read per
// 8 KiB would cost a system call per few dozen records.
void LineReader::fill_plain() {
  long got = file_.read(buf_.get() + end_, kBufferSize - end_);
  if (got < 0) {
    failed_ = eof_ = true;
  } else if (got == 0) {
    eof_ = true;
  } else {
    end_ += static_cast<std::size_t>(got);
  }
}

// Hands over decoded bytes from the staging area, inflating more when it is
// empty; the end of the stream (clean or not) is told once all is handed over.
void LineReader::fill_gzip() {
  if (out_begin_ == out_end_ && !inflate_done_) inflate_more();
  if (out_begin_ < out_end_) {
    const std::size_t n = std::min(out_end_ - out_begin_, kBufferSize - end_);
    std::memcpy(buf_.get() + end_, out_.get() + out_begin_, n);
    end_ += n;
    out_begin_ += n;
    return;
  }
  eof_ = true;
  failed_ = inflate_failed_;
}

// Reads compressed input; false at the end of the file or on a read error.
bool LineReader::read_input(std::size_t keep) {
  inflate_state& st = *inflate_;
  if (keep != 0) std::memmove(in_.get(), st.next_in, keep);
  const long got = file_.read(in_.get() + keep, kCompressedSize - keep);
  st.next_in = reinterpret_cast<std::uint8_t*>(in_.get());
  st.avail_in = static_cast<std::uint32_t>(keep);
  if (got <= 0) {
    input_eof_ = true;
    if (got < 0) inflate_done_ = inflate_failed_ = true;
    return false;
  }
  st.avail_in += static_cast<std::uint32_t>(got);
  return true;
}

// Inflates into the whole staging area: ISA-L drops what it decoded in a call
// that meets a damaged block when the output room was small, so the room is
// always large enough for it to write straight to it.
void LineReader::inflate_more() {
  inflate_state& st = *inflate_;
  st.next_out = out_.get();
  st.avail_out = static_cast<std::uint32_t>(kInflateSize);
  auto fail = [&] { inflate_done_ = inflate_failed_ = true; };
  while (st.avail_out == kInflateSize && !inflate_done_) {
    if (st.avail_in == 0 && !input_eof_ && !read_input(0) && inflate_failed_) break;
    if (between_members_) {
      if (st.avail_in == 0) {  // the end of the file, which is only clean here
        inflate_done_ = true;
        break;
      }
      // Another member follows (concatenated gzip files are one stream). Its
      // flags byte, with the bits that must be zero, is checked here.
      if (st.avail_in < 4 && !input_eof_ && !read_input(st.avail_in) && inflate_failed_) break;
      if (st.avail_in >= 4 && (st.next_in[3] & 0xE0) != 0) {
        fail();
        break;
      }
      std::uint8_t* next_in = st.next_in;
      const std::uint32_t avail_in = st.avail_in;
      isal_inflate_reset(&st);
      st.next_in = next_in;
      st.avail_in = avail_in;
      st.crc_flag = ISAL_GZIP;  // a gzip wrapper: header and CRC-checked trailer
      between_members_ = false;
    }
    // Called also without input: output decoded from input taken earlier
    // may still be held.
    const std::uint32_t in_before = st.avail_in, out_before = st.avail_out;
    const int rc = isal_inflate(&st);
    if (rc != ISAL_DECOMP_OK && rc != ISAL_END_INPUT && rc != ISAL_OUT_OVERFLOW) {
      fail();  // a damaged stream or trailer, an unsupported method or a dictionary
      break;
    }
    if (st.block_state == ISAL_BLOCK_FINISH) {
      between_members_ = true;
    } else if (st.avail_in == in_before && st.avail_out == out_before && (st.avail_in != 0 || input_eof_)) {
      fail();  // no progress: a stream cut short, or stuck despite input and room
      break;
    }
  }
  out_begin_ = 0;
  out_end_ = kInflateSize - st.avail_out;
}

}  // namespace thalren::lines

// Line-by-line reading of plain and gzip-compressed files (see gzip_lines.hpp).
#include "data/gzip_lines.hpp"

#include <zlib.h>

#include <cstring>
#include <new>

namespace thalren::lines {

LineReader::LineReader() = default;

LineReader::~LineReader() {
  if (inflate_ready_) inflateEnd(zs_.get());
}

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
    if (!zs_) {
      zs_ = std::make_unique<z_stream_s>();
      in_ = std::make_unique<char[]>(kCompressedSize);
    }
    if (inflate_ready_) {
      inflateEnd(zs_.get());
      inflate_ready_ = false;
    }
    *zs_ = z_stream_s{};
    // 16 + MAX_WBITS: a gzip wrapper (header and CRC-checked trailer).
    if (inflateInit2(zs_.get(), 16 + MAX_WBITS) != Z_OK) throw std::bad_alloc();
    inflate_ready_ = true;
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

void LineReader::fill_plain() {
  long got = file_.read(buf_.get() + end_, kReadSize);
  if (got < 0) {
    failed_ = eof_ = true;
  } else if (got == 0) {
    eof_ = true;
  } else {
    end_ += static_cast<std::size_t>(got);
  }
}

void LineReader::fill_gzip() {
  z_stream_s& zs = *zs_;
  zs.next_out = reinterpret_cast<Bytef*>(buf_.get() + end_);
  zs.avail_out = static_cast<uInt>(kReadSize);
  auto fail = [&] { failed_ = eof_ = true; };
  while (zs.avail_out == kReadSize) {
    if (zs.avail_in == 0 && !input_eof_) {
      long got = file_.read(in_.get(), kCompressedSize);
      if (got < 0) {
        fail();
        break;
      }
      if (got == 0) {
        input_eof_ = true;
      } else {
        zs.next_in = reinterpret_cast<Bytef*>(in_.get());
        zs.avail_in = static_cast<uInt>(got);
      }
    }
    if (zs.avail_in == 0 && input_eof_) {
      // The end of the file is only clean between members.
      if (between_members_) {
        eof_ = true;
      } else {
        fail();
      }
      break;
    }
    if (between_members_) {
      // Another member follows: concatenated gzip files are one stream.
        if (inflateReset(&zs) != Z_OK) {
        fail();
        break;
      }
      between_members_ = false;
    }
    int rc = inflate(&zs, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) {
      between_members_ = true;
    } else if (rc == Z_BUF_ERROR) {
      if (zs.avail_in != 0) {  // no progress despite input and room
        fail();
        break;
      }
    } else if (rc != Z_OK) {
      fail();  // Z_DATA_ERROR, Z_NEED_DICT, Z_MEM_ERROR
      break;
    }
  }
  end_ += kReadSize - zs.avail_out;
}

}  // namespace thalren::lines

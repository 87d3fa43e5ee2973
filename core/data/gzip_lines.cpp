// Line-by-line reading of plain and gzip-compressed files (see gzip_lines.hpp).
#include "data/gzip_lines.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace thalren::lines {

LineReader::LineReader() = default;

LineReader::~LineReader() {
  if (inflate_ready_) inflateEnd(zs_.get());
}

int LineReader::open(std::string_view path, Format format, std::size_t max_line) {
  begin_ = scanned_ = end_ = 0;
  max_line_ = max_line;
  eof_ = failed_ = skipping_ = false;
  input_eof_ = false;
  between_members_ = true;
  format_ = format;
  if (int err = file_.open(path)) {
    eof_ = true;
    return err;
  }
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

bool LineReader::next(std::string_view& line) {
  for (;;) {
    if (scanned_ < end_) {
      const char* start = buf_.get();
      const void* nl = std::memchr(start + scanned_, '\n', end_ - scanned_);
      if (nl != nullptr) {
        std::size_t at = static_cast<std::size_t>(static_cast<const char*>(nl) - start);
        if (skipping_ || at - begin_ > max_line_) {
          skipping_ = false;
          begin_ = scanned_ = at + 1;
          continue;
        }
        std::size_t stop = at;
        if (stop > begin_ && start[stop - 1] == '\r') --stop;
        line = std::string_view(start + begin_, stop - begin_);
        begin_ = scanned_ = at + 1;
        return true;
      }
      scanned_ = end_;
      if (end_ - begin_ > max_line_) {
        // Too long to keep: drop what is held and skip up to the next line feed.
        skipping_ = true;
        begin_ = scanned_ = end_;
      }
    }
    if (eof_) {
      if (skipping_) return false;
      if (failed_ || begin_ == end_) return false;
      line = std::string_view(buf_.get() + begin_, end_ - begin_);
      begin_ = scanned_ = end_;
      return true;
    }
    fill();
  }
}

void LineReader::make_room() {
  if (capacity_ - end_ >= kReadSize) return;
  // Move the pending partial line to the front when that frees enough room;
  // otherwise double, so that a long line is copied O(1) times per byte.
  if (begin_ > 0 && capacity_ - (end_ - begin_) >= kReadSize && (end_ - begin_) <= capacity_ / 2) {
    std::memmove(buf_.get(), buf_.get() + begin_, end_ - begin_);
  } else {
    std::size_t wanted = std::max(capacity_ * 2, (end_ - begin_) + 2 * kReadSize);
    auto bigger = std::unique_ptr<char[]>(new char[wanted]);
    if (end_ > begin_) std::memcpy(bigger.get(), buf_.get() + begin_, end_ - begin_);
    buf_ = std::move(bigger);
    capacity_ = wanted;
  }
  end_ -= begin_;
  scanned_ -= begin_;
  begin_ = 0;
}

void LineReader::fill() {
  if (begin_ == end_) begin_ = scanned_ = end_ = 0;
  make_room();
  if (format_ == Format::kPlain) {
    fill_plain();
  } else {
    fill_gzip();
  }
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
    // The end of the file is only clean between members. Inside one, zlib
    // may still hold output decoded from the last input: inflate hands it
    // out, then reports no progress (below).
    if (zs.avail_in == 0 && input_eof_ && between_members_) {
      eof_ = true;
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
      if (zs.avail_in != 0 || input_eof_) {  // no progress despite input and room, or no more input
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

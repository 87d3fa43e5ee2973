// Opening files named by callers, without ever blocking on them.
//
// Only regular files are read: opening a FIFO for reading waits for a writer
// and a device may never reach its end, so both are refused before any read.
// The open itself is non-blocking for that reason.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace thalren::file {

// An open, readable regular file; closes on destruction.
class ReadOnlyFile {
 public:
  ReadOnlyFile() = default;
  ~ReadOnlyFile();
  ReadOnlyFile(ReadOnlyFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  ReadOnlyFile& operator=(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

  // Opens `path` (a NUL byte inside it fails with EINVAL). Returns 0, or an
  // errno value: EISDIR for a directory, ENODEV for a FIFO, socket or device.
  int open(std::string_view path);
  bool is_open() const { return fd_ >= 0; }
  // Size when opened.
  std::size_t size() const { return size_; }

  // Reads up to `n` bytes; returns the count (0 at the end) or -errno.
  // Interrupted reads are retried.
  long read(char* buf, std::size_t n);

 private:
  int fd_ = -1;
  std::size_t size_ = 0;
};

// Reads the whole regular file at `path`. Throws thalren::OSError with
// "<prefix><system description>" and the errno value (EISDIR for a directory,
// ENODEV for anything else that is not a regular file).
std::string read_all(std::string_view path, std::string_view prefix);

// The system's description of an errno value ("No such file or directory").
std::string describe_errno(int err);

}  // namespace thalren::file

// Opening caller-named files without blocking on them (see file.hpp).
#include "base/file.hpp"

#include "base/errors.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace thalren::file {

ReadOnlyFile::~ReadOnlyFile() {
  if (fd_ >= 0) ::close(fd_);
}

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    size_ = other.size_;
    other.fd_ = -1;
  }
  return *this;
}

int ReadOnlyFile::open(std::string_view path) {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (path.find('\0') != std::string_view::npos) return EINVAL;
  const std::string z(path);
  // O_NONBLOCK: opening a FIFO must not wait for a writer. It has no effect
  // on reads from regular files, the only kind kept.
  int fd = ::open(z.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return errno;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return err;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return S_ISDIR(st.st_mode) ? EISDIR : ENODEV;
  }
  fd_ = fd;
  size_ = static_cast<std::size_t>(st.st_size);
  return 0;
}

long ReadOnlyFile::read(char* buf, std::size_t n) {
  for (;;) {
    ssize_t got = ::read(fd_, buf, n);
    if (got >= 0) return static_cast<long>(got);
    if (errno != EINTR) return -errno;
  }
}

std::string describe_errno(int err) {
  if (err == ENODEV) return "Not a regular file";
  char buf[256];
  // GNU strerror_r returns the message (possibly not in buf).
  const char* text = strerror_r(err, buf, sizeof buf);
  return text;
}

std::string read_all(std::string_view path, std::string_view prefix) {
  ReadOnlyFile f;
  auto fail = [&](int err) { throw OSError(std::string(prefix) + describe_errno(err), err); };
  if (int err = f.open(path)) fail(err);
  std::string out;
  // The size is a hint: the file may grow or shrink while it is read.
  out.resize(f.size() + 1);
  std::size_t used = 0;
  for (;;) {
    if (used == out.size()) out.resize(out.size() * 2);
    long got = f.read(out.data() + used, out.size() - used);
    if (got < 0) fail(static_cast<int>(-got));
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
  }
  out.resize(used);
  return out;
}

}  // namespace thalren::file

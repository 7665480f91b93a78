// Screening of input files and complete-or-absent writes (see input_screen.h).
#include "common/input_screen.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace screen {

std::string error_text(int error_number) { return std::strerror(error_number); }

Opened open_regular(const std::string& path, long long max_bytes) {
  return open_regular_at(AT_FDCWD, path, max_bytes);
}

Opened open_regular_at(int dir, const std::string& path, long long max_bytes) {
  Opened o;
  o.limit = max_bytes;
  // O_NONBLOCK: a FIFO without a writer opens at once instead of waiting
  // for one; it is then refused as not regular. Cleared again for reading.
  int fd = ::openat(dir, path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    o.status = OpenStatus::cannot_open;
    o.error_number = errno;
    return o;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    o.status = OpenStatus::not_regular;
    return o;
  }
  o.size = (long long)st.st_size;
  if (o.size > max_bytes) {
    ::close(fd);
    o.status = OpenStatus::too_large;
    return o;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  o.fd = fd;
  o.status = OpenStatus::ok;
  return o;
}

std::string refusal(const std::string& path, const Opened& o) {
  switch (o.status) {
    case OpenStatus::ok:
      return "";
    case OpenStatus::cannot_open:
      return "cannot open " + path + ": " + error_text(o.error_number);
    case OpenStatus::not_regular:
      return path + " is not a regular file (a directory, device or pipe cannot be read)";
    case OpenStatus::too_large:
      return path + " holds " + std::to_string(o.size) +
             " bytes, more than any input of this kind can need (at most " +
             std::to_string(o.limit) + ")";
  }
  return "";
}

bool read_file(const std::string& path, long long max_bytes, bool text, std::string& out,
               std::string& why) {
  Opened o = open_regular(path, max_bytes);
  if (o.status != OpenStatus::ok) {
    why = refusal(path, o);
    return false;
  }
  std::string bytes;
  bytes.reserve(size_t(o.size));
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(o.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      why = path + " cannot be read: " + error_text(errno);
      ::close(o.fd);
      return false;
    }
    if (n == 0) break;
    // A file that grows while it is read is held to the same limit.
    if ((long long)(bytes.size() + size_t(n)) > max_bytes) {
      ::close(o.fd);
      o.status = OpenStatus::too_large;
      o.size = (long long)(bytes.size() + size_t(n));
      why = refusal(path, o);
      return false;
    }
    bytes.append(buf, size_t(n));
  }
  ::close(o.fd);
  if (text) {
    size_t nul = bytes.find('\0');
    if (nul != std::string::npos) {
      long line = 1;
      for (size_t i = 0; i < nul; ++i) line += bytes[i] == '\n';
      why = path + " holds a NUL byte on line " + std::to_string(line) +
            ": it is not a text file, or it is damaged (cut by a crash, or zeros written after it)";
      return false;
    }
  }
  out.swap(bytes);
  return true;
}

bool finite_within(double v, double lo, double hi) { return std::isfinite(v) && v >= lo && v <= hi; }

bool whole_within(double v, int lo, int hi, int& out) {
  if (!finite_within(v, lo, hi) || v != std::floor(v)) return false;
  out = int(v);
  return true;
}

bool write_file_atomically(const std::string& path, const std::string& content, std::string& why) {
  // A fresh name: process id and attempt, created with O_EXCL, so neither a
  // planted link nor another writer's temporary file is ever used; one left
  // by a killed process of the same id only moves on to the next attempt.
  std::string tmp;
  int fd = -1;
  for (int attempt = 1; attempt <= 100 && fd < 0; ++attempt) {
    tmp = path + "." + std::to_string(long(::getpid())) + "-" + std::to_string(attempt) + ".part";
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    why = "cannot create a temporary file beside " + path + ": " + error_text(errno);
    return false;
  }
  size_t done = 0;
  int err = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = n < 0 ? errno : EIO;
      break;
    }
    done += size_t(n);
  }
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    why = "cannot rename " + tmp + " to " + path + ": " + error_text(e);
    return false;
  }
  if (err != 0) {
    ::unlink(tmp.c_str());
    why = "cannot write " + path + ": " + error_text(err);
    return false;
  }
  return true;
}

void ignore_file_size_signal() { std::signal(SIGXFSZ, SIG_IGN); }

}  // namespace screen

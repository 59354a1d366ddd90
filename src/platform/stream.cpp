// Buffered files in DOS-style text mode or in binary mode, over direct system calls.
#include "platform/stream.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <utility>

#include "platform/await.h"
#include "platform/checksum.h"
#include "platform/formatted.h"
#include "platform/os.h"
#include "platform/write_behind.h"

namespace veldor {
namespace {

constexpr unsigned char end_of_file_mark = 26;  // text mode: nothing after it is read

// The pages of one buffer: a page in front (the slack before the data at its end), the
// buffer, and the slack past it.
constexpr size_t storage_size = Stream::page_size + Stream::buffer_size + Stream::read_slack;

// Buffers of closed streams, kept for the next open: a run of small section files opens
// thousands of streams, and a merge reads up to 32 of them ahead. Fresh pages of the
// system read as zeros, so what hot paths read past the data is always some defined byte,
// and the pages a small file never touches are never made.
constexpr size_t kept_buffers = 40;
unsigned char* spare_buffers[kept_buffers];
size_t spare_count = 0;

// Streams open and close on several threads, each holding this for a few instructions: a
// spin, where a mutex would put the others to sleep in the kernel.
class SpinLock {
 public:
  void lock() {
    while (held_.test_and_set(std::memory_order_acquire)) relax();
  }
  void unlock() { held_.clear(std::memory_order_release); }

 private:
  std::atomic_flag held_ = ATOMIC_FLAG_INIT;
};
SpinLock spare_lock;

unsigned char* take_buffer() {
  {
    std::lock_guard hold(spare_lock);
    if (spare_count > 0) return spare_buffers[--spare_count];
  }
  return static_cast<unsigned char*>(os_map_pages(storage_size));
}

}  // namespace

void Stream::PageRelease::operator()(unsigned char* pages) const {
  {
    std::lock_guard hold(spare_lock);
    if (spare_count < kept_buffers) {
      spare_buffers[spare_count++] = pages;
      return;
    }
  }
  os_unmap_pages(pages, storage_size);
}

Stream::Stream() = default;
Stream::~Stream() { close(); }

namespace {

// Reads an open mode: "r", "rt", "rb", "w", "wt" or "wb". False for any other.
bool read_mode(const char* mode, bool& write, bool& text) {
  if (mode[0] != 'r' && mode[0] != 'w') return false;
  write = mode[0] == 'w';
  const char* kind = mode + 1;
  text = std::strcmp(kind, "b") != 0;
  return *kind == '\0' || std::strcmp(kind, "t") == 0 || !text;
}

}  // namespace

bool Stream::take_storage() {
  if (!storage_) {  // before the open, so that no file is created without its buffer
    storage_.reset(take_buffer());
    if (!storage_) {
      errno = errno_ = ENOMEM;
      return false;
    }
    buf_ = storage_.get() + page_size;
  }
  return true;
}

void Stream::adopt(FileHandle fd, const OpenFacts& facts, bool write, bool text) {
  regular_ = facts.regular;
  dev_ = facts.dev;
  ino_ = facts.ino;
  size_ = facts.size;
  fd_ = fd;
  text_ = text;
  writing_ = write;
  eof_ = read_error_ = write_error_ = false;
  deferred_error_ = 0;
  errno_ = 0;
  pos_ = end_ = 0;
  base_ = 0;
  crc_on_ = false;
  crc_ = 0;
}

int Stream::open(const char* name, const char* mode, unsigned how) {
  close();
  bool write;
  bool text;
  if (!read_mode(mode, write, text)) {
    errno = EINVAL;
    return -1;
  }
  if (!take_storage()) return -1;
  OpenRequest request;
  request.write = write;
  // An exclusive create is the look and the create in one step.
  request.exclusive = write && (how & create_new) != 0;
  request.no_follow = write && (how & no_follow) != 0;
  OpenFacts facts;
  FileHandle fd = os_open(name, request, facts, errno_);
  if (fd == no_file) {
    errno = errno_;
    return -1;
  }
  adopt(fd, facts, write, text);
  return 0;
}

int Stream::open_handle(FileHandle file, const char* mode) {
  close();
  bool write;
  bool text;
  if (!read_mode(mode, write, text)) {
    errno = EINVAL;
    return -1;
  }
  if (!take_storage()) return -1;
  OpenFacts facts;
  FileHandle fd = os_duplicate(file, facts, errno_);
  if (fd == no_file) {
    errno = errno_;
    return -1;
  }
  if (!write && os_seek(fd, 0, SEEK_SET, errno_) != 0) {
    int ignored = 0;
    os_close(fd, ignored);
    errno = errno_;
    return -1;
  }
  adopt(fd, facts, write, text);
  return 0;
}

void Stream::swap(Stream& other) noexcept {
  using std::swap;
  swap(fd_, other.fd_);
  swap(text_, other.text_);
  swap(writing_, other.writing_);
  swap(eof_, other.eof_);
  swap(read_error_, other.read_error_);
  swap(deferred_error_, other.deferred_error_);
  swap(write_error_, other.write_error_);
  swap(errno_, other.errno_);
  swap(regular_, other.regular_);
  swap(dev_, other.dev_);
  swap(ino_, other.ino_);
  swap(size_, other.size_);
  swap(storage_, other.storage_);
  swap(buf_, other.buf_);
  swap(pos_, other.pos_);
  swap(end_, other.end_);
  swap(base_, other.base_);
  swap(behind_, other.behind_);
  swap(held_, other.held_);
  swap(crc_on_, other.crc_on_);
  swap(crc_, other.crc_);
  swap(held_batch_, other.held_batch_);
}

bool Stream::name_taken() const { return errno_ == EEXIST; }

bool Stream::name_is_link() const { return errno_ == ELOOP; }

int Stream::close() {
  if (fd_ < 0) return 0;
  bool ok = true;
  if (writing_) ok = flush() && !write_error_;
  if (behind_) ok = finish_behind() && ok;
  if (int err = 0; !os_close(fd_, err) && writing_) {
    if (ok) errno_ = err;
    ok = false;
  }
  fd_ = no_file;
  writing_ = false;
  pos_ = end_ = 0;
  return ok ? 0 : -1;
}

FileHandle Stream::give_up_reading() {
  if (fd_ < 0 || writing_) return no_file;
  const FileHandle fd = fd_;
  fd_ = no_file;
  pos_ = end_ = 0;
  return fd;
}

// Refills the read buffer; false at the end of the file or on an error.
bool Stream::fill() {
  if (eof_ || read_error_ || fd_ < 0 || writing_) return false;
  base_ += static_cast<int64_t>(end_);
  pos_ = end_ = 0;
  if (deferred_error_ != 0) {  // this read was made ahead, and failed
    errno_ = deferred_error_;
    deferred_error_ = 0;
    read_error_ = true;
    return false;
  }
  if (read_into_buffer(errno_) < 0) {
    read_error_ = true;
    return false;
  }
  return end_ > 0;
}

int64_t Stream::read_into_buffer(int& err) {
  const int64_t got = os_read(fd_, buf_ + end_, buffer_size - end_, err);
  if (got <= 0) {
    if (got == 0) eof_ = true;
    return got;
  }
  const size_t start = end_;
  end_ += static_cast<size_t>(got);
  // A byte 26 ends a text file: keep what stands before it and read no further.
  if (!text_) return got;
  if (auto* mark = static_cast<unsigned char*>(
          std::memchr(buf_ + start, end_of_file_mark, end_ - start))) {
    end_ = static_cast<size_t>(mark - buf_);
    eof_ = true;
  }
  return got;
}

void Stream::read_ahead() {
  if (pos_ != end_ || !fill()) return;
  // A first read that leaves room is mostly followed by the one that finds the end: it is
  // made here too, with what it brings added to the buffer. Its failure shows where that
  // read would have been made.
  while (!eof_ && end_ < buffer_size) {
    int err = 0;
    if (read_into_buffer(err) < 0) {
      deferred_error_ = err;
      return;
    }
  }
}

// Writes what is pending. With whole_pages only the whole pages of it go, and the rest
// moves to the front of the buffer: every write but a stream's last is then whole pages,
// starting on a page of the file and of the buffer.
bool Stream::flush(bool whole_pages) {
  if (!writing_ || pos_ == 0) return !write_error_;
  if (write_error_) return false;
  const size_t out = whole_pages ? pos_ - pos_ % page_size : pos_;
  if (out == 0) return true;
  // One step over each block as it goes out: on this thread, beside the writer thread,
  // which is the longer of the two when there is one.
  if (crc_on_) crc_ = crc32_update(crc_, buf_, out);
  if (behind_) return flush_behind(out);
  if (!os_write_all(fd_, buf_, out, errno_)) {
    write_error_ = true;
    pos_ = 0;
    return false;
  }
  base_ += static_cast<int64_t>(out);
  pos_ -= out;
  if (pos_ > 0) std::memcpy(buf_, buf_ + out, pos_);  // less than a page, never overlapping
  return true;
}

char* Stream::read_line(char* buf, int n) {
  if (fd_ < 0 || writing_ || n <= 0) return nullptr;
  size_t limit = static_cast<size_t>(n) - 1;
  size_t got = 0;
  while (got < limit) {
    if (pos_ == end_ && !fill()) break;
    const unsigned char* p = buf_ + pos_;
    size_t window = end_ - pos_;
    if (!text_) {
      if (window > limit - got) window = limit - got;
      const void* nl = std::memchr(p, '\n', window);
      size_t take = nl ? static_cast<size_t>(static_cast<const unsigned char*>(nl) - p) + 1
                       : window;
      std::memcpy(buf + got, p, take);
      got += take;
      pos_ += take;
      if (nl) break;
      continue;
    }
    // Text mode: copy up to the next CR, newline or the limit; drop the CR.
    size_t room = limit - got;
    size_t scan = window < room ? window : room;
    const void* cr = std::memchr(p, '\r', scan);
    size_t span = cr ? static_cast<size_t>(static_cast<const unsigned char*>(cr) - p) : scan;
    const void* nl = std::memchr(p, '\n', span);
    if (nl) {
      size_t take = static_cast<size_t>(static_cast<const unsigned char*>(nl) - p) + 1;
      std::memcpy(buf + got, p, take);
      got += take;
      pos_ += take;
      break;
    }
    std::memcpy(buf + got, p, span);
    got += span;
    pos_ += span;
    if (cr) ++pos_;  // the CR itself is dropped
  }
  if (got == 0) return nullptr;
  buf[got] = '\0';
  return buf;
}

const unsigned char* Stream::buffered_slow(size_t& avail) {
  if (fd_ < 0 || writing_ || (pos_ == end_ && !fill())) {
    avail = 0;
    return nullptr;
  }
  avail = end_ - pos_;
  return buf_ + pos_;
}

const unsigned char* Stream::peek_line(int limit, size_t& stored, size_t& length) {
  if (fd_ < 0 || writing_ || !text_ || limit < 2) return nullptr;
  if (pos_ == end_ && !fill()) return nullptr;
  const unsigned char* p = buf_ + pos_;
  // A line read_line delivers whole has at most limit - 1 characters, and here at most one CR.
  size_t window = end_ - pos_;
  if (window > static_cast<size_t>(limit)) window = static_cast<size_t>(limit);
  const void* nl = std::memchr(p, '\n', window);
  if (!nl) return nullptr;
  const size_t n = static_cast<size_t>(static_cast<const unsigned char*>(nl) - p) + 1;
  const bool cr_end = n >= 2 && p[n - 2] == '\r';
  const size_t chars = n - (cr_end ? 1 : 0);
  if (chars > static_cast<size_t>(limit) - 1) return nullptr;
  const size_t body = chars - 1;  // characters before the newline (and its CR)
  if (std::memchr(p, '\r', body) || std::memchr(p, '\0', body)) return nullptr;
  stored = n;
  length = chars;
  return p;
}

size_t Stream::read_binary(unsigned char* out, size_t n) {
  size_t got = 0;
  while (got < n) {
    if (pos_ == end_) {
      // A large read goes straight into the caller's buffer.
      if (n - got >= buffer_size && !eof_ && !read_error_) {
        base_ += static_cast<int64_t>(end_);
        pos_ = end_ = 0;
        int64_t r = os_read(fd_, out + got, n - got, errno_);
        if (r < 0) {
          read_error_ = true;
          break;
        }
        if (r == 0) {
          eof_ = true;
          break;
        }
        got += static_cast<size_t>(r);
        base_ += r;
        continue;
      }
      if (!fill()) break;
    }
    size_t take = end_ - pos_;
    if (take > n - got) take = n - got;
    std::memcpy(out + got, buf_ + pos_, take);
    pos_ += take;
    got += take;
  }
  return got;
}

size_t Stream::read_text(unsigned char* out, size_t n) {
  size_t got = 0;
  while (got < n) {
    if (pos_ == end_ && !fill()) break;
    const unsigned char* p = buf_ + pos_;
    size_t window = end_ - pos_;
    if (window > n - got) window = n - got;
    const void* cr = std::memchr(p, '\r', window);
    size_t span = cr ? static_cast<size_t>(static_cast<const unsigned char*>(cr) - p) : window;
    std::memcpy(out + got, p, span);
    got += span;
    pos_ += span;
    if (cr) ++pos_;
  }
  return got;
}

size_t Stream::read_slow(void* buf, size_t n) {
  if (fd_ < 0 || writing_) return 0;
  auto* out = static_cast<unsigned char*>(buf);
  return text_ ? read_text(out, n) : read_binary(out, n);
}

int Stream::getc() {
  for (;;) {
    if (fd_ < 0 || writing_) return -1;
    if (pos_ == end_ && !fill()) return -1;
    unsigned char c = buf_[pos_++];
    if (text_ && c == '\r') continue;
    return c;
  }
}

unsigned char* Stream::reserve_slow(size_t n) {
  if (fd_ < 0 || !writing_ || write_error_ || n > buffer_size) return nullptr;
  if (buffer_size - pos_ < n && !flush(true)) return nullptr;
  if (buffer_size - pos_ < n && !flush()) return nullptr;
  return buf_ + pos_;
}

size_t Stream::write(const void* data, size_t n) {
  if (fd_ < 0 || !writing_ || write_error_) return 0;
  const auto* p = static_cast<const unsigned char*>(data);
  size_t done = 0;
  while (done < n) {
    if (pos_ + 2 > buffer_size && !flush(true)) return done;
    size_t room = buffer_size - pos_;
    size_t chunk = n - done;
    if (!text_) {
      if (chunk > room) chunk = room;
      std::memcpy(buf_ + pos_, p + done, chunk);
      pos_ += chunk;
      done += chunk;
      continue;
    }
    // Text mode: copy up to the next newline, then store it as CR LF.
    if (chunk > room - 1) chunk = room - 1;
    const void* nl = std::memchr(p + done, '\n', chunk);
    size_t span = nl ? static_cast<size_t>(static_cast<const unsigned char*>(nl) - (p + done))
                     : chunk;
    std::memcpy(buf_ + pos_, p + done, span);
    pos_ += span;
    done += span;
    if (nl) {
      buf_[pos_++] = '\r';
      buf_[pos_++] = '\n';
      ++done;
    }
  }
  return done;
}

size_t Stream::puts(const char* text) { return write(text, std::strlen(text)); }

// The section files' texts are printf formats, so the stream takes them as printf does.
int Stream::printf(const char* format, ...) {  // NOLINT(cert-dcl50-cpp)
  va_list args;
  va_start(args, format);
  std::string text;
  const bool ok = formatted(text, format, args);
  va_end(args);
  if (!ok) return -1;
  return write(text.data(), text.size()) == text.size() ? static_cast<int>(text.size()) : -1;
}

int Stream::seek(int64_t offset, int whence) {
  if (fd_ < 0) return -1;
  if (writing_ && !flush()) return -1;
  if (behind_ && !finish_behind()) return -1;
  if (whence == SEEK_CUR) offset += tell(), whence = SEEK_SET;
  int64_t where = os_seek(fd_, offset, whence, errno_);
  if (where < 0) return -1;
  base_ = where;
  pos_ = end_ = 0;
  eof_ = false;
  return 0;
}

// The writer thread's side of a stream: the window buf_ slides through the thread's
// buffers, and the flush points, the file offsets and the failures are the stream's own.
bool Stream::write_behind(Print print, size_t batch) {
  if (fd_ < 0 || !writing_ || !regular_ || write_error_ || behind_) return false;
  if (print) {
    held_.reset(new (std::nothrow) HeldText(print));
    if (!held_) return false;
    held_batch_ = batch;
  }
  behind_ = WriteBehind::start(fd_, base_, buffer_size, os_write_on_thread);
  if (!behind_) {
    held_.reset();
    return false;
  }
  unsigned char* window = behind_->first_window();
  if (pos_ > 0) std::memcpy(window, buf_, pos_);
  buf_ = window;
  return true;
}

void Stream::HeldRelease::operator()(HeldText* held) const { delete held; }

bool Stream::flush_behind(size_t out) {
  buf_ = behind_->pass(buf_, out, pos_ - out);
  base_ += static_cast<int64_t>(out);
  pos_ -= out;
  if (behind_failed()) return false;
  if (held_) held_->release(behind_->written_through());
  return true;
}

// True, with the stream's error set, when a write failed before the flushed end.
bool Stream::behind_failed() {
  if (!behind_->failed_before(base_, errno_)) return false;
  write_error_ = true;
  pos_ = 0;
  // The held text printed before the failed write goes out; the rest, printed after it,
  // the stream without the thread would never have reached.
  if (held_) {
    behind_->wait_written();
    held_->release(behind_->written_through());
    held_.reset();
  }
  // Ends the run unless the signal is ignored, as without the thread.
  if (errno_ == os_size_limit_reached) errno_ = os_raise_size_limit();
  return true;
}

bool Stream::settle() {
  if (!behind_ || write_error_) return !write_error_;
  if (!held_) behind_->wait_written();
  return !behind_failed();
}

bool Stream::hold(const char* text, size_t n) {
  if (!held_) return false;
  if (held_->size() >= held_batch_) held_->release(behind_->written_through());
  held_->add(base_, text, n);
  // Runs that write little (section files without data) wait for the thread now and then.
  constexpr size_t held_max = 64 * 1024;
  if (held_->size() > held_max) release_held();
  return true;
}

bool Stream::release_held() {
  if (!held_) return true;
  behind_->wait_written();
  if (behind_failed()) return false;
  held_->release(behind_->written_through());
  return true;
}

// Waits for the thread, ends it, and gives the stream its own buffer back.
bool Stream::finish_behind() {
  behind_->wait_written();
  const bool ok = !write_error_ && !behind_failed();
  if (held_) held_->release(behind_->written_through());
  held_.reset();
  behind_.reset();
  buf_ = storage_.get() + page_size;
  pos_ = 0;
  return ok;
}

}  // namespace veldor

// Buffered files in DOS-style text mode or in binary mode, over direct system calls.
#include "platform/stream.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <utility>

#include "platform/buffer_pool.h"
#include "platform/checksum.h"
#include "platform/crc_pieces.h"
#include "platform/formatted.h"
#include "platform/os.h"
#include "platform/write_behind.h"

namespace veldor {
namespace {

constexpr unsigned char end_of_file_mark = 26;  // text mode: nothing after it is read

// The pages of one buffer: a page in front (the slack before the data at its end), the
// buffer, and the slack past it.
constexpr size_t storage_size = Stream::page_size + Stream::buffer_size + Stream::read_slack;

}  // namespace

namespace stream_detail {

void StreamFields::PageRelease::operator()(unsigned char* pages) const {
  give_back_buffer(pages, storage_size);
}

void StreamFields::BehindEnd::operator()(WriteBehind* behind) const { delete behind; }

void StreamFields::PiecesEnd::operator()(CrcPieces* crc) const { delete crc; }

}  // namespace stream_detail

namespace {
// The output whose writer thread failed before its caller learnt of it: the console's text is
// dropped until then, as a one-thread run would have stopped at the failed write and printed
// nothing after it but the failure (reported in the place of that text).
Stream* text_dropper = nullptr;
}  // namespace

Stream::Stream() = default;
Stream::~Stream() {
  close();
  drop_reader();
}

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
    storage_.reset(take_buffer(storage_size));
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
  eof_ = read_error_ = write_error_ = text_lost_ = false;
  errno_ = 0;
  pos_ = end_ = 0;
  base_ = 0;
  crc_on_ = false;
  crc_ = 0;
  crc_pieces_.reset();
  by_name_ = false;
  limit_ = INT64_MAX;
}

// The steps before either open: the stream closed, the mode read, the buffer taken.
bool Stream::start_open(const char* mode, bool& write, bool& text) {
  close();
  drop_reader();
  if (!read_mode(mode, write, text)) {
    errno = EINVAL;
    return false;
  }
  return take_storage();
}

int Stream::open(const char* name, const char* mode, unsigned how) {
  bool write;
  bool text;
  if (!start_open(mode, write, text)) return -1;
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
  by_name_ = true;
  return 0;
}

int Stream::open_handle(FileHandle file, const char* mode) {
  bool write;
  bool text;
  if (!start_open(mode, write, text)) return -1;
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
  std::swap(static_cast<StreamFields&>(*this), static_cast<StreamFields&>(other));
  if (text_dropper == this || text_dropper == &other)
    text_dropper = text_dropper == this ? &other : this;
}

bool Stream::name_taken() const { return errno_ == EEXIST; }

bool Stream::name_is_link() const { return errno_ == ELOOP; }

int Stream::close() {
  if (text_dropper == this) text_dropper = nullptr;
  if (fd_ < 0) return 0;
  bool ok = true;
  if (behind_) {
    ok = finish_behind();
  } else if (writing_) {
    text_lost_ = write_error_ && dropped_text_;  // found first here, at the close
    ok = flush() && !write_error_;
  }
  if (int err = 0; !os_close(fd_, err) && writing_) {
    if (ok) errno_ = err;
    ok = false;
  }
  fd_ = no_file;
  writing_ = false;
  pos_ = end_ = 0;
  return ok ? 0 : -1;
}

// Refills the read buffer; false at the end of the file or on an error.
bool Stream::fill() {
  if (eof_ || read_error_ || fd_ < 0 || writing_) return false;
  base_ += static_cast<int64_t>(end_);
  pos_ = end_ = 0;
  if (read_into_buffer(errno_) < 0) {
    read_error_ = true;
    return false;
  }
  return end_ > 0;
}

int64_t Stream::read_into_buffer(int& err) {
  size_t room = buffer_size - end_;
  const int64_t left = limit_ - base_ - static_cast<int64_t>(end_);
  if (left < static_cast<int64_t>(room)) room = left > 0 ? static_cast<size_t>(left) : 0;
  const int64_t got = room == 0 ? 0 : os_read(fd_, buf_ + end_, room, err);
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

// Writes what is pending. With whole_pages only the whole pages of it go, and the rest
// moves to the front of the buffer: every write but a stream's last is then whole pages,
// starting on a page of the file and of the buffer.
bool Stream::flush(bool whole_pages) {
  if (!writing_ || pos_ == 0) return !write_error_;
  if (write_error_) return reported_failure();
  const size_t out = whole_pages ? pos_ - pos_ % page_size : pos_;
  if (out == 0) return true;
  // The writer thread's buffers are summed beside this thread as the thread takes them.
  // Without it, each block here, before it goes: a job summing it while it is written
  // saved nothing in paired runs (its bytes change as soon as the write returns).
  if (behind_) return flush_behind(out);
  if (crc_pieces_) {
    crc_pieces_->add_here(buf_, out);
  } else if (crc_on_) {
    crc_ = crc32_update(crc_, buf_, out);
  }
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
      // A large read goes straight into the caller's buffer (with no read limit to keep).
      if (n - got >= buffer_size && !eof_ && !read_error_ && limit_ == INT64_MAX) {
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
  if (write_error_) {
    reported_failure();
    return nullptr;
  }
  if (fd_ < 0 || !writing_ || n > buffer_size) return nullptr;
  if (buffer_size - pos_ < n && !flush(true)) return nullptr;
  if (buffer_size - pos_ < n && !flush()) return nullptr;
  return buf_ + pos_;
}

size_t Stream::write(const void* data, size_t n) {
  if (fd_ < 0 || !writing_) return 0;
  if (write_error_) {
    reported_failure();
    return 0;
  }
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
  if (behind_ && !finish_behind()) return -1;
  if (writing_ && !flush()) return -1;
  if (whence == SEEK_CUR) offset += tell(), whence = SEEK_SET;
  int64_t where = os_seek(fd_, offset, whence, errno_);
  if (where < 0) return -1;
  base_ = where;
  pos_ = end_ = 0;
  eof_ = false;
  return 0;
}

namespace {

// The output whose writer thread takes the console's text, and how much text it gathers
// before passing it on.
Stream* text_taker = nullptr;
size_t taker_batch = 0;

}  // namespace

// The writer thread's side of a stream: the window buf_ slides through the thread's
// buffers, and the flush points, the file offsets and the failures are the stream's own.
bool Stream::write_behind(Print print, size_t batch) {
  if (fd_ < 0 || !writing_ || !regular_ || write_error_ || behind_) return false;
  behind_.reset(WriteBehind::start(fd_, buffer_size, print).release());
  if (!behind_) return false;
  if (crc_pieces_) behind_->sum_into(crc_pieces_.get());
  unsigned char* window = behind_->first_window();
  if (pos_ > 0) std::memcpy(window, buf_, pos_);
  buf_ = window;
  if (print) {
    text_taker = this;
    taker_batch = batch;
  }
  return true;
}

void Stream::checksum_writes() {
  if (crc_on_) return;
  crc_on_ = true;
  crc_ = 0;
  // Without memory for the pieces, every block is summed here as it goes out.
  crc_pieces_.reset(new (std::nothrow) CrcPieces);
  if (crc_pieces_ && behind_) behind_->sum_into(crc_pieces_.get());
}

bool Stream::tail_holds(std::string_view text) {
  if (fd_ < 0 || writing_ || !regular_ || text.empty() || text.size() > tail_size) return false;
  // Without memory for it there is no look, which costs nothing but the time it saves.
  std::unique_ptr<char[]> tail(new (std::nothrow) char[tail_size]);
  if (!tail) return false;
  int err = 0;
  bool ok = false;
  size_t got = 0;
  const int64_t at = os_seek(fd_, 0, SEEK_CUR, err);
  const int64_t end = at < 0 ? -1 : os_seek(fd_, 0, SEEK_END, err);
  if (end >= 0) {
    const int64_t from = std::max<int64_t>(0, end - static_cast<int64_t>(tail_size));
    ok = os_seek(fd_, from, SEEK_SET, err) == from;
    while (ok && got < tail_size) {
      const int64_t n = os_read(fd_, tail.get() + got, tail_size - got, err);
      ok = n >= 0;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
  }
  if (at >= 0 && os_seek(fd_, at, SEEK_SET, err) != at) ok = false;
  if (!ok) {  // a failed read of the file, found by its reader at the next one
    read_error_ = true;
    errno_ = err;
    return false;
  }
  return std::string_view(tail.get(), got).find(text) != std::string_view::npos;
}

bool Stream::checksum_by_reading_back() {
  if (fd_ < 0 || !writing_ || !regular_ || !by_name_ || crc_on_ || reader_ != no_file) return false;
  int err = 0;
  reader_ = os_open_reading_back(fd_, err);
  return reader_ != no_file;
}

bool Stream::written_crc(uint32_t& crc) {
  if (reader_ != no_file) {
    // Closed, so every byte is in the file: base_ of them, from its start.
    int err = 0;
    const bool ok = crc32_of_file(reader_, base_, crc_, err);
    drop_reader();
    if (!ok) {
      errno_ = err;
      return false;
    }
  }
  crc = crc_pieces_ ? crc_pieces_->value() : crc_;
  return true;
}

void Stream::drop_reader() {
  if (reader_ == no_file) return;
  int ignored = 0;
  os_close(reader_, ignored);
  reader_ = no_file;
}

bool Stream::flush_behind(size_t out) {
  if (crc_on_ && !crc_pieces_) crc_ = crc32_update(crc_, buf_, out);
  buf_ = behind_->pass(buf_, out, pos_ - out);
  base_ += static_cast<int64_t>(out);
  pos_ -= out;
  return !behind_->stopped() || take_over_writer() || reported_failure();
}

// The writer thread stopped at a failed write: this thread writes what it left, and from
// here on the stream writes as it does without the thread. False, with the stream's error
// set, where that write fails too.
bool Stream::take_over_writer() {
  int err = 0;
  const bool ok = behind_->take_over(err);
  dropped_text_ = behind_->text_dropped();
  end_writer();
  if (ok) return true;
  write_error_ = true;
  errno_ = err;
  pos_ = 0;
  text_dropper = this;
  return false;
}

// Ends the writer thread; the bytes not yet flushed go back to the stream's own buffer.
bool Stream::reported_failure() {
  dropped_text_ = false;  // the caller learns of the failure now, and reports it here
  if (text_dropper == this) text_dropper = nullptr;
  return false;
}

void Stream::end_writer() {
  behind_->end_sums();
  unsigned char* own = storage_.get() + page_size;
  if (pos_ > 0) std::memmove(own, buf_, pos_);
  buf_ = own;
  if (text_taker == this) text_taker = nullptr;
  behind_.reset();
}

// Passes on what is pending, waits for the thread and ends it. A failure found here is the
// close's, reported in the place of the text dropped before it (text_lost).
bool Stream::finish_behind() {
  if (pos_ > 0) {
    if (crc_on_ && !crc_pieces_) crc_ = crc32_update(crc_, buf_, pos_);
    buf_ = behind_->pass(buf_, pos_, 0);
    base_ += static_cast<int64_t>(pos_);
    pos_ = 0;
  }
  behind_->wait_written();
  if (!behind_->stopped()) {
    end_writer();
    return true;
  }
  const bool ok = take_over_writer();
  text_lost_ = !ok && dropped_text_;
  if (text_dropper == this) text_dropper = nullptr;  // the caller learns of it from the result
  return ok;
}

bool queue_console_text(const char* text, size_t n) {
  if (text_dropper != nullptr) {
    text_dropper->dropped_text_ = true;
    return true;
  }
  Stream* taker = text_taker;
  if (taker == nullptr) return false;
  try {
    taker->behind_->text(text, n, taker_batch);
    if (taker->behind_->stopped()) taker->take_over_writer();
    return true;
  } catch (const std::exception&) {  // no memory to queue it: printed once the queue is
  }
  taker->behind_->wait_written();
  if (taker->behind_->stopped()) taker->take_over_writer();
  return false;
}

bool console_text_taken() { return text_taker != nullptr; }

void wait_console_text() {
  Stream* taker = text_taker;
  if (taker == nullptr) return;
  taker->behind_->wait_written();
  if (taker->behind_->stopped()) taker->take_over_writer();
}

}  // namespace veldor

// Buffered files in DOS-style text mode or in binary mode, over direct system calls.
//
// Text mode is the one piece of the old platform that the program relies on: every
// newline written is stored as CR LF; reading drops every CR and treats a byte 26 as
// the end of the file. In both modes a stream's position is the byte offset in the file
// as stored. Every failure (open, read, write, flush, close) is reported to the caller,
// with errno kept for a message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "platform/os.h"

namespace veldor {

class WriteBehind;
class CrcPieces;

namespace stream_detail {
// What a stream holds, apart from what it does: a stream swaps it whole (Stream::swap).
struct StreamFields {
  FileHandle fd_ = no_file;
  bool text_ = false;
  bool writing_ = false;
  bool eof_ = false;  // no more bytes: end of the file, or a byte 26 in text mode
  bool read_error_ = false;
  bool write_error_ = false;
  int errno_ = 0;
  bool regular_ = false;  // what the open file is, taken once when it is opened
  uint64_t dev_ = 0;
  uint64_t ino_ = 0;
  int64_t size_ = 0;
  // The buffer with its slack on both sides, in pages of their own (see page_size), from
  // platform/buffer_pool.h.
  struct PageRelease {
    void operator()(unsigned char* pages) const;
  };
  std::unique_ptr<unsigned char, PageRelease> storage_;
  unsigned char* buf_ = nullptr;
  size_t pos_ = 0;    // reading: next unread byte; writing: bytes pending
  size_t end_ = 0;    // reading: bytes in the buffer
  int64_t base_ = 0;  // file offset of buf_[0]
  // Reading: the stored offset where the file ends for this stream (Stream::limit).
  int64_t limit_ = INT64_MAX;
  // The writer thread, when there is one; buf_ then lies in its buffers, the window that
  // slides through them.
  struct BehindEnd {
    void operator()(WriteBehind* behind) const;
  };
  bool text_lost_ = false;     // see text_lost()
  bool dropped_text_ = false;  // console text dropped behind a failed write not yet reported
  // The CRC-32 of the flushed bytes (checksum_writes), summed beside this thread; declared
  // before behind_, whose sums go into it, so that it outlives the writer.
  struct PiecesEnd {
    void operator()(CrcPieces* crc) const;
  };
  std::unique_ptr<CrcPieces, PiecesEnd> crc_pieces_;
  bool crc_on_ = false;          // the flushed bytes are summed: in crc_pieces_, or here in crc_
  uint32_t crc_ = 0;             // without crc_pieces_ (no memory for it)
  bool by_name_ = false;         // opened here by its name (open), not a handle given
  FileHandle reader_ = no_file;  // checksum_by_reading_back's handle, kept past the close
  std::unique_ptr<WriteBehind, BehindEnd> behind_;
};

}  // namespace stream_detail

class Stream : private stream_detail::StreamFields {
 public:
  static constexpr size_t buffer_size = 256 * 1024;
  // Bytes before and past the buffer that hot paths may read (and ignore) without a
  // bounds test.
  static constexpr size_t read_slack_before = 32;
  static constexpr size_t read_slack = 64;
  // The buffer starts on a page and the slack before it fills the end of the page in
  // front: every read and write of the file starts on a page boundary, which the
  // kernel's copy does several times faster than from a buffer at a small offset.
  static constexpr size_t page_size = 4096;
  static_assert(read_slack_before <= page_size && buffer_size % page_size == 0);

  Stream();
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // How an output is created, for the writing modes (flags that may be combined).
  static constexpr unsigned create_new = 1;  // only when the name is free, in the same step
  static constexpr unsigned no_follow = 2;   // never through a symbolic link as the last part

  // Opens `name` with mode "r", "rt", "rb" (reading) or "w", "wt", "wb" (writing,
  // created or truncated; `how` as above). Returns 0, or -1 with errno set.
  int open(const char* name, const char* mode, unsigned how = 0);
  // Opens a handle of its own on the open file `file` (a duplicate, closed with the stream),
  // with `mode` as above: for reading from the file's start, for writing where the file
  // stands (standard output). Returns 0, or -1 with errno set.
  int open_handle(FileHandle file, const char* mode);
  // Flushes what is pending and closes. Returns -1 when this or any earlier write failed.
  int close();
  bool is_open() const { return fd_ >= 0; }
  // True when the open file is a regular file (not a directory, device or pipe).
  bool is_regular() const { return fd_ >= 0 && regular_; }
  // Device and inode of the open file, for telling whether two names are one file.
  bool identity(uint64_t& dev, uint64_t& ino) const {
    dev = dev_;
    ino = ino_;
    return fd_ >= 0;
  }

  // Reads a line as fgets does: at most n - 1 characters, up to and including the
  // newline, then a terminating zero. Returns nullptr when nothing could be read.
  char* read_line(char* buf, int n);
  // Reads up to n bytes; fewer only at the end of the file or on an error.
  size_t read(void* buf, size_t n) {
    if (!text_ && !writing_ && end_ - pos_ >= n) {  // the common case: all of it is buffered
      std::memcpy(buf, buf_ + pos_, n);
      pos_ += n;
      return n;
    }
    return read_slow(buf, n);
  }

  // Hot path of read_line for text streams: the next line when it lies wholly in the buffer,
  // holds no zero byte and no CR but one right before its newline, and has at most
  // limit - 2 characters before the newline, that is when read_line(buf, limit) would deliver
  // it whole. Returns its stored bytes and sets `stored` (bytes up to and including the
  // newline) and `length` (the characters read_line delivers, newline included); nothing is
  // consumed. nullptr when the caller must use read_line.
  const unsigned char* peek_line(int limit, size_t& stored, size_t& length);
  void consume(size_t stored) { pos_ += stored; }
  // How many unread bytes the buffer holds now (nothing is read).
  size_t unread() const { return writing_ ? 0 : end_ - pos_; }
  // The unread bytes in the buffer as stored (refilled first when empty), for readers that
  // take lines in place; nullptr with avail 0 at the end of the file.
  const unsigned char* buffered(size_t& avail) {
    if (!writing_ && pos_ < end_) {
      avail = end_ - pos_;
      return buf_ + pos_;
    }
    return buffered_slow(avail);
  }
  // The next character, 0 to 255, or -1 at the end of the file or on an error.
  int getc();

  // Writes n bytes (text mode: each newline stored as CR LF). Returns the number taken,
  // less than n once a write to the file has failed.
  size_t write(const void* data, size_t n);
  size_t puts(const char* text);
  // Formatted output; returns the number of characters, or -1 when the write failed.
  int printf(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // Hot-path access to the write buffer: room for n bytes (n <= buffer_size), stored
  // exactly as given, without the text-mode newline translation. nullptr after a failure.
  unsigned char* reserve(size_t n) {
    if (writing_ && !write_error_ && buffer_size - pos_ >= n) return buf_ + pos_;
    return reserve_slow(n);
  }
  void commit(size_t n) { pos_ += n; }
  // Free bytes in the write buffer: how much reserve can give without a flush.
  size_t room() const { return writing_ && !write_error_ ? buffer_size - pos_ : 0; }

  // The size of a regular file open for reading, as it was when opened; -1 for anything
  // else.
  int64_t regular_size() const { return fd_ >= 0 && !writing_ && regular_ ? size_ : -1; }

  // True when the last tail_size stored bytes of this regular file open for reading (all
  // of a smaller one) hold `text`: a look from the side, which leaves the reading as it was
  // (a failure of the look is the stream's read error, met by its next read).
  static constexpr size_t tail_size = 64 * 1024;
  bool tail_holds(std::string_view text);

  // Position as the stored byte offset; seek as lseek. Both -1 on failure.
  int64_t tell() const { return fd_ < 0 ? -1 : base_ + static_cast<int64_t>(pos_); }
  int seek(int64_t offset, int whence);
  // Reading stops at stored offset `end`, as at the end of the file (a seek keeps it): a
  // stretch of a file read as a file of its own. INT64_MAX: no limit.
  void limit(int64_t end) { limit_ = end; }

  // A regular file open for writing hands its writes to a thread of its own from here on
  // (platform/write_behind.h); false, and nothing changes, when it can't. Its flushes and
  // its failures stay where they were: a failed write shows at the first flush that
  // reaches it, or at close().
  //
  // With `print`, the console's text goes the same way until the close (queue_console_text):
  // printed by the thread with `print`, in pieces of `batch` bytes or more, each once the
  // output flushed before it is written, and dropped after a failed write. Only where
  // nothing is read from standard input meanwhile.
  using Print = void (*)(const char* text, size_t n);
  bool write_behind(Print print = nullptr, size_t batch = 0);
  // After a close that found a failed write: true when console text was dropped behind it,
  // so that the failure is to be reported in its place, whatever the caller knew before.
  bool text_lost() const { return text_lost_; }

  // Exchanges two streams, open files, buffers and all.
  void swap(Stream& other) noexcept;

  // From here on, the bytes that a file open for writing flushes are summed into a CRC-32:
  // see written_crc. With a writer thread, each of its buffers on a job of the pool while the
  // thread writes it (here on one processor); without one, each block here as it goes out.
  void checksum_writes();
  // Or, for a regular file that this stream created or truncated by its name: the CRC-32 of
  // the bytes written is taken when asked for, by reading the file back once it is closed
  // (nothing is summed as it goes out, nor read back unless asked). False, and nothing
  // changes, for anything else, or when the file cannot be opened for reading back: then
  // only checksum_writes() gives a CRC-32.
  bool checksum_by_reading_back();
  // Once closed, the CRC-32 of the bytes flushed since checksum_writes(), or of the file
  // read back (on jobs of the pool). False when that read failed, with errno in
  // error_number() (0: the file ended before the bytes written).
  bool written_crc(uint32_t& crc);

  bool eof() const { return eof_; }
  bool error() const { return read_error_ || write_error_; }
  int error_number() const { return errno_; }
  // Why the last open failed: the name was taken (create_new), or it is a link (no_follow).
  bool name_taken() const;
  bool name_is_link() const;

 private:
  bool fill();
  // Takes the buffer before an open; false (ENOMEM) when there is none.
  bool take_storage();
  bool start_open(const char* mode, bool& write, bool& text);
  // Makes the stream the reader or writer of fd, opened with `facts`.
  void adopt(FileHandle fd, const OpenFacts& facts, bool write, bool text);
  // Reads into the buffer's room after its end_ bytes: how many came (0 at the end of the
  // file, which sets eof_), or -1 with err set. In text mode a byte 26 among them ends the
  // file there.
  int64_t read_into_buffer(int& err);
  bool flush(bool whole_pages = false);
  size_t read_slow(void* buf, size_t n);
  const unsigned char* buffered_slow(size_t& avail);
  unsigned char* reserve_slow(size_t n);
  size_t read_binary(unsigned char* out, size_t n);
  size_t read_text(unsigned char* out, size_t n);
  bool flush_behind(size_t out);
  bool take_over_writer();
  // A write call that fails for an earlier failure: the caller learns of it now. False.
  bool reported_failure();
  void end_writer();
  bool finish_behind();
  void drop_reader();
  friend bool queue_console_text(const char* text, size_t n);
  friend void wait_console_text();
};

// While an output's writer thread takes the console's text (Stream::write_behind with a
// print), queues `text` behind the output flushed so far and returns true; false when the
// caller is to print it at once: no writer takes it, or a failed write of that output is
// known, the text before which has then been printed.
bool queue_console_text(const char* text, size_t n);
// True while an output's writer thread takes the console's text.
bool console_text_taken();
// Waits until the console text queued so far is printed (or dropped): before a read of
// standard input.
void wait_console_text();

}  // namespace veldor

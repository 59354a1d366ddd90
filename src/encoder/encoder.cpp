// The encoder: one input file to one section file, or to a run of numbered sections.
#include "encoder/encoder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "base/console.h"
#include "base/names.h"
#include "base/overwrite.h"
#include "base/settings.h"
#include "format/fastpath.h"
#include "format/layout.h"
#include "format/tables.h"
#include "platform/checksum.h"
#include "platform/file_facts.h"
#include "platform/files_ahead.h"
#include "platform/pool.h"
#include "platform/workers.h"

namespace veldor {
namespace {

// The encoder's messages.
constexpr const char* opening_message = "\nOpening input file %s for encoding...\n";
constexpr const char* input_error_message = "Error opening input file %s\n";
constexpr const char* writing_message = "\nWriting uuencoded file %s...";
constexpr const char* output_error_message = "\nError opening output file %s";
constexpr const char* table_error_message = "Unable to open external table file %s.\n";
// A failed write of a section file rings the bell twice before its message.
constexpr const char* write_error_alert = "\a\a";
constexpr const char* changed_size_message = "\nInput file %s changed size while it was read!\n";

// Address space kept back while a split runs on workers, for this thread's steps should it
// go on alone (a few buffers and their texts).
constexpr size_t split_headroom = 4 * 1024 * 1024;

// The encoded-size estimate: 1424 characters for every 1000 input bytes.
constexpr int64_t estimate_per_mille = 1424;

// The input file's own name while encode_file runs, for the messages about reading it: the
// sections carry --name's name instead, when it is given.
const char* input_name = nullptr;
const char* reading_name(const char* written) {
  return input_name != nullptr ? input_name : written;
}

int64_t total_bytes = 0;  // input bytes encoded so far in this run
int64_t next_update = 0;  // total_bytes beyond which the next tick is due
uint32_t input_crc = 0;   // with write_crc_line: the CRC-32 of the input encoded so far

// The sizes of a run, taken once from the input.
struct RunSizes {
  int64_t in_size = 0;       // the input's length
  int64_t out_size = 0;      // the encoded size, estimated
  int64_t tot_sections = 1;  // sections, estimated
  int64_t two_percent = 1;   // input bytes per tick
};

// The frame of a section up to the BEGIN cut line; false when a write failed.
bool write_section_head(Stream& outfile, const char* infilename, int section,
                        const RunSizes& sizes) {
  bool ok = true;
  if (section == 1) {
    ok &= outfile.printf(size_header_format, infilename, static_cast<long long>(sizes.in_size)) >=
          0;
    ok &= outfile.printf(encoded_size_format, " ", static_cast<long long>(sizes.out_size)) >= 0;
  }
  ok &= outfile.printf(section_line_format, infilename, section,
                       static_cast<long long>(sizes.tot_sections)) >= 0;
  ok &= outfile.puts(banner_text) == std::strlen(banner_text);
  ok &= outfile.puts(begin_cut_line) == std::strlen(begin_cut_line);
  return ok;
}

// Which of its messages the one-thread run prints at the end of a section.
enum class EndMessage { none, write_error, read_error };

// What writing a section came to.
struct SectionOutcome {
  int rcode = block_full;
  EndMessage message = EndMessage::none;
  int64_t coded = 0;  // input bytes coded into data lines
};

// With write_crc_line, the input bytes just coded go into the input's CRC-32: one step
// beside the coding, over the bytes as they were read.
void sum_input(const unsigned char* data, size_t n) {
  if (write_crc_line) input_crc = crc32_update(input_crc, data, n);
}

// The trailer of the last section: the zero-count line and the end line, and with
// write_crc_line the checksum line of the input, whose CRC-32 is `crc` (D51).
bool write_trailer(Stream& outfile, const char* infilename, uint32_t crc) {
  const unsigned char zero_count = char_set[0];
  if (outfile.write(&zero_count, 1) != 1 ||
      outfile.puts(end_line_text) != std::strlen(end_line_text))
    return false;
  return !write_crc_line ||
         outfile.printf(crc_line_format, infilename, static_cast<unsigned long>(crc)) >= 0;
}

// ---- The section writer ----
//
// One writer codes the data lines of a section, and the trailer where the input ends in
// it, whether the section's input bytes come from the input stream (the one-thread run)
// or from memory (a section read ahead for the workers). Both inputs keep the input
// stream's slack around their bytes, so that lines are coded in place.

// The input stream as the writer reads it in the one-thread run: the bytes coded go into
// the input's CRC-32 and the run's count, and tick the meter.
class StreamInput {
 public:
  StreamInput(Stream& infile, int64_t two_percent) : infile_(infile), two_percent_(two_percent) {}
  size_t unread() const { return infile_.unread(); }
  const unsigned char* buffered(size_t& avail) { return infile_.buffered(avail); }
  void consume(size_t n) { infile_.consume(n); }
  size_t read(unsigned char* to, size_t n) { return infile_.read(to, n); }
  bool failed() const { return infile_.error(); }
  // Full lines of line_bytes that can be coded before the next tick is due.
  static int64_t lines_to_tick(int line_bytes) {
    return (next_update - total_bytes) / line_bytes + 1;
  }
  void coded(const unsigned char* data, size_t n) {
    sum_input(data, n);
    total_bytes += static_cast<int64_t>(n);
    advance_progress(total_bytes, next_update, two_percent_);
  }
  static uint32_t crc() { return input_crc; }

 private:
  Stream& infile_;
  int64_t two_percent_;  // input bytes per tick
};

// A section's input bytes read ahead into memory, as the writer reads them on a worker:
// a failed read shows once the bytes read before it are used up, as on the stream.
class MemoryInput {
 public:
  MemoryInput(const unsigned char* data, size_t bytes, bool read_failed, uint32_t crc)
      : data_(data), left_(bytes), read_failed_(read_failed), crc_(crc) {}
  size_t unread() const { return left_; }
  const unsigned char* buffered(size_t& avail) {
    avail = left_;
    return data_;
  }
  void consume(size_t n) {
    data_ += n;
    left_ -= n;
  }
  size_t read(unsigned char* to, size_t n) {
    n = std::min(n, left_);
    std::memcpy(to, data_, n);
    consume(n);
    return n;
  }
  bool failed() const { return read_failed_ && left_ == 0; }
  static int64_t lines_to_tick(int /*line_bytes*/) { return INT64_MAX; }  // ticked when reported
  static void coded(const unsigned char* /*data*/, size_t /*n*/) {}
  uint32_t crc() const { return crc_; }

 private:
  const unsigned char* data_;
  size_t left_;
  bool read_failed_;
  uint32_t crc_;  // with write_crc_line, the CRC-32 of the input up to this section's end
};

// The begin line (section 1), the data lines and, where the input ends in the section,
// the trailer. Full lines are coded in runs straight from the input's buffer; a short
// last line takes its pad bytes from the line before it in this section, or zeros in a
// section whose first read is already short (D18). A section is full when one more line
// of the length just written could pass max_size; it always takes one line, however small
// max_size is. A failed read ends the section after the full lines read before it.
template <class Input>
SectionOutcome write_data_lines(Stream& outfile, Input& in, const char* infilename, int section) {
  SectionOutcome r;
  if (section == 1 && outfile.printf(begin_line_format, infilename) < 0)
    return {block_failed, EndMessage::write_error, 0};
  const int line_bytes = 3 * cells_per_line;
  const auto wanted = static_cast<size_t>(line_bytes);
  const int64_t full_out = data_line_length(line_bytes);
  const size_t full_stored = static_cast<size_t>(full_out) + 1;  // CR LF as stored
  // Not cleared between lines: the pad bytes of a short last line (the slack lets the
  // line coder work in whole vector rounds).
  alignas(32) unsigned char inbuf[encode_slack_before + line_buffer_size + encode_slack_after] = {};
  unsigned char* const indata = inbuf + encode_slack_before;
  // The last line coded in place: the pad bytes of a short line after it come from there.
  const unsigned char* previous = nullptr;
  int64_t section_bytes = 0;  // characters of data lines in this section so far
  // The input may be coded in place: its slack covers the coder's reads.
  static_assert(Stream::read_slack_before >= encode_slack_before &&
                Stream::read_slack >= encode_slack_after);
  for (;;) {
    // A run: the full lines that stand whole in the input's buffer, fit the output buffer,
    // and come before the next tick and before the section is full.
    const size_t room = outfile.room();
    const int64_t fit_output = room > encode_slack_after
                                   ? static_cast<int64_t>((room - encode_slack_after) / full_stored)
                                   : 0;
    int64_t lines = std::min(
        {static_cast<int64_t>(in.unread() / wanted), fit_output, in.lines_to_tick(line_bytes)});
    if (multiple_output)
      lines = std::min(lines, std::max<int64_t>(1, (max_size - section_bytes) / full_out));
    int bytes_in = line_bytes;
    const unsigned char* line;
    if (lines > 0) {
      size_t avail;
      line = in.buffered(avail);
      const auto count = static_cast<size_t>(lines);
      unsigned char* out = outfile.reserve(count * full_stored + encode_slack_after);
      outfile.commit(encode_lines_stored(line, out, line_bytes, count));
      in.consume(count * wanted);
      previous = line + (count - 1) * wanted;
    } else {
      // The next line alone: in place when it stands whole in the buffer, else read into
      // indata, the previous line kept there first as the pad.
      if (in.unread() < wanted && previous) std::memcpy(indata, previous, wanted);
      previous = nullptr;
      size_t avail;
      const unsigned char* p = in.buffered(avail);
      if (avail >= wanted) {
        in.consume(wanted);
        line = previous = p;
      } else {
        line = indata;
        bytes_in = static_cast<int>(in.read(indata, wanted));
      }
      if (bytes_in <= 0 || in.failed()) break;
      const size_t stored = static_cast<size_t>(data_line_length(bytes_in)) + 1;
      unsigned char* out = outfile.reserve(stored + encode_slack_after);
      if (!out) return {block_failed, EndMessage::write_error, r.coded};
      outfile.commit(encode_line_stored(line, out, bytes_in));
      lines = 1;
    }
    const auto coded = static_cast<size_t>(lines * bytes_in);
    r.coded += static_cast<int64_t>(coded);
    in.coded(line, coded);
    const int64_t bytes_out = data_line_length(bytes_in);
    section_bytes += lines * bytes_out;
    if (multiple_output && section_bytes + bytes_out > max_size) return r;
  }
  if (in.failed()) return {block_failed, EndMessage::read_error, r.coded};
  if (!write_trailer(outfile, infilename, in.crc()))
    return {block_failed, EndMessage::write_error, r.coded};
  r.rcode = block_done;
  return r;
}

// Opens the input and takes its sizes; false, after the message, when it is no regular
// file that can be read and sized.
bool open_input(Stream& infile, const char* infilename, RunSizes& sizes) {
  int64_t in_size = -1;
  const int opened = input_file != no_file ? infile.open_handle(input_file, "rb")
                                           : infile.open(infilename, "rb");
  if (opened == 0 && infile.is_regular()) in_size = filesize(infile);
  if (in_size < 0) {
    report(opened == 0 ? 0 : infile.error_number(), input_error_message, infilename);
    return false;
  }
  sizes.in_size = in_size;
  sizes.out_size = in_size * estimate_per_mille / 1000;
  sizes.tot_sections = multiple_output ? (sizes.out_size + max_size - 1) / max_size : 1;
  sizes.two_percent = (in_size + 49) / 50 + 1;
  return true;
}

// The output name made from the input's: its extension replaced by "uue" or "xxe".
bool derive_output_name(const char* infilename, char* outfilename) {
  std::strcpy(outfilename, infilename);
  clear_extension(outfilename);
  if (append_name(outfilename, default_extension())) return true;
  report_name_too_long();
  return false;
}

// Names the section file, then creates it after the checks of open_output (the input
// itself is never written over). False, after the message, when it was not opened.
bool open_section_file(Stream& outfile, const Stream& infile, char* outfilename, int section) {
  if (multiple_output && !set_section_number(outfilename, section)) {
    report_name_too_long();
    return false;
  }
  say(writing_message, outfilename);
  const int opened = open_output(
      outfile, outfilename, "wt", [&infile](const char* name) { return same_file(name, infile); },
      NameFrom::user);
  if (opened == output_opened) return true;
  if (opened == output_failed) {
    report(outfile.error_number(), output_error_message, outfilename);
    press_key();
  }
  return false;
}

// The END cut line and the close of a section file, on every path that writes one; false
// when either failed.
bool end_section(Stream& outfile) {
  const bool end_ok = outfile.puts(end_cut_line) == std::strlen(end_cut_line);
  return outfile.close() == 0 && end_ok;
}

// The END cut line and the close of a section file; a failure there is reported unless
// the section's failure already was (and was not lost behind the writer thread's failure).
int finish_section(Stream& outfile, const char* outfilename, int rcode) {
  if (end_section(outfile)) return rcode;
  if (rcode != block_failed || outfile.text_lost())
    report_write_error(outfilename, write_error_alert, outfile.error_number());
  return block_failed;
}

// One section file, from its name to its close. What encode_block returned for it, or
// block_failed when the section could not be begun.
int encode_section(Stream& infile, const char* infilename, char* outfilename, int section,
                   const RunSizes& sizes) {
  Stream outfile;
  if (!open_section_file(outfile, infile, outfilename, section)) return block_failed;
  const int64_t expected = multiple_output ? std::min<int64_t>(sizes.out_size, max_size)
                                           : sizes.out_size;
  if (expected >= write_behind_min) outfile.write_behind(console_print, console_print_batch());
  if (!write_section_head(outfile, infilename, section, sizes)) {
    report_write_error(outfilename, write_error_alert, outfile.error_number());
    return finish_section(outfile, outfilename, block_failed);
  }
  if (ext_set && read_external_set() != 0) {
    // The section stays as far as it was written: nothing more, not even its END line.
    report(0, table_error_message, external_table_name);
    outfile.close();
    return block_failed;
  }
  if (table_output) write_table(outfile);
  const int rcode = encode_block(infile, outfile, infilename, outfilename, section,
                                 sizes.two_percent);
  return finish_section(outfile, outfilename, rcode);
}

// The sections of the run one after the other from `first` on; what the last one returned.
int encode_sections(Stream& infile, const char* infilename, char* outfilename,
                    const RunSizes& sizes, int first = 1) {
  int rcode = block_full;
  for (int section = first; rcode == block_full; ++section) {
    rcode = encode_section(infile, infilename, outfilename, section, sizes);
  }
  return rcode;
}

// ---- Split runs on worker threads ----
//
// Once its input bytes are known, a section file depends on nothing else: workers create
// and fill section files while this thread reads the input as the one-thread run reads
// it, and reports the sections in their order with the messages and progress marks of
// the one-thread run. Where a worker could not do its part (the name taken, no descriptor,
// memory or space left, a failed write), every file that workers created from that section
// on is removed, and this thread writes the sections from there one by one with the
// one-thread steps (checks, messages), so that it meets the same limits where the
// one-thread run meets them. When a section ends the run (the input's end, a failure),
// every file that workers created for later sections is removed again, so what is left on
// disk is what the one-thread run leaves; a signal that ends the run removes them too
// (platform/files_ahead.h).

// One section of a split on worker threads.
struct SectionJob {
  int section = 0;
  char name[name_buffer_size] = {};
  bool name_ok = false;
  std::unique_ptr<unsigned char[]> storage;  // the input bytes, with slack on both sides
  unsigned char* input = nullptr;
  size_t bytes = 0;          // input bytes of this section
  bool input_ended = false;  // the trailer follows this section's data lines
  uint32_t crc = 0;          // then, with write_crc_line, the input's CRC-32
  bool read_failed = false;  // reading the input failed after these bytes
  // Set on the worker, read after `done` (under the pool's lock).
  bool created = false;  // the worker created the file; otherwise it is left to this thread
  SectionOutcome outcome;
  bool done = false;
  FileAhead* ahead = nullptr;  // the file while it stands created ahead of its report
};

// A section file's text from its input bytes in memory, from its head to its close: what
// encode_section writes for it, with the message it would print at its end.
SectionOutcome write_section_from(Stream& outfile, const SectionJob& job, const char* infilename,
                                  const RunSizes& sizes) {
  SectionOutcome r{block_failed, EndMessage::write_error, 0};
  if (write_section_head(outfile, infilename, job.section, sizes)) {
    if (table_output) write_table(outfile);
    MemoryInput in(job.input, job.bytes, job.read_failed, job.crc);
    r = write_data_lines(outfile, in, infilename, job.section);
  }
  if (!end_section(outfile)) {
    if (r.rcode != block_failed) r.message = EndMessage::write_error;
    r.rcode = block_failed;
  }
  return r;
}

// The state of a split run on worker threads.
struct SplitRun {
  Stream& infile;
  const char* infilename;
  char* outfilename;
  const RunSizes& sizes;
  Workers& workers;
  std::vector<Stream> streams;  // one output stream for each worker
  std::vector<SectionJob> slots;
  std::unique_ptr<FileAhead[]> aheads;  // one for each slot, guarded while the run goes
  size_t capacity = 0;                  // input bytes of a full section
  int next_fill = 1;                    // the next section whose input is read
  int next_report = 1;                  // the next section reported
  bool more = true;                     // the input may hold another section
  bool trailer_next = false;     // a section of no data lines, with the trailer, is still due
  bool alone = false;            // this thread writes every section from here on
  Headroom* headroom = nullptr;  // released when this thread goes on alone
  SectionJob& slot(int section) { return slots[static_cast<size_t>(section) % slots.size()]; }
};

// Reads a section's input bytes through the input stream, a buffer at a time as the
// one-thread run reads them, up to a full section, the input's end or a failed read.
void read_section_input(Stream& infile, SectionJob& job, size_t capacity) {
  while (job.bytes < capacity) {
    size_t avail;
    const unsigned char* p = infile.buffered(avail);
    if (!p) {
      (infile.error() ? job.read_failed : job.input_ended) = true;
      return;
    }
    const size_t n = std::min(avail, capacity - job.bytes);
    std::memcpy(job.input + job.bytes, p, n);
    sum_input(p, n);
    infile.consume(n);
    job.bytes += n;
  }
}

// After a section that the input's end cut short: whether its short last line filled it,
// so that the trailer goes to one more section of its own, as the line count decides it.
bool short_line_fills(const SectionJob& job) {
  const int line_bytes = 3 * cells_per_line;
  const auto full = static_cast<int64_t>(job.bytes) / line_bytes;
  const int64_t rest = static_cast<int64_t>(job.bytes) - full * line_bytes;
  if (rest == 0) return false;
  const int64_t rest_out = data_line_length(rest);
  return full * data_line_length(line_bytes) + rest_out + rest_out > max_size;
}

// Creates and fills one section file on worker `worker`. A failure of its own (no memory,
// a failed write) leaves the file, if any, for this thread to remove and write again.
void work_section(SplitRun& run, SectionJob& job, unsigned worker) {
  Stream& outfile = run.streams[worker];
  SectionOutcome r;
  bool created = false;
  try {
    if (begin_create_ahead()) {
      created = outfile.open(job.name, "wt", Stream::create_new) == 0;
      if (created) job.ahead->created.store(1);
      end_create_ahead();
    }
    if (created) r = write_section_from(outfile, job, run.infilename, run.sizes);
  } catch (const std::exception&) {  // no memory: this thread writes it
    outfile.close();
    r = {block_failed, EndMessage::write_error, 0};
  }
  if (r.rcode == block_failed) take_size_limit_signal();  // met again where it is written
  job.created = created;
  job.outcome = r;
  run.workers.finished(job.done);
}

// Reads the next section's input and hands the section to a worker.
void start_section(SplitRun& run) {
  SectionJob& job = run.slot(run.next_fill);
  job.section = run.next_fill++;
  job.bytes = 0;
  job.input_ended = job.read_failed = job.created = job.done = false;
  if (run.trailer_next) {
    job.input_ended = true;
  } else {
    read_section_input(run.infile, job, run.capacity);
  }
  job.crc = input_crc;
  if (job.input_ended && !run.trailer_next && short_line_fills(job)) {
    job.input_ended = false;
    run.trailer_next = true;
  } else {
    run.more = !job.input_ended && !job.read_failed;
    run.trailer_next = false;
  }
  job.name_ok = section_name(run.outfilename, job.section, job.name);
  job.ahead->name = job.name;  // not marked: the name stays put while it is
  if (!job.name_ok || run.alone) {
    job.done = true;  // left to this thread, which reports the name
    return;
  }
  try {
    run.workers.queue([&run, &job](unsigned worker) { work_section(run, job, worker); });
  } catch (const std::exception&) {  // no memory for the job: left to this thread
    job.done = true;
  }
}

// Waits for every section handed out from `first` on and removes the files that workers
// created for them: this thread writes them, if the run gets there.
void remove_sections_from(SplitRun& run, int first) {
  for (int section = first; section < run.next_fill; ++section) {
    SectionJob& job = run.slot(section);
    run.workers.wait([&job] { return job.done; });
    if (job.created) remove_entry(job.name);
    job.ahead->created.store(0);
    job.created = false;
  }
}

// True when the workers did not do their part for this section: a read that failed is the
// input's, and is reported as the one-thread run reports it.
bool worker_failed(const SectionJob& job) {
  return !job.created ||
         (job.outcome.rcode == block_failed && job.outcome.message != EndMessage::read_error);
}

// Reports a section in the one-thread order: its name, its progress marks, the message at
// its end. From a section that the workers did not do on, this thread writes every section
// with the one-thread steps, the workers' files from there removed first.
int report_section(SplitRun& run, SectionJob& job) {
  if (!run.alone && worker_failed(job)) {
    run.alone = true;
    run.more = false;
    remove_sections_from(run, job.section);
    run.streams.clear();  // the workers' buffers go back to the pool
    run.headroom->release();
  }
  if (job.created) {
    set_section_number(run.outfilename, job.section);
    note_output_written(run.outfilename);
    say(writing_message, run.outfilename);
    // Reported: it stays, as the one-thread run's file made after that message stays.
    job.ahead->created.store(0);
  } else {
    Stream outfile;
    if (!open_section_file(outfile, run.infile, run.outfilename, job.section)) return block_failed;
    job.outcome = write_section_from(outfile, job, run.infilename, run.sizes);
  }
  total_bytes += job.outcome.coded;
  while (total_bytes > next_update) {
    update_progress(1);
    next_update += run.sizes.two_percent;
  }
  if (job.outcome.message == EndMessage::write_error)
    report_write_error(run.outfilename, write_error_alert);
  if (job.outcome.message == EndMessage::read_error)
    report_read_error(reading_name(run.infilename), run.infile.error_number());
  return job.outcome.rcode;
}

// Input buffers for the sections in flight, with the slack that the line coder reads.
void make_slots(SplitRun& run, size_t count) {
  const int line_bytes = 3 * cells_per_line;
  const int64_t lines = std::max<int64_t>(1, max_size / data_line_length(line_bytes));
  run.capacity = static_cast<size_t>(lines * line_bytes);
  run.slots = std::vector<SectionJob>(count);
  run.aheads = std::make_unique<FileAhead[]>(count);
  for (size_t i = 0; i < count; ++i) run.slots[i].ahead = &run.aheads[i];
  for (auto& job : run.slots) {
    job.storage = std::make_unique<unsigned char[]>(Stream::read_slack_before + run.capacity +
                                                    Stream::read_slack);
    job.input = job.storage.get() + Stream::read_slack_before;
  }
}

// The sections of a split run on worker threads; what the last one reported returned.
// Where the workers were given up, the sections after theirs follow on this thread.
int encode_sections_parallel(Stream& infile, const char* infilename, char* outfilename,
                             const RunSizes& sizes, Workers& workers, Headroom& headroom) {
  SplitRun run{infile, infilename, outfilename, sizes, workers, {}, {}, {}};
  run.headroom = &headroom;
  try {
    run.streams = std::vector<Stream>(workers.count());
    make_slots(run, 8 * static_cast<size_t>(workers.count()));
  } catch (const std::exception&) {  // no memory for the workers' part: one thread
    run.slots.clear();
    run.streams.clear();
    headroom.release();
    return encode_sections(infile, infilename, outfilename, sizes);
  }
  const FilesAheadGuard guard(run.aheads.get(), run.slots.size());
  prepare_encoding();
  total_bytes = 0;
  next_update = sizes.two_percent;
  input_crc = 0;
  const auto window = static_cast<int>(run.slots.size());
  for (;;) {
    // The free slots are filled in batches, so that the workers are woken once a batch.
    if (run.more && run.next_fill - run.next_report <= window / 2) {
      while (run.more && run.next_fill - run.next_report < window) start_section(run);
      workers.start();
    }
    if (run.next_report == run.next_fill)
      return encode_sections(infile, infilename, outfilename, sizes, run.next_fill);
    SectionJob& job = run.slot(run.next_report);
    workers.wait([&job] { return job.done; });
    const int rcode = report_section(run, job);
    if (rcode != block_full) {
      remove_sections_from(run, run.next_report + 1);
      return rcode;
    }
    ++run.next_report;
  }
}

// How many worker threads this run writes its sections on: only where no question can be
// asked and every section stays in the stream's buffer until its close (0: one thread).
unsigned split_threads(const RunSizes& sizes) {
  if (!multiple_output || interactive || ext_set || max_size > max_size_option_max) return 0;
  if (sizes.in_size < split_threads_min) return 0;
  const unsigned threads = std::min(usable_processors(), 8U);
  if (threads > 1) return threads;
  return split_threads_min == 0 ? 2 : 0;
}
}  // namespace

int encode_block(Stream& infile, Stream& outfile, const char* infilename, const char* outfilename,
                 int section, int64_t two_percent) {
  prepare_encoding();
  if (section == 1) {
    total_bytes = 0;
    next_update = two_percent;
    input_crc = 0;
  }
  StreamInput in(infile, two_percent);
  const SectionOutcome r = write_data_lines(outfile, in, infilename, section);
  // A failed write found before the read is the one reported, as without a writer thread.
  if (r.message == EndMessage::read_error && !outfile.error()) {
    report_read_error(reading_name(infilename), infile.error_number());
  } else if (r.message != EndMessage::none) {
    report_write_error(outfilename, write_error_alert, outfile.error_number());
  }
  return r.rcode;
}

int encode_file(const char* infilename, char* outfilename) {
  if (refuse_long_name(infilename) || refuse_long_name(outfilename) ||
      (encode_name != nullptr && refuse_long_name(encode_name)))
    return -1;
  say(opening_message, infilename);
  Stream infile;
  RunSizes sizes;
  if (!open_input(infile, infilename, sizes)) return -1;
  // The begin and section lines carry --name's name, and the output names derive from it.
  const char* written = encode_name != nullptr ? encode_name : infilename;
  if (outfilename[0] == '\0' && !derive_output_name(written, outfilename)) return -1;
  start_progress();

  // No threads start for a one-thread run; where none could be started, or the address
  // space is too tight to keep room for this thread's own steps beside them, it runs alone.
  input_name = infilename;
  const unsigned threads = split_threads(sizes);
  Headroom headroom(threads > 0 ? split_headroom : 0);
  Workers workers(headroom.held() ? threads : 0);
  // No worker could start: the room kept for this thread is its own again.
  if (workers.count() == 0) headroom.release();
  const int rcode = workers.count() > 0 ? encode_sections_parallel(infile, written, outfilename,
                                                                   sizes, workers, headroom)
                                        : encode_sections(infile, written, outfilename, sizes);
  input_name = nullptr;
  infile.close();
  if (rcode != block_done) return -1;
  // The trailer was written, but the size header would not match the data.
  if (total_bytes != sizes.in_size) {
    report(0, changed_size_message, infilename);
    return -1;
  }
  return 0;
}

}  // namespace veldor

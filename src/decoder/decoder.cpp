// The decoder: one section file, or a merged run of numbered ones, to the original bytes.
#include "decoder/decoder.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/console.h"
#include "base/names.h"
#include "base/overwrite.h"
#include "base/settings.h"
#include "decoder/reader.h"
#include "decoder/runs.h"
#include "format/codec.h"
#include "format/fastpath.h"
#include "format/layout.h"
#include "format/tables.h"
#include "platform/file_facts.h"

namespace veldor {
namespace {

// Longest name taken from a begin line, after its directory part is dropped.
constexpr size_t begin_name_max = 255;

// ---- Messages --------------------------------------------------------------------------

// The decoder's texts.
constexpr const char* opening_message = "Opening input file %s for decoding...\n";
constexpr const char* no_input_message = "Unable to open input file %s!\n";
constexpr const char* no_next_message = "    Unable to open next file (%s)\n";
constexpr const char* no_more_message = "    ...assuming no more sections.";
constexpr const char* naming_message = "    uudecoded output file will be named %s\n";
constexpr const char* output_error_message = "Error opening output file %s\n";
constexpr const char* invalid_name_message = "Invalid file name in begin line!\n";
constexpr const char* long_name_message =
    "File name in begin line too long (the limit is %zu characters)!\n";
constexpr const char* bad_first_line_message = "Error in file %s";
constexpr const char* no_data_message = "\aNo legitimate data found!\n";
constexpr const char* cut_short_message = "\nSection file %s ends before its END cut line!\n";
constexpr const char* foreign_message = "\nSection file %s does not belong to this run!\n";
constexpr const char* no_end_message = "'end' line not found!\n";
constexpr const char* size_mismatch_message =
    "\nDecoded %lld bytes, but the size header says %lld!\n";
// Line numbers are 64-bit everywhere (D19), also where long is not.
constexpr const char* damaged_message = "\nFile corrupted!  Damaged data line %lld\n";
constexpr const char* crc_mismatch_message =
    "\nDecoded bytes do not match the crc32 of the section file!\n";

// The failed write of the output rings no bell.
constexpr const char* no_alert = "";

// A message after which an interactive user must press a key: the decode stops.
void report_and_pause(const char* format, const char* name, int err = 0) {
  report(err, format, name);
  press_key();
}
void report_read_error_and_pause(const char* infilename, int err) {
  report_read_error(infilename, err);
  press_key();
}

// ---- The state of one decode -----------------------------------------------------------

// The progress meter of a decode, driven by how far the section files have been read.
struct Meter {
  int64_t two_percent = 1;
  int64_t total_bytes = 0;  // input consumed so far, over all section files
  int64_t next_update = 0;  // total_bytes must pass it for the next tick
  int64_t last_ftell = 0;   // the input's position at the last update; 0 in a new file

  void update_position(const Stream& infile) {
    const int64_t cur_ftell = infile.tell();
    total_bytes += cur_ftell - last_ftell;
    last_ftell = cur_ftell;
  }
  void tick() { advance_progress(total_bytes, next_update, two_percent); }
};

struct Decode {
  Decode(const char* input_name, char* output_name)
      : tempfilename(input_name), outfilename(output_name) {}

  const char* tempfilename;  // the input name as the caller gave it
  char* outfilename;         // the caller's output-name buffer
  int section = 1;           // the section file being read
  int64_t place = 1;         // merging: the section being read, counted over all files (D49)
  int line_excess = 0;
  bool failed = false;     // something failed that still lets the decode read on
  int64_t input_size = 0;  // stored bytes of every section file, as measured at the start
  Meter meter;
  Stream outfile;
  SectionLine first_line;                // the first file's counting section line
  const SectionRange* ranges = nullptr;  // an assembled run: its sections' stretches
  size_t range_count = 0;
  Stream kept;  // the file of the last stretch, kept open for the next
  const SectionRange* kept_for = nullptr;
  int64_t size_header = -1;     // the decoded size in the first file's size header
  bool crc_line = false;        // a checksum line followed the end line (D51)
  bool crc_line_ahead = false;  // one is known to come: the output is summed as it goes out
  int64_t section_files = 0;    // merging: NAME.1 to NAME.section_files were measured
  uint32_t crc = 0;             // the CRC-32 it gives
  // The current line; cleared, since the vector decoder reads past a line and ignores it.
  char indata[line_buffer_size] = {};
};

// Where a step left the section file it reads.
enum class At { data, end_line, end_of_file, bad_line, stopped };

// What comes after a section file.
enum class Next { section, done, stop };

// ---- Names and checks ------------------------------------------------------------------

// Forms the name of section file `section` from the name as given: the default
// extension when it has none, and with merging the section number as its extension.
bool section_file_name(const char* tempfilename, int section, char* infilename) {
  std::strcpy(infilename, tempfilename);
  if (!exact_input_names && no_extension(infilename) &&
      !append_name(infilename, default_extension()))
    return false;
  return !multiple_input || set_section_number(infilename, section);
}

// True when the name holds a control character (codes 1 to 31 and 127), which could
// drive the terminal it is printed on. Bytes from 128 up are allowed: UTF-8 names.
bool has_control_character(const char* name) {
  for (const auto* p = reinterpret_cast<const unsigned char*>(name); *p != '\0'; ++p) {
    if (*p < ' ' || *p == 127) return true;
  }
  return false;
}

// Checks the name a begin line gave (its directory part already dropped) before it
// names the output or is printed: false, after the message, for no name, ".", "..", a
// name with a control character, one that this system would not take as a file of the
// current directory, or a long one.
bool usable_begin_name(const char* name) {
  if (*name == '\0' || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 ||
      has_control_character(name) || !plain_file_name(name)) {
    report(0, "%s", invalid_name_message);
    return false;
  }
  if (std::strlen(name) > begin_name_max) {
    report(0, long_name_message, begin_name_max);
    return false;
  }
  return true;
}

// True when outfilename is one of the files this decode reads: the open input, or with
// merging any section file of the run that exists.
bool output_is_input(const char* outfilename, const char* tempfilename, const Stream& infile,
                     bool numbered = true) {
  if (same_file(outfilename, infile)) return true;
  FileIdentity output;
  if (!multiple_input || !numbered || !name_identity(outfilename, output)) return false;
  char name[name_buffer_size];
  for (int section = 1; section_file_name(tempfilename, section, name); ++section) {
    // One look for each section file; a second only for a name that leads nowhere, which
    // ends the run unless it is there all the same (a dangling link).
    if (FileIdentity identity; name_identity(name, identity)) {
      if (identity == output) return true;
    } else if (!entry_exists(name)) {
      break;
    }
  }
  return false;
}

// A later section whose counting section line (`seen`, `line`) does not carry its own
// place in the run (number, the first file's total and name field) is not part of it.
bool belongs_to_run(const Decode& run, bool seen, const SectionLine& line) {
  if (!run.first_line.valid || !seen) return true;
  if (!line.valid || line.number != run.place || line.total != run.first_line.total) return false;
  return line.name[0] == '\0' || run.first_line.name[0] == '\0' ||
         std::strcmp(line.name, run.first_line.name) == 0;
}

// ---- Decoding lines --------------------------------------------------------------------

// Decodes the plain data lines that follow, straight from the input buffer into the
// output buffer, in runs that end where the meter ticks: lines that hold exactly their
// count character and cells, end in CR LF or LF and decode cleanly. It stops at the first
// other line (an end line among them), which the general path then reads. false when
// the output can't be written.
bool decode_plain_run(Stream& infile, Stream& outfile, int line_excess, Meter& meter) {
  // Merging, the length test needs the excess, and the frame must be told from data.
  if (multiple_input && (line_excess != 0 || frame_may_pass_as_data())) return true;
  for (;;) {
    size_t avail;
    const unsigned char* in = infile.buffered(avail);
    if (avail == 0) return true;
    // Room for one more line of any length, as the general path asks for it.
    if (!outfile.reserve(line_buffer_size)) return false;
    const size_t room = outfile.room();
    unsigned char* out = outfile.reserve(room);
    // Read in place, and written with room for a line and its slack before each line.
    static_assert(Stream::read_slack >= decode_slack_after);
    static_assert(line_buffer_size >= decode_line_writes);
    const PlainLines run = decode_plain_lines(in, avail, out, room, line_buffer_size,
                                              meter.next_update - meter.total_bytes);
    if (run.lines == 0) return true;
    line_count += static_cast<int64_t>(run.lines);
    infile.consume(run.consumed);
    outfile.commit(run.produced);
    meter.update_position(infile);
    meter.tick();
  }
}

// Decodes one line into out by the reporting path, from its copy in indata: the byte
// count, or -1 after decode_line's report.
int decode_reporting(char* indata, const unsigned char* line, size_t chars, unsigned char* out) {
  if (line != reinterpret_cast<const unsigned char*>(indata)) {
    std::memcpy(indata, line, chars);
    indata[chars] = '\n';
    indata[chars + 1] = '\0';
  }
  return decode_line(reinterpret_cast<unsigned char*>(indata), out);
}

// A section out of its place inside a file (D49).
constexpr int line_foreign = line_damaged + 1;

// What a reader result means for the section file; a failed read, and the damage that the
// frame shows, are reported here.
At reader_result(int rc, const char* infilename, const Stream& infile, const SectionFrame& frame) {
  switch (rc) {
    case line_data:
      return At::data;
    case line_end:
      return At::end_line;
    case line_eof:
      return At::end_of_file;
    case line_foreign:
      report_and_pause(foreign_message, infilename);
      return At::stopped;
    case line_cut_short:
      report_and_pause(cut_short_message, infilename);
      return At::stopped;
    case line_damaged:
      report(0, damaged_message, static_cast<long long>(frame.damaged_line));
      return At::stopped;
    default:
      report_read_error_and_pause(infilename, infile.error_number());
      return At::stopped;
  }
}

// next_data_line for the run: a section that begins inside the file must be the one its
// place calls for (D49), or the result is line_foreign.
int next_line_of_run(Decode& run, Stream& infile, SectionFrame& frame, const unsigned char*& line,
                     size_t& chars) {
  for (;;) {
    const int rc = next_data_line(infile, run.indata, run.line_excess, frame, line, chars);
    if (rc != line_section) return rc;
    ++run.place;
    if (!belongs_to_run(run, frame.seen_part_line, frame.part_line)) return line_foreign;
  }
}

// The line loop: decodes the data line in indata and every data line after it, to the
// end line, the end of the file, a line that does not decode or an error.
At line_loop(Decode& run, Stream& infile, SectionFrame& frame, const char* infilename) {
  const unsigned char* line = reinterpret_cast<const unsigned char*>(run.indata);
  size_t chars = chars_before_newline(run.indata);
  prepare_decoding();
  int rc = line_data;
  while (rc == line_data) {
    // Lines decode straight into the output buffer; one that is not clean takes the
    // reporting path on its copy as read.
    unsigned char* out = run.outfile.reserve(line_buffer_size);
    if (!out) {
      report_write_error(run.outfilename, no_alert, run.outfile.error_number());
      return At::stopped;
    }
    // `line` is indata or a line in the input buffer; out has a line's room.
    static_assert(line_buffer_size >= decode_line_reads &&
                  Stream::read_slack >= decode_slack_after);
    static_assert(line_buffer_size >= decode_line_writes);
    int num_bytes = decode_line_clean(line, chars, out);
    if (num_bytes < 0) num_bytes = decode_reporting(run.indata, line, chars, out);
    if (num_bytes < 0) return At::bad_line;
    run.outfile.commit(static_cast<size_t>(num_bytes));
    run.meter.update_position(infile);
    run.meter.tick();
    if (!decode_plain_run(infile, run.outfile, run.line_excess, run.meter)) break;
    rc = next_line_of_run(run, infile, frame, line, chars);
  }
  // A failed write found so far is reported before the loop's end, as without a writer.
  if (run.outfile.error()) {
    report_write_error(run.outfilename, no_alert, run.outfile.error_number());
    return At::stopped;
  }
  return reader_result(rc, infilename, infile, frame);
}

// ---- The steps of a section file -------------------------------------------------------

// Sets up the progress meter from the size of the whole input.
void start_meter(Decode& run, char* infilename) {
  int64_t tot_size = 0;
  if (run.ranges != nullptr) {
    for (size_t i = 0; i < run.range_count; ++i)
      tot_size += run.ranges[i].end - run.ranges[i].start;
  } else if (multiple_input) {
    char sizename[name_buffer_size];
    std::strcpy(sizename, infilename);
    SectionSizes sizes;
    tot_size = get_size(sizename, &sizes);
    run.section_files = sizes.files;
  } else if (input_file != no_file) {
    tot_size = open_file_size(input_file);
  } else {
    tot_size = get_size(infilename);
  }
  run.input_size = tot_size;
  run.meter.two_percent = (tot_size + 49) / 50;
  // Only a file that grew while it was read can have a size of 0 here.
  if (run.meter.two_percent < 1) run.meter.two_percent = 1;
  run.meter.next_update = run.meter.two_percent;
  start_progress();
}

// A section file that cannot be opened: the decode fails; merging, the run ends there.
Next missing_section_file(Decode& run, const char* infilename, int err) {
  if (!multiple_input) {
    report(err, no_input_message, infilename);
    return Next::stop;
  }
  say(no_next_message, infilename);
  say("%s", no_more_message);
  press_key();
  if (!interactive) say("\n");
  run.failed = true;  // the run ended before its end line
  return Next::done;
}

// Names the output from the begin line, unless the caller gave a name; false after the
// message. Tells where the name came from.
bool name_output(Decode& run, const char* newfilename, NameFrom& from) {
  from = run.outfilename[0] == '\0' ? NameFrom::begin_line : NameFrom::user;
  if (from == NameFrom::begin_line) {
    if (!usable_begin_name(newfilename)) return false;
    std::strcpy(run.outfilename, newfilename);
  }
  say(naming_message, run.outfilename);
  return true;
}

// Whether a checksum line is to come (D51), from the end of the input: a single file's, or
// the last section file's of a merge. False after the message when that read failed.
bool look_for_crc_line(Decode& run, Stream& infile) {
  if (!multiple_input) {
    run.crc_line_ahead = infile.tail_holds(decoded_crc_mark);  // a failure: its next read's
    return true;
  }
  char name[name_buffer_size];
  Stream last;
  if (run.section_files < 1 ||
      !section_file_name(run.tempfilename,
                         static_cast<int>(std::min<int64_t>(run.section_files, INT32_MAX)), name) ||
      last.open(name, "rb") != 0)
    return true;  // met as a missing section file, if the merge gets there
  run.crc_line_ahead = last.tail_holds(decoded_crc_mark);
  if (last.error()) report_read_error_and_pause(name, last.error_number());
  return !last.error();
}

// Creates the output file after its checks (a begin line's name that is a link, one of
// the inputs, an existing file); false when it is not to be written.
bool create_output(Decode& run, Stream& infile, NameFrom from) {
  if (run.ranges == nullptr && !look_for_crc_line(run, infile)) return false;
  const int opened = open_output(
      run.outfile, run.outfilename, "wb",
      [&](const char* name) {
        return output_is_input(name, run.tempfilename, infile, run.ranges == nullptr);
      },
      from);
  if (opened == output_failed)
    report_and_pause(output_error_message, run.outfilename, run.outfile.error_number());
  if (opened != output_opened) return false;
  // The CRC-32 of the output, for a checksum line after the end line (D51), is summed as
  // the output goes out (beside this thread once a writer thread writes it) where one is
  // known to come: an assembled run's index saw it, the input's end holds one. Else a file
  // of ours is read back at the end if one came, which most decodes never need; anything
  // else (standard output, a pipe) is summed as it goes out.
  if (run.crc_line_ahead || !run.outfile.checksum_by_reading_back()) run.outfile.checksum_writes();
  return true;
}

// A large output is written by a writer thread, which takes the console's text too; not
// with a user to answer questions, who may be asked after a failed write that its queue
// has not shown yet. The decoded size is about three quarters of the input's. An output
// summed as it goes out has the thread from an eighth of that size: its sums then run
// beside the thread instead of here (from 8 MiB on by default, which paired runs of 8 and
// 32 MiB found faster; 2 MiB slower).
void start_writer(Decode& run) {
  const int64_t from = run.crc_line_ahead ? write_behind_min / 8 : write_behind_min;
  if (!interactive && run.input_size / 4 * 3 >= from)
    run.outfile.write_behind(console_print, console_print_batch());
}

// Where a failure of an assembled run was met: its section's file and the current line.
const char* failure_file = nullptr;
std::string failure_place() { return decode_failure_prefix(failure_file, line_count); }

// Names the place of every failure while an assembled run is decoded.
struct FailurePlaceScope {
  FailurePlaceScope() { console_failure_place(failure_place); }
  ~FailurePlaceScope() { console_failure_place(nullptr); }
  FailurePlaceScope(const FailurePlaceScope&) = delete;
  FailurePlaceScope& operator=(const FailurePlaceScope&) = delete;
};

// Failures of the output's name and creation are about the output, not a place in the
// input: they name none.
struct NoFailurePlace {
  explicit NoFailurePlace(bool on) : on_(on) {
    if (on_) console_failure_place(nullptr);
  }
  ~NoFailurePlace() {
    if (on_) console_failure_place(failure_place);
  }
  NoFailurePlace(const NoFailurePlace&) = delete;
  NoFailurePlace& operator=(const NoFailurePlace&) = delete;

 private:
  bool on_;
};

// The first section file: the begin line, the output file and the first data line.
At first_section(Decode& run, Stream& infile, SectionFrame& frame, const char* infilename) {
  char newfilename[name_buffer_size];
  const int found = get_outfilename(newfilename, infile, frame);
  if (found != 0)
    return found == line_read_error ? reader_result(found, infilename, infile, frame) : At::stopped;
  // Its data were written with a table that could not be read: the decode fails at its end.
  if (frame.table_failed) run.failed = true;
  if (frame.seen_section_line) run.first_line = frame.counting;
  run.size_header = frame.size_header;
  run.meter.update_position(infile);
  NameFrom from;
  {
    const NoFailurePlace unplaced(run.ranges != nullptr);
    if (!name_output(run, newfilename, from) || !create_output(run, infile, from))
      return At::stopped;
  }
  start_writer(run);
  const int excess = get_excess(infile, run.indata);
  if (excess == line_read_error) return reader_result(excess, infilename, infile, frame);
  if (excess < 0) {
    report_and_pause(bad_first_line_message, infilename);
    return At::stopped;
  }
  run.line_excess = excess;
  note_first_data_line(frame, std::strlen(run.indata));
  return At::data;
}

// A later section file: its first data line, and that the file belongs to the run.
At later_section(Decode& run, Stream& infile, SectionFrame& frame, const char* infilename) {
  ++run.place;
  const int rc = find_good_data_line(infile, run.indata, run.line_excess, frame);
  if (rc == line_eof) {
    if (frame.open_cut) {
      report_and_pause(cut_short_message, infilename);
    } else {
      report(0, "%s", no_data_message);
      press_key();
    }
    return At::stopped;
  }
  if (rc != line_read_error && !belongs_to_run(run, frame.seen_section_line, frame.counting))
    return reader_result(line_foreign, infilename, infile, frame);
  return reader_result(rc, infilename, infile, frame);
}

// What the end of a section file means for the run.
Next end_of_section_file(Decode& run, At at, const SectionFrame& frame, const char* infilename) {
  switch (at) {
    case At::end_line:
      return Next::done;
    case At::bad_line:
      run.failed = true;  // merging, the next section file is read all the same
      return multiple_input ? Next::section : Next::done;
    case At::end_of_file:
      if (!multiple_input) {
        report(0, "%s", no_end_message);
        run.failed = true;
        return Next::done;
      }
      if (frame.open_cut) {
        report_and_pause(cut_short_message, infilename);
        return Next::stop;
      }
      return Next::section;
    case At::data:
    case At::stopped:
      break;
  }
  return Next::stop;
}

// The line after the end line: a checksum line is noted for the end of the decode (D51).
At checksum_after_end_line(Decode& run, Stream& infile, const SectionFrame& frame,
                           const char* infilename) {
  const int found = read_checksum_line(infile, frame, run.crc);
  if (found == line_read_error) return reader_result(found, infilename, infile, frame);
  run.crc_line = found == 1;
  return At::end_line;
}

// An assembled run's stretch for the section to read, its file's name in infilename, and
// the line count where it starts; nullptr when the run has no more of them.
const SectionRange* next_range(Decode& run, char* infilename) {
  if (static_cast<size_t>(run.section) > run.range_count) return nullptr;
  const SectionRange& range = run.ranges[run.section - 1];
  std::snprintf(infilename, name_buffer_size, "%s", range.name);
  // The first file's count starts on its first line, as a decode's does; a later one's
  // goes on from the line before.
  line_count = run.section == 1 ? range.first_line : range.first_line - 1;
  return &range;
}

// Opens the section file to read: an assembled run's stretch (seeked to, read to its end
// alone; in the file of the last stretch when that is its file too), the given input, or
// the file of that name. 0, or -1 with errno in the stream.
int open_section_file(Decode& run, Stream& infile, const SectionRange* range,
                      const char* infilename) {
  if (range == nullptr)
    return input_file != no_file ? infile.open_handle(input_file, "rt")
                                 : infile.open(infilename, "rt");
  const SectionRange* last = run.kept_for;
  int opened = 0;
  if (last != nullptr && run.kept.is_open() && last->name == range->name &&
      last->file == range->file) {
    infile.swap(run.kept);
  } else {
    opened = range->file != no_file ? infile.open_handle(range->file, "rt")
                                    : infile.open(infilename, "rt");
  }
  if (opened != 0 || infile.seek(range->start, SEEK_SET) != 0) return -1;
  infile.limit(range->end);
  return 0;
}

// Reads one section file: open and check, its first data line, the line loop.
Next decode_section_file(Decode& run) {
  char infilename[name_buffer_size];
  const SectionRange* range = nullptr;
  if (run.ranges != nullptr) {
    range = next_range(run, infilename);
    if (range == nullptr) {  // the run's last section ended without its end line
      report(0, "%s", no_end_message);
      run.failed = true;
      return Next::done;
    }
  } else if (!section_file_name(run.tempfilename, run.section, infilename)) {
    report_name_too_long();
    return Next::stop;
  }
  if (run.section == 1) start_meter(run, infilename);
  say(opening_message, infilename);
  Stream infile;
  const int opened = open_section_file(run, infile, range, infilename);
  if (opened != 0 || !infile.is_regular())
    return missing_section_file(run, infilename, opened == 0 ? 0 : infile.error_number());
  // A later section file may be the output itself (the begin line named it): it is
  // never read back into itself.
  if (same_file(infile, run.outfile)) {
    report_output_is_input(run.outfilename);
    return Next::stop;
  }
  run.meter.last_ftell = range != nullptr ? range->start : 0;
  SectionFrame frame;
  At at = run.section == 1 ? first_section(run, infile, frame, infilename)
                           : later_section(run, infile, frame, infilename);
  if (at == At::data) at = line_loop(run, infile, frame, infilename);
  if (at == At::end_line) at = checksum_after_end_line(run, infile, frame, infilename);
  run.meter.update_position(infile);
  const Next next = end_of_section_file(run, at, frame, infilename);
  if (range != nullptr && infile.is_open()) {
    run.kept.swap(infile);  // for the next stretch, if it lies in the same file
    run.kept_for = range;
  }
  return next;
}

// The end of a decode: the output closed, and its size checked against the size header.
int finish(Decode& run) {
  const int64_t written = run.outfile.is_open() ? run.outfile.tell() : 0;
  if (run.outfile.is_open() && run.outfile.close() != 0) {
    report_write_error(run.outfilename, no_alert, run.outfile.error_number());
    return -1;
  }
  if (run.failed) return -1;
  // A line lost or added on the way, or a missing section, shows in the size.
  if (run.size_header >= 0 && written != run.size_header) {
    report(0, size_mismatch_message, static_cast<long long>(written),
           static_cast<long long>(run.size_header));
    return -1;
  }
  // A line that changed but kept its length shows in the checksum.
  uint32_t crc = 0;
  if (run.crc_line && !run.outfile.written_crc(crc)) {
    report_read_error_and_pause(run.outfilename, run.outfile.error_number());
    return -1;
  }
  if (run.crc_line && crc != run.crc) {
    report(0, "%s", crc_mismatch_message);
    return -1;
  }
  return 0;
}

// A decode that stopped. A failed write that the writer thread found before the text
// of the stop, which it then dropped, would have stopped the decode there: it is what is
// reported.
int stop(Decode& run) {
  if (run.outfile.close() != 0 && run.outfile.text_lost())
    report_write_error(run.outfilename, no_alert, run.outfile.error_number());
  return -1;
}

}  // namespace

int decode_sections(const SectionRange* ranges, size_t count, char* outfilename) {
  if (count == 0 || refuse_long_name(outfilename)) return -1;
  Decode run(ranges[0].name, outfilename);
  run.ranges = ranges;
  run.range_count = count;
  run.crc_line_ahead = std::any_of(ranges, ranges + count,
                                   [](const SectionRange& range) { return range.crc_line; });
  const FailurePlaceScope place;
  Next next = Next::section;
  for (; next == Next::section; ++run.section) {
    failure_file = ranges[std::min(static_cast<size_t>(run.section), count) - 1].name;
    next = decode_section_file(run);
  }
  return next == Next::done ? finish(run) : stop(run);
}

int decode_file(const char* tempfilename, char* outfilename) {
  if (refuse_long_name(tempfilename) || refuse_long_name(outfilename)) return -1;
  Decode run(tempfilename, outfilename);
  line_count = 1;
  Next next = Next::section;
  for (; next == Next::section; ++run.section) next = decode_section_file(run);
  return next == Next::done ? finish(run) : stop(run);
}

// ---- A protected run's sections, one at a time -------------------------------------------

namespace {

// Decodes the data lines from the one in `line` to the section's end into `out` from `n` on;
// the reader's result that ended them, or line_damaged for a line that does not decode,
// or line_cut_short for more than `most` bytes.
int decode_alone_lines(Stream& infile, SectionFrame& frame, char* indata, int excess, size_t most,
                       const unsigned char* line, size_t chars, std::vector<unsigned char>& out,
                       size_t& n) {
  prepare_decoding();
  int rc = line_data;
  while (rc == line_data) {
    // Room for a line and the fast path's slack, and for the plain lines in the buffer.
    if (out.size() < n + line_buffer_size)
      out.resize(std::max(out.size() * 2, n + line_buffer_size));
    int got = decode_line_clean(line, chars, out.data() + n);
    if (got < 0) got = decode_reporting(indata, line, chars, out.data() + n);
    if (got < 0) return line_damaged;
    n += static_cast<size_t>(got);
    if (excess == 0 && !frame_may_pass_as_data()) {
      size_t avail;
      const unsigned char* in = infile.buffered(avail);
      if (avail > 0) {
        const size_t room = out.size() - n;
        const PlainLines plain = decode_plain_lines(in, avail, out.data() + n, room,
                                                    line_buffer_size, INT64_MAX);
        line_count += static_cast<int64_t>(plain.lines);
        infile.consume(plain.consumed);
        n += plain.produced;
      }
    }
    if (n > most) return line_cut_short;
    rc = next_data_line(infile, indata, excess, frame, line, chars);
  }
  return rc;
}

}  // namespace

bool decode_section_alone(const SectionRange& range, bool first, int excess, size_t most,
                          std::vector<unsigned char>& out, SectionAlone& found) {
  const ConsoleMute mute;
  const int merging = multiple_input;
  multiple_input = flag_on;
  found = SectionAlone{};
  Stream infile;
  const int opened = range.file != no_file ? infile.open_handle(range.file, "rt")
                                           : infile.open(range.name, "rt");
  bool ok = opened == 0 && infile.seek(range.start, SEEK_SET) == 0;
  infile.limit(range.end);
  line_count = first ? range.first_line : range.first_line - 1;
  SectionFrame frame;
  char indata[line_buffer_size] = {};
  int rc = ok ? line_data : line_read_error;
  if (ok && first) {
    char name[name_buffer_size];
    rc = get_outfilename(name, infile, frame);
    if (rc == 0) {
      found.begin = true;
      found.name = name;
      found.size_header = frame.size_header;
      excess = get_excess(infile, indata);
      rc = excess >= 0 && !frame.table_failed ? line_data : line_damaged;
      found.excess = excess;
      note_first_data_line(frame, std::strlen(indata));
    }
  } else if (ok) {
    rc = find_good_data_line(infile, indata, excess, frame);
  }
  size_t n = 0;
  if (rc == line_data) {
    rc = decode_alone_lines(infile, frame, indata, excess, most,
                            reinterpret_cast<const unsigned char*>(indata),
                            chars_before_newline(indata), out, n);
  }
  found.bytes = n;
  found.over = rc == line_cut_short && n > most;
  if (!ok || rc == line_read_error)
    found.error = infile.error_number() != 0 ? infile.error_number() : EIO;
  if (rc == line_end) {
    found.end_line = true;
    const int crc = read_checksum_line(infile, frame, found.crc);
    found.crc_line = crc == 1;
    rc = crc == line_read_error ? crc : line_end;
  }
  multiple_input = merging;
  // An own section ends at its END cut line; the last one at its end line.
  found.whole = rc == line_end || (rc == line_eof && !frame.open_cut && frame.found_data);
  return found.whole;
}

bool create_assembled_output(Stream& out, char* outfilename, const char* begin_name) {
  NameFrom from = NameFrom::user;
  if (outfilename[0] == '\0') {
    from = NameFrom::begin_line;
    if (!usable_begin_name(begin_name)) return false;
    std::snprintf(outfilename, name_buffer_size, "%s", begin_name);
  }
  say(naming_message, outfilename);
  const int opened = open_output(
      out, outfilename, "wb", [](const char*) { return false; }, from);
  if (opened == output_failed) report(out.error_number(), output_error_message, outfilename);
  return opened == output_opened;
}

}  // namespace veldor

// The encoder: one input file to one section file, or to a run of numbered sections.
#include "encoder/encoder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/console.h"
#include "base/names.h"
#include "base/overwrite.h"
#include "base/settings.h"
#include "format/fastpath.h"
#include "format/layout.h"
#include "format/tables.h"
#include "platform/file_facts.h"

namespace veldor {
namespace {

// The encoder's messages.
constexpr const char* opening_message = "\nOpening input file %s for encoding...\n";
constexpr const char* input_error_message = "Error opening input file %s\n";
constexpr const char* writing_message = "\nWriting uuencoded file %s...";
constexpr const char* output_error_message = "\nError opening output file %s";
constexpr const char* table_error_message = "Unable to open external table file %s.\n";
constexpr const char* write_error_message = "\a\aError writing to output file %s\n";
constexpr const char* read_error_message = "Error reading input file %s\n";
constexpr const char* changed_size_message = "\nInput file %s changed size while it was read!\n";

// The encoded-size estimate: 1424 characters for every 1000 input bytes.
constexpr int64_t estimate_per_mille = 1424;

int64_t total_bytes = 0;  // input bytes encoded so far in this run
int64_t next_update = 0;  // total_bytes beyond which the next tick is due

// The sizes of a run, taken once from the input.
struct RunSizes {
  int64_t in_size = 0;       // the input's length
  int64_t out_size = 0;      // the encoded size, estimated
  int64_t tot_sections = 1;  // sections, estimated
  int64_t two_percent = 1;   // input bytes per tick
};

// Where the data lines of one section stand.
struct Block {
  Stream& infile;
  Stream& outfile;
  int line_bytes;         // the input bytes of a full line
  int64_t full_out;       // a full line's characters, its newline counted as one
  size_t full_stored;     // a full line's bytes as stored (CR LF)
  unsigned char* indata;  // the line buffer for lines that are not coded in place
  // The last line coded in place in the input buffer: the pad bytes of a short line
  // that follows it come from there.
  const unsigned char* previous = nullptr;
  int64_t two_percent;        // input bytes per tick
  int64_t section_bytes = 0;  // characters of data lines in this section so far
  // The output failed, found before a mark (see count_lines).
  bool output_failed = false;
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

// How many full lines the next run codes in one go, with the bytes and ticks of coding
// them one by one: lines that stand whole in the input buffer, fit the output buffer, and
// come before the next tick and before the section is full. 0: code the next line alone.
int64_t run_length(const Block& b) {
  const int64_t in_buffer = static_cast<int64_t>(b.infile.unread()) / b.line_bytes;
  const size_t room = b.outfile.room();
  const int64_t fit_output = room > encode_slack_after
                                 ? static_cast<int64_t>((room - encode_slack_after) / b.full_stored)
                                 : 0;
  const int64_t up_to_tick = (next_update - total_bytes) / b.line_bytes + 1;
  int64_t lines = std::min({in_buffer, fit_output, up_to_tick});
  if (multiple_output) {
    // At least one line: a section always takes one, however small max_size is.
    const int64_t up_to_full = std::max<int64_t>(1, (max_size - b.section_bytes) / b.full_out);
    lines = std::min(lines, up_to_full);
  }
  return lines;
}

// Codes `lines` full lines straight from the input buffer into the output buffer.
void code_run(Block& b, int64_t lines) {
  size_t avail;
  const unsigned char* in = b.infile.buffered(avail);
  const auto count = static_cast<size_t>(lines);
  unsigned char* out = b.outfile.reserve(count * b.full_stored + encode_slack_after);
  // The run is coded in place: the input buffer's slack covers the coder's reads.
  static_assert(Stream::read_slack_before >= encode_slack_before &&
                Stream::read_slack >= encode_slack_after);
  b.outfile.commit(encode_lines_stored(in, out, b.line_bytes, count));
  b.infile.consume(count * static_cast<size_t>(b.line_bytes));
  b.previous = in + (lines - 1) * b.line_bytes;
}

// The next line of input, in place when it stands whole in the input buffer, else read
// into indata. Returns its length: less than a full line only at the end of the input.
int next_line(Block& b, const unsigned char*& line) {
  const auto wanted = static_cast<size_t>(b.line_bytes);
  if (b.infile.unread() < wanted && b.previous) {
    // The previous line is kept as the pad before the buffer is refilled over it.
    std::memcpy(b.indata, b.previous, wanted);
  }
  b.previous = nullptr;
  size_t avail;
  const unsigned char* p = b.infile.buffered(avail);
  if (avail >= wanted) {
    b.infile.consume(wanted);
    line = b.previous = p;
    return b.line_bytes;
  }
  line = b.indata;
  return static_cast<int>(b.infile.read(b.indata, wanted));
}

// Codes one line straight into the output buffer; false when the output has failed.
bool code_line(Block& b, const unsigned char* line, int bytes_in) {
  const size_t stored = static_cast<size_t>(data_line_length(bytes_in)) + 1;
  unsigned char* out = b.outfile.reserve(stored + encode_slack_after);
  if (!out) return false;
  static_assert(Stream::read_slack_before >= encode_slack_before &&
                Stream::read_slack >= encode_slack_after);  // `line` may be in place too
  b.outfile.commit(encode_line_stored(line, out, bytes_in));
  return true;
}

// Counts lines of bytes_in bytes as written and ticks the meter; true when the section
// is full, that is when one more line of that length could pass max_size, or when the
// output failed (output_failed). A writer thread's failure is found before the next mark
// is printed, as it would be without the thread.
bool count_lines(Block& b, int64_t lines, int bytes_in) {
  const int64_t bytes_out = data_line_length(bytes_in);
  b.section_bytes += lines * bytes_out;
  total_bytes += lines * bytes_in;
  if (total_bytes > next_update &&
      (next_tick_marks() || total_bytes > next_update + b.two_percent) && !b.outfile.settle()) {
    b.output_failed = true;
    return true;
  }
  while (total_bytes > next_update) {
    update_progress(1);
    next_update += b.two_percent;
  }
  return multiple_output && b.section_bytes + bytes_out > max_size;
}

// The data lines of one section: block_full when the section is full, block_done at the
// end of the input (or at a failed read, which the caller tells apart), block_failed
// when the output failed.
int encode_data_lines(Block& b) {
  for (;;) {
    int64_t lines = run_length(b);
    int bytes_in = b.line_bytes;
    if (lines > 0) {
      code_run(b, lines);
    } else {
      const unsigned char* line;
      bytes_in = next_line(b, line);
      if (bytes_in <= 0 || b.infile.error()) return block_done;
      if (!code_line(b, line, bytes_in)) return block_failed;
      lines = 1;
    }
    if (count_lines(b, lines, bytes_in)) return b.output_failed ? block_failed : block_full;
  }
}

// The trailer of the last section: the zero-count line and the end line.
bool write_trailer(Stream& outfile) {
  const unsigned char zero_count = char_set[0];
  return outfile.write(&zero_count, 1) == 1 &&
         outfile.puts(end_line_text) == std::strlen(end_line_text);
}

// Opens the input and takes its sizes; false, after the message, when it is no regular
// file that can be read and sized.
bool open_input(Stream& infile, const char* infilename, RunSizes& sizes) {
  int64_t in_size = -1;
  if (infile.open(infilename, "rb") == 0 && infile.is_regular()) in_size = filesize(infile);
  if (in_size < 0) {
    say(input_error_message, infilename);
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
  if (append_name(outfilename, xx_set ? "xxe" : "uue")) return true;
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
    say(output_error_message, outfilename);
    press_key();
  }
  return false;
}

// The END cut line and the close of a section file; a failure there is reported unless
// the section's failure already was.
int finish_section(Stream& outfile, const char* outfilename, int rcode) {
  const bool end_ok = outfile.puts(end_cut_line) == std::strlen(end_cut_line);
  const bool close_ok = outfile.close() == 0;
  if (end_ok && close_ok) return rcode;
  if (rcode != block_failed) say(write_error_message, outfilename);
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
  if (expected >= write_behind_min) outfile.write_behind();
  if (!write_section_head(outfile, infilename, section, sizes)) {
    say(write_error_message, outfilename);
    return finish_section(outfile, outfilename, block_failed);
  }
  if (ext_set && read_external_set() != 0) {
    // The section stays as far as it was written: nothing more, not even its END line.
    say(table_error_message, external_table_name);
    outfile.close();
    return block_failed;
  }
  if (table_output) write_table(outfile);
  const int rcode = encode_block(infile, outfile, infilename, outfilename, section,
                                 sizes.two_percent);
  return finish_section(outfile, outfilename, rcode);
}

}  // namespace

int encode_block(Stream& infile, Stream& outfile, const char* infilename, const char* outfilename,
                 int section, int64_t two_percent) {
  // Not cleared between reads: a short last cell takes its pad bytes from the previous
  // line of this section, or zeros when it is the section's first. The slack around the
  // line lets the line coder work in whole vector rounds.
  alignas(32) unsigned char inbuf[encode_slack_before + line_buffer_size + encode_slack_after] = {};
  prepare_encoding();
  if (section == 1) {
    if (outfile.printf(begin_line_format, infilename) < 0) {
      say(write_error_message, outfilename);
      return block_failed;
    }
    total_bytes = 0;
    next_update = two_percent;
  }
  const int line_bytes = 3 * cells_per_line;
  const int64_t full_out = data_line_length(line_bytes);
  Block b{infile,
          outfile,
          line_bytes,
          full_out,
          static_cast<size_t>(full_out) + 1,
          inbuf + encode_slack_before,
          nullptr,
          two_percent};
  const int rcode = encode_data_lines(b);
  if (infile.error()) {
    // A writer thread's failure before the read's is the one reported, as without it.
    if (outfile.settle()) {
      say(read_error_message, infilename);
    } else {
      say(write_error_message, outfilename);
    }
    return block_failed;
  }
  if (rcode == block_failed || (rcode == block_done && !write_trailer(outfile))) {
    say(write_error_message, outfilename);
    return block_failed;
  }
  return rcode;
}

int encode_file(const char* infilename, char* outfilename) {
  if (refuse_long_name(infilename) || refuse_long_name(outfilename)) return -1;
  say(opening_message, infilename);
  Stream infile;
  RunSizes sizes;
  if (!open_input(infile, infilename, sizes)) return -1;
  if (outfilename[0] == '\0' && !derive_output_name(infilename, outfilename)) return -1;
  print_ruler();
  update_progress(0);

  int rcode = block_full;
  for (int section = 1; rcode == block_full; ++section) {
    rcode = encode_section(infile, infilename, outfilename, section, sizes);
  }
  infile.close();
  if (rcode != block_done) return -1;
  // The trailer was written, but the size header would not match the data.
  if (total_bytes != sizes.in_size) {
    say(changed_size_message, infilename);
    return -1;
  }
  return 0;
}

}  // namespace veldor

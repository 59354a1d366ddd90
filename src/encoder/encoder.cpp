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

// The encoded-size estimate: 1424 characters for every 1000 input bytes.
constexpr int64_t estimate_per_mille = 1424;

void report_write_error(const char* outfilename) {
  std::printf("\a\aError writing to output file %s\n", outfilename);
  curses_refresh();
}

void report_read_error(const char* infilename) {
  std::printf("Error reading input file %s\n", infilename);
  curses_refresh();
}

// The frame of a section up to the BEGIN cut line; false when a write failed.
bool write_section_head(Stream& outfile, const char* infilename, int section, int64_t in_size,
                        int64_t out_size, int64_t tot_sections) {
  bool ok = true;
  if (section == 1) {
    ok &= outfile.printf(size_header_format, infilename, static_cast<long long>(in_size)) >= 0;
    ok &= outfile.printf(encoded_size_format, " ", static_cast<long long>(out_size)) >= 0;
  }
  ok &= outfile.printf(section_line_format, infilename, section,
                       static_cast<long long>(tot_sections)) >= 0;
  ok &= outfile.puts(banner_text) == std::strlen(banner_text);
  ok &= outfile.puts(begin_cut_line) == std::strlen(begin_cut_line);
  return ok;
}

int64_t total_bytes = 0;  // input bytes encoded so far in this run
int64_t next_update = 0;  // total_bytes beyond which the next tick is due

}  // namespace

int encode_block(Stream& infile, Stream& outfile, const char* infilename, const char* outfilename,
                 int section, int64_t two_percent) {
  int rcode = block_done;
  int64_t section_bytes = 0;
  const int line_bytes = 3 * cells_per_line;
  // Not cleared between reads: a short last cell takes its pad bytes from the previous
  // line of this section, or zeros when it is the section's first. The slack around the
  // line lets the line coder work in whole vector rounds.
  alignas(32) unsigned char inbuf[encode_slack_before + line_buffer_size + encode_slack_after] = {};
  unsigned char* const indata = inbuf + encode_slack_before;
  prepare_encoding();

  if (section == 1) {
    if (outfile.printf(begin_line_format, infilename) < 0) {
      report_write_error(outfilename);
      return block_failed;
    }
    total_bytes = 0;
    next_update = two_percent;
  }
  // Full lines are coded in place from the input buffer; only a line that runs past the
  // buffer, or the short last line, is read into indata. Before that read, indata gets the
  // previous line of the section, whose bytes stand behind a short line as its pad.
  const unsigned char* previous = nullptr;
  auto next_line = [&](const unsigned char*& line) -> int {
    const size_t wanted = static_cast<size_t>(line_bytes);
    if (infile.unread() < wanted && previous) {
      // Kept before the buffer is refilled over it.
      std::memcpy(indata, previous, wanted);
      previous = nullptr;
    }
    size_t avail;
    const unsigned char* p = infile.buffered(avail);
    if (avail >= wanted) {
      infile.consume(wanted);
      line = previous = p;
      return line_bytes;
    }
    previous = nullptr;
    line = indata;
    return static_cast<int>(infile.read(indata, wanted));
  };
  const int64_t full_out = data_line_length(line_bytes);  // a full line, newline as one
  const size_t full_stored = static_cast<size_t>(full_out) + 1;
  for (;;) {
    // Full lines that stand whole in the input buffer, fit the output buffer and come
    // before the next tick and before the section is full are coded in one run, with the
    // same result as one by one.
    int64_t lines = static_cast<int64_t>(infile.unread()) / line_bytes;
    const size_t room = outfile.room();
    lines = std::min<int64_t>(lines,
                              room > encode_slack_after
                                  ? static_cast<int64_t>((room - encode_slack_after) / full_stored)
                                  : 0);
    lines = std::min<int64_t>(lines, (next_update - total_bytes) / line_bytes + 1);
    if (multiple_output)
      lines = std::min<int64_t>(lines, std::max<int64_t>(1, (max_size - section_bytes) / full_out));
    int bytes_in = line_bytes;
    if (lines > 0) {
      size_t avail;
      const unsigned char* p = infile.buffered(avail);
      unsigned char* out = outfile.reserve(static_cast<size_t>(lines) * full_stored +
                                           encode_slack_after);
      // The run is coded in place: the input buffer's slack covers the coder's reads.
      static_assert(Stream::read_slack_before >= encode_slack_before &&
                    Stream::read_slack >= encode_slack_after);
      outfile.commit(encode_lines_stored(p, out, line_bytes, static_cast<size_t>(lines)));
      infile.consume(static_cast<size_t>(lines * line_bytes));
      previous = p + (lines - 1) * line_bytes;
    } else {
      const unsigned char* line;
      bytes_in = next_line(line);
      if (bytes_in <= 0 || infile.error()) break;  // the end of the input, or a failed read
      // The line goes straight into the output buffer, its newline stored as CR LF.
      const size_t stored = static_cast<size_t>(data_line_length(bytes_in)) + 1;
      unsigned char* out = outfile.reserve(stored + encode_slack_after);
      if (!out) {
        report_write_error(outfilename);
        return block_failed;
      }
      static_assert(Stream::read_slack_before >= encode_slack_before &&
                    Stream::read_slack >= encode_slack_after);  // `line` may be in place too
      outfile.commit(encode_line_stored(line, out, bytes_in));
      lines = 1;
    }
    const int64_t bytes_out = data_line_length(bytes_in);
    section_bytes += lines * bytes_out;
    total_bytes += lines * bytes_in;
    while (total_bytes > next_update) {
      update_progress(1);
      next_update += two_percent;
    }
    if (multiple_output && section_bytes + bytes_out > max_size) {
      rcode = block_full;
      break;
    }
  }
  if (infile.error()) {
    report_read_error(infilename);
    return block_failed;
  }
  if (rcode == block_done) {
    const unsigned char zero_count = char_set[0];
    if (outfile.write(&zero_count, 1) != 1 ||
        outfile.puts(end_line_text) != std::strlen(end_line_text)) {
      report_write_error(outfilename);
      return block_failed;
    }
  }
  return rcode;
}

int encode_file(const char* infilename, char* outfilename) {
  if (refuse_long_name(infilename) || refuse_long_name(outfilename)) return -1;
  int section = 1;
  std::printf("\nOpening input file %s for encoding...\n", infilename);
  curses_refresh();

  Stream infile;
  int64_t in_size = -1;
  if (infile.open(infilename, "rb") == 0 && infile.is_regular()) in_size = filesize(infile);
  if (in_size < 0) {
    std::printf("Error opening input file %s\n", infilename);
    curses_refresh();
    return -1;
  }
  const int64_t out_size = in_size * estimate_per_mille / 1000;
  const int64_t tot_sections = multiple_output ? (out_size + max_size - 1) / max_size : 1;
  const int64_t two_percent = (in_size + 49) / 50 + 1;

  if (outfilename[0] == '\0') {
    std::strcpy(outfilename, infilename);
    clear_extension(outfilename);
    if (!append_name(outfilename, xx_set ? "xxe" : "uue")) {
      report_name_too_long();
      return -1;
    }
  }
  print_ruler();
  update_progress(0);

  int result = 0;
  for (;;) {
    if (multiple_output) {
      if (!set_section_number(outfilename, section)) {
        report_name_too_long();
        result = -1;
        break;
      }
    }
    std::printf("\nWriting uuencoded file %s...", outfilename);
    curses_refresh();
    if (same_file(outfilename, infile)) {
      std::printf("\nOutput file %s is also an input file!\n", outfilename);
      curses_refresh();
      result = -1;
      break;
    }
    if (!ok_to_write(outfilename)) {
      result = -1;
      break;
    }
    Stream outfile;
    if (outfile.open(outfilename, "wt") != 0) {
      std::printf("\nError opening output file %s", outfilename);
      curses_refresh();
      press_key();
      result = -1;
      break;
    }
    int rcode = block_failed;
    bool reported = false;
    if (!write_section_head(outfile, infilename, section, in_size, out_size, tot_sections)) {
      report_write_error(outfilename);
      reported = true;
    } else if (ext_set && read_external_set() != 0) {
      std::printf("Unable to open external table file %s.\n", external_table_name);
      curses_refresh();
      outfile.close();
      result = -1;
      break;
    } else {
      if (table_output) write_table(outfile);
      rcode = encode_block(infile, outfile, infilename, outfilename, section, two_percent);
      reported = rcode == block_failed;
    }
    bool end_ok = outfile.puts(end_cut_line) == std::strlen(end_cut_line);
    ++section;
    bool close_ok = outfile.close() == 0;
    if (!reported && !(end_ok && close_ok)) {
      report_write_error(outfilename);
      rcode = block_failed;
    }
    if (rcode == block_failed) result = -1;
    if (rcode != block_full) break;
  }
  infile.close();
  // The trailer was written, but the size header would not match the data.
  if (result == 0 && total_bytes != in_size) {
    std::printf("\nInput file %s changed size while it was read!\n", infilename);
    curses_refresh();
    result = -1;
  }
  return result;
}

}  // namespace veldor

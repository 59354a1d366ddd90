// The decoder: one section file, or a merged run of numbered ones, to the original bytes.
#include "decoder/decoder.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/console.h"
#include "base/names.h"
#include "base/overwrite.h"
#include "base/settings.h"
#include "decoder/reader.h"
#include "format/codec.h"
#include "format/fastpath.h"
#include "format/layout.h"
#include "format/tables.h"
#include "platform/file_facts.h"

namespace veldor {
namespace {

// Longest name taken from a begin line, after its directory part is dropped.
constexpr size_t begin_name_max = 255;

// Forms the name of section file `section` from the name as given: the default
// extension when it has none, and with merging the section number as its extension.
bool section_file_name(const char* tempfilename, int section, char* infilename) {
  std::strcpy(infilename, tempfilename);
  if (no_extension(infilename) && !append_name(infilename, xx_set ? "xxe" : "uue")) return false;
  return !multiple_input || set_section_number(infilename, section);
}

// Checks the name a begin line gave (its directory part already dropped) before it
// names the output: false, after the message, for no name, ".", ".." or a long one.
bool usable_begin_name(const char* name) {
  if (*name == '\0' || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
    std::printf("Invalid file name in begin line!\n");
    curses_refresh();
    return false;
  }
  if (std::strlen(name) > begin_name_max) {
    std::printf("File name in begin line too long (the limit is %zu characters)!\n",
                begin_name_max);
    curses_refresh();
    return false;
  }
  return true;
}

// True when outfilename is one of the files this decode reads: the open input, or with
// merging any section file of the run that exists.
bool output_is_input(const char* outfilename, const char* tempfilename, const Stream& infile) {
  if (same_file(outfilename, infile)) return true;
  if (!multiple_input || !entry_exists(outfilename)) return false;
  static char name[name_buffer_size];
  for (int section = 1; section_file_name(tempfilename, section, name); ++section) {
    if (!entry_exists(name)) break;
    if (same_file(name, outfilename)) return true;
  }
  return false;
}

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
  void tick() {
    while (total_bytes > next_update) {
      update_progress(1);
      next_update += two_percent;
    }
  }
};

// Decodes the plain data lines that follow, straight from the input buffer into the
// output buffer, in runs that end where the meter ticks: lines that hold exactly their
// count character and cells, end in CR LF or LF and decode cleanly. It stops at the first
// other line (an end line among them), which the general path then reads. false when
// the output can't be written.
bool decode_plain_run(Stream& infile, Stream& outfile, int line_excess, Meter& meter) {
  if (multiple_input && line_excess != 0) return true;  // the length test needs the excess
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

}  // namespace

int decode_file(const char* tempfilename, char* outfilename) {
  if (refuse_long_name(tempfilename) || refuse_long_name(outfilename)) return -1;
  static char infilename[name_buffer_size];
  static char newfilename[name_buffer_size];
  char indata[line_buffer_size] =
      {};  // cleared: the vector decoder reads past a line and ignores it

  int section = 1;
  bool done = false;
  bool failed = false;
  int line_excess = 0;
  int64_t tot_size = 0;
  Meter meter;
  Stream outfile;
  line_count = 1;

  while (!done) {
    meter.last_ftell = 0;
    int rc = 0;
    if (!section_file_name(tempfilename, section, infilename)) {
      report_name_too_long();
      return -1;
    }
    if (section == 1) {
      if (multiple_input) {
        static char sizename[name_buffer_size];
        std::strcpy(sizename, infilename);
        tot_size = get_size(sizename);
      } else {
        tot_size = get_size(infilename);
      }
      meter.two_percent = (tot_size + 49) / 50;
      // Only a file that grew while it was read can have a size of 0 here.
      if (meter.two_percent < 1) meter.two_percent = 1;
      meter.next_update = meter.two_percent;
      print_ruler();
      update_progress(0);
    }
    if (!multiple_input) done = true;

    std::printf("Opening input file %s for decoding...\n", infilename);
    curses_refresh();
    Stream infile;
    if (infile.open(infilename, "rt") != 0 || !infile.is_regular()) {
      infile.close();
      if (!multiple_input) {
        std::printf("Unable to open input file %s!\n", infilename);
        curses_refresh();
        return -1;
      }
      std::printf("    Unable to open next file (%s)\n", infilename);
      std::printf("    ...assuming no more sections.");
      curses_refresh();
      press_key();
      if (!interactive) std::printf("\n");
      curses_refresh();
      failed = true;  // the run ended before its end line
      break;
    }

    // A later section file may be the output itself (the begin line named it): it is
    // never read back into itself.
    if (same_file(infile, outfile)) {
      std::printf("\nOutput file %s is also an input file!\n", outfilename);
      curses_refresh();
      return -1;
    }
    if (section == 1) {
      if (get_outfilename(newfilename, infile) != 0) return -1;
      meter.update_position(infile);
      if (outfilename[0] == '\0') {
        if (!usable_begin_name(newfilename)) return -1;
        std::strcpy(outfilename, newfilename);
      }
      std::printf("    uudecoded output file will be named %s\n", outfilename);
      curses_refresh();
      if (output_is_input(outfilename, tempfilename, infile)) {
        std::printf("\nOutput file %s is also an input file!\n", outfilename);
        curses_refresh();
        return -1;
      }
      if (!ok_to_write(outfilename)) return -1;
      if (outfile.open(outfilename, "wb") != 0) {
        std::printf("Error opening output file %s\n", outfilename);
        curses_refresh();
        press_key();
        return -1;
      }
      line_excess = get_excess(infile, indata);
      if (line_excess < 0) {
        std::printf("Error in file %s", infilename);
        curses_refresh();
        press_key();
        return -1;
      }
    } else {
      rc = find_good_data_line(infile, indata, line_excess);
      if (rc < 0) {
        std::printf("\aNo legitimate data found!\n");
        curses_refresh();
        press_key();
        return -1;
      }
    }

    const unsigned char* line = reinterpret_cast<const unsigned char*>(indata);
    size_t chars = chars_before_newline(indata);
    prepare_decoding();
    while (rc == 0) {
      // Lines decode straight into the output buffer; one that is not clean takes the
      // reporting path on its copy as read.
      unsigned char* out = outfile.reserve(line_buffer_size);
      // `line` is indata or a line in the input buffer; out has a line's room.
      static_assert(line_buffer_size >= decode_line_reads &&
                    Stream::read_slack >= decode_slack_after);
      static_assert(line_buffer_size >= decode_line_writes);
      int num_bytes = out ? decode_line_clean(line, chars, out) : 0;
      if (out && num_bytes < 0) {
        if (line != reinterpret_cast<const unsigned char*>(indata)) {
          std::memcpy(indata, line, chars);
          indata[chars] = '\n';
          indata[chars + 1] = '\0';
        }
        num_bytes = decode_line(reinterpret_cast<unsigned char*>(indata), out);
        if (num_bytes < 0) {
          failed = true;
          break;
        }
      }
      if (!out) {
        std::printf("Error writing to output file %s\n", outfilename);
        curses_refresh();
        return -1;
      }
      outfile.commit(static_cast<size_t>(num_bytes));
      meter.update_position(infile);
      meter.tick();
      if (!decode_plain_run(infile, outfile, line_excess, meter)) {
        std::printf("Error writing to output file %s\n", outfilename);
        curses_refresh();
        return -1;
      }
      rc = next_data_line(infile, indata, line_excess, line, chars);
    }

    meter.update_position(infile);
    infile.close();
    if (rc < 0 && !multiple_input) {
      std::printf("'end' line not found!\n");
      curses_refresh();
      failed = true;
    }
    if (rc == 1) done = true;
    ++section;
  }
  if (outfile.is_open() && outfile.close() != 0) {
    std::printf("Error writing to output file %s\n", outfilename);
    curses_refresh();
    return -1;
  }
  return failed ? -1 : 0;
}

}  // namespace veldor

// Recovery sections of a split run (D53): the slices, the second pass over the input that
// computes the recovery slices, and the PAR 2.0 files written as section files.
#include "encoder/recovery_sections.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "base/console.h"
#include "base/names.h"
#include "base/settings.h"
#include "encoder/encoder.h"
#include "platform/checksum.h"
#include "platform/digest.h"
#include "platform/file_facts.h"
#include "platform/os.h"
#include "platform/pool.h"
#include "platform/stream.h"
#include "platform/workers.h"
#include "recovery/par2.h"

namespace veldor {
namespace {

// The messages of the recovery.
constexpr const char* too_many_slices =
    "Input file %s makes %llu slices, more than %u: the smallest --size that fits it is %lld\n";
constexpr const char* changed_message = "\nInput file %s changed while it was read!\n";
constexpr const char* input_error_message = "Error opening input file %s\n";
constexpr const char* temporary_failed = "Error writing a temporary file for %s\n";

// The bytes of the packets of a recovery file around its slice: the main packet, the file
// description (its name padded to 4 bytes), the recovery slice's header and exponent, and
// the creator packet.
uint64_t recovery_packet_bytes(size_t name_length) {
  const uint64_t padded_name = (name_length + 3) / 4 * 4;
  return 92 + (120 + padded_name) + 68 + 76;
}

// Data-line characters of a single-section file of `bytes` input bytes, newlines counted
// as one: its full lines, then the short one (the trailer does not count).
int64_t data_characters(uint64_t bytes, int cells) {
  const auto line_bytes = uint64_t{3} * static_cast<uint64_t>(cells);
  const uint64_t full = bytes / line_bytes;
  const uint64_t rest = bytes % line_bytes;
  const auto line = int64_t{4} * cells + 2;
  return static_cast<int64_t>(full) * line +
         (rest > 0 ? static_cast<int64_t>((rest + 2) / 3 * 4 + 2) : 0);
}

// k must be a multiple of this so that 3 × cells × k is a multiple of 4.
int64_t line_step(int cells) {
  if (cells % 2 != 0) return 4;
  return cells % 4 == 2 ? 2 : 1;
}

// The data-line characters of a recovery section of `lines` lines a slice.
int64_t recovery_characters(int cells, int64_t lines, size_t name_length) {
  const uint64_t slice = uint64_t{3} * static_cast<uint64_t>(cells) * static_cast<uint64_t>(lines);
  return data_characters(slice + recovery_packet_bytes(name_length), cells);
}

}  // namespace

std::string protected_name(const char* written) { return std::string(last_component(written)); }

int64_t recovery_lines(int cells, int64_t size, size_t name_length) {
  const int64_t step = line_step(cells);
  // A recovery section holds more than its slice, so no more lines than a data section.
  int64_t lines = size / (4 * cells + 2) / step * step;
  while (lines > 0 && recovery_characters(cells, lines, name_length) > size) lines -= step;
  return lines;
}

int64_t recovery_size_for(int cells, int64_t lines, size_t name_length) {
  const int64_t step = line_step(cells);
  lines = std::max<int64_t>(step, (lines + step - 1) / step * step);
  return recovery_characters(cells, lines, name_length);
}

int64_t recovery_size_for_input(int cells, int64_t in_size, size_t name_length) {
  const int64_t slice = (in_size + par2_most_slices - 1) / par2_most_slices;
  const int64_t line_bytes = 3 * cells;
  return recovery_size_for(cells, (slice + line_bytes - 1) / line_bytes, name_length);
}

RecoverySlices recovery_slices(int cells, int64_t size, size_t name_length, int64_t in_size,
                               int percent) {
  RecoverySlices r;
  r.lines = recovery_lines(cells, size, name_length);
  if (r.lines == 0) return r;
  const auto full = uint64_t{3} * static_cast<uint64_t>(cells) * static_cast<uint64_t>(r.lines);
  const auto bytes = static_cast<uint64_t>(in_size);
  // An input of one slice: the slice no larger than the input needs.
  r.slice_size = bytes > 0 && bytes <= full ? (bytes + 3) / 4 * 4 : full;
  r.slices = par2_slice_count(bytes, r.slice_size);
  r.recovery = static_cast<uint32_t>((r.slices * static_cast<uint64_t>(percent) + 99) / 100);
  return r;
}

namespace {

// The settings that the recovery's own runs change, put back when it ends.
struct SavedSettings {
  int multiple = multiple_output;
  int32_t size = max_size;
  const char* name = encode_name;
  FileHandle input = input_file;
  const char* prefix = section_number_prefix;
  ~SavedSettings() {
    multiple_output = multiple;
    max_size = size;
    encode_name = name;
    input_file = input;
    section_number_prefix = prefix;
  }
};

// The size of the operand as encode_file will find it; -1 when it cannot be opened or
// sized (encode_file then reports why).
int64_t input_size(const char* infilename) {
  Stream infile;
  const int opened = input_file != no_file ? infile.open_handle(input_file, "rb")
                                           : infile.open(infilename, "rb");
  return opened == 0 && infile.is_regular() ? filesize(infile) : -1;
}

// The checksums of one slice of n bytes, padded with zeros to slice_size.
Par2SliceChecksum slice_checksum(const unsigned char* data, size_t n, size_t slice_size) {
  Md5 md5;
  md5.update(data, n);
  uint32_t crc = crc32_update(0, data, n);
  if (n < slice_size) {
    const std::vector<unsigned char> zeros(slice_size - n);
    md5.update(zeros.data(), zeros.size());
    crc = crc32_update(crc, zeros.data(), zeros.size());
  }
  return {md5.finish(), crc};
}

// How a read of the input ended.
enum class Read { whole, open_failed, read_failed, changed };

// The input read once, start to end, in batches of whole slices: for each batch, `slice`
// runs on the workers for every slice of it, `batch` on the workers once for the batch,
// and `beside` on this thread meanwhile over the batch's bytes. `input` is a handle when
// the input is one (standard input's copy), else no_file and the input is opened by name.
// Reports nothing: it may run beside the data sections, whose messages come first.
struct SliceJobs {
  std::function<void(uint32_t index, const unsigned char* data, size_t n)> slice;
  std::vector<std::function<void(uint32_t first, const unsigned char* data, size_t n)>> batch;
  std::function<void(const unsigned char* data, size_t n)> beside;
};
Read read_slices(const char* infilename, FileHandle input, int64_t in_size, uint64_t slice_size,
                 Workers& workers, const SliceJobs& jobs, int& err) {
  Stream infile;
  const int opened = input != no_file ? infile.open_handle(input, "rb")
                                      : infile.open(infilename, "rb");
  if (opened != 0) {
    err = infile.error_number();
    return Read::open_failed;
  }
  const auto size = static_cast<size_t>(slice_size);
  const size_t most = std::clamp<size_t>((16U << 20) / size, 1, 8);
  std::vector<unsigned char> buffer(most * size);
  int64_t total = 0;
  bool more = true;
  for (uint32_t first = 0; more;) {
    size_t bytes = 0;
    size_t count = 0;
    while (count < most) {
      const size_t n = infile.read(buffer.data() + bytes, size);
      bytes += n;
      if (n > 0) ++count;
      if (n < size) {
        more = false;
        break;
      }
    }
    total += static_cast<int64_t>(bytes);
    if (bytes == 0 || total > in_size) break;
    size_t done = 0;
    size_t queued = 0;
    const auto run = [&](std::function<void()> work) {
      ++queued;
      if (workers.count() == 0) {
        work();
        ++done;
        return;
      }
      workers.queue([work = std::move(work), &done, &workers](unsigned) {
        work();
        workers.finished([&done] { ++done; });
      });
    };
    const unsigned char* data = buffer.data();
    for (size_t i = 0; i < count && jobs.slice; ++i) {
      const size_t n = std::min(size, bytes - i * size);
      run([&jobs, data, i, n, first, size] {
        jobs.slice(first + static_cast<uint32_t>(i), data + i * size, n);
      });
    }
    for (const auto& job : jobs.batch) run([&job, data, bytes, first] { job(first, data, bytes); });
    workers.start();
    if (jobs.beside) jobs.beside(data, bytes);
    workers.wait([&] { return done == queued; });
    first += static_cast<uint32_t>(count);
  }
  if (infile.error()) {
    err = infile.error_number();
    return Read::read_failed;
  }
  return total == in_size ? Read::whole : Read::changed;
}

// What one pass of the recovery computes: the set (the file's MD5s, taken on the thread
// that reads, and the slices' checksums) and the recovery slices of its encoders.
struct RecoveryPass {
  Par2Set set;
  std::vector<Par2Encoder> encoders;
  Read read = Read::whole;
  int err = 0;
  bool done = false;  // it ran beside the data sections
};

// One pass over the input for the encoders' exponents, the coding split among the workers.
void recovery_pass(const char* infilename, FileHandle input, int64_t in_size, Workers& workers,
                   RecoveryPass& pass) {
  Par2Set& set = pass.set;
  const uint64_t slice_size = set.slice_size;
  set.slices.assign(
      static_cast<size_t>(par2_slice_count(static_cast<uint64_t>(in_size), slice_size)), {});
  Md5 whole;
  Md5 head;
  uint64_t total = 0;
  SliceJobs jobs;
  jobs.slice = [&set, slice_size](uint32_t index, const unsigned char* data, size_t n) {
    if (index < set.slices.size())
      set.slices[index] = slice_checksum(data, n, static_cast<size_t>(slice_size));
  };
  for (Par2Encoder& e : pass.encoders) {
    jobs.batch.emplace_back([&e, slice_size](uint32_t first, const unsigned char* data, size_t n) {
      const auto size = static_cast<size_t>(slice_size);
      for (size_t at = 0; at < n; at += size, ++first) {
        e.add_slice(first, data + at, std::min(size, n - at));
      }
    });
  }
  jobs.beside = [&](const unsigned char* data, size_t n) {
    whole.update(data, n);
    if (total < par2_head_size) {
      head.update(data, static_cast<size_t>(std::min<uint64_t>(n, par2_head_size - total)));
    }
    total += n;
  };
  pass.read = read_slices(infilename, input, in_size, slice_size, workers, jobs, pass.err);
  set.size = static_cast<uint64_t>(in_size);
  set.md5 = whole.finish();
  set.head_md5 = head.finish();
  par2_make_ids(set);
}

// After the data sections: the input read again, every slice's CRC-32 taken (the last slice
// padded with zeros), to be checked against the set's (D53.3). On this thread alone: it runs
// while the first pass ends beside it.
Read check_pass(const char* infilename, int64_t in_size, uint64_t slice_size,
                std::vector<uint32_t>& crcs, int& err) {
  crcs.assign(static_cast<size_t>(par2_slice_count(static_cast<uint64_t>(in_size), slice_size)), 0);
  SliceJobs jobs;
  jobs.slice = [&crcs, slice_size](uint32_t index, const unsigned char* data, size_t n) {
    if (index >= crcs.size()) return;
    uint32_t crc = crc32_update(0, data, n);
    if (n < slice_size) {
      const std::vector<unsigned char> zeros(static_cast<size_t>(slice_size) - n);
      crc = crc32_update(crc, zeros.data(), zeros.size());
    }
    crcs[index] = crc;
  };
  Workers here(0);
  return read_slices(infilename, no_file, in_size, slice_size, here, jobs, err);
}

// The slices of the check pass are those of the first one.
Read checked(Read read, const Par2Set& set, const std::vector<uint32_t>& crcs) {
  if (read != Read::whole) return read;
  for (size_t i = 0; i < crcs.size(); ++i) {
    if (i >= set.slices.size() || crcs[i] != set.slices[i].crc32) return Read::changed;
  }
  return crcs.size() == set.slices.size() ? Read::whole : Read::changed;
}

// The message of a read that did not end whole; false for it, true for a whole one.
bool read_ended_whole(Read read, int err, const char* infilename) {
  switch (read) {
    case Read::whole:
      return true;
    case Read::open_failed:
      report(err, input_error_message, infilename);
      break;
    case Read::read_failed:
      report_read_error(infilename, err);
      break;
    case Read::changed:
      report(0, changed_message, infilename);
      break;
  }
  return false;
}

// Encodes the PAR 2.0 file `bytes` as a section file (or a run of them, with splitting
// on) named from outfilename, its begin and section lines carrying `name`: as
// `--encode --name=NAME` writes it, the bytes read from an unnamed temporary file.
int encode_bytes(const std::string& bytes, const std::string& name, char* outfilename) {
  int err = 0;
  const FileHandle temporary = os_unnamed_temporary_file(err);
  if (temporary == no_file ||
      !os_write_all(temporary, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    err)) {
    report(err, temporary_failed, name.c_str());
    if (temporary != no_file) os_close(temporary, err);
    return -1;
  }
  const FileHandle input = input_file;
  const char* given_name = encode_name;
  input_file = temporary;
  encode_name = name.c_str();
  const int rcode = encode_file(name.c_str(), outfilename);
  input_file = input;
  encode_name = given_name;
  os_close(temporary, err);
  return rcode;
}

// The name of a recovery section or of the index run: the data run's base name (the last
// section's name without its number) and `extension`; false after the message when it is
// too long.
bool recovery_output_name(const char* last_section, const char* extension, char* outfilename) {
  std::strcpy(outfilename, last_section);
  clear_extension(outfilename);
  if (append_name(outfilename, extension)) return true;
  report_name_too_long();
  return false;
}

// The recovery sections of exponents `first` on, one for each encoder's slices.
bool write_recovery_sections(const Par2Set& set, const std::vector<Par2Encoder>& encoders,
                             uint32_t recovery, const char* last_section,
                             std::vector<std::string>& written) {
  static char outfilename[name_buffer_size];
  for (const Par2Encoder& e : encoders) {
    for (uint32_t k = 0; k < e.count(); ++k) {
      const uint32_t exponent = e.first_exponent() + k;
      char extension[16];
      std::snprintf(extension, sizeof extension, "r%u", exponent + 1);
      if (!recovery_output_name(last_section, extension, outfilename)) return false;
      multiple_output = flag_off;
      const int rcode = encode_bytes(par2_recovery_file(set, exponent, e.recovery(k)),
                                     par2_recovery_name(set.name, exponent, recovery), outfilename);
      if (rcode != 0) return false;
      written.emplace_back(outfilename);
    }
  }
  return true;
}

// The encoders of exponents first to first + count - 1, split among `threads` (at least
// one each).
std::vector<Par2Encoder> make_encoders(uint64_t slice_size, uint32_t first, uint32_t count,
                                       unsigned threads) {
  std::vector<Par2Encoder> encoders;
  const uint32_t parts = std::max<uint32_t>(1, std::min<uint32_t>(threads, count));
  for (uint32_t part = 0; part < parts; ++part) {
    const uint32_t from = first + count * part / parts;
    const uint32_t to = first + count * (part + 1) / parts;
    encoders.emplace_back(slice_size, from, to - from);
  }
  return encoders;
}

// The recovery sections of the passes (the first one given, already read) and the index
// run; false after the message. Recovery sections of an earlier pass are removed when a
// later one fails.
bool write_recovery(const char* infilename, int64_t in_size, const RecoverySlices& slices,
                    RecoveryPass& pass, uint32_t per_pass, Workers& workers,
                    const char* last_section, int32_t size) {
  std::vector<std::string> written;
  bool ok = write_recovery_sections(pass.set, pass.encoders, slices.recovery, last_section,
                                    written);
  for (uint32_t first = per_pass; ok && first < slices.recovery; first += per_pass) {
    RecoveryPass later;
    later.set.name = pass.set.name;
    later.set.slice_size = slices.slice_size;
    later.encoders = make_encoders(slices.slice_size, first,
                                   std::min(per_pass, slices.recovery - first),
                                   std::max(1U, workers.count()));
    recovery_pass(infilename, input_file, in_size, workers, later);
    ok = read_ended_whole(later.read, later.err, infilename);
    if (ok && (later.set.md5 != pass.set.md5 || later.set.slices != pass.set.slices)) {
      ok = read_ended_whole(Read::changed, 0, infilename);
    }
    if (ok) {
      ok = write_recovery_sections(pass.set, later.encoders, slices.recovery, last_section,
                                   written);
    }
  }
  if (ok) {
    static char outfilename[name_buffer_size];
    ok = recovery_output_name(last_section, "p", outfilename);
    if (ok) {
      multiple_output = flag_on;
      max_size = size;
      section_number_prefix = "p";
      ok = encode_bytes(par2_index_file(pass.set), par2_index_name(pass.set.name), outfilename) ==
           0;
    }
  }
  if (!ok) {
    for (const std::string& file : written) remove_entry(file.c_str());
  }
  return ok;
}

}  // namespace

int encode_with_recovery(const char* infilename, char* outfilename, int percent) {
  const SavedSettings saved;
  const std::string name = protected_name(encode_name != nullptr ? encode_name : infilename);
  const int64_t in_size = input_size(infilename);
  if (in_size < 0) return encode_file(infilename, outfilename);  // which reports it
  const RecoverySlices slices = recovery_slices(cells_per_line, max_size, name.size(), in_size,
                                                percent);
  if (slices.lines == 0) return -1;  // the command line's check refused it
  if (slices.slices > par2_most_slices) {
    report(0, too_many_slices, infilename, static_cast<unsigned long long>(slices.slices),
           par2_most_slices,
           static_cast<long long>(recovery_size_for_input(cells_per_line, in_size, name.size())));
    return -1;
  }
  max_size = static_cast<int32_t>(slices.lines * (4 * cells_per_line + 2));
  if (slices.slices == 0) return encode_file(infilename, outfilename);  // no recovery

  const uint32_t per_pass = static_cast<uint32_t>(std::clamp<uint64_t>(
      static_cast<uint64_t>(recovery_memory) / slices.slice_size, 1, slices.recovery));
  Workers workers(coding_workers());
  RecoveryPass pass;
  pass.set.name = name;
  pass.set.slice_size = slices.slice_size;
  pass.encoders = make_encoders(slices.slice_size, 0, per_pass, std::max(1U, workers.count()));
  // The first pass runs beside the data sections on a thread of its own, reading the input
  // through a stream of its own; standard input's copy has one file position for every
  // handle on it, so there it follows them. Either way the pass after the data sections
  // checks every slice again.
  PoolJob reader;
  const bool beside = input_file == no_file && reader.start([&] {
    recovery_pass(infilename, no_file, in_size, workers, pass);
  });
  const int rcode = encode_file(infilename, outfilename);
  // The check pass reads the input again once the data sections are out, while the first
  // pass may still be taking its MD5.
  std::vector<uint32_t> crcs;
  int err = 0;
  const Read check = beside && rcode == 0
                         ? check_pass(infilename, in_size, slices.slice_size, crcs, err)
                         : Read::whole;
  reader.wait();
  pass.done = beside;
  if (rcode != 0) return -1;
  if (!pass.done) {
    recovery_pass(infilename, input_file, in_size, workers, pass);
    if (!read_ended_whole(pass.read, pass.err, infilename)) return -1;
  } else if (!read_ended_whole(pass.read, pass.err, infilename) ||
             !read_ended_whole(checked(check, pass.set, crcs), err, infilename)) {
    return -1;
  }
  return write_recovery(infilename, in_size, slices, pass, per_pass, workers, outfilename,
                        saved.size)
             ? 0
             : -1;
}

}  // namespace veldor

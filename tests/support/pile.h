// Piles of text for the assembly tests: split runs made by the program's own encoder,
// peers' files, mailboxes around them, and the index of a pile.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/settings.h"
#include "capture.h"
#include "decoder/index.h"
#include "encoder/encoder.h"
#include "format/layout.h"
#include "state.h"
#include "tempdir.h"
#if !defined(_WIN32)
#include "process.h"
#endif

namespace veldor_test {

// How a split run is made: -S, -X, -T and -C.
struct SplitSettings {
  int32_t section_size = 1000;
  bool xx = false;
  bool table_block = false;
  int cells = veldor::default_cells_per_line;
};

// The section files NAME.1, NAME.2, ... that the encoder writes for `bytes` under the
// name `name` (no directory) in `dir`, in order. The settings are put back afterwards.
inline std::vector<std::string> split_run(const TempDir& dir, const std::string& name,
                                          const std::string& bytes,
                                          const SplitSettings& settings = {}) {
  using namespace veldor;
  dir.write(name, bytes);
  reset_state(settings.xx);
  multiple_output = flag_on;
  max_size = settings.section_size;
  table_output = settings.table_block ? flag_on : flag_off;
  cells_per_line = settings.cells;
  const std::filesystem::path back = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  int rc = -1;
  char last[name_buffer_size] = "";
  captured([&] { rc = encode_file(name.c_str(), last); });
  std::filesystem::current_path(back);
  reset_state();
  EXPECT_EQ(rc, 0) << "encode of " << name;
  const std::string stem = name.substr(0, name.find('.'));
  std::vector<std::string> sections;
  for (int i = 1; dir.exists(stem + "." + std::to_string(i)); ++i)
    sections.push_back(dir.read(stem + "." + std::to_string(i)));
  return sections;
}

// One mail message of a mailbox: its headers, a blank line, the body, a blank line.
inline std::string mail(const std::string& subject, const std::string& body) {
  return "From a@example.org Sat Jan  2 10:00:00 2027\nSubject: " + subject + "\n\n" + body + "\n";
}

// The sections of a run in the order given (numbers from 1), each in a message of its own.
inline std::string mailbox(const std::vector<std::string>& sections,
                           const std::vector<int>& order) {
  std::string box;
  for (int number : order)
    box += mail("message " + std::to_string(number), sections[static_cast<size_t>(number - 1)]);
  return box;
}

// 1 to n in a shuffled order, the same for the same seed.
inline std::vector<int> shuffled(int n, uint64_t seed) {
  std::vector<int> order;
  for (int i = 1; i <= n; ++i) order.push_back(i);
  Xorshift random(seed);
  for (int i = n - 1; i > 0; --i) std::swap(order[i], order[random.below(i + 1)]);
  return order;
}

// Indexes `text` as the operand file `name` in `dir`.
inline void index_text(veldor::Index& index, const TempDir& dir, const std::string& name,
                       const std::string& text) {
  dir.write(name, text);
  EXPECT_EQ(index.add_file(dir.file(name).c_str()), veldor::Index::Read::done) << name;
}

#if !defined(_WIN32)
// What GNU uuencode writes for `bytes` under `name`.
inline std::string gnu_uuencode(const std::string& name, const std::string& bytes) {
  RunOptions options;
  options.input = bytes;
  const RunResult r = run("/usr/bin/uuencode", {name}, options);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}
#endif

}  // namespace veldor_test

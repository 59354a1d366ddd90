// The overwrite check and the creation of output files: nothing existing is replaced
// without the question, and the look and the create of a new file are one step.
#include "base/overwrite.h"

#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "base/console.h"
#include "base/settings.h"
#include "base/text.h"
#include "platform/file_facts.h"
#include "platform/standard_streams.h"

namespace veldor {
namespace {

// The texts of the overwrite check and of the output checks.
constexpr const char* exists_message = "\n  File %s already exists.  ";
constexpr const char* question = "Overwrite? (N/y) ";
constexpr const char* also_input_message = "\nOutput file %s is also an input file!\n";
constexpr const char* link_message = "Output file %s is a symbolic link!\n";
constexpr const char* written_message = "Output file %s was written earlier in this run!\n";

// The long form's guard (guard_input): the files of the operands, and those written so far.
bool guarding = false;
// A set, since a split run may write many thousands of sections.
struct IdentityHash {
  size_t operator()(const FileIdentity& file) const noexcept {
    return std::hash<uint64_t>()(file.ino * 0x9E3779B97F4A7C15ULL ^ file.dev);
  }
};
using Identities = std::unordered_set<FileIdentity, IdentityHash>;
Identities operand_files;
Identities written_files;

bool listed(const Identities& files, const char* name) {
  FileIdentity identity;
  return name_identity(name, identity) && files.count(identity) != 0;
}

// The guard's refusal of a name, after its message; false when the name may be written.
bool guard_refuses(const char* filename) {
  if (!guarding) return false;
  if (listed(operand_files, filename)) {
    report(0, also_input_message, filename);
    return true;
  }
  if (listed(written_files, filename)) {
    report(0, written_message, filename);
    return true;
  }
  return false;
}

// The output just opened goes on the guard's list.
void note_written(const Stream& outfile) {
  FileIdentity identity;
  if (guarding && outfile.identity(identity.dev, identity.ino)) written_files.insert(identity);
}

// How many times the name is looked at before a clash at the create refuses.
constexpr int looks = 2;

// The existing output (after ok_to_write's yes) replaced: through links only for a name
// the user gave.
int open_replacing(Stream& outfile, const char* filename, const char* mode, unsigned links) {
  if (outfile.open(filename, mode, links) == 0) return output_opened;
  if (links != 0 && outfile.name_is_link()) {  // a link was planted after the look
    report(0, link_message, filename);
    return output_refused;
  }
  return output_failed;
}

// Standard output as the output "-": never the same file as an input (D8); a standard
// output that was closed as the program started is not one to write.
int open_standard_output(Stream& outfile, const char* filename, const char* mode,
                         const IsInput& is_input) {
  const char* path = standard_output_name();
  if (path != nullptr && (is_input(path) || (guarding && listed(operand_files, path)))) {
    report_output_is_input(filename);
    return output_refused;
  }
  return outfile.open_handle(standard_output_handle(), mode) == 0 ? output_opened : output_failed;
}

// The overwrite check for a name found taken: -1 replace it, 0 leave it alone.
int ask_to_replace(const char* filename) {
  if (overwrite) return -1;
  if (!interactive) {  // the refusal of a batch run
    report(0, exists_message, filename);
    return 0;
  }
  say(exists_message, filename);
  say("%s", question);
  int answer;
  do {
    int c = getcharacter();
    if (c < 0) {  // end of input: no
      answer = 'N';
      break;
    }
    answer = ascii_upper(c);
  } while (answer != 'Y' && answer != 'N');
  say("\n");
  return answer == 'Y' ? -1 : 0;
}

}  // namespace

void report_output_is_input(const char* filename) { report(0, also_input_message, filename); }

void guard_input(const char* name) {
  guarding = true;
  FileIdentity identity;
  if (name_identity(name, identity)) operand_files.insert(identity);
}

void note_output_written(const char* name) {
  FileIdentity identity;
  if (guarding && name_identity(name, identity)) written_files.insert(identity);
}

int ok_to_write(const char* filename) {
  return entry_exists(filename) ? ask_to_replace(filename) : -1;
}

int open_output(Stream& outfile, const char* filename, const char* mode, const IsInput& is_input,
                NameFrom from) {
  if (dash_is_standard_output && std::strcmp(filename, "-") == 0)
    return open_standard_output(outfile, filename, mode, is_input);
  const unsigned links = from == NameFrom::begin_line ? Stream::no_follow : 0;
  wait_console_text();  // a file is created after the text printed before it
  for (int look = 0; look < looks; ++look) {
    if (links != 0 && entry_is_link(filename)) {
      report(0, link_message, filename);
      return output_refused;
    }
    if (is_input(filename)) {
      report_output_is_input(filename);
      return output_refused;
    }
    if (guard_refuses(filename)) return output_refused;
    if (overwrite || entry_exists(filename)) {
      if (!ask_to_replace(filename)) return output_refused;
      const int opened = open_replacing(outfile, filename, mode, links);
      if (opened == output_opened) note_written(outfile);
      return opened;
    }
    if (outfile.open(filename, mode, Stream::create_new | links) == 0) {
      note_written(outfile);
      return output_opened;
    }
    if (!outfile.name_taken()) return output_failed;
    // Another program created the name after the look: look again.
  }
  report(0, exists_message, filename);
  return output_refused;
}

}  // namespace veldor

// --help and --version: the usage summary, the version line, and when they apply.
#pragma once

namespace veldor {

// What --help prints. Its option lines say what the README's option table says, and the
// manual page's OPTIONS list the same options with the same ranges (a test holds the
// three together).
inline constexpr char usage_text[] =
    "Usage: veldor [OPTION]... {-Efile | -Dfile}...\n"
    "  or:  veldor [OPTION]...             (no command: the menu)\n"
    "  or:  veldor {--encode | --decode} [--OPTION]... FILE...\n"
    "  or:  veldor --help | --version\n"
    "Turns any file into 7-bit printable text and back, and splits it into numbered\n"
    "section files and merges them back.\n"
    "\n"
    "Options and commands stand in any order; every option takes effect before the\n"
    "first command runs, and the commands run in the order given. The letter's case\n"
    "does not matter, and a number or name is attached to its letter (-S20000,\n"
    "-Edata.bin).\n"
    "\n"
    "Commands:\n"
    "  -Efile      encode a file\n"
    "  -Dfile      decode a section file (a name without extension gains .uue, or\n"
    "              .xxe with -X)\n"
    "Options:\n"
    "  -M          split when encoding, merge NAME.1, NAME.2, ... when decoding\n"
    "  -Ssize      with -M: at most this many characters of data lines per section,\n"
    "              1 to 32767 (default 32767)\n"
    "  -Ccells     cells of 3 bytes per data line, 1 to 19 (default 15)\n"
    "  -X          the xxencode table, and the .xxe extension\n"
    "  -T          a table block in every section file\n"
    "  -R          the table from TABLE.VDR (64 characters, on as many lines as you\n"
    "              like), read afresh for every section; implies -T\n"
    "  -O          replace existing output files without asking\n"
    "  --help      print the usage and exit\n"
    "  --version   print the version and exit\n"
    "\n"
    "A number out of range is ignored; an unknown option is reported, and the run\n"
    "goes on.\n"
    "\n"
    "For scripts and pipes, the long form (any argument that begins with \"--\"):\n"
    "  --encode        encode each FILE (\"-\": standard input, named by --name)\n"
    "  --decode        assemble the FILEs (opened by their names as given) as one\n"
    "                  pile: each complete run of sections, in any order and under\n"
    "                  any names, decoded to its own file\n"
    "  --output=NAME   the one output file (\"-\": standard output)\n"
    "  --overwrite     replace existing output files\n"
    "  --quiet         no messages but failures\n"
    "  --xx            the xxencode table to start with\n"
    "  --split         with --encode: numbered section files\n"
    "  --size=N        with --encode: at most N characters of data lines per section\n"
    "                  (K, M or G after N: 1024, 1024^2, 1024^3); implies --split\n"
    "  --recovery=PERCENT\n"
    "                  with --encode: PERCENT (1 to 100) of the slices again, as\n"
    "                  PAR 2.0 recovery sections BASE.r1... and index BASE.p1...;\n"
    "                  implies --split\n"
    "  --cells=N       with --encode: cells per data line, 1 to 19\n"
    "  --table[=FILE]  with --encode: the table from FILE (TABLE.VDR); a table block\n"
    "  --write-table   with --encode: a table block in every section file\n"
    "  --name=NAME     with --encode: the name the file carries, in place of FILE's\n"
    "  --list          with --decode: one line a run on standard output, complete or\n"
    "                  what is missing; nothing is written\n"
    "A value follows \"=\" or comes as the next argument; \"--\" ends the options.\n"
    "No question is asked; messages go to standard error, and only failures when\n"
    "it is no terminal.\n"
    "\n"
    "Exit status: 0 when every command succeeded (or only the menu ran), 1 when any\n"
    "encode or decode command failed, or when standard output lost a message; 2 for\n"
    "a usage error of the long form.\n"
    "\n"
    "The manual: man veldor\n";

// When an argument is exactly "--help" or "--version", prints the usage or the version
// line for the first of them and returns the exit status: 0, or 1 when standard output
// could not take it. Returns -1 when there is no such argument.
int help_or_version(int argc, char** argv);

}  // namespace veldor
